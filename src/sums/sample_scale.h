// The spread of a sample, for the reference bandwidths. Plain data: no R
// objects.
#ifndef LUMORA_SAMPLE_SCALE_H
#define LUMORA_SAMPLE_SCALE_H

#include <cstdint>

// The sample standard deviation of x[0..n) (finite values) as sd 2^e, with
// e = 0 when the largest magnitude m lies in [2^-8, 2^8) and floor(log2 m)
// otherwise, so that neither the squares nor sd leave the doubles. sd is
// that of stats::sd() on x 2^-e, by its arithmetic (long double sums, the
// mean corrected by a second pass); NaN for n < 2, 0 (e = 0) when every
// value is 0. Polls for interrupts between strides; the caller raises them.
void sample_scaled_sd(const double* x, int64_t n, double* sd, int* e);

// out[i] = x[i] 2^k for i in [0, n) (exact unless a value leaves the
// doubles), polling for interrupts between strides.
void scale_by_pow2(const double* x, int64_t n, int k, double* out);

// Whether x[0..n) holds a NaN (NA included), and the least and greatest of
// its other values (+Inf and -Inf when there are none), in one pass that
// polls for interrupts between strides.
void sample_range(const double* x, int64_t n, bool* has_nan, double* lo, double* hi);

// out[j] = the ranks[j]-th smallest value of the finite x[0..n) (ranks
// 0-based, ascending, below n), by selection: a count of the values by
// 4096 buckets of [min, max], then the same within the buckets that hold
// the ranks (a sorted copy of a bucket's values once it is small), so
// O(n) on any sample and no copy of it. False on an interrupt (the caller
// raises it; out is then unfinished).
bool sample_order_statistics(const double* x, int64_t n, const int64_t* ranks, int count, double* out);

#endif
