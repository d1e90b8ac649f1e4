// Block functions of the kernel rows: the pair loops and the convolution of
// convolutions hand a kernel a whole block of points per call instead of one
// point per function-pointer call. For the Gaussian kernel the terms at one
// point share one exponential and the block runs on AVX2 vectors when the
// library was built with SLEEF and the processor has AVX2; every other
// kernel evaluates its scalar functions over the block. The exported scalar
// kernel functions never go through this code.
#ifndef LUMORA_BLOCKS_H
#define LUMORA_BLOCKS_H

#include <cstdint>

#include "kernels/block_terms.h"

// sums[k] += sum_{j < m} L_k((xs[j] - xi) / h) for the terms L_k of `terms`
// (the differences are formed first, then divided by h, as in the plain
// pair loop). Terms at a negative order add nothing.
typedef void (*BlockSums)(const double* xs, int64_t m, double xi, double h,
                          const BlockTerms* terms, double* sums);

// out[k] = f(x - nodes[k], r) for k < m, f the kernel's convolution function.
typedef void (*ConvValues)(KernelFunction f, const double* nodes, int64_t m, double x, int r,
                           double* out);

void generic_block_sums(const double* xs, int64_t m, double xi, double h,
                        const BlockTerms* terms, double* sums);
void generic_conv_values(KernelFunction f, const double* nodes, int64_t m, double x, int r,
                         double* out);

// Gaussian: C_c(u) = 4^-c Q_c(u) e / (2 sqrt(pi)) and
// K^(d)(u) = (-1)^d He_d(u) e^2 / sqrt(2 pi) with the one e = exp(-u^2/4).
void gaussian_block_sums(const double* xs, int64_t m, double xi, double h,
                         const BlockTerms* terms, double* sums);
void gaussian_conv_values(KernelFunction f, const double* nodes, int64_t m, double x, int r,
                          double* out);

// Smoothed cross-validation over the block: with d = xs[j] - xi and
// t_k = c_k He_order(d/a_k) exp(-(d/a_k)^2/2),
// *sum += sum_{j < m} (t_3 + (t_1 - t_2)).
void gaussian_scv_sums(const double* xs, int64_t m, double xi, const ScvScales* scales, double* sum);

// True when the Gaussian block functions run on AVX2 with SLEEF's exp.
bool vector_exp_in_use();

#endif
