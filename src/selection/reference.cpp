// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "selection/selection.h"

double Cpp_hos(Rcpp::CharacterVector, int, int) { Rcpp::stop("not built"); }
