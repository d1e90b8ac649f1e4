// Kernel estimate of the r-th derivative of a density at a set of points.
#ifndef LUMORA_ESTIMATE_H
#define LUMORA_ESTIMATE_H

#include <Rcpp.h>

#include <string>

// f^(r)(y) = 1/(n h^(r+1)) * sum_i K^(r)((y - x_i)/h) at every element y of
// `points`, for the sample `x`; a plain numeric vector of the length of
// `points`. A missing point gives itself back (NA or NaN); an infinite point
// gives 0, the limit of every estimate in the tails. Exact sums.
Rcpp::NumericVector Cpp_kdde(Rcpp::NumericVector points, Rcpp::NumericVector x, double h,
                             Rcpp::CharacterVector kernel, int r, int threads);

// The same with the summation chosen by `algorithm` ("exact", "fast" or
// "auto", see sums/engine.h) and `tol`: a fast sum at a point is within
// tol * sum_i |K^(r)((y - x_i)/h)| / (n h^(r+1)) of the exact one.
// `weights`: NULL, or one weight per observation summing to 1, for the
// weighted estimate h^-(r+1) sum_i w_i K^(r)((y - x_i)/h) (exact sums).
Rcpp::NumericVector Cpp_kdde_engine(Rcpp::NumericVector points, Rcpp::NumericVector x, double h,
                                    Rcpp::CharacterVector kernel, int r, int threads,
                                    Rcpp::CharacterVector algorithm, double tol, SEXP weights);

// Whether the estimate of K^(r) with this kernel has a fast method (see
// kernel_sums_have_fast_method()), so that a large estimate costs a few
// passes over the sample rather than n times the points.
bool Cpp_kdde_fast_method(Rcpp::CharacterVector kernel, int r);

// Cpp_kdde_engine() for the Gaussian kernel at several orders: one column
// per order, all from one pass of the fast Gauss transform where it
// applies (one grouping of the sample and one set of moments), otherwise
// order by order.
Rcpp::NumericMatrix Cpp_kdde_orders(Rcpp::NumericVector points, Rcpp::NumericVector x, double h,
                                    Rcpp::IntegerVector orders, int threads, Rcpp::CharacterVector algorithm,
                                    double tol, SEXP weights);

#endif
