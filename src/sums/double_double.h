// Double-double numbers: hi + lo with |lo| <= ulp(hi)/2, about 106 bits.
// The operations are the error-free sums and products (products by fma)
// combined as in Joldes, Muller and Popescu (2017), each with a relative
// error of at most 5 u^2, u = 2^-53 (sum of two: 3 u^2; with a double:
// 2 u^2; product of two: 4 u^2; with a double: 2 u^2; division by a double:
// 3.5 u^2), as long as nothing underflows (an underflowed part costs at most
// 2^-1074 absolute).
#ifndef LUMORA_DOUBLE_DOUBLE_H
#define LUMORA_DOUBLE_DOUBLE_H

#include <cmath>

struct DoubleDouble {
    double hi = 0.0, lo = 0.0;
    DoubleDouble() = default;
    DoubleDouble(double x) : hi(x), lo(0.0) {}  // NOLINT: a double is exact in it
    DoubleDouble(double h, double l) : hi(h), lo(l) {}
};

namespace dd {

inline DoubleDouble two_sum(double a, double b)
{
    const double s = a + b, bb = s - a;
    return DoubleDouble(s, (a - (s - bb)) + (b - bb));
}

// |a| >= |b| (or a = 0).
inline DoubleDouble fast_two_sum(double a, double b)
{
    const double s = a + b;
    return DoubleDouble(s, b - (s - a));
}

inline DoubleDouble two_prod(double a, double b)
{
    const double p = a * b;
    return DoubleDouble(p, std::fma(a, b, -p));
}

inline double to_double(const DoubleDouble& x) { return x.hi + x.lo; }
inline double to_double(double x) { return x; }
inline bool is_zero(const DoubleDouble& x) { return x.hi == 0.0 && x.lo == 0.0; }
inline bool is_zero(double x) { return x == 0.0; }

} // namespace dd

inline DoubleDouble operator+(const DoubleDouble& x, const DoubleDouble& y)
{
    const DoubleDouble s = dd::two_sum(x.hi, y.hi), t = dd::two_sum(x.lo, y.lo);
    const DoubleDouble v = dd::fast_two_sum(s.hi, s.lo + t.hi);
    return dd::fast_two_sum(v.hi, t.lo + v.lo);
}

inline DoubleDouble operator+(const DoubleDouble& x, double y)
{
    const DoubleDouble s = dd::two_sum(x.hi, y);
    return dd::fast_two_sum(s.hi, x.lo + s.lo);
}

inline DoubleDouble operator+(double y, const DoubleDouble& x) { return x + y; }
inline DoubleDouble operator-(const DoubleDouble& x) { return DoubleDouble(-x.hi, -x.lo); }
inline DoubleDouble operator-(const DoubleDouble& x, const DoubleDouble& y) { return x + (-y); }
inline DoubleDouble operator-(const DoubleDouble& x, double y) { return x + (-y); }

inline DoubleDouble operator*(const DoubleDouble& x, const DoubleDouble& y)
{
    const DoubleDouble c = dd::two_prod(x.hi, y.hi);
    const double t = std::fma(x.lo, y.hi, std::fma(x.hi, y.lo, x.lo * y.lo));
    return dd::fast_two_sum(c.hi, c.lo + t);
}

inline DoubleDouble operator*(const DoubleDouble& x, double y)
{
    const DoubleDouble c = dd::two_prod(x.hi, y);
    return dd::fast_two_sum(c.hi, std::fma(x.lo, y, c.lo));
}

inline DoubleDouble operator*(double y, const DoubleDouble& x) { return x * y; }

inline DoubleDouble operator/(const DoubleDouble& x, double y)
{
    const double th = x.hi / y;
    const DoubleDouble p = dd::two_prod(th, y);
    const double delta = ((x.hi - p.hi) - p.lo) + x.lo;
    return dd::fast_two_sum(th, delta / y);
}

inline DoubleDouble& operator+=(DoubleDouble& x, const DoubleDouble& y) { return x = x + y; }
inline DoubleDouble& operator-=(DoubleDouble& x, const DoubleDouble& y) { return x = x - y; }
inline DoubleDouble& operator*=(DoubleDouble& x, const DoubleDouble& y) { return x = x * y; }

namespace dd {

// e^x for x <= 1, 0 below -700 (the caller counts what that drops). x =
// k log 2 + r, |r| <= 0.35; e^(r/256) by its Taylor series to degree 10
// (the rest below 1e-39 of it), squared 8 times. Relative error at most
// 2^-91: r's absolute error (k log 2 in double-double, |k| <= 1010) about
// 4e3 u^2, the series' 11 u^2 a step times 10 steps amplified 256 times by
// the squarings, the squarings' 4 u^2 each doubled on.
inline DoubleDouble exp(const DoubleDouble& x)
{
    if (!(x.hi >= -700.0)) return DoubleDouble(0.0);
    const DoubleDouble ln2(0.6931471805599453, 2.3190468138462996e-17);
    const double k = std::nearbyint(x.hi / ln2.hi);
    const DoubleDouble r = x - ln2 * k;
    const DoubleDouble s(std::ldexp(r.hi, -8), std::ldexp(r.lo, -8));
    DoubleDouble p(1.0);
    for (int i = 10; i >= 1; --i) p = s * p / static_cast<double>(i) + 1.0;
    for (int i = 0; i < 8; ++i) p = p * p;
    const int e = static_cast<int>(k);
    return DoubleDouble(std::ldexp(p.hi, e), std::ldexp(p.lo, e));
}

} // namespace dd

#endif
