#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/arguments.h"
#include "base/threads.h"
#include "criteria/estimate.h"
#include "kernels/kernels.h"
#include "sums/engine.h"
#include "sums/exact_pairs.h"

namespace {

// Sum of K^(r)((y - x_i)/h) over the observations x[begin, end), in order,
// asking `poll` between pieces; a true `*stopped` leaves the sum unfinished.
// The terms are added with compensation (Neumaier's): the error of the
// summation is at most 2u |sum| + O(n u^2) sum |terms|, not (n - 1) u
// sum |terms| (at n = 10^8 plain addition drifts past 1e-12 of sum |terms|).
// With weights w (not null) the terms are w_i K^(r)((y - x_i)/h).
double kernel_sum(KernelFunction f, double y, const double* x, const double* w, int64_t begin,
                  int64_t end, double h, int r, InterruptPoll* poll, bool* stopped)
{
    double sum = 0.0, carry = 0.0;
    for (int64_t piece = begin; piece < end; piece += interrupt_poll_work) {
        const int64_t piece_end = std::min(end, piece + interrupt_poll_work);
        for (int64_t i = piece; i < piece_end; ++i) {
            const double term = w == nullptr ? f((y - x[i]) / h, r) : w[i] * f((y - x[i]) / h, r);
            const double next = sum + term;
            carry += std::fabs(sum) >= std::fabs(term) ? (sum - next) + term : (term - next) + sum;
            sum = next;
        }
        if (poll->stop(piece_end - piece)) {
            *stopped = true;
            break;
        }
    }
    return std::isfinite(sum) ? sum + carry : sum; // an infinite term leaves a NaN carry
}

} // namespace

Rcpp::NumericVector Cpp_kdde(Rcpp::NumericVector points, Rcpp::NumericVector x, double h,
                             Rcpp::CharacterVector kernel, int r, int threads)
{
    return Cpp_kdde_engine(points, x, h, kernel, r, threads, Rcpp::CharacterVector::create("exact"), 1e-12,
                           R_NilValue);
}

Rcpp::NumericVector Cpp_kdde_engine(Rcpp::NumericVector points, Rcpp::NumericVector x, double h,
                                    Rcpp::CharacterVector kernel, int r, int threads,
                                    Rcpp::CharacterVector algorithm, double tol, SEXP weights)
{
    const std::string name = first_name(kernel, empty_kernel_message);
    const KernelRow row = resolve_kernel_row(name);
    const SumAlgorithm how = parse_sum_algorithm(first_name(algorithm, "No algorithm given."));
    if (!(tol > 0.0) || !(tol < 1.0)) Rcpp::stop("The tolerance must lie in (0, 1).");
    const KernelFunction f = row.derivative;

    const int64_t m = points.size();
    const int64_t n = x.size();
    const bool weighted = !Rf_isNull(weights);
    if (weighted && (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != n))
        Rcpp::stop("The weights must be a double vector with one weight per observation.");
    const double* w = weighted ? REAL(weights) : nullptr;
    Rcpp::NumericVector result(static_cast<R_xlen_t>(m));
    const double* y = points.begin();
    double* out = result.begin();
    // n h^(r+1), the exponent formed in double so that r = INT_MAX cannot
    // overflow; h^(r+1) for weights, which sum to 1.
    const double denominator = (weighted ? 1.0 : static_cast<double>(n)) * std::pow(h, r + 1.0);

    if (how != sum_exact) {
        PreparedSample sample(x.begin(), n);
        const PairTerm term = {derivative_term, r};
        const SumRequest request = {&sample, h, name.c_str(), row, &term, 1, no_trimming, 0.0, {how, tol, threads}, w};
        if (engine_kernel_sums(request, y, m, out)) {
            // Tells warn_long_estimate() that the time does not grow as n m.
            result.attr("fast") = true;
            for (int64_t k = 0; k < m; ++k) {
                const double point = y[k];
                if (std::isnan(point)) out[k] = point;
                else if (std::isinf(point)) out[k] = 0.0;
                else out[k] = out[k] / denominator;
            }
            return result;
        }
    }

    // A compact kernel sees only the observations within one bandwidth of a
    // point: on a sorted copy of the sample these form one run, found by two
    // binary searches. The sort needs a total order, hence finite data, and
    // the window needs a positive finite h; otherwise every observation is
    // visited, which gives the same sum.
    bool windowed = row.compact && h > 0.0 && std::isfinite(h);
    std::vector<double> sorted, sorted_w;
    if (windowed) {
        sorted.assign(x.begin(), x.end());
        for (const double v : sorted) {
            if (!std::isfinite(v)) {
                windowed = false;
                break;
            }
        }
        if (windowed && weighted) {
            // The weights go with their observations.
            sorted_w.resize(static_cast<size_t>(n));
            sort_with_weights(x.begin(), w, n, sorted.data(), sorted_w.data());
            w = sorted_w.data();
        } else if (windowed) {
            std::sort(sorted.begin(), sorted.end());
        }
    }
    const double* sample = windowed ? sorted.data() : x.begin();
    const double* const sample_end = sample + n;

    // Kernel evaluations: every observation per point, or for a compact
    // kernel about the share of the sample's range that the window covers.
    double per_point = static_cast<double>(n);
    if (windowed && n > 1 && sorted.back() > sorted.front())
        per_point = std::min(per_point, per_point * 2.0 * h / (sorted.back() - sorted.front()) + 1.0);
    const int n_threads = thread_count_for(threads, per_point * static_cast<double>(m));
    clear_table_fill_failure();
#pragma omp parallel num_threads(n_threads)
    {
        const IndexRange share = static_share(m, omp_get_thread_num(), omp_get_num_threads());
        InterruptPoll poll;
        bool stopped = false;
        for (int64_t k = share.begin; k < share.end && !stopped; ++k) {
            if (poll.stop(1)) break;  // one unit per point, for windows that hold nothing
            const double point = y[k];
            if (std::isnan(point)) {
                out[k] = point;
                continue;
            }
            if (std::isinf(point)) {
                out[k] = 0.0;
                continue;
            }
            int64_t begin = 0, end = n;
            if (windowed) {
                // The window is widened by a few units in the last place, so
                // that an observation whose rounded |u| is exactly 1 is never
                // left out; the kernel itself returns 0 beyond its support.
                const double slack = 1e-9 * (std::fabs(point) + h);
                begin = std::lower_bound(sample, sample_end, point - h - slack) - sample;
                end = std::upper_bound(sample, sample_end, point + h + slack) - sample;
            }
            out[k] = kernel_sum(f, point, sample, w, begin, end, h, r, &poll, &stopped) / denominator;
        }
    }
    stop_if_interrupted();
    stop_if_table_fill_failed();
    return result;
}
