/* Plain data handed to the block functions of the pair loops, shared by the
   C++ code and the AVX2 code of blocks_avx2.c. That file is C because only a
   C compiler defines the target's macros (__AVX2__ ...) under
   #pragma GCC target, and SLEEF's header declares its AVX2 functions only
   when they are defined. Keep this header plain C: no inline functions with
   external linkage, so nothing compiled for AVX2 can leak into other code. */
#ifndef LUMORA_BLOCK_TERMS_H
#define LUMORA_BLOCK_TERMS_H

#include <math.h>
#include <stdint.h>

typedef double (*KernelFunction)(double x, int r);

#define LUMORA_MAX_BLOCK_TERMS 4

/* The functions L_k of a pair sum: term k is C_order[k] (convolution[k] = 1)
   or K^(order[k]) (convolution[k] = 0) of the kernel, with f[k] its scalar
   function. The term numbered `trimmed` (-1 for none) counts only where
   |u| > threshold; a NaN u fails that test. */
typedef struct {
    KernelFunction f[LUMORA_MAX_BLOCK_TERMS];
    int convolution[LUMORA_MAX_BLOCK_TERMS];
    int order[LUMORA_MAX_BLOCK_TERMS];
    int count;
    int trimmed;
    double threshold;
} BlockTerms;

/* Smoothed cross-validation: the three scales a_k and the factors that turn
   He_m(z) exp(-z^2/2) at z = d/a_k into the term's share, signs included. */
typedef struct {
    double a[3];
    double c[3];
    int order;
} ScvScales;

/* A Gaussian term: its slot in the sums, its order and the constant that
   turns the block's sum of Q_c(u) e or He_d(u) e^2 (e = exp(-u^2/4)) into
   the sum of C_c(u) or K^(d)(u). */
typedef struct {
    int slot;
    int order;
    double scale;
} GaussianTerm;

/* The terms of a BlockTerms split by kind; derivative terms in ascending
   order so that one Hermite recurrence serves them all. Terms at a negative
   order are left out: they add nothing. */
typedef struct {
    GaussianTerm conv[LUMORA_MAX_BLOCK_TERMS];
    GaussianTerm deriv[LUMORA_MAX_BLOCK_TERMS];
    int n_conv;
    int n_deriv;
} GaussianPlan;

/* 4^-c / (2 sqrt(pi)) and (-1)^d / sqrt(2 pi), with the constants of the
   scalar Gaussian functions. Static: each translation unit keeps its own. */
static inline double gaussian_conv_scale(int c)
{
    return pow(4.0, -(double)c) * 0.5 / 1.7724538509055159;
}

static inline double gaussian_deriv_scale(int d)
{
    return ((d & 1) ? -1.0 : 1.0) / 2.5066282746310002;
}

static inline void gaussian_plan(const BlockTerms* terms, GaussianPlan* plan)
{
    int k, q;
    plan->n_conv = 0;
    plan->n_deriv = 0;
    for (k = 0; k < terms->count; ++k) {
        GaussianTerm t;
        if (terms->order[k] < 0) continue;
        t.slot = k;
        t.order = terms->order[k];
        if (terms->convolution[k]) {
            t.scale = gaussian_conv_scale(t.order);
            plan->conv[plan->n_conv++] = t;
        } else {
            t.scale = gaussian_deriv_scale(t.order);
            /* insertion into ascending order */
            q = plan->n_deriv++;
            while (q > 0 && plan->deriv[q - 1].order > t.order) {
                plan->deriv[q] = plan->deriv[q - 1];
                --q;
            }
            plan->deriv[q] = t;
        }
    }
}

#ifdef __cplusplus
extern "C" {
#endif

/* AVX2 + SLEEF versions of the Gaussian block functions of blocks.h, with the
   same contracts. Present only when the library was built with SLEEF; called
   only on processors with AVX2 and FMA (SLEEF's AVX2 code uses FMA). */
void gaussian_block_sums_avx2(const double* xs, int64_t m, double xi, double h,
                              const BlockTerms* terms, double* sums);
void gaussian_scv_sums_avx2(const double* xs, int64_t m, double xi,
                            const ScvScales* scales, double* sum);
void gaussian_conv_values_avx2(const double* nodes, int64_t m, double x, int r, double* out);

#ifdef __cplusplus
}
#endif

#endif
