// Vectorised evaluation of a kernel function over a vector or matrix.
#ifndef LUMORA_EVALUATE_H
#define LUMORA_EVALUATE_H

#include <Rcpp.h>

#include "kernels/kernels.h"

SEXP Cpp_kernel_deriv(Rcpp::CharacterVector kernel, Rcpp::NumericVector x, int r, int threads);
SEXP Cpp_kernel_conv(Rcpp::CharacterVector kernel, Rcpp::NumericVector x, int r, int threads);

// f(x[i], r) for every element of x, on worker threads; keeps only x's "dim".
SEXP apply_kernel_function(KernelFunction f, Rcpp::NumericVector x, int r, int threads);

// Zero-filled results: a plain vector, and a matrix whose only attribute is "dim".
Rcpp::NumericVector zero_vector(int n);
Rcpp::NumericMatrix zero_matrix(int nrow, int ncol);

#endif
