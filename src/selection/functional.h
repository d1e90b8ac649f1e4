// Pair sums of a kernel derivative over a sample: the building block of the
// kernel estimators of density functionals psi_m = int f^(m) f.
#ifndef LUMORA_FUNCTIONAL_H
#define LUMORA_FUNCTIONAL_H

#include <Rcpp.h>

// sum_{i != j} K^(m)((x_i - x_j)/h) over ordered pairs, exact, on `threads`
// threads; NaN when the order does not fit the kernel functions.
Rcpp::NumericVector Cpp_pair_sum(Rcpp::NumericVector x, double h, Rcpp::CharacterVector kernel,
                                 int m, int threads);

#endif
