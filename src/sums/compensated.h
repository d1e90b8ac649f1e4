// Neumaier's compensated sum: the error of value() is at most
// 2 u |sum| + O(n u^2) sum |x| (u = 2^-53), against (n - 1) u sum |x| for
// a plain sum.
#ifndef LUMORA_COMPENSATED_H
#define LUMORA_COMPENSATED_H

#include <cmath>

struct Compensated {
    double s = 0.0, c = 0.0;
    void add(double x)
    {
        const double t = s + x;
        c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

#endif
