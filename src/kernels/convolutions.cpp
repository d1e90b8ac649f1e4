// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "kernels/kernels.h"

double gaussian_kernel_conv(double, int) { return NAN; }
double silverman_kernel_conv(double, int) { return NAN; }
double epanechnikov_kernel_conv(double, int) { return NAN; }
double uniform_kernel_conv(double, int) { return NAN; }
double triangular_kernel_conv(double, int) { return NAN; }
double triweight_kernel_conv(double, int) { return NAN; }
double tricube_kernel_conv(double, int) { return NAN; }
double biweight_kernel_conv(double, int) { return NAN; }
double cosine_kernel_conv(double, int) { return NAN; }
double logistic_kernel_conv(double, int) { return NAN; }
double quorvel_polynomial(int, double) { return NAN; }
