// Entry frame: the routines' entry points, registered with R by init.cpp.
#ifndef LUMORA_REGISTRATION_H
#define LUMORA_REGISTRATION_H

#include <Rcpp.h>

// The entry wrappers of the routines (defined in interface/registration.cpp).
extern "C" {
// Each wrapper takes and returns nothing but SEXP, the calling form of .Call, so the length of a
// parameter list is the argument count R has to pass. A change here must be made in the definition
// and in the registered count as well.
SEXP _lumora_Cpp_kernel_constants(SEXP kernel, SEXP r);
SEXP _lumora_Cpp_hos(SEXP kernel, SEXP r, SEXP n);
SEXP _lumora_Cpp_kernel_deriv(SEXP kernel, SEXP x, SEXP r, SEXP threads);
SEXP _lumora_Cpp_omp_threads(SEXP threads);
SEXP _lumora_Cpp_kernel_conv(SEXP kernel, SEXP x, SEXP r, SEXP threads);
// Here x follows kernel and r, while kernel_deriv and kernel_conv take x before r. Since every
// argument is a SEXP, a swapped pair compiles without complaint and only shows at run time.
SEXP _lumora_Cpp_h_ucv(SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_h_bcv_1(SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_h_bcv_2(SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_h_ccv(SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_h_mcv(SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_h_tcv(SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads);
// Same order as the h_ entries above with g inserted second, so every later argument moves by one
// position.
SEXP _lumora_Cpp_h_scv(SEXP h, SEXP g, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_plot_cv(SEXP method, SEXP grid, SEXP kernel, SEXP r, SEXP x, SEXP threads);
SEXP _lumora_Cpp_conv2conv(SEXP points, SEXP a, SEXP b, SEXP kernelA, SEXP kernelB, SEXP threads);
SEXP _lumora_Cpp_kdde(SEXP points, SEXP x, SEXP h, SEXP kernel, SEXP r, SEXP threads);
SEXP _lumora_Cpp_default_threads();
SEXP _lumora_Cpp_thread_count_for(SEXP threads, SEXP work);
// Takes orders where kdde_engine takes kernel and r, so the two lists differ in length: eight
// arguments against nine.
SEXP _lumora_Cpp_kdde_orders(SEXP points, SEXP x, SEXP h, SEXP orders, SEXP threads, SEXP algorithm,
                             SEXP tol, SEXP weights);
SEXP _lumora_Cpp_kdde_engine(SEXP points, SEXP x, SEXP h, SEXP kernel, SEXP r, SEXP threads,
                             SEXP algorithm, SEXP tol, SEXP weights);
SEXP _lumora_Cpp_criterion_curve(SEXP method, SEXP h, SEXP kernel, SEXP r, SEXP x, SEXP threads,
                                 SEXP algorithm, SEXP tol, SEXP weights);
SEXP _lumora_Cpp_pair_sums(SEXP x, SEXP h, SEXP kernel, SEXP kinds, SEXP orders, SEXP trimmed,
                           SEXP threshold, SEXP threads, SEXP algorithm, SEXP tol, SEXP weights);
SEXP _lumora_Cpp_sort_sample(SEXP x, SEXP threads);
SEXP _lumora_Cpp_scaled_sd(SEXP x);
SEXP _lumora_Cpp_kdde_fast_method(SEXP kernel, SEXP r);
SEXP _lumora_Cpp_sample_range(SEXP x);
SEXP _lumora_Cpp_times_pow2(SEXP x, SEXP k);
SEXP _lumora_Cpp_order_statistics(SEXP x, SEXP ranks);
}

#endif
