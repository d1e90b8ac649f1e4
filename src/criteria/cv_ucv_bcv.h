// Unbiased and biased cross-validation criteria at one bandwidth, and where
// every criterion of the form sum_{i != j} L(u_ij) takes its pair sums from.
#ifndef LUMORA_CV_UCV_BCV_H
#define LUMORA_CV_UCV_BCV_H

#include <Rcpp.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kernels/kernels.h"
#include "sums/pair_terms.h"

Rcpp::NumericVector Cpp_h_ucv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_bcv_1(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_bcv_2(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

// Sample size as an int; a longer sample is refused with an R error.
int sample_size(const Rcpp::NumericVector& x);

// (-1)^r as a double.
inline double order_sign(int r) { return r % 2 == 0 ? 1.0 : -1.0; }

// A criterion value as the numeric vector of length 1 that is returned.
Rcpp::NumericVector criterion_result(double value);

// Where a criterion takes its pair sums from: a function with the contract
// of pair_sums() for the sample at hand (the exact loop over x for the
// library's routines, the engine of sums/engine.h for the others).
typedef std::function<bool(double h, const KernelRow& row, const PairTerm* terms, int count,
                           int trimmed, double threshold, double* totals)>
    PairSumSource;
PairSumSource exact_pair_sums(const double* x, int n, int threads);

// The criteria at one bandwidth for a sample of n observations, from the
// pair sums of `sums`; NaN when an order cannot be formed.
double ucv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums);
double bcv1_value(double h, const std::string& name, int r, double n, const PairSumSource& sums);
double bcv2_value(double h, const std::string& name, int r, double n, const PairSumSource& sums);

#endif
