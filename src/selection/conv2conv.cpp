// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "selection/selection.h"

SEXP Cpp_conv2conv(SEXP, int, int, Rcpp::CharacterVector, Rcpp::CharacterVector, int) { Rcpp::stop("not built"); }
