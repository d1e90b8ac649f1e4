// Pair sums of the logistic kernel in O(n) after the sort, with a certified
// error bound: pairs within a reach by Taylor expansions of the kernel on
// blocks of the sorted sample, pairs beyond it by truncated series of
// exponentials carried from block to block (see logistic_sums.cpp for the
// method and the bound); and its sums at targets the same way
// (logistic_targets.cpp).
#ifndef LUMORA_LOGISTIC_SUMS_H
#define LUMORA_LOGISTIC_SUMS_H

#include <cstdint>

#include "sums/pair_terms.h"

// True for "logistic".
bool is_logistic_kernel(const char* kernel);

// sorted: ascending finite sample; h > 0 finite. totals[k] = sum over
// ordered pairs i != j of L_k(u_ij), u_ij = (x_j - x_i)/h, with the
// conventions of pair_sums(); bounds[k] bounds |totals[k] - exact sum| (the
// exact values of L_k at the sample's doubles) and abs_lower[k] <= sum over
// the pairs of |L_k(u_ij)|. Returns false, the outputs untouched, for what
// the exact loop keeps: trimming, odd derivative orders, orders the library
// does not take (above 20) or whose expansions cannot reach the accuracy
// stated in logistic_sums.cpp, a subnormal h.
// precise: the same pass in double-double arithmetic (about 10 times the
// work), whose bound is about 100 times smaller (see logistic_sums.cpp).
bool logistic_pair_sums(const double* sorted, int64_t n, double h, const PairTerm* terms, int count,
                        int trimmed, int threads, bool precise, double* totals, double* bounds, double* abs_lower);

// Sums at the finite targets y[0..m): value[k] = sum_i w_i K^(r)((y_k - x_i)/h)
// (w_i = 1 for w = nullptr, else w_i >= 0 finite), 0 <= r <= 20, by Taylor
// expansions on blocks of the sample and exponential series carried across
// the targets (see logistic_targets.cpp for the method and the bound):
// bound[k] bounds the error and abs_lower[k] <= sum_i w_i |K^(r)(u_ik)|;
// a target whose bound exceeds tol abs_lower is summed exactly instead
// (bound and abs_lower NaN). x: the sample (and w its weights) ascending
// when `sorted`, else in any order within [lo, hi] (grouped by cells, which
// logistic_cells_fit() says apply). Returns false, the outputs untouched,
// for an order or bandwidth it does not take, cells that do not fit, or
// moments beyond its memory.
bool logistic_target_sums(const double* x, const double* w, int64_t n, bool sorted, double lo, double hi,
                          const double* y, int64_t m, double h, int r, double tol, int threads,
                          double* value, double* bound, double* abs_lower);

// Whether logistic_target_sums() takes the derivative order r.
bool logistic_target_order(int r);

// Whether the cells of width h/4 over [lo, hi] are few enough against n for
// logistic_target_sums() to group an unsorted sample by them.
bool logistic_cells_fit(int64_t n, double lo, double hi, double h);

#endif
