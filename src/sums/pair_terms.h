// The terms of a pair sum, shared by the exact loops, the fast methods and
// the engine that chooses between them.
#ifndef LUMORA_PAIR_TERMS_H
#define LUMORA_PAIR_TERMS_H

#include <cstdint>

#include "kernels/kernels.h"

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

// Narrows an order formed in 64 bits to the int a kernel function takes.
// Above INT_MAX there is no representable derivative and the criterion has
// no value: returns false. Below INT_MIN the order is negative, and every
// kernel function is 0 at every negative order, so -1 stands for it.
bool kernel_order(int64_t m, int* order);

#endif
