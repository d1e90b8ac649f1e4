#include "sums/sample_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/threads.h"

namespace {

// v 2^k: one product where 2^k is a normal double (rounded once, so equal
// to ldexp's correctly rounded result, at a fraction of its cost), else ldexp.
struct PowerOfTwo {
    int k;
    double factor;
    bool product;
    explicit PowerOfTwo(int k_) : k(k_), factor(std::ldexp(1.0, k_)), product(k_ >= -1022 && k_ <= 1023) {}
    double operator()(double v) const { return product ? v * factor : std::ldexp(v, k); }
};

} // namespace

void sample_scaled_sd(const double* x, int64_t n, double* sd, int* e)
{
    *sd = NAN;
    *e = 0;
    double top = 0.0;
    if (!polled_range(0, n, [&](int64_t i) { top = std::max(top, std::fabs(x[i])); })) return;
    if (!(top > 0.0)) {
        if (n >= 2) *sd = 0.0;
        return;
    }
    if (top < 0x1p-8 || top >= 0x1p8) *e = static_cast<int>(std::floor(std::log2(top)));
    if (n < 2) return;
    // x 2^-e, exact: ldexp by the exponent of the largest magnitude neither
    // overflows nor (for values that matter to sd) underflows.
    const PowerOfTwo scaled(-*e);
    long double sum = 0.0L;
    if (!polled_range(0, n, [&](int64_t i) { sum += scaled(x[i]); })) return;
    long double mean = sum / n;
    if (std::isfinite(static_cast<double>(mean))) {
        sum = 0.0L;
        if (!polled_range(0, n, [&](int64_t i) { sum += scaled(x[i]) - mean; })) return;
        mean = mean + sum / n;
    }
    const long double centre = static_cast<double>(mean);
    sum = 0.0L;
    if (!polled_range(0, n, [&](int64_t i) {
            const long double d = scaled(x[i]) - centre;
            sum += d * d;
        }))
        return;
    *sd = std::sqrt(static_cast<double>(sum / (n - 1)));
}

void scale_by_pow2(const double* x, int64_t n, int k, double* out)
{
    const PowerOfTwo scaled(k);
    polled_range(0, n, [&](int64_t i) { out[i] = scaled(x[i]); });
}

void sample_range(const double* x, int64_t n, bool* has_nan, double* lo, double* hi)
{
    bool nan = false;
    double least = INFINITY, greatest = -INFINITY;
    polled_range(0, n, [&](int64_t i) {
        const double v = x[i];
        if (std::isnan(v)) nan = true;
        else {
            least = std::min(least, v);
            greatest = std::max(greatest, v);
        }
    });
    *has_nan = nan;
    *lo = least;
    *hi = greatest;
}

namespace {

const int select_buckets = 4096;
// Below this many values, or this deep, a bucket's values are sorted.
const int64_t select_small = 4096;
const int select_depth = 8;

bool select_ranks(const double* v, int64_t n, const int64_t* ranks, int count, double* out, int depth)
{
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    if (!polled_range(0, n, [&](int64_t i) {
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }))
        return false;
    if (!(lo < hi)) {
        std::fill(out, out + count, lo); // all tied
        return true;
    }
    if (n <= select_small || depth >= select_depth) {
        std::vector<double> copy(v, v + n);
        std::sort(copy.begin(), copy.end());
        for (int j = 0; j < count; ++j) out[j] = copy[static_cast<size_t>(ranks[j])];
        return true;
    }
    // Buckets of (v/2 - lo/2) (no overflow for any doubles); the bucket
    // number never decreases with v (each step rounds monotonically).
    const double half_lo = 0.5 * lo;
    const double per_unit = select_buckets / (0.5 * hi - half_lo);
    auto bucket = [&](double value) {
        const int64_t b = static_cast<int64_t>((0.5 * value - half_lo) * per_unit);
        return static_cast<int>(std::min<int64_t>(std::max<int64_t>(b, 0), select_buckets - 1));
    };
    std::vector<int64_t> start(select_buckets + 1, 0);
    if (!polled_range(0, n, [&](int64_t i) { ++start[bucket(v[i]) + 1]; })) return false;
    for (int b = 0; b < select_buckets; ++b) start[b + 1] += start[b];
    // The buckets that hold a rank, their values gathered in bucket order.
    std::vector<int> held(static_cast<size_t>(count));
    std::vector<int64_t> place(select_buckets, -1);
    int64_t gathered = 0;
    for (int j = 0; j < count; ++j) {
        held[j] = static_cast<int>(std::upper_bound(start.begin(), start.end(), ranks[j]) - start.begin()) - 1;
        if (place[held[j]] < 0) {
            place[held[j]] = gathered;
            gathered += start[held[j] + 1] - start[held[j]];
        }
    }
    std::vector<double> values(static_cast<size_t>(gathered));
    if (!polled_range(0, n, [&](int64_t i) {
            const int b = bucket(v[i]);
            if (place[b] >= 0) values[static_cast<size_t>(place[b]++)] = v[i];
        }))
        return false;
    // Each bucket's ranks within its values (place[b] is now its end).
    for (int j = 0; j < count;) {
        const int b = held[j];
        const int64_t size = start[b + 1] - start[b];
        const double* own = values.data() + (place[b] - size);
        std::vector<int64_t> local;
        int k = j;
        for (; k < count && held[k] == b; ++k) local.push_back(ranks[k] - start[b]);
        if (!select_ranks(own, size, local.data(), k - j, out + j, depth + 1)) return false;
        j = k;
    }
    return true;
}

} // namespace

bool sample_order_statistics(const double* x, int64_t n, const int64_t* ranks, int count, double* out)
{
    if (n < 1 || count < 1) return true;
    return select_ranks(x, n, ranks, count, out, 0);
}
