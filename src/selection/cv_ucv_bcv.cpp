// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "selection/selection.h"

Rcpp::NumericVector Cpp_h_ucv(double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
Rcpp::NumericVector Cpp_h_bcv_1(double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
Rcpp::NumericVector Cpp_h_bcv_2(double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
