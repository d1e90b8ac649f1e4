// Unbiased and biased cross-validation criteria at one bandwidth, and the
// pair-sum loop that every criterion of the form sum_{i != j} L(u_ij) shares.
#ifndef LUMORA_CV_UCV_BCV_H
#define LUMORA_CV_UCV_BCV_H

#include <Rcpp.h>

#include <cstdint>
#include <functional>
#include <string>

#include "kernels/kernels.h"

Rcpp::NumericVector Cpp_h_ucv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_bcv_1(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);
Rcpp::NumericVector Cpp_h_bcv_2(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

// One function L of a pair sum: the kernel's convolution C_m or derivative
// K^(m), and the order m, formed from r in 64 bits (2r, r + 2, 2r + 4, ...)
// so that it cannot wrap.
enum TermKind { derivative_term, convolution_term };
struct PairTerm {
    TermKind kind;
    int64_t order;
};

const int max_pair_terms = LUMORA_MAX_BLOCK_TERMS;
const int no_trimming = -1;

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

// Narrows an order formed in 64 bits to the int a kernel function takes.
// Above INT_MAX there is no representable derivative and the criterion has
// no value: returns false. Below INT_MIN the order is negative, and every
// kernel function is 0 at every negative order, so -1 stands for it.
bool kernel_order(int64_t m, int* order);

// Sample size as an int; a longer sample is refused with an R error.
int sample_size(const Rcpp::NumericVector& x);

// (-1)^r as a double.
inline double order_sign(int r) { return r % 2 == 0 ? 1.0 : -1.0; }

// A criterion value as the numeric vector of length 1 that is returned.
Rcpp::NumericVector criterion_result(double value);

// Where a criterion takes its pair sums from: a function with the contract
// of pair_sums() for the sample at hand (the exact loop over x for the
// library's routines, the engine of pair_engine.h for the others).
typedef std::function<bool(double h, const KernelRow& row, const PairTerm* terms, int count,
                           int trimmed, double threshold, double* totals)>
    PairSumSource;
PairSumSource exact_pair_sums(const double* x, int n, int threads);

// The criteria at one bandwidth for a sample of n observations, from the
// pair sums of `sums`; NaN when an order cannot be formed.
double ucv_value(double h, const std::string& name, int r, int n, const PairSumSource& sums);
double bcv1_value(double h, const std::string& name, int r, int n, const PairSumSource& sums);
double bcv2_value(double h, const std::string& name, int r, int n, const PairSumSource& sums);

#endif
