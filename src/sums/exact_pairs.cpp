#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "base/threads.h"
#include "kernels/kernels.h"
#include "sums/exact_pairs.h"
#include "sums/pair_terms.h"

bool kernel_order(int64_t m, int* order)
{
    if (m > INT_MAX) return false;
    *order = m < INT_MIN ? -1 : static_cast<int>(m);
    return true;
}

namespace {

// *sum += term with Neumaier's compensation: the rounding of each addition
// goes to *carry, added once at the end. The pair loops add their rows'
// totals (at most pair_row_piece terms each, summed in the block functions'
// lanes) this way, so that the summation error does not grow with the
// number of rows.
inline void compensated_add(double* sum, double* carry, double term)
{
    const double next = *sum + term;
    *carry += std::fabs(*sum) >= std::fabs(term) ? (*sum - next) + term : (term - next) + *sum;
    *sum = next;
}

// The compensated total; an infinite or NaN sum as it is (its carry is NaN).
inline double with_carry(double sum, double carry)
{
    return std::isfinite(sum) ? sum + carry : sum;
}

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
        double carry[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
        for (int64_t i = share.begin; i < share.end && !stopped; ++i) {
            const int64_t end = prefix ? i + 1 + (prefix[i + 1] - prefix[i]) : n;
            // A long row goes in pieces, so that an interrupt is seen within one.
            for (int64_t j = i + 1; j < end && !stopped; j += pair_row_piece) {
                const int64_t m = std::min(pair_row_piece, end - j);
                double row_sums[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
                block_sums(points + j, m, points[i], h, &block, row_sums);
                for (int k = 0; k < count; ++k) compensated_add(&sums[k], &carry[k], row_sums[k]);
                stopped = poll.stop(m * count);
            }
        }
        for (int k = 0; k < count; ++k) sums[k] = with_carry(sums[k], carry[k]);
    }
    stop_if_interrupted();
    double carry[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < pieces; ++c)
        for (int k = 0; k < count; ++k)
            compensated_add(&totals[k], &carry[k], piece_sums[static_cast<size_t>(c) * max_pair_terms + k]);
    for (int k = 0; k < count; ++k) totals[k] = with_carry(totals[k], carry[k]);
    stop_if_table_fill_failed();
    // Each pair counts for both orders i, j (every L is even); doubling the
    // sum is exact, as doubling each term was.
    for (int k = 0; k < count; ++k) totals[k] = 2.0 * totals[k];
    return true;
}

double scv_exact_sum(const double* xs, int n, const ScvScales& scales, int threads)
{
    // Three Gaussian derivatives per pair.
    const int n_threads = thread_count_for(threads, 1.5 * n * (n - 1.0));
    const int pieces = pair_piece_count(1.5 * n * (n - 1.0));
    std::vector<double> piece_sums(static_cast<size_t>(pieces), 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads)
    for (int c = 0; c < pieces; ++c) {
        if (interrupt_pending()) continue;
        // Balanced: about the same number of pairs i < j per piece.
        const IndexRange share = pair_share(n, c, pieces);
        InterruptPoll poll;
        bool stopped = false;
        for (int64_t i = share.begin; i < share.end && !stopped; ++i)
            for (int64_t j = i + 1; j < n && !stopped; j += pair_row_piece) {
                const int64_t m = std::min(pair_row_piece, n - j);
                gaussian_scv_sums(xs + j, m, xs[i], &scales, &piece_sums[static_cast<size_t>(c)]);
                stopped = poll.stop(3 * m);
            }
    }
    stop_if_interrupted();
    double S = 0.0;
    for (int c = 0; c < pieces; ++c) S += piece_sums[static_cast<size_t>(c)];
    return S;
}

void sort_with_weights(const double* x, const double* w, int64_t n, double* xs, double* ws)
{
    std::vector<int64_t> order(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [x](int64_t a, int64_t b) { return x[a] < x[b]; });
    for (int64_t i = 0; i < n; ++i) {
        xs[i] = x[order[i]];
        ws[i] = w[order[i]];
    }
}

bool weighted_pair_sums(const double* x, const double* w, int n, double h, const KernelRow& row,
                        const PairTerm* terms, int count, int trimmed, double threshold, int threads,
                        double* totals)
{
    if (count < 1 || count > max_pair_terms) Rcpp::stop("pair_sums: 1 to 4 terms expected.");
    KernelFunction f[max_pair_terms];
    int order[max_pair_terms];
    bool any_convolution = false;
    for (int k = 0; k < count; ++k) {
        if (!kernel_order(terms[k].order, &order[k])) return false;
        const bool conv = terms[k].kind == convolution_term;
        f[k] = conv ? row.convolution : row.derivative;
        any_convolution = any_convolution || conv;
    }
    for (int k = 0; k < count; ++k) totals[k] = 0.0;

    // As in pair_sums(): a compact kernel visits a sorted copy (here with
    // its weights), each point with the points within reach only.
    const bool windowed = row.compact && h > 0.0 && std::isfinite(h) && all_finite(x, n);
    std::vector<double> sorted, sorted_w;
    std::vector<int64_t> work_before;
    const double* points = x;
    const double* weights = w;
    if (windowed) {
        sorted.resize(static_cast<size_t>(n));
        sorted_w.resize(static_cast<size_t>(n));
        sort_with_weights(x, w, n, sorted.data(), sorted_w.data());
        work_before.resize(static_cast<size_t>(n) + 1);
        window_prefix(sorted.data(), n, h, any_convolution ? 2.0 : 1.0, work_before.data());
        points = sorted.data();
        weights = sorted_w.data();
    }
    const int64_t* prefix = windowed ? work_before.data() : nullptr;

    const double pairs = prefix ? static_cast<double>(prefix[n]) : 0.5 * n * (n - 1.0);
    const int n_threads = thread_count_for(threads, 2.0 * pairs * count);
    clear_table_fill_failure();
    const int pieces = pair_piece_count(2.0 * pairs * count);
    std::vector<double> piece_sums(static_cast<size_t>(pieces) * max_pair_terms, 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads)
    for (int c = 0; c < pieces; ++c) {
        if (interrupt_pending()) continue;
        double* sums = &piece_sums[static_cast<size_t>(c) * max_pair_terms];
        const IndexRange share = prefix ? weighted_share(prefix, n, c, pieces) : pair_share(n, c, pieces);
        InterruptPoll poll;
        bool stopped = false;
        double carry[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
        for (int64_t i = share.begin; i < share.end && !stopped; ++i) {
            const int64_t end = prefix ? i + 1 + (prefix[i + 1] - prefix[i]) : n;
            const double xi = points[i], wi = weights[i];
            for (int64_t j0 = i + 1; j0 < end && !stopped; j0 += pair_row_piece) {
                const int64_t j1 = std::min(end, j0 + pair_row_piece);
                double row_sums[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
                for (int64_t j = j0; j < j1; ++j) {
                    const double u = (points[j] - xi) / h;
                    const double wj = weights[j];
                    for (int k = 0; k < count; ++k) {
                        // NaN fails the comparison, as in the block functions.
                        if (k == trimmed && !(std::fabs(u) > threshold)) continue;
                        row_sums[k] += wj * f[k](u, order[k]);
                    }
                }
                for (int k = 0; k < count; ++k) compensated_add(&sums[k], &carry[k], wi * row_sums[k]);
                stopped = poll.stop((j1 - j0) * count);
            }
        }
        for (int k = 0; k < count; ++k) sums[k] = with_carry(sums[k], carry[k]);
    }
    stop_if_interrupted();
    double carry[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < pieces; ++c)
        for (int k = 0; k < count; ++k)
            compensated_add(&totals[k], &carry[k], piece_sums[static_cast<size_t>(c) * max_pair_terms + k]);
    for (int k = 0; k < count; ++k) totals[k] = 2.0 * with_carry(totals[k], carry[k]);
    stop_if_table_fill_failed();
    return true;
}

double weighted_scv_sum(const double* xs, const double* w, int n, const ScvScales& scales, int threads)
{
    const int n_threads = thread_count_for(threads, 3.0 * n * (n - 1.0));
    const int pieces = pair_piece_count(3.0 * n * (n - 1.0));
    std::vector<double> piece_sums(static_cast<size_t>(pieces), 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads)
    for (int c = 0; c < pieces; ++c) {
        if (interrupt_pending()) continue;
        const IndexRange share = pair_share(n, c, pieces);
        InterruptPoll poll;
        bool stopped = false;
        double sum = 0.0, carry = 0.0;
        for (int64_t i = share.begin; i < share.end && !stopped; ++i) {
            double row = 0.0;
            for (int64_t j = i + 1; j < n; ++j) {
                double t = 0.0;
                gaussian_scv_sums(xs + j, 1, xs[i], &scales, &t);
                row += w[j] * t;
            }
            compensated_add(&sum, &carry, w[i] * row);
            stopped = poll.stop(3 * (n - i));
        }
        piece_sums[static_cast<size_t>(c)] = with_carry(sum, carry);
    }
    stop_if_interrupted();
    double S = 0.0;
    for (int c = 0; c < pieces; ++c) S += piece_sums[static_cast<size_t>(c)];
    return S;
}
