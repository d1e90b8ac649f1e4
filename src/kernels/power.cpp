// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "kernels/kernels.h"

double pow_s=-1, pow_t=-1, pow_norm=0; bool pow_t_integer=false; std::vector<PowTerm> pow_terms[pow_max_order+1];
bool prepare_pow_kernel(const char*) { return false; }
double pow_kernel_eval(double, int) { return NAN; }
double pow_kernel(double, int) { return NAN; }
double pow_kernel_conv(double, int) { return NAN; }
