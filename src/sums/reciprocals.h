// 1/k for k = 1 .. N (0 at 0), for the Taylor coefficients x^k/k! built by
// products (x^k/k! = x^(k-1)/(k-1)! * x * (1/k)).
#ifndef LUMORA_RECIPROCALS_H
#define LUMORA_RECIPROCALS_H

template <int N>
struct Reciprocals {
    double of[N + 1];
    Reciprocals()
    {
        of[0] = 0.0;
        for (int k = 1; k <= N; ++k) of[k] = 1.0 / k;
    }
};

#endif
