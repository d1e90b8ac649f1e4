// PLACEHOLDER: replaced by the real implementation.
#include <Rcpp.h>
#include "kernels/kernels.h"

double gaussian_kernel(double, int) { return NAN; }
double silverman_kernel(double, int) { return NAN; }
double epanechnikov_kernel(double, int) { return NAN; }
double uniform_kernel(double, int) { return NAN; }
double triangular_kernel(double, int) { return NAN; }
double triweight_kernel(double, int) { return NAN; }
double tricube_kernel(double, int) { return NAN; }
double biweight_kernel(double, int) { return NAN; }
double cosine_kernel(double, int) { return NAN; }
double logistic_kernel(double, int) { return NAN; }
double hermite_polynomial(int, double) { return NAN; }
double DoubleFactorial(int) { return NAN; }
double logistic_kernel_eval(double, int) { return NAN; }
