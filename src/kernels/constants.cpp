// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "kernels/kernels.h"

double A2_kM(const char*) { return NAN; }
double A5_kM(const char*) { return NAN; }
double A3_kMr(const char*, int) { Rcpp::stop("not built"); }
Rcpp::NumericVector Cpp_kernel_constants(Rcpp::CharacterVector, int) { Rcpp::stop("not built"); }
