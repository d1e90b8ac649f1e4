// Routines that compute through the summation engine (sums/engine.h): the
// criteria over a grid of bandwidths and the pair sums of given terms.
#ifndef LUMORA_ENGINE_ROUTINES_H
#define LUMORA_ENGINE_ROUTINES_H

#include <Rcpp.h>

// The criterion `method` ("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV", "SCV")
// at every bandwidth of h, with the formulas of the single-bandwidth
// routines and the pair sums of the engine (algorithm "auto", "exact" or
// "fast"; tol the relative tolerance of a fast sum). The sample is prepared
// once for the whole grid. The result carries the attribute "fast": for
// each bandwidth, whether every pair sum came from a fast method.
// `weights`: NULL, or a list of the observations' weights `w` (summing to
// 1), the sample size `n` the criteria use, and the factor `scale` and the
// count `diagonal` that turn the weighted pair sum S_w = sum_{i != j}
// w_i w_j L(u_ij) into the sum the unweighted formulas take,
// scale S_w + diagonal L(0) (see pair_sums_for_criteria()).
Rcpp::NumericVector Cpp_criterion_curve(Rcpp::CharacterVector method, Rcpp::NumericVector h,
                                        Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x,
                                        int threads, Rcpp::CharacterVector algorithm, double tol,
                                        SEXP weights);

// sum_{i != j} L_k((x_i - x_j)/h) for the terms L_k given by `kinds`
// ("derivative": K^(m), "convolution": C_m) and `orders` (1 to 4 terms);
// `trimmed` (1-based term number, 0 for none) counts only pairs with
// |u| > threshold. A list: sums, bound (the certified error bound of a fast
// sum, 0 for an exact one), abs_lower (a lower bound of sum |L_k|, NA for an
// exact sum), fast (logical) and route ("exact", "fast", or "fast,
// double-double" for the logistic sums' precise pass). `weights`: NULL, or
// one weight per observation for the sums sum_{i != j} w_i w_j L_k((x_i - x_j)/h).
Rcpp::List Cpp_pair_sums(Rcpp::NumericVector x, double h, Rcpp::CharacterVector kernel,
                         Rcpp::CharacterVector kinds, Rcpp::IntegerVector orders, int trimmed,
                         double threshold, int threads, Rcpp::CharacterVector algorithm, double tol,
                         SEXP weights);

#endif
