// Exact pair sums and kernel sums of the cosine and Silverman kernels in
// O(n log n) on a sorted sample: on u >= 0 every derivative and every
// self-convolution of these kernels is Re[(c0 + c1 u) e^(lambda u)] for one
// complex lambda, which separates over the pairs (see exponential_sums.cpp
// for the method and its error bound).
#ifndef LUMORA_EXPONENTIAL_SUMS_H
#define LUMORA_EXPONENTIAL_SUMS_H

#include <cstdint>

#include "sums/pair_terms.h"

// True for the kernels that have these sums ("cosine", "silverman").
bool has_exponential_form(const char* kernel);

// sorted: ascending finite sample; w: its weights in the same order, or
// nullptr; h > 0 finite. totals[k] = sum over ordered pairs i != j of
// [w_i w_j] L_k(u_ij) with the conventions of pair_sums() (for the cosine
// kernel over exactly the pairs its windowed loop visits). Returns false,
// totals untouched, when a term has no such form here (an odd derivative
// order, an order that does not fit an int, trimming): the caller then runs
// the exact loop.
bool exponential_pair_sums(const double* sorted, const double* w, int64_t n, double h, const char* kernel,
                           const PairTerm* terms, int count, int trimmed, int threads, double* totals);

// The same with bounds[k] the a-priori bound of the rounding error of
// totals[k] (stated in exponential_sums.cpp).
bool exponential_pair_sums_with_bound(const double* sorted, const double* w, int64_t n, double h,
                                      const char* kernel, const PairTerm* terms, int count, int trimmed,
                                      int threads, double* totals, double* bounds);

// out[k] = sum_i [w_i] K^(r)((points[k] - sorted[i]) / h) for the finite
// targets (others untouched). Returns false when the kernel has no form here.
bool exponential_kernel_sums(const double* sorted, const double* w, int64_t n, const double* points,
                             int64_t m, double h, const char* kernel, int r, int threads, double* out);

#endif
