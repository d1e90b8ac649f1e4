// Self-convolutions C_r(x) = (K^(r) * K^(r))(x) of the ten named kernels.
#ifndef LUMORA_CONVOLUTIONS_H
#define LUMORA_CONVOLUTIONS_H

extern "C" {
double gaussian_kernel_conv(double x, int r);
double silverman_kernel_conv(double x, int r);
double epanechnikov_kernel_conv(double x, int r);
double uniform_kernel_conv(double x, int r);
double triangular_kernel_conv(double x, int r);
double triweight_kernel_conv(double x, int r);
double tricube_kernel_conv(double x, int r);
double biweight_kernel_conv(double x, int r);
double cosine_kernel_conv(double x, int r);
double logistic_kernel_conv(double x, int r);

// Q_n(x) = 2^n He_2n(x / sqrt 2), the polynomial of the Gaussian convolution.
double quorvel_polynomial(int n, double x);
}

#endif
