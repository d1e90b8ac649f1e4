// The exact pair loops: every pair of the sample (or, for a compact kernel,
// every pair within reach) through the kernels' block functions.
#ifndef LUMORA_EXACT_PAIRS_H
#define LUMORA_EXACT_PAIRS_H

#include <cstdint>

#include "kernels/kernels.h"
#include "sums/pair_terms.h"

// Rows of the pair loops longer than this go to the block functions in
// pieces (a few milliseconds of work at most), between which an interrupt is
// looked for; shorter rows, the usual case, are one call as before.
const int64_t pair_row_piece = int64_t(1) << 16;

// totals[k] = S[L_k] = sum_{i<j} 2 L_k((x_j - x_i)/h) for the `count` terms
// (1 to 4) of the kernel `row`, on worker threads: the outer index is split so
// that every thread gets about the same number of pairs, the inner index runs
// in blocks through the row's block function, each thread keeps private sums
// and adds them once. For a kernel with support [-1, 1] (finite sample,
// positive finite h) a sorted copy of the sample is visited instead, each
// point only with the points within reach (2h, or h when every term is a
// derivative): the pairs skipped contribute exact zeros. The term numbered
// `trimmed` (no_trimming for none) only counts pairs with |u_ij| > threshold.
// Returns false, leaving `totals` untouched and running no loop, when an order
// is above INT_MAX (see kernel_order). A user interrupt ends the loop and
// raises R's interrupt condition (stop_if_interrupted()).
bool pair_sums(const double* x, int n, double h, const KernelRow& row, const PairTerm* terms,
               int count, int trimmed, double threshold, int threads, double* totals);

// The pair sum of smoothed cross-validation over every pair of x[0..n),
// sum_{i<j} [t_3 + (t_1 - t_2)], t_k = c_k He_m(d/a_k) exp(-(d/a_k)^2/2)
// (see kernels/block_terms.h).
double scv_exact_sum(const double* x, int n, const ScvScales& scales, int threads);

// The weighted forms: totals[k] = sum_{i != j} w_i w_j L_k(u_ij) with the
// conventions of pair_sums() (trimming, the windows of a compact kernel,
// threads, interrupts), and sum_{i<j} w_i w_j [t_3 + (t_1 - t_2)] for
// smoothed cross-validation. Each pair is evaluated by the kernel's scalar
// functions, so the unweighted block loops above stay as they are.
bool weighted_pair_sums(const double* x, const double* w, int n, double h, const KernelRow& row,
                        const PairTerm* terms, int count, int trimmed, double threshold, int threads,
                        double* totals);
double weighted_scv_sum(const double* x, const double* w, int n, const ScvScales& scales, int threads);

// The sample and its weights in ascending order of the sample (ties keep
// their order): the pairs (x_i, w_i) sorted together.
void sort_with_weights(const double* x, const double* w, int64_t n, double* xs, double* ws);

#endif
