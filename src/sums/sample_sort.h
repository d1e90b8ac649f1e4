// Ascending sort of a sample on several threads. Plain data: no R objects.
#ifndef LUMORA_SAMPLE_SORT_H
#define LUMORA_SAMPLE_SORT_H

#include <cstdint>

// Sorts x[0..n) in increasing order (-0 before +0) on up to `threads`
// threads, by a radix sort of the values' bits: O(n), and the same result
// for every thread count. x holds no NaN (their place is undefined). An
// interrupt (interrupt_pending()) ends the sort early, leaving x in no
// particular order; the caller raises it (stop_if_interrupted()).
void sort_sample(double* x, int64_t n, int threads);

#endif
