#include <Rcpp.h>

#include <climits>
#include <string>

#include "base/arguments.h"
#include "base/threads.h"
#include "criteria/conv2conv.h"
#include "criteria/evaluate.h"
#include "kernels/kernels.h"

namespace {

// Rectangle rule on [-10, 10]: nodes u_k = k * step - 10, k = 0 .. 100000,
// each with the full weight step (the two end nodes included).
const int node_count = 100001;
const double node_step = 0.0002;

struct Integrand {
    const double* nodes;
    const double* ca;   // C_A(u_k)
    double* cb;         // C_B(x - u_k), rewritten for every point
    KernelFunction conv_b;
    ConvValues conv_values_b;  // C_B over a block of nodes
    int b;
    int threads;
};

// (C_A * C_B)(x) ~ step * sum_k C_A(u_k) C_B(x - u_k). Each thread fills its
// static share of C_B with one call of the kernel's block function; the
// products are summed in node order on the calling thread, so the value does
// not depend on the number of threads. A user interrupt seen before the
// point raises R's interrupt condition (one point is about a millisecond).
double convolve_at(const Integrand& in, double x)
{
    if (interrupt_pending()) stop_if_interrupted();
    clear_table_fill_failure();
#pragma omp parallel num_threads(in.threads)
    {
        const IndexRange share = static_share(node_count, omp_get_thread_num(), omp_get_num_threads());
        if (share.end > share.begin)
            in.conv_values_b(in.conv_b, in.nodes + share.begin, share.end - share.begin, x, in.b,
                             in.cb + share.begin);
    }
    stop_if_table_fill_failed();

    double sum = 0.0;
    for (int k = 0; k < node_count; ++k) sum = sum + in.cb[k] * in.ca[k];
    return sum * node_step;
}

void check_point_count(SEXP points)
{
    if (Rf_xlength(points) > INT_MAX)
        Rcpp::stop("Too many points: at most 2147483647 points are supported.");
}

} // namespace

SEXP Cpp_conv2conv(SEXP points, int a, int b, Rcpp::CharacterVector kernelA, Rcpp::CharacterVector kernelB, int threads)
{
    const std::string name_b = first_name(kernelB, empty_kernel_message);
    // Each point is one region of node_count convolution values.
    const int n_threads = thread_count_for(threads, node_count);

    Rcpp::NumericVector nodes = zero_vector(node_count);
    double* u = nodes.begin();
#pragma omp parallel num_threads(n_threads)
    {
#pragma omp for schedule(guided, 1) nowait
        for (int k = 0; k < node_count; ++k) u[k] = static_cast<double>(k) * node_step - 10.0;
    }

    Rcpp::NumericVector ca(Cpp_kernel_conv(kernelA, nodes, a, threads));
    const KernelRow row_b = resolve_kernel_row(name_b);
    Rcpp::NumericVector cb = zero_vector(node_count);
    const Integrand in = {nodes.begin(), ca.begin(), cb.begin(), row_b.convolution, row_b.conv_values, b, n_threads};

    if (Rf_isMatrix(points)) {
        check_point_count(points);
        Rcpp::NumericMatrix x(points);
        const int nrow = x.nrow(), ncol = x.ncol();
        Rcpp::NumericMatrix result = zero_matrix(nrow, ncol);
        for (int i = 0; i < nrow; ++i)
            for (int j = 0; j < ncol; ++j) result(i, j) = convolve_at(in, x(i, j));
        return result;
    }
    if (Rf_isNumeric(points)) {
        check_point_count(points);
        Rcpp::NumericVector x(points);
        const int length = static_cast<int>(x.size());
        Rcpp::NumericVector result = zero_vector(length);
        for (int i = 0; i < length; ++i) result[i] = convolve_at(in, x[i]);
        return result;
    }
    return R_NilValue;
}
