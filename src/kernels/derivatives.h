// r-th derivatives K^(r)(x) of the ten named kernels.
#ifndef LUMORA_DERIVATIVES_H
#define LUMORA_DERIVATIVES_H

extern "C" {
double gaussian_kernel(double x, int r);
double silverman_kernel(double x, int r);
double epanechnikov_kernel(double x, int r);
double uniform_kernel(double x, int r);
double triangular_kernel(double x, int r);
double triweight_kernel(double x, int r);
double tricube_kernel(double x, int r);
double biweight_kernel(double x, int r);
double cosine_kernel(double x, int r);
double logistic_kernel(double x, int r);

// Probabilists' Hermite polynomial He_n(x).
double hermite_polynomial(int n, double x);
// n!! = n (n-2) (n-4) ..., 1 for n < 2.
double DoubleFactorial(int n);
}

// Logistic derivative without the order check; needs 0 <= r <= 20.
double logistic_kernel_eval(double x, int r);

#endif
