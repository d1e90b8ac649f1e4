// Kernel library: the KernelFunction type, the name resolvers and every
// kernel function, constant and table of the library.
#ifndef LUMORA_KERNELS_H
#define LUMORA_KERNELS_H

#include <string>

// A kernel function evaluates K^(r)(x) or (K^(r) * K^(r))(x) at a point x on
// the kernel's own scale (callers divide by the bandwidth first).
typedef double (*KernelFunction)(double x, int r);

#include "kernels/derivatives.h"
#include "kernels/convolutions.h"
#include "kernels/power.h"
#include "kernels/constants.h"
#include "kernels/names.h"

#endif
