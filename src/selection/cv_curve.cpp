// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "selection/selection.h"

SEXP Cpp_plot_cv(Rcpp::CharacterVector, SEXP, Rcpp::CharacterVector, int, Rcpp::NumericVector, int) { Rcpp::stop("not built"); }
