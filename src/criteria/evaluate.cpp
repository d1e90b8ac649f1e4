/*
 * Applies a kernel's derivative or convolution to each element: both entry points turn a name into
 * a function pointer, then share one parallel loop that writes each result at its input's index.
 */
#include <Rcpp.h>

#include "base/arguments.h"
#include "base/threads.h"
#include "criteria/evaluate.h"

Rcpp::NumericVector zero_vector(int n)
{
    return Rcpp::NumericVector(n);
}

Rcpp::NumericMatrix zero_matrix(int nrow, int ncol)
{
    return Rcpp::NumericMatrix(nrow, ncol);
}

SEXP apply_kernel_function(KernelFunction f, Rcpp::NumericVector x, int r, int threads)
{
    const int64_t n = x.size();
    const int n_threads = thread_count_for(threads, static_cast<double>(n));
    Rcpp::NumericVector result(static_cast<R_xlen_t>(n));
    const double* in = x.begin();
    double* out = result.begin();

    // Reset before the workers start, so that the check after the loop does not report a failure
    // left by an earlier call.
    clear_table_fill_failure();
#pragma omp parallel num_threads(n_threads)
    {
        const IndexRange share = static_share(n, omp_get_thread_num(), omp_get_num_threads());
        InterruptPoll poll;
        for (int64_t i = share.begin; i < share.end; ++i) {
            out[i] = f(in[i], r);
            if (poll.stop(1)) break;
        }
    }
    // Both checks wait until the parallel region has ended, because neither a C++ exception nor an
    // R error may leave an OpenMP region; a worker can only break out of its own share.
    stop_if_interrupted();
    stop_if_table_fill_failed();

    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (dim != R_NilValue) result.attr("dim") = dim;
    return result;
}

SEXP Cpp_kernel_deriv(Rcpp::CharacterVector kernel, Rcpp::NumericVector x, int r, int threads)
{
    const std::string name = first_name(kernel, empty_kernel_message);
    Rcpp::NumericVector points(x);
    return apply_kernel_function(resolve_kernel(name), points, r, threads);
}

SEXP Cpp_kernel_conv(Rcpp::CharacterVector kernel, Rcpp::NumericVector x, int r, int threads)
{
    const std::string name = first_name(kernel, empty_kernel_message);
    Rcpp::NumericVector points(x);
    return apply_kernel_function(resolve_kernel_conv(name), points, r, threads);
}
