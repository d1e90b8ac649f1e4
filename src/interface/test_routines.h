// R-callable test routines of the sums layer: what the tests compare with
// independent computations, below the level of the criteria.
#ifndef LUMORA_TEST_ROUTINES_H
#define LUMORA_TEST_ROUTINES_H

#include <Rcpp.h>

// The polynomial sums of sums/polynomial_sums.h from R, on a sorted finite
// sample. kinds[k] is 1 for the convolution C_orders[k], 0 for the
// derivative K^(orders[k]);
// `trimmed` is 0-based (-1 for none). numeric(0) when the kernel has no
// polynomial form; the pair sums carry the a-priori error bound of each total
// as the attribute "bound".
Rcpp::NumericVector Cpp_polynomial_pair_sums(Rcpp::NumericVector x_sorted, double h,
                                             Rcpp::CharacterVector kernel, Rcpp::IntegerVector kinds,
                                             Rcpp::IntegerVector orders, int trimmed, double threshold,
                                             int threads);
Rcpp::NumericVector Cpp_polynomial_kernel_sums(Rcpp::NumericVector x_sorted, Rcpp::NumericVector points,
                                               double h, Rcpp::CharacterVector kernel, int r, int threads);
// The cosine and Silverman kernels' pair sums of sums/exponential_sums.h
// (kinds as above; weights NULL or one per observation, in the sorted
// order), with the a-priori bound of each total as the attribute "bound";
// numeric(0) when a term has no such form.
Rcpp::NumericVector Cpp_exponential_pair_sums(Rcpp::NumericVector x_sorted, double h,
                                              Rcpp::CharacterVector kernel, Rcpp::IntegerVector kinds,
                                              Rcpp::IntegerVector orders, SEXP weights, int threads);
// The logistic kernel's pair sums of sums/logistic_sums.h (kinds as above),
// with the stated bound of each total as the attribute "bound" and the lower
// bound of sum |L| as "abs_lower"; numeric(0) when a term is refused.
// precise: the double-double pass.
Rcpp::NumericVector Cpp_logistic_pair_sums(Rcpp::NumericVector x_sorted, double h, Rcpp::IntegerVector kinds,
                                           Rcpp::IntegerVector orders, int threads, bool precise);

// The Gaussian pair sums of gauss_cell_pair_sums() over a finite sample in
// any order: list(value, bound, abs_lower) of sum_{i<j} G_orders[k](d/scales[k]),
// or NULL where the cells do not apply (any work accepted).
extern "C" {
SEXP _lumora_Cpp_gauss_cell_pair_sums(SEXP x, SEXP scales, SEXP orders, SEXP tol, SEXP threads);
SEXP _lumora_Cpp_polynomial_pair_sums(SEXP x_sorted, SEXP h, SEXP kernel, SEXP kinds, SEXP orders,
                                      SEXP trimmed, SEXP threshold, SEXP threads);
SEXP _lumora_Cpp_polynomial_kernel_sums(SEXP x_sorted, SEXP points, SEXP h, SEXP kernel, SEXP r,
                                        SEXP threads);
SEXP _lumora_Cpp_exponential_pair_sums(SEXP x_sorted, SEXP h, SEXP kernel, SEXP kinds, SEXP orders,
                                       SEXP weights, SEXP threads);
SEXP _lumora_Cpp_logistic_pair_sums(SEXP x_sorted, SEXP h, SEXP kinds, SEXP orders, SEXP threads, SEXP precise);
// The logistic kernel's sums at targets (see test_routines.cpp).
SEXP _lumora_Cpp_logistic_target_sums(SEXP x, SEXP w, SEXP sorted, SEXP y, SEXP h, SEXP r, SEXP tol, SEXP threads);
}

#endif
