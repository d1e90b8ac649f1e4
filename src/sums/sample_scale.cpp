#include "sums/sample_scale.h"

#include <algorithm>
#include <cmath>

#include "base/threads.h"

namespace {

// x 2^k. Where 2^k is a normal double this is one multiplication, correctly
// rounded as ldexp is (also for results that underflow), and many times
// faster than ldexp's library call; ldexp serves the exponents beyond.
struct PowerOfTwo {
    explicit PowerOfTwo(int k) : k(k), direct(k >= -1022 && k <= 1023), factor(direct ? std::ldexp(1.0, k) : 1.0) {}
    double operator()(double x) const { return direct ? x * factor : std::ldexp(x, k); }
    int k;
    bool direct;
    double factor;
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
