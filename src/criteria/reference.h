// Oversmoothing reference bandwidth.
#ifndef LUMORA_REFERENCE_H
#define LUMORA_REFERENCE_H

#include <Rcpp.h>

// Bandwidth proportional to n^(-1/(2r+5)), for example n^(-1/5) at r = 0.
double Cpp_hos(Rcpp::CharacterVector kernel, int r, int n);

#endif
