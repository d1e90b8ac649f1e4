// Exact pair sums and kernel sums of the compact polynomial kernels in
// O(n log n) on a sorted sample (see polynomial_pairs.cpp for the method and
// its error bound).
#ifndef LUMORA_POLYNOMIAL_SUMS_H
#define LUMORA_POLYNOMIAL_SUMS_H

#include <cstdint>

#include "kernels/kernels.h"
#include "sums/pair_terms.h"

// y: sorted finite sample; h > 0 finite. totals[k] = sum over ordered pairs
// i != j of L_k(u_ij), u_ij = (y_j - y_i)/h, over exactly the pairs that the
// windowed loop of pair_sums visits (same "within reach" test, ties and
// |u| = 1 edges included), for the terms of `terms` (PairTerm conventions of
// pair_sums); the term numbered `trimmed` counts only where |u| > threshold
// (no_trimming for none). Returns false, leaving `totals` untouched, when the
// kernel has no polynomial form or an order does not fit an int (the caller
// then runs the exact loop).
bool polynomial_pair_sums(const double* sorted, int64_t n, double h, const KernelRow& row,
                          const PairTerm* terms, int count, int trimmed, double threshold,
                          int threads, double* totals);

// The same, with bounds[k] (when bounds is not null) the a-priori bound of
// the rounding error of totals[k].
bool pair_sums_with_bound(const double* y, int64_t n, double h, const KernelRow& row,
                          const PairTerm* terms, int count, int trimmed, double threshold,
                          int threads, double* totals, double* bounds);

// The weighted pair sums sum_{i != j} w_i w_j L_k(u_ij), w the weights in
// the order of the sorted sample (no bound).
bool polynomial_weighted_pair_sums(const double* sorted, const double* w, int64_t n, double h,
                                   const KernelRow& row, const PairTerm* terms, int count, int trimmed,
                                   double threshold, int threads, double* totals);

// out[k] = sum_i K^(r)((points[k] - sorted[i]) / h) for the m target points
// (no normalisation; NaN points give NaN, infinite points 0); with weights w
// (in the order of the sorted sample), sum_i w_i K^(r)(...). Returns false
// when the kernel has no polynomial form.
bool polynomial_kernel_sums(const double* sorted, int64_t n, const double* points, int64_t m,
                            double h, const KernelRow& row, int r, int threads, double* out,
                            const double* w = nullptr);

// Whether the kernel has the polynomial form these sums need.
bool has_polynomial_form(const KernelRow& row);

#endif
