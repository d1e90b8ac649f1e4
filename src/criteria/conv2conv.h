// Convolution of two kernel self-convolutions, by numerical integration.
#ifndef LUMORA_CONV2CONV_H
#define LUMORA_CONV2CONV_H

#include <Rcpp.h>

SEXP Cpp_conv2conv(SEXP points, int a, int b, Rcpp::CharacterVector kernelA, Rcpp::CharacterVector kernelB, int threads);

#endif
