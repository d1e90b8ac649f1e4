#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <string>

#include "interface/registration.h"
#include "interface/threads.h"
#include "kernels/kernels.h"
#include "selection/cv_ucv_bcv.h"
#include "selection/evaluate.h"

bool kernel_order(int64_t m, int* order)
{
    if (m > INT_MAX) return false;
    *order = m < INT_MIN ? -1 : static_cast<int>(m);
    return true;
}

int sample_size(const Rcpp::NumericVector& x)
{
    if (x.size() > INT_MAX)
        Rcpp::stop("The sample is too long: at most 2147483647 observations are supported.");
    return static_cast<int>(x.size());
}

Rcpp::NumericVector criterion_result(double value)
{
    Rcpp::NumericVector result = zero_vector(1);
    result[0] = value;
    return result;
}

bool pair_sums(const double* x, int n, double h, const PairTerm* terms, int count,
               int trimmed, double threshold, int threads, double* totals)
{
    if (count < 1 || count > max_pair_terms) Rcpp::stop("pair_sums: 1 to 4 terms expected.");
    KernelFunction f[max_pair_terms];
    int order[max_pair_terms];
    for (int k = 0; k < count; ++k) {
        if (!kernel_order(terms[k].order, &order[k])) return false;
        f[k] = terms[k].f;
    }
    for (int k = 0; k < count; ++k) totals[k] = 0.0;

    const int n_threads = thread_count(threads);
    clear_table_fill_failure();
#pragma omp parallel num_threads(n_threads)
    {
        double sums[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
        const IndexRange share = static_share(n, omp_get_thread_num(), omp_get_num_threads());
        for (int64_t i = share.begin; i < share.end; ++i) {
            const double xi = x[i];
            for (int64_t j = i + 1; j < n; ++j) {
                const double u = (x[j] - xi) / h;
                for (int k = 0; k < count; ++k) {
                    // NaN fails the comparison, so a NaN u adds no trimmed term.
                    if (k == trimmed && !(std::fabs(u) > threshold)) continue;
                    sums[k] += 2.0 * f[k](u, order[k]);
                }
            }
        }
        if (count == 1) {
#pragma omp atomic
            totals[0] += sums[0];
        } else {
#pragma omp critical
            {
                for (int k = 0; k < count; ++k) totals[k] += sums[k];
            }
        }
    }
    stop_if_table_fill_failed();
    return true;
}

// UCV(h) = R(K^(r))/(n h^(2r+1))
//        + (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} [C_r(u_ij) - 2 K^(2r)(u_ij)].
Rcpp::NumericVector Cpp_h_ucv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    const KernelFunction deriv = resolve_kernel(name);
    const KernelFunction conv = resolve_kernel_conv(name);

    const PairTerm terms[2] = {{conv, r}, {deriv, 2 * int64_t(r)}};
    double S[2];
    if (!pair_sums(x.begin(), n, h, terms, 2, no_trimming, 0.0, threads, S))
        return criterion_result(R_NaN);

    const double m = static_cast<double>(n - 1);
    const double A = S[0] / m;
    const double B = S[1] / m;
    const double D = static_cast<double>(n) * std::pow(h, 2.0 * r + 1.0);
    const double R = A3_kMr(name.c_str(), r);
    return criterion_result((A - 2.0 * B) * (order_sign(r) / D) + R / D);
}

// BCV(h) = R(K^(r))/(n h^(2r+1)) + (mu2^2/4) (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} L(u_ij),
// L = C_(r+2) for the first variant, L = K^(2r+4) for the second.
static Rcpp::NumericVector biased_cv(double h, const std::string& name, const PairTerm& term,
                                     int r, const Rcpp::NumericVector& x, int n, int threads)
{
    double S;
    if (!pair_sums(x.begin(), n, h, &term, 1, no_trimming, 0.0, threads, &S))
        return criterion_result(R_NaN);

    const double A = S / static_cast<double>(n - 1);
    const double D = static_cast<double>(n) * std::pow(h, 2.0 * r + 1.0);
    const double R = A3_kMr(name.c_str(), r);
    const double mu2 = A2_kM(name.c_str());
    return criterion_result(((0.25 * mu2 * mu2 * order_sign(r)) / D) * A + R / D);
}

Rcpp::NumericVector Cpp_h_bcv_1(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    const PairTerm term = {resolve_kernel_conv(name), int64_t(r) + 2};
    return biased_cv(h, name, term, r, x, n, threads);
}

Rcpp::NumericVector Cpp_h_bcv_2(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    const PairTerm term = {resolve_kernel(name), 2 * int64_t(r) + 4};
    return biased_cv(h, name, term, r, x, n, threads);
}
