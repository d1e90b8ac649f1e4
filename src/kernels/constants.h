// Kernel constants: moments mu2 and mu4, roughness R(K^(r)).
#ifndef LUMORA_CONSTANTS_H
#define LUMORA_CONSTANTS_H

#include <Rcpp.h>

extern "C" {
double A2_kM(const char* name);          // mu2(K); 0 for an unknown name
double A5_kM(const char* name);          // mu4(K); 0 for an unknown name
double A3_kMr(const char* name, int r);  // R(K^(r)); unknown names raise
}

// Named vector c, mu2, mu4, R for the first name of `kernel`.
Rcpp::NumericVector Cpp_kernel_constants(Rcpp::CharacterVector kernel, int r);

#endif
