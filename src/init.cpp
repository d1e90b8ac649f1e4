// Registration of the .Call routines with R; symbol search is switched off
// so that only the registered names can be called.
#include "interface/registration.h"

#include <R_ext/Rdynload.h>

static const R_CallMethodDef call_entries[] = {
    {"_lumora_Cpp_kernel_constants", (DL_FUNC)&_lumora_Cpp_kernel_constants, 2},
    {"_lumora_Cpp_hos", (DL_FUNC)&_lumora_Cpp_hos, 3},
    {"_lumora_Cpp_kernel_deriv", (DL_FUNC)&_lumora_Cpp_kernel_deriv, 4},
    {"_lumora_Cpp_omp_threads", (DL_FUNC)&_lumora_Cpp_omp_threads, 1},
    {"_lumora_Cpp_kernel_conv", (DL_FUNC)&_lumora_Cpp_kernel_conv, 4},
    {"_lumora_Cpp_h_ucv", (DL_FUNC)&_lumora_Cpp_h_ucv, 5},
    {"_lumora_Cpp_h_bcv_1", (DL_FUNC)&_lumora_Cpp_h_bcv_1, 5},
    {"_lumora_Cpp_h_bcv_2", (DL_FUNC)&_lumora_Cpp_h_bcv_2, 5},
    {"_lumora_Cpp_h_ccv", (DL_FUNC)&_lumora_Cpp_h_ccv, 5},
    {"_lumora_Cpp_h_mcv", (DL_FUNC)&_lumora_Cpp_h_mcv, 5},
    {"_lumora_Cpp_h_tcv", (DL_FUNC)&_lumora_Cpp_h_tcv, 5},
    {"_lumora_Cpp_h_scv", (DL_FUNC)&_lumora_Cpp_h_scv, 6},
    {"_lumora_Cpp_plot_cv", (DL_FUNC)&_lumora_Cpp_plot_cv, 6},
    {"_lumora_Cpp_conv2conv", (DL_FUNC)&_lumora_Cpp_conv2conv, 6},
    {NULL, NULL, 0}};

extern "C" void R_init_lumora(DllInfo* dll)
{
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
