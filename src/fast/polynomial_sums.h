// Exact pair sums and kernel sums of the compact polynomial kernels in
// O(n log n) on a sorted sample (see polynomial_sums.cpp for the method and
// its error bound).
#ifndef LUMORA_POLYNOMIAL_SUMS_H
#define LUMORA_POLYNOMIAL_SUMS_H

#include <Rcpp.h>

#include <cstdint>

#include "kernels/kernels.h"
#include "selection/cv_ucv_bcv.h"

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

// out[k] = sum_i K^(r)((points[k] - sorted[i]) / h) for the m target points
// (no normalisation; NaN points give NaN, infinite points 0). Returns false
// when the kernel has no polynomial form.
bool polynomial_kernel_sums(const double* sorted, int64_t n, const double* points, int64_t m,
                            double h, const KernelRow& row, int r, int threads, double* out);

// Test routines: the sums above from R, on a sorted finite sample. kinds[k] is
// 1 for the convolution C_orders[k], 0 for the derivative K^(orders[k]);
// `trimmed` is 0-based (-1 for none). numeric(0) when the kernel has no
// polynomial form; the pair sums carry the a-priori error bound of each total
// as the attribute "bound".
Rcpp::NumericVector Cpp_polynomial_pair_sums(Rcpp::NumericVector x_sorted, double h,
                                             Rcpp::CharacterVector kernel, Rcpp::IntegerVector kinds,
                                             Rcpp::IntegerVector orders, int trimmed, double threshold,
                                             int threads);
Rcpp::NumericVector Cpp_polynomial_kernel_sums(Rcpp::NumericVector x_sorted, Rcpp::NumericVector points,
                                               double h, Rcpp::CharacterVector kernel, int r, int threads);

extern "C" {
SEXP _lumora_Cpp_polynomial_pair_sums(SEXP x_sorted, SEXP h, SEXP kernel, SEXP kinds, SEXP orders,
                                      SEXP trimmed, SEXP threshold, SEXP threads);
SEXP _lumora_Cpp_polynomial_kernel_sums(SEXP x_sorted, SEXP points, SEXP h, SEXP kernel, SEXP r,
                                        SEXP threads);
}

#endif
