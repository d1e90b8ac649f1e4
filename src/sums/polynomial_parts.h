// The pieces the polynomial sums share: the kernels' polynomial forms and
// the windows of a term (polynomial_forms.cpp), and the blocks of a sorted
// sample with their powers (polynomial_pairs.cpp). See polynomial_pairs.cpp
// for the method.
#ifndef LUMORA_POLYNOMIAL_PARTS_H
#define LUMORA_POLYNOMIAL_PARTS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/unroll.h"
#include "kernels/kernels.h"
#include "sums/pair_terms.h"
#include "sums/reciprocals.h"

namespace polynomial {

typedef long double ld;

// Room for the coefficients of every polynomial (C_m has degree 2 s t + 1 <= 19).
const int max_degree = 25;
const int max_power_degree = 9;  // s t, as for the tricube (verified degree)

struct Poly {
    int degree;
    ld origin;             // the polynomial is in powers of u - origin
    ld c[max_degree + 1];  // c[k]: coefficient of (u - origin)^k
};

// c[k] <- coefficients of the same polynomial in powers of (x - by).
void shift_coefficients(ld* c, int d, ld by);
// The m-th derivative.
Poly derivative_of(const Poly& p, int m);
// The right-hand polynomial of the kernel and its highest order; false when
// the kernel has no polynomial form.
bool kernel_polynomial(const KernelRow& row, Poly* p, int* max_order);
// The same polynomial in powers of u - origin.
Poly moved_to(const Poly& p, ld origin);
// sum_k |c_k| x^k for the coefficients about the origin.
ld abs_sum(const Poly& p, ld x);

// Pairs with lo < u <= hi: lo < 0 for a window starting at u = 0, and
// lo >= hi/4 otherwise (an annulus), so that no pair inside a block of width
// hi/4 falls in an annulus.
struct Window {
    double lo;
    double hi;
    int term;
    Poly q;
};

// The windows of every term; false when the kernel has no polynomial form or
// an order does not fit an int.
bool term_windows(const KernelRow& row, const PairTerm* terms, int count, int trimmed,
                  double threshold, std::vector<Window>* windows);

struct Block {
    int64_t begin;
    int64_t end;
    double centre;
};

// The greedy block starting at point `begin` (< n): at most `cap` points
// and width at most `width` (in units of h). The test of the width is
// monotone in the end, so the first end that fails it (or the cap) is found
// by doubling steps and then halving them: O(log B) tests a block.
inline Block next_block(const double* y, int64_t n, double h, double width, int64_t cap, int64_t begin)
{
    const int64_t last = std::min(n, begin + cap);
    const auto fits = [&](int64_t end) { return (y[end] - y[begin]) / h <= width; };
    int64_t good = begin, bad = last; // ends up to good fit; bad fails, or is the cap
    for (int64_t step = 1; good + step < last; step *= 2) {
        if (!fits(good + step)) {
            bad = good + step;
            break;
        }
        good += step;
    }
    while (bad - good > 1) {
        const int64_t mid = good + (bad - good) / 2;
        if (fits(mid)) good = mid;
        else bad = mid;
    }
    return Block{begin, bad, 0.5 * y[begin] + 0.5 * y[bad - 1]};
}

// The greedy blocks of the whole sample (next_block from point 0 on).
std::vector<Block> make_blocks(const double* y, int64_t n, double h, double width, int64_t cap);

// The largest difference x with x/h <= b in floating point: y_j - y_i <=
// reach_limit(h, b) is exactly the test (y_j - y_i)/h <= b.
double reach_limit(double h, double b);

inline double horner(const double* c, int degree, double u)
{
    double v = c[degree];
    for (int k = degree - 1; k >= 0; --k) v = v * u + c[k];
    return v;
}

const Reciprocals<max_degree> reciprocal;

// pw[k] = x^k / k!, k = 0..d.
inline void scaled_powers(double x, int d, double* pw)
{
    pw[0] = 1;
    for (int k = 1; k <= d; ++k) pw[k] = pw[k - 1] * x * reciprocal.of[k];
}

} // namespace polynomial

#endif
