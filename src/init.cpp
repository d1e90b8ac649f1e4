// Registration of the .Call routines with R; symbol search is switched off
// so that only the registered names can be called.
#include "base/threads.h"
#include "interface/registration.h"
#include "interface/test_routines.h"

#include <R_ext/Rdynload.h>

// Through void (*)(void), the generic function pointer type, so that the
// conversion to DL_FUNC does not reinterpret one signature as another.
#define CALLDEF(name, n) {#name, (DL_FUNC)(void (*)(void))&name, n}

static const R_CallMethodDef call_entries[] = {
    CALLDEF(_lumora_Cpp_kernel_constants, 2),
    CALLDEF(_lumora_Cpp_hos, 3),
    CALLDEF(_lumora_Cpp_kernel_deriv, 4),
    CALLDEF(_lumora_Cpp_omp_threads, 1),
    CALLDEF(_lumora_Cpp_kernel_conv, 4),
    CALLDEF(_lumora_Cpp_h_ucv, 5),
    CALLDEF(_lumora_Cpp_h_bcv_1, 5),
    CALLDEF(_lumora_Cpp_h_bcv_2, 5),
    CALLDEF(_lumora_Cpp_h_ccv, 5),
    CALLDEF(_lumora_Cpp_h_mcv, 5),
    CALLDEF(_lumora_Cpp_h_tcv, 5),
    CALLDEF(_lumora_Cpp_h_scv, 6),
    CALLDEF(_lumora_Cpp_plot_cv, 6),
    CALLDEF(_lumora_Cpp_conv2conv, 6),
    CALLDEF(_lumora_Cpp_kdde, 6),
    CALLDEF(_lumora_Cpp_default_threads, 0),
    CALLDEF(_lumora_Cpp_thread_count_for, 2),
    CALLDEF(_lumora_Cpp_polynomial_pair_sums, 8),
    CALLDEF(_lumora_Cpp_polynomial_kernel_sums, 6),
    CALLDEF(_lumora_Cpp_exponential_pair_sums, 7),
    CALLDEF(_lumora_Cpp_logistic_pair_sums, 6),
    CALLDEF(_lumora_Cpp_logistic_target_sums, 8),
    CALLDEF(_lumora_Cpp_gauss_cell_pair_sums, 5),
    CALLDEF(_lumora_Cpp_kdde_engine, 9),
    CALLDEF(_lumora_Cpp_kdde_orders, 8),
    CALLDEF(_lumora_Cpp_criterion_curve, 9),
    CALLDEF(_lumora_Cpp_pair_sums, 11),
    CALLDEF(_lumora_Cpp_sort_sample, 2),
    CALLDEF(_lumora_Cpp_scaled_sd, 1),
    CALLDEF(_lumora_Cpp_kdde_fast_method, 2),
    CALLDEF(_lumora_Cpp_sample_range, 1),
    CALLDEF(_lumora_Cpp_times_pow2, 2),
    CALLDEF(_lumora_Cpp_order_statistics, 2),
    {NULL, NULL, 0}};

extern "C" void R_init_lumora(DllInfo* dll)
{
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    init_thread_frame();
}
