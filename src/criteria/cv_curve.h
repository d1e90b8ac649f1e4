// A criterion evaluated over a grid of bandwidths.
#ifndef LUMORA_CV_CURVE_H
#define LUMORA_CV_CURVE_H

#include <Rcpp.h>

SEXP Cpp_plot_cv(Rcpp::CharacterVector method, SEXP grid, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

// Pilot bandwidth of SCV: g = 0.9266 s n^(-2/13), s the sample standard deviation.
double scv_pilot(const Rcpp::NumericVector& x);

#endif
