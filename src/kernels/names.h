// Kernel names: the vocabulary of the library and its resolution into the
// derivative and self-convolution functions of a kernel.
#ifndef LUMORA_NAMES_H
#define LUMORA_NAMES_H

#include <string>

typedef double (*KernelFunction)(double x, int r);

// Both resolve on the calling thread, outside parallel regions: a power name
// may rebuild the shared power-family tables. Unknown names raise
// "Unsupported kernel type: <name>".
KernelFunction resolve_kernel(const std::string& name);
KernelFunction resolve_kernel_conv(const std::string& name);

#endif
