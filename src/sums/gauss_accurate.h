// Gaussian sums where the fast sums cannot be certified. Where a term
// G_m(z) = He_m(z) exp(-z^2/2) sits near a zero of He_m the double-precision
// loops lose digits in proportion to the cancellation; here a term whose
// double value is not within tol/4 of itself (by its rounding envelope) is
// evaluated again with its argument and its polynomial in double-double
// arithmetic (about 32 digits), and all terms are added in double-double.
// The error is then within tol/4 of the sum of |terms| plus a few units of
// roundoff. See docs/fast-sums.md ("What is bounded against what").
#ifndef LUMORA_GAUSS_ACCURATE_H
#define LUMORA_GAUSS_ACCURATE_H

#include <cstdint>

#include <cmath>

#include "sums/gauss_transform.h"

// The rounding envelope of a computed term G_m(z), g = G_m(z), below =
// G_(m-1)(z), above = G_(m+1)(z): a size that does not fall where the term
// cancels. The recurrence's errors are of the size of the oscillation of
// G_m, for which |G_m| + sqrt(m) |G_(m-1)| stands (consecutive Hermite
// functions share no zero); the argument's rounding (a few units: the
// difference, the quotient, the scale) moves G_m by |z G_(m+1)| and
// exp(-z^2/2) by about z^2 |G_m| per unit. Callers multiply by
// u (m + 16 + ...) >= 17 u, so the argument's part enters at a quarter.
inline double gauss_rounding_envelope(double g, double below, double above, int m, double z)
{
    return (1.0 + 0.25 * z * z) * std::fabs(g) + 0.25 * std::fabs(z) * std::fabs(above)
           + std::sqrt(static_cast<double>(m)) * std::fabs(below);
}

// out[k] = sum_{i<j} G_{m_k}((x_j - x_i) / (s_k f_k)) over the sorted finite
// sample x[0..n) for `count` (1 to 4) terms: GaussTerm k's scale s_k times
// factor[k] (factor 1/sqrt(2) is applied exactly, not rounded into the
// scale). With trim.term >= 0 that term counts a pair only if
// (x_j - x_i) / trim.h > trim.threshold, rounded as the exact loop rounds it.
// Pairs farther apart than every term's underflow distance are skipped (their
// terms are below the least double). Polls for interrupts; the caller raises.
// With weights w (not null, in the order of `sorted`) the sums are
// sum_{i<j} w_i w_j G(...): each row sum_j w_j G in double-double, times w_i.
void gauss_accurate_pair_sums(const double* sorted, int64_t n, const GaussTerm* terms,
                              const double* factor, int count, GaussTrim trim, double tol,
                              int threads, double* out, const double* w = nullptr);

// G_order((a - b) / scale) within tol/4 of its own size (in double where
// that is, else in double-double).
double gauss_accurate_term(double a, double b, double scale, int order, double tol);

// A running sum in double-double (error about 2^-104 of the sum of |terms|
// added, plus one rounding of the result).
struct AccurateSum {
    double hi = 0.0, lo = 0.0;
    void add(double v);
    double value() const { return hi + lo; }
};

// 1/sqrt(2) as a factor for gauss_accurate_pair_sums() (the self-convolution
// terms' scale sqrt(2) h).
extern const double gauss_inverse_root_two;

#endif
