// Sums whose error does not grow like n: Neumaier's compensated sum and a
// pairwise sum in a fixed order.
#ifndef LUMORA_COMPENSATED_H
#define LUMORA_COMPENSATED_H

#include <cmath>
#include <cstdint>

// Neumaier's compensated sum: the error of value() is at most
// 2 u |sum| + O(n u^2) sum |x| (u = 2^-53), against (n - 1) u sum |x| for
// a plain sum.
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

// Pairwise sum of v[0], v[stride], ... (count values, of a type R with +:
// double or double-double), split in halves down to runs of 8: error about
// log2(count) u sum |v|, the same order of additions whatever the threads.
template <class R>
R pairwise_sum(const R* v, int64_t count, int64_t stride)
{
    if (count <= 8) {
        R s = 0.0;
        for (int64_t i = 0; i < count; ++i) s += v[i * stride];
        return s;
    }
    const int64_t half = count / 2;
    return pairwise_sum(v, half, stride) + pairwise_sum(v + half * stride, count - half, stride);
}

#endif
