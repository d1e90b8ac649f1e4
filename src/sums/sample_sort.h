// Ascending sort of a sample on several threads. Plain data: no R objects.
#ifndef LUMORA_SAMPLE_SORT_H
#define LUMORA_SAMPLE_SORT_H

#include <cstdint>

// Sorts the n values of `from` in increasing order (-0 before +0) into `to`
// (which may be `from` itself) on up to `threads` threads, by a radix sort
// of the values' bits: O(n), and the same result for every thread count.
// Returns false, with `to` not written, when `from` holds a NaN. An
// interrupt (interrupt_pending()) ends the sort early, leaving `to` in no
// particular order; the caller raises it (stop_if_interrupted()).
bool sort_sample(const double* from, double* to, int64_t n, int threads);

// The same in place, for a sample known to hold no NaN.
inline void sort_sample(double* x, int64_t n, int threads)
{
    sort_sample(x, x, n, threads);
}

#endif
