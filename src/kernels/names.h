// Kernel names: the vocabulary of the library and its resolution into the
// derivative and self-convolution functions of a kernel.
#ifndef LUMORA_NAMES_H
#define LUMORA_NAMES_H

#include <string>

#include "kernels/blocks.h"

typedef double (*KernelFunction)(double x, int r);

// One row of the kernel table: the scalar functions, the block functions the
// pair loops and the convolution of convolutions call once per block, and
// whether the support is [-1, 1] (then K^(m)(u) = 0 for |u| > 1 and
// C_m(u) = 0 for |u| > 2, exactly, so pairs out of that reach can be skipped).
struct KernelRow {
    KernelFunction derivative;
    KernelFunction convolution;
    BlockSums block_sums;
    ConvValues conv_values;
    bool compact;
};

// Both resolve on the calling thread, outside parallel regions: a power name
// may rebuild the shared power-family tables. Unknown names raise
// "Unsupported kernel type: <name>".
KernelFunction resolve_kernel(const std::string& name);
KernelFunction resolve_kernel_conv(const std::string& name);
KernelRow resolve_kernel_row(const std::string& name);

#endif
