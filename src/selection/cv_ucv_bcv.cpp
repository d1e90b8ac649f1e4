#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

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

namespace {

bool all_finite(const double* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// For the sorted sample y: work_before[i] = number of pairs (k, j), k < i,
// k < j, with (y_j - y_k)/h <= reach. The pairs of point i are j = i+1 ..
// end_i - 1; end_i never decreases with i (y is sorted and both the
// subtraction and the division by h > 0 round monotonically), so one pass of
// two pointers finds every end.
void window_prefix(const double* y, int n, double h, double reach, int64_t* work_before)
{
    work_before[0] = 0;
    int64_t end = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (end < i + 1) end = i + 1;
        while (end < n && (y[end] - y[i]) / h <= reach) ++end;
        work_before[i + 1] = work_before[i] + (end - i - 1);
    }
}

} // namespace

bool pair_sums(const double* x, int n, double h, const KernelRow& row, const PairTerm* terms,
               int count, int trimmed, double threshold, int threads, double* totals)
{
    if (count < 1 || count > max_pair_terms) Rcpp::stop("pair_sums: 1 to 4 terms expected.");
    BlockTerms block = {};
    bool any_convolution = false;
    for (int k = 0; k < count; ++k) {
        if (!kernel_order(terms[k].order, &block.order[k])) return false;
        const bool conv = terms[k].kind == convolution_term;
        block.f[k] = conv ? row.convolution : row.derivative;
        block.convolution[k] = conv ? 1 : 0;
        any_convolution = any_convolution || conv;
    }
    block.count = count;
    block.trimmed = trimmed;
    block.threshold = threshold;
    for (int k = 0; k < count; ++k) totals[k] = 0.0;

    // A compact kernel visits a sorted copy, each point with the points within
    // reach only. Sorting needs a finite sample (and NaN must reach the sums
    // as before), and the reach needs a positive finite h: otherwise all pairs.
    const bool windowed = row.compact && h > 0.0 && std::isfinite(h) && all_finite(x, n);
    std::vector<double> sorted;
    std::vector<int64_t> work_before;
    const double* points = x;
    if (windowed) {
        sorted.assign(x, x + n);
        std::sort(sorted.begin(), sorted.end());
        work_before.resize(static_cast<size_t>(n) + 1);
        window_prefix(sorted.data(), n, h, any_convolution ? 2.0 : 1.0, work_before.data());
        points = sorted.data();
    }
    const int64_t* prefix = windowed ? work_before.data() : nullptr;
    const BlockSums block_sums = row.block_sums;

    const double pairs = prefix ? static_cast<double>(prefix[n]) : 0.5 * n * (n - 1.0);
    const int n_threads = thread_count_for(threads, pairs * count);
    clear_table_fill_failure();
    const int pieces = pair_piece_count(pairs * count);
    std::vector<double> piece_sums(static_cast<size_t>(pieces) * max_pair_terms, 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads)
    for (int c = 0; c < pieces; ++c) {
        if (interrupt_pending()) continue;
        double* sums = &piece_sums[static_cast<size_t>(c) * max_pair_terms];
        // Share pairs, not indices: index i carries n - 1 - i pairs (or its
        // window), so an even split of i would load the first pieces most.
        const IndexRange share = prefix ? weighted_share(prefix, n, c, pieces) : pair_share(n, c, pieces);
        InterruptPoll poll;
        bool stopped = false;
        for (int64_t i = share.begin; i < share.end && !stopped; ++i) {
            const int64_t end = prefix ? i + 1 + (prefix[i + 1] - prefix[i]) : n;
            // A long row goes in pieces, so that an interrupt is seen within one.
            for (int64_t j = i + 1; j < end && !stopped; j += pair_row_piece) {
                const int64_t m = std::min(pair_row_piece, end - j);
                block_sums(points + j, m, points[i], h, &block, sums);
                stopped = poll.stop(m * count);
            }
        }
    }
    stop_if_interrupted();
    for (int c = 0; c < pieces; ++c)
        for (int k = 0; k < count; ++k) totals[k] += piece_sums[static_cast<size_t>(c) * max_pair_terms + k];
    stop_if_table_fill_failed();
    // Each pair counts for both orders i, j (every L is even); doubling the
    // sum is exact, as doubling each term was.
    for (int k = 0; k < count; ++k) totals[k] = 2.0 * totals[k];
    return true;
}

PairSumSource exact_pair_sums(const double* x, int n, int threads)
{
    return [x, n, threads](double h, const KernelRow& row, const PairTerm* terms, int count,
                           int trimmed, double threshold, double* totals) {
        return pair_sums(x, n, h, row, terms, count, trimmed, threshold, threads, totals);
    };
}

// UCV(h) = R(K^(r))/(n h^(2r+1))
//        + (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} [C_r(u_ij) - 2 K^(2r)(u_ij)].
double ucv_value(double h, const std::string& name, int r, int n, const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);

    const PairTerm terms[2] = {{convolution_term, r}, {derivative_term, 2 * int64_t(r)}};
    double S[2];
    if (!sums(h, row, terms, 2, no_trimming, 0.0, S)) return R_NaN;

    const double m = static_cast<double>(n - 1);
    const double A = S[0] / m;
    const double B = S[1] / m;
    const double D = static_cast<double>(n) * std::pow(h, 2.0 * r + 1.0);
    const double R = A3_kMr(name.c_str(), r);
    return (A - 2.0 * B) * (order_sign(r) / D) + R / D;
}

Rcpp::NumericVector Cpp_h_ucv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(ucv_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

// BCV(h) = R(K^(r))/(n h^(2r+1)) + (mu2^2/4) (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} L(u_ij),
// L = C_(r+2) for the first variant, L = K^(2r+4) for the second.
static double biased_cv(double h, const std::string& name, const PairTerm& term, int r, int n,
                        const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);
    double S;
    if (!sums(h, row, &term, 1, no_trimming, 0.0, &S)) return R_NaN;

    const double A = S / static_cast<double>(n - 1);
    const double D = static_cast<double>(n) * std::pow(h, 2.0 * r + 1.0);
    const double R = A3_kMr(name.c_str(), r);
    const double mu2 = A2_kM(name.c_str());
    return ((0.25 * mu2 * mu2 * order_sign(r)) / D) * A + R / D;
}

double bcv1_value(double h, const std::string& name, int r, int n, const PairSumSource& sums)
{
    const PairTerm term = {convolution_term, int64_t(r) + 2};
    return biased_cv(h, name, term, r, n, sums);
}

double bcv2_value(double h, const std::string& name, int r, int n, const PairSumSource& sums)
{
    const PairTerm term = {derivative_term, 2 * int64_t(r) + 4};
    return biased_cv(h, name, term, r, n, sums);
}

Rcpp::NumericVector Cpp_h_bcv_1(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(bcv1_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

Rcpp::NumericVector Cpp_h_bcv_2(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(bcv2_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}
