// Pair sums of the logistic kernel in O(n) after the sort, with a certified
// error bound: pairs within a reach by Taylor expansions of the kernel on
// blocks of the sorted sample, pairs beyond it by truncated series of
// exponentials carried from block to block (see logistic_sums.cpp for the
// method and the bound).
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

#endif
