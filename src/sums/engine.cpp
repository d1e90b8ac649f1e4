#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/threads.h"
#include "kernels/kernels.h"
#include "sums/engine.h"
#include "sums/exact_pairs.h"
#include "sums/exponential_sums.h"
#include "sums/gauss_accurate.h"
#include "sums/gauss_parts.h"
#include "sums/gauss_transform.h"
#include "sums/logistic_sums.h"
#include "sums/polynomial_sums.h"
#include "sums/sample_sort.h"

SumAlgorithm parse_sum_algorithm(const std::string& name)
{
    if (name == "exact") return sum_exact;
    if (name == "fast") return sum_fast;
    if (name == "auto") return sum_auto;
    Rcpp::stop("Unknown summation algorithm \"" + name + "\": use \"auto\", \"exact\" or \"fast\".");
}

namespace {

// One stretch x[from..to) of PreparedSample's pass (from > 0: x[from - 1]
// is the previous value), without a branch a point: |v| <= DBL_MAX is
// false for infinities and NaN. The extremes matter only where every
// value is finite.
void check_stretch(const double* x, int64_t from, int64_t to, bool* finite, bool* ascending, double* lo,
                   double* hi)
{
    bool all_finite = true, up = true;
    double least = *lo, greatest = *hi;
    for (int64_t i = from; i < to; ++i) {
        const double v = x[i];
        all_finite &= std::fabs(v) <= std::numeric_limits<double>::max();
        up &= !(i > 0 && v < x[i - 1]);
        least = std::min(least, v);
        greatest = std::max(greatest, v);
    }
    *finite = all_finite;
    *ascending = up;
    *lo = least;
    *hi = greatest;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same in vector lanes, eight values at a time (two sets of four
// lanes side by side): the check was more than a pass's time over the
// sample (1.5 to 1.9 of bench/tcv_scv_passes.R's passes), a fraction of it
// so. The same results: finiteness, order and extremes do not depend on
// the order of the comparisons.
__attribute__((target("avx2"))) void check_stretch_avx2(const double* x, int64_t from, int64_t to, bool* finite,
                                                       bool* ascending, double* lo, double* hi)
{
    int64_t i = from;
    bool all_finite = true, up = true;
    if (i == 0 && i < to) {
        all_finite = std::fabs(x[0]) <= std::numeric_limits<double>::max();
        *lo = std::min(*lo, x[0]);
        *hi = std::max(*hi, x[0]);
        i = 1;
    }
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    const __m256d largest = _mm256_set1_pd(std::numeric_limits<double>::max());
    __m256d ok[2], down[2], least[2], greatest[2];
    for (int k = 0; k < 2; ++k) {
        ok[k] = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        down[k] = _mm256_setzero_pd();
        least[k] = _mm256_set1_pd(*lo);
        greatest[k] = _mm256_set1_pd(*hi);
    }
    for (; i + 8 <= to; i += 8)
        for (int k = 0; k < 2; ++k) {
            const __m256d v = _mm256_loadu_pd(x + i + 4 * k), before = _mm256_loadu_pd(x + i + 4 * k - 1);
            ok[k] = _mm256_and_pd(ok[k], _mm256_cmp_pd(_mm256_and_pd(v, magnitude), largest, _CMP_LE_OQ));
            down[k] = _mm256_or_pd(down[k], _mm256_cmp_pd(v, before, _CMP_LT_OQ));
            // Ties keep the value held, as std::min(held, v) does.
            least[k] = _mm256_min_pd(v, least[k]);
            greatest[k] = _mm256_max_pd(v, greatest[k]);
        }
    double lanes[4];
    for (int k = 0; k < 2; ++k) {
        all_finite = all_finite && _mm256_movemask_pd(ok[k]) == 15;
        up = up && _mm256_movemask_pd(down[k]) == 0;
        _mm256_storeu_pd(lanes, least[k]);
        for (double v : lanes) *lo = std::min(*lo, v);
        _mm256_storeu_pd(lanes, greatest[k]);
        for (double v : lanes) *hi = std::max(*hi, v);
    }
    // Upper halves of the vector registers left in use slow the SSE code
    // that runs next (the sums after the check took twice their time); the
    // compiler does not always clear them here.
    _mm256_zeroupper();
    bool tail_finite, tail_up;
    check_stretch(x, i, to, &tail_finite, &tail_up, lo, hi);
    *finite = all_finite && tail_finite;
    *ascending = up && tail_up;
}
#define LUMORA_VECTOR_CHECK 1
#endif

} // namespace

PreparedSample::PreparedSample(const double* x, int64_t n)
    : x_(x), n_(n), finite_(true), ascending_(true), lo_(INFINITY), hi_(-INFINITY)
{
    // One pass, polled between strides (a long sample takes most of a second).
    const int64_t stride = int64_t(1) << 18;
    for (int64_t from = 0; from < n; from += stride) {
        if (interrupt_pending()) stop_if_interrupted();
        const int64_t to = std::min(n, from + stride);
        bool finite = true, ascending = true;
        double lo = lo_, hi = hi_;
#ifdef LUMORA_VECTOR_CHECK
        // An extreme at zero may be either zero's sign, which the order of
        // the comparisons decides: then the stretch in order, as a scalar.
        if (gauss::vector_units()) check_stretch_avx2(x, from, to, &finite, &ascending, &lo, &hi);
        if (!gauss::vector_units() || lo == 0.0 || hi == 0.0) {
            lo = lo_;
            hi = hi_;
            check_stretch(x, from, to, &finite, &ascending, &lo, &hi);
        }
#else
        check_stretch(x, from, to, &finite, &ascending, &lo, &hi);
#endif
        if (!finite) {
            finite_ = false;
            ascending_ = false;
            return;
        }
        ascending_ = ascending_ && ascending;
        lo_ = lo;
        hi_ = hi;
    }
}

const double* PreparedSample::sorted(int threads)
{
    if (ascending_) return x_;
    if (!copy_ready_ && n_ > 0) {
        // Not cleared first: the sort's first pass is what touches it.
        if (!copy_) copy_.reset(new double[static_cast<size_t>(n_)]);
        sort_sample(x_, copy_.get(), n_, threads);
        stop_if_interrupted(); // unsorted: sorted again on the next call
        copy_ready_ = true;
    }
    return copy_.get();
}

const double* PreparedSample::sorted_weights(const double* w)
{
    if (ascending_) return w;
    if (weights_copy_.empty() && n_ > 0) {
        if (!copy_) copy_.reset(new double[static_cast<size_t>(n_)]);
        weights_copy_.resize(static_cast<size_t>(n_));
        sort_with_weights(x_, w, n_, copy_.get(), weights_copy_.data());
        copy_ready_ = true;
    }
    return weights_copy_.data();
}

namespace {

const double root_two = 1.4142135623730951;
const double inv_root_two_pi = 0.3989422804014327; // 1 / sqrt(2 pi)
const double inv_two_root_pi = 0.28209479177387814; // 1 / (2 sqrt(pi))
// Below this many observations the exact loops are always used by "auto":
// preparing boxes and moments does not pay.
const int64_t auto_min_size = 200;
// The same for the compact kernels, whose windowed loop is already cheap
// for small samples.
const int64_t auto_min_size_compact = 2000;
// The same for the logistic kernel's sums (their expansions cost a fixed
// amount a block pair, which the exact loop beats for small samples).
const int64_t auto_min_size_logistic = 400;

bool is_gaussian(const char* kernel) { return std::strcmp(kernel, "gaussian") == 0; }

bool usable_bandwidth(double h) { return h > 0.0 && std::isfinite(h); }

// A Gaussian term as c G_m(d/s): K^(d)(u) = (-1)^d G_d(u)/sqrt(2 pi) at
// s = h, and C_c(u) = phi_sqrt2^(2c)(u) = 2^-c G_2c(u/sqrt 2)/(2 sqrt pi) at
// s = sqrt(2) h. Only even orders: the fast pair sums assume an even L.
// *factor is what the accurate sums multiply d/h by (1 or 1/sqrt 2).
bool gaussian_term(const PairTerm& term, double h, GaussTerm* g, double* coefficient, double* factor)
{
    if (term.order < 0) return false;
    if (term.kind == derivative_term) {
        if (term.order % 2 != 0 || term.order > gauss_max_order) return false;
        g->scale = h;
        g->order = static_cast<int>(term.order);
        *coefficient = inv_root_two_pi;
        *factor = 1.0;
    } else {
        if (2 * term.order > gauss_max_order) return false;
        g->scale = root_two * h;
        g->order = static_cast<int>(2 * term.order);
        *coefficient = std::ldexp(inv_two_root_pi, -static_cast<int>(term.order));
        *factor = gauss_inverse_root_two;
    }
    return true;
}

// Work limit of the fast plan: "fast" takes any plan, "auto" a plan below
// half the exact loop's pairs (one evaluation each); negative (no plan is
// made) for "auto" below auto_min_size.
double work_limit(SumAlgorithm algorithm, int64_t n)
{
    if (algorithm == sum_fast) return std::numeric_limits<double>::infinity();
    if (n < auto_min_size) return -1.0;
    return 0.25 * static_cast<double>(n) * static_cast<double>(n - 1);
}

// Team for a fast sum over n points: its work grows like n (a few tens of
// operations a point), so small samples run on one thread.
int fast_threads(int request, int64_t n)
{
    return thread_count_for(request, 32.0 * static_cast<double>(n));
}

// Weights the fast Gaussian sums take: finite and non-negative (their
// bounds add w_i w_j |term|).
bool nonnegative_weights(const double* w, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        if (!(w[i] >= 0.0 && w[i] < std::numeric_limits<double>::infinity())) return false;
    return true;
}

// The finite targets of y[0..m) and their indices: the fast sums at
// targets take only these (the others are left to the caller).
struct FiniteTargets {
    std::vector<int64_t> index;
    std::vector<double> points;
};

FiniteTargets finite_targets(const double* y, int64_t m)
{
    FiniteTargets t;
    for (int64_t k = 0; k < m; ++k)
        if (std::isfinite(y[k])) {
            t.index.push_back(k);
            t.points.push_back(y[k]);
        }
    return t;
}

bool certified(const GaussSum* sums, int count, double tol)
{
    for (int k = 0; k < count; ++k)
        if (!(sums[k].bound <= tol * sums[k].abs_lower)) return false;
    return true;
}

void exact_report(SumReport* report)
{
    if (report == nullptr) return;
    report->fast = false;
    report->double_double = false;
    for (int k = 0; k < max_pair_terms; ++k) {
        report->bound[k] = 0.0;
        report->abs_lower[k] = R_NaN;
    }
}

// The Gaussian pair sums (weighted with w, or not for nullptr); a trimmed
// term whose threshold lies far out is summed on its own plan (its boxes
// are finer than the other terms').
bool gauss_sums_split(const double* sorted, int64_t n, const GaussTerm* g, int count, GaussTrim trim,
                      double tol, double limit, int threads, GaussSum* sums, const double* w)
{
    double work;
    // A threshold within 4 scales keeps the boxes of the other terms: one plan.
    const bool near = trim.term >= 0 && trim.threshold * trim.h <= 4.0 * g[trim.term].scale;
    if (trim.term < 0 || count == 1 || near)
        return gauss_pair_sums(sorted, n, g, count, trim, tol, limit, threads, sums, &work, w);
    GaussTerm rest[max_pair_terms];
    int slot[max_pair_terms];
    int m = 0;
    for (int k = 0; k < count; ++k)
        if (k != trim.term) {
            rest[m] = g[k];
            slot[m++] = k;
        }
    GaussSum rest_sums[max_pair_terms];
    const GaussTrim no_trim = {-1, trim.h, 0.0};
    if (!gauss_pair_sums(sorted, n, rest, m, no_trim, tol, limit, threads, rest_sums, &work, w)) return false;
    const GaussTrim own = {0, trim.h, trim.threshold};
    if (!gauss_pair_sums(sorted, n, &g[trim.term], 1, own, tol, limit - work, threads,
                         &sums[trim.term], &work, w))
        return false;
    for (int j = 0; j < m; ++j) sums[slot[j]] = rest_sums[j];
    return true;
}

} // namespace

bool engine_pair_sums(const SumRequest& request, double* totals, SumReport* report)
{
    PreparedSample& sample = *request.sample;
    const double h = request.h;
    const char* kernel = request.kernel;
    const KernelRow& row = request.row;
    const PairTerm* terms = request.terms;
    const int count = request.count, trimmed = request.trimmed;
    const double threshold = request.threshold;
    const SumAlgorithm algorithm = request.method.algorithm;
    const double tol = request.method.tol;
    const int threads = request.method.threads;
    const int64_t n = sample.size();
    const bool fast_possible = algorithm != sum_exact && sample.finite() && usable_bandwidth(h) && n >= 2;
    if (fast_possible && has_exponential_form(kernel)
        && (algorithm == sum_fast || n >= (row.compact ? auto_min_size_compact : auto_min_size))) {
        // Cosine and Silverman kernels: exact separable sums over the sorted
        // sample in O(n log n), weighted or not (rounding error far below
        // tol, see exponential_sums.cpp).
        const double* w = request.weights == nullptr ? nullptr : sample.sorted_weights(request.weights);
        const bool done = exponential_pair_sums(sample.sorted(threads), w, n, h, kernel, terms, count, trimmed,
                                                fast_threads(threads, n), totals);
        stop_if_interrupted();
        if (done) {
            exact_report(report);
            if (report != nullptr) report->fast = true;
            return true;
        }
    }
    if (fast_possible && request.weights == nullptr && is_logistic_kernel(kernel)
        && (algorithm == sum_fast || n >= auto_min_size_logistic)) {
        // Logistic kernel: Taylor expansions within a reach and exponential
        // carries beyond it, over the sorted sample in O(n log n), taken where
        // their stated bound is within tol of sum |L| (see logistic_sums.cpp);
        // where it is not, the same pass in double-double arithmetic (about
        // 100 times smaller a bound at about 10 times the work) before the
        // exact O(n^2) loop.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool precise = attempt == 1;
            double sums[max_pair_terms], bound[max_pair_terms], lower[max_pair_terms];
            const bool done = logistic_pair_sums(sample.sorted(threads), n, h, terms, count, trimmed,
                                                 fast_threads(threads, n), precise, sums, bound, lower);
            stop_if_interrupted();
            if (!done) break;
            bool within = true, hopeless = false;
            for (int k = 0; k < count; ++k) {
                within = within && bound[k] <= tol * lower[k];
                // The precise pass's bound is about 1/100 of the double
                // pass's: not tried where it would need 1/1000.
                hopeless = hopeless || !(bound[k] <= 1e3 * tol * lower[k]);
            }
            if (!within && hopeless) break;
            if (!within) continue;
            for (int k = 0; k < count; ++k) totals[k] = sums[k];
            if (report != nullptr) {
                report->fast = true;
                report->double_double = precise;
                for (int k = 0; k < max_pair_terms; ++k) {
                    report->bound[k] = k < count ? bound[k] : 0.0;
                    report->abs_lower[k] = k < count ? lower[k] : R_NaN;
                }
            }
            return true;
        }
    }
    // Weighted Gaussian sums go to the transform below with the weights in
    // the order of the sorted sample; every other weighted sum is done here.
    const double* w = nullptr;
    if (request.weights != nullptr && fast_possible && is_gaussian(kernel)
        && nonnegative_weights(request.weights, n))
        w = sample.sorted_weights(request.weights);
    if (request.weights != nullptr && w == nullptr) {
        exact_report(report);
        if (fast_possible && row.compact && (algorithm == sum_fast || n >= auto_min_size_compact)) {
            // The sorted sums of the unweighted case with weighted moments.
            const double* ws = sample.sorted_weights(request.weights);
            const bool done = polynomial_weighted_pair_sums(sample.sorted(threads), ws, n, h, row, terms, count,
                                                            trimmed, threshold, fast_threads(threads, n), totals);
            stop_if_interrupted();
            if (done) {
                if (report != nullptr) report->fast = true;
                return true;
            }
        }
        if (n > INT_MAX) Rcpp::stop("The sample is too long for the exact loop.");
        return weighted_pair_sums(sample.original(), request.weights, static_cast<int>(n), h, row, terms,
                                  count, trimmed, threshold, threads, totals);
    }
    if (fast_possible && row.compact && (algorithm == sum_fast || n >= auto_min_size_compact)) {
        // Compact polynomial kernels: exact sums over the sorted sample in
        // O(n log n), where the kernel has a polynomial form (the same pairs
        // as the windowed loop; rounding error far below tol, see
        // polynomial_pairs.cpp).
        const bool done = polynomial_pair_sums(sample.sorted(threads), n, h, row, terms, count, trimmed,
                                               threshold, fast_threads(threads, n), totals);
        stop_if_interrupted();
        if (done) {
            exact_report(report);
            if (report != nullptr) report->fast = true;
            return true;
        }
    }
    const double limit = work_limit(algorithm, n);
    if (fast_possible && is_gaussian(kernel) && limit >= 0.0) {
        GaussTerm g[max_pair_terms];
        double coefficient[max_pair_terms], factor[max_pair_terms];
        bool applies = count >= 1 && count <= max_pair_terms;
        for (int k = 0; k < count && applies; ++k)
            applies = gaussian_term(terms[k], h, &g[k], &coefficient[k], &factor[k]);
        // The exact loop's trimming compares |x_j - x_i| / h with the threshold.
        const GaussTrim trim = {trimmed >= 0 && trimmed < count ? trimmed : -1, h, threshold};
        GaussSum sums[max_pair_terms];
        // An unsorted sample not yet sorted: its pair sums from one pass
        // over the cells of a grid, where they are few (no sort); otherwise,
        // and for weights or trimming, the boxes of the sorted sample.
        bool done = false;
        if (applies && w == nullptr && trim.term < 0 && !sample.sorted_ready()) {
            double work;
            done = gauss_cell_pair_sums(sample.original(), n, sample.lo(), sample.hi(), g, count, tol, limit,
                                        fast_threads(threads, n), sums, &work);
            stop_if_interrupted();
        }
        if (!done)
            done = applies && gauss_sums_split(sample.sorted(threads), n, g, count, trim, tol, limit,
                                               fast_threads(threads, n), sums, w);
        stop_if_interrupted();
        if (done && certified(sums, count, tol)) {
            // sum_{i != j} L = 2 c sum_{i<j} G_m.
            for (int k = 0; k < count; ++k) {
                totals[k] = 2.0 * coefficient[k] * sums[k].value;
                if (report != nullptr) {
                    report->bound[k] = 2.0 * coefficient[k] * sums[k].bound;
                    report->abs_lower[k] = 2.0 * coefficient[k] * sums[k].abs_lower;
                }
            }
            if (report != nullptr) report->fast = true;
            return true;
        }
        if (done) {
            // Not certified (cancellation, or a tolerance near the rounding
            // of double sums): the accurate sums, not the double loop, whose
            // terms lose digits where they cancel.
            exact_report(report);
            GaussTerm unit[max_pair_terms];
            for (int k = 0; k < count; ++k) unit[k] = GaussTerm{h, g[k].order};
            double sums_accurate[max_pair_terms];
            gauss_accurate_pair_sums(sample.sorted(threads), n, unit, factor, count, trim, tol, threads,
                                     sums_accurate, w);
            stop_if_interrupted();
            for (int k = 0; k < count; ++k) totals[k] = 2.0 * coefficient[k] * sums_accurate[k];
            return true;
        }
    }
    exact_report(report);
    if (n > INT_MAX) Rcpp::stop("The sample is too long for the exact loop.");
    if (request.weights != nullptr)
        return weighted_pair_sums(sample.original(), request.weights, static_cast<int>(n), h, row, terms,
                                  count, trimmed, threshold, threads, totals);
    return pair_sums(sample.original(), static_cast<int>(n), h, row, terms, count, trimmed, threshold,
                     threads, totals);
}

double engine_scv_sum(PreparedSample& sample, const ScvScales& scales, const SumMethod& method, bool* fast,
                      const double* weights)
{
    const SumAlgorithm algorithm = method.algorithm;
    const double tol = method.tol;
    const int threads = method.threads;
    const int64_t n = sample.size();
    *fast = false;
    bool applies = algorithm != sum_exact && sample.finite() && n >= 2 && scales.order >= 0
                   && scales.order <= gauss_max_order && scales.order % 2 == 0
                   && (weights == nullptr || nonnegative_weights(weights, n));
    for (int k = 0; k < 3 && applies; ++k) applies = usable_bandwidth(scales.a[k]);
    const double limit = work_limit(algorithm, n);
    // The weights in the order of the sorted sample, for the transform.
    const double* w = applies && limit >= 0.0 && weights != nullptr ? sample.sorted_weights(weights) : nullptr;
    if (applies && limit >= 0.0) {
        GaussTerm g[3];
        for (int k = 0; k < 3; ++k) g[k] = GaussTerm{scales.a[k], scales.order};
        const GaussTrim no_trim = {-1, 1.0, 0.0};
        GaussSum sums[3];
        double work;
        const bool done = gauss_pair_sums(sample.sorted(threads), n, g, 3, no_trim, tol, limit,
                                          fast_threads(threads, n), sums, &work, w);
        stop_if_interrupted();
        if (done && certified(sums, 3, tol)) {
            *fast = true;
            // The exact loop's order of the three terms: t_3 + (t_1 - t_2).
            return scales.c[2] * sums[2].value + (scales.c[0] * sums[0].value - scales.c[1] * sums[1].value);
        }
        if (done) {
            // Not certified: the accurate sums (see engine_pair_sums()).
            const double ones[3] = {1.0, 1.0, 1.0};
            double S[3];
            gauss_accurate_pair_sums(sample.sorted(threads), n, g, ones, 3, no_trim, tol, threads, S, w);
            stop_if_interrupted();
            return scales.c[2] * S[2] + (scales.c[0] * S[0] - scales.c[1] * S[1]);
        }
    }
    if (n > INT_MAX) Rcpp::stop("The sample is too long for the exact loop.");
    if (weights != nullptr)
        return weighted_scv_sum(sample.original(), weights, static_cast<int>(n), scales, threads);
    return scv_exact_sum(sample.original(), static_cast<int>(n), scales, threads);
}

bool kernel_sums_have_fast_method(const KernelRow& row, const char* kernel, int r)
{
    if (has_exponential_form(kernel)) return r >= 0;
    if (is_logistic_kernel(kernel)) return logistic_target_order(r);
    if (row.compact) return has_polynomial_form(row);
    return is_gaussian(kernel) && r >= 0 && r <= gauss_max_order;
}

bool engine_kernel_sums(const SumRequest& request, const double* y, int64_t m, double* out)
{
    PreparedSample& sample = *request.sample;
    const double h = request.h;
    const char* kernel = request.kernel;
    const KernelRow& row = request.row;
    int r;
    if (request.count != 1 || request.terms[0].kind != derivative_term || !kernel_order(request.terms[0].order, &r))
        return false;
    const SumAlgorithm algorithm = request.method.algorithm;
    const double tol = request.method.tol;
    const int threads = request.method.threads;
    const int64_t n = sample.size();
    if (algorithm == sum_exact || !sample.finite() || !usable_bandwidth(h) || n < 1 || m < 1) return false;
    if (has_exponential_form(kernel)) {
        // Cosine and Silverman kernels: separable sums at the targets over
        // the sorted sample (see exponential_sums.cpp).
        if (algorithm == sum_auto && n < auto_min_size_compact) return false;
        const double* w = request.weights == nullptr ? nullptr : sample.sorted_weights(request.weights);
        const bool done = exponential_kernel_sums(sample.sorted(threads), w, n, y, m, h, kernel, r,
                                                  fast_threads(threads, n + m), out);
        stop_if_interrupted();
        return done;
    }
    if (row.compact) {
        // Compact polynomial kernels: exact sums at the targets over the
        // sorted sample, where the kernel has a polynomial form.
        if (algorithm == sum_auto && n < auto_min_size_compact) return false;
        const double* w = request.weights == nullptr ? nullptr : sample.sorted_weights(request.weights);
        const bool done = polynomial_kernel_sums(sample.sorted(threads), n, y, m, h, row, r,
                                                 fast_threads(threads, n + m), out, w);
        stop_if_interrupted();
        return done;
    }
    if (is_logistic_kernel(kernel)) {
        // Taylor expansions on blocks of the sample and exponential series
        // carried across the sorted targets (see logistic_targets.cpp). Work:
        // about 80 operations a point for the moments, about 2R/w = 32 near
        // blocks of O(d^2) a target, against some 30 a term of the exact loop.
        if (!logistic_target_order(r)) return false;
        if (request.weights != nullptr && !nonnegative_weights(request.weights, n)) return false;
        const double fast_work = 80.0 * static_cast<double>(n) + 2e4 * static_cast<double>(m);
        if (algorithm == sum_auto && (n < auto_min_size_logistic
                                      || !(fast_work < 15.0 * static_cast<double>(n) * static_cast<double>(m))))
            return false;
        const FiniteTargets finite = finite_targets(y, m);
        const std::vector<int64_t>& targets = finite.index;
        const std::vector<double>& points = finite.points;
        const int64_t mt = static_cast<int64_t>(points.size());
        if (mt == 0) return true;
        std::vector<double> value(mt), bound(mt), lower(mt);
        const int n_threads = thread_count_for(threads, fast_work);
        bool done = false;
        // An unsorted sample not yet sorted: grouped by cells where they are
        // few (no sort); otherwise the sorted sample.
        if (!sample.sorted_ready() && logistic_cells_fit(n, sample.lo(), sample.hi(), h))
            done = logistic_target_sums(sample.original(), request.weights, n, false, sample.lo(), sample.hi(),
                                        points.data(), mt, h, r, tol, n_threads, value.data(), bound.data(),
                                        lower.data());
        stop_if_interrupted();
        if (!done) {
            const double* w = request.weights == nullptr ? nullptr : sample.sorted_weights(request.weights);
            done = logistic_target_sums(sample.sorted(threads), w, n, true, sample.lo(), sample.hi(), points.data(),
                                        mt, h, r, tol, n_threads, value.data(), bound.data(), lower.data());
            stop_if_interrupted();
        }
        if (!done) return false;
        // Every target: certified, or else summed exactly.
        for (int64_t k = 0; k < mt; ++k) out[targets[k]] = value[k];
        return true;
    }
    if (!is_gaussian(kernel) || r < 0 || r > gauss_max_order) return false;
    // Work: the exact loop evaluates n m kernels; the transform groups the
    // sample (a few passes), forms moments (about 20 terms a point) and
    // evaluates about 45 box series at every target.
    const double fast_work = 3.0 * static_cast<double>(n) + 100.0 * static_cast<double>(m);
    if (algorithm == sum_auto && !(fast_work < 0.5 * static_cast<double>(n) * static_cast<double>(m)))
        return false;

    const FiniteTargets finite = finite_targets(y, m);
    const std::vector<int64_t>& targets = finite.index;
    const std::vector<double>& points = finite.points;
    const int64_t mt = static_cast<int64_t>(points.size());
    std::vector<double> value(mt), bound(mt), lower(mt);
    const int n_threads = thread_count_for(threads, fast_work);
    if (mt > 0 && request.weights != nullptr) {
        // Weighted: the sample sorted with its weights.
        const double* w = sample.sorted_weights(request.weights);
        gauss_target_sums(sample.sorted(threads), n, true, sample.lo(), sample.hi(), points.data(), mt, h, r,
                          tol, n_threads, value.data(), bound.data(), lower.data(), w);
    } else if (mt > 0) {
        gauss_target_sums(sample.original(), n, sample.is_sorted(), sample.lo(), sample.hi(), points.data(), mt,
                          h, r, tol, n_threads, value.data(), bound.data(), lower.data());
    }
    stop_if_interrupted();
    // K^(r)(u) = (-1)^r G_r(u) / sqrt(2 pi).
    const double c = (r % 2 == 0 ? 1.0 : -1.0) * inv_root_two_pi;
    // Every target: certified, or else summed accurately (see gauss_target_sums()).
    for (int64_t k = 0; k < mt; ++k) out[targets[k]] = c * value[k];
    return true;
}

bool engine_gauss_sums_orders(PreparedSample& sample, double h, const int* orders, int count,
                              const SumMethod& method, const double* weights, const double* y,
                              int64_t m, double* out)
{
    const int64_t n = sample.size();
    if (method.algorithm == sum_exact || !sample.finite() || !usable_bandwidth(h) || n < 1 || m < 1 ||
        count < 1 || count > gauss_max_orders_at_once)
        return false;
    for (int c = 0; c < count; ++c)
        if (orders[c] < 0 || orders[c] > gauss_max_order) return false;
    for (int64_t k = 0; k < m; ++k)
        if (!std::isfinite(y[k])) return false;
    // The work of engine_kernel_sums() for one order, the grouping shared.
    const double fast_work = 3.0 * static_cast<double>(n) + 100.0 * count * static_cast<double>(m);
    if (method.algorithm == sum_auto &&
        !(fast_work < 0.5 * count * static_cast<double>(n) * static_cast<double>(m)))
        return false;
    const size_t size = static_cast<size_t>(count) * static_cast<size_t>(m);
    std::vector<double> value(size), bound(size), lower(size);
    const double* x = sample.sorted(method.threads);
    const double* w = weights == nullptr ? nullptr : sample.sorted_weights(weights);
    gauss_target_sums_orders(x, n, y, m, h, orders, count, method.tol,
                             thread_count_for(method.threads, fast_work), value.data(), bound.data(),
                             lower.data(), w);
    stop_if_interrupted();
    for (int c = 0; c < count; ++c) {
        // K^(r)(u) = (-1)^r G_r(u) / sqrt(2 pi).
        const double factor = (orders[c] % 2 == 0 ? 1.0 : -1.0) * inv_root_two_pi;
        for (int64_t k = 0; k < m; ++k) out[c * m + k] = factor * value[c * m + k];
    }
    return true;
}
