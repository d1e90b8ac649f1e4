// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "selection/selection.h"

// Each of the four functions raises the R error "not built" through Rcpp::stop, which throws, so
// none reads its unnamed arguments or needs a return statement.
Rcpp::NumericVector Cpp_h_ccv(double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
Rcpp::NumericVector Cpp_h_mcv(double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
Rcpp::NumericVector Cpp_h_tcv(double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
Rcpp::NumericVector Cpp_h_scv(double, double, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
