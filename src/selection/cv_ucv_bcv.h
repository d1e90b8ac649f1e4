// Unbiased and biased cross-validation criteria at one bandwidth.
#ifndef LUMORA_CV_UCV_BCV_H
#define LUMORA_CV_UCV_BCV_H

#include <Rcpp.h>

Rcpp::NumericVector Cpp_h_ucv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_bcv_1(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_bcv_2(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

#endif
