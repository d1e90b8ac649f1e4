// Before a loop of a length fixed at compile time: unrolled completely
// (GCC does not at -O2), its variables stay in registers.
#ifndef LUMORA_UNROLL_H
#define LUMORA_UNROLL_H

#if defined(__clang__)
#define UNROLL_FULLY _Pragma("unroll")
#elif defined(__GNUC__)
#define UNROLL_FULLY _Pragma("GCC unroll 32")
#else
#define UNROLL_FULLY
#endif

#endif
