// Complete, modified, trimmed and smoothed cross-validation at one bandwidth.
#ifndef LUMORA_CV_CCV_MCV_TCV_SCV_H
#define LUMORA_CV_CCV_MCV_TCV_SCV_H

#include <Rcpp.h>

#include <functional>
#include <string>

#include "criteria/cv_ucv_bcv.h"

Rcpp::NumericVector Cpp_h_ccv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_mcv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_tcv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_scv(double h, double g, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

// The criteria at one bandwidth from the pair sums of `sums` (see ucv_value).
double ccv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums);
double mcv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums);
double tcv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums);

// SCV: the pair sum sum_{i<j} [t_3 + (t_1 - t_2)] of the three scales comes
// from `sum` (scv_exact_sum() of sums/exact_pairs.h is the exact loop over x).
typedef std::function<double(const ScvScales& scales)> ScvSumSource;
double scv_value(double h, double g, const std::string& name, int r, double n, const ScvSumSource& sum);

#endif
