// Complete, modified, trimmed and smoothed cross-validation at one bandwidth.
#ifndef LUMORA_CV_CCV_MCV_TCV_SCV_H
#define LUMORA_CV_CCV_MCV_TCV_SCV_H

#include <Rcpp.h>

// Declares four routines with one calling pattern: bandwidth first, then kernel name, r, sample
// and thread count.
Rcpp::NumericVector Cpp_h_ccv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_mcv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_tcv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
// g follows h and has the same type, so swapped arguments still compile.
Rcpp::NumericVector Cpp_h_scv(double h, double g, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

#endif
