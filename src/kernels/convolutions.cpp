// Self-convolutions C_r(x) = int K^(r)(u) K^(r)(x - u) du of the ten named
// kernels, with K^(r) the classical derivative (no impulses at jumps).
//
// C_r is even, and C_r(0) = (-1)^r int (K^(r))^2. Compact kernels give 0 for
// |x| > 2. Orders above a kernel's highest order give 0, and so do negative
// orders for every kernel (a negative order has no meaning). Nine kernels
// have closed forms; the logistic convolution is tabulated near 0 on first use
// and summed as a series beyond.
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "base/threads.h"
#include "kernels/kernels.h"
#include "kernels/tricube_conv_coefs.h"

namespace {

// c[0] + c[1] a + ... + c[degree] a^degree by Horner's rule.
inline double horner(const double* c, int degree, double a)
{
    double p = c[degree];
    for (int k = degree - 1; k >= 0; --k) p = p * a + c[k];
    return p;
}

} // namespace

double quorvel_polynomial(int n, double x)
{
    // Q_n(x) = 2^n He_2n(x / sqrt 2):
    //   Q_k = (x^2 - 8k + 6) Q_{k-1} - 8 (k-1)(2k-3) Q_{k-2}.
    // The integer factors are formed in double (no int overflow for large n).
    if (n == 0) return 1.0;
    const double x2 = x * x;
    double q_prev = 1.0;
    double q = x2 - 2.0;
    for (int k = 1; k < n; ++k) {
        const double kk = k + 1.0;
        const double q_next = (x2 - 8.0 * kk + 6.0) * q - 8.0 * (kk - 1.0) * (2.0 * kk - 3.0) * q_prev;
        q_prev = q;
        q = q_next;
    }
    return q;
}

double gaussian_kernel_conv(double x, int r)
{
    if (r < 0) return 0.0;
    // The 2r-th derivative of the N(0, 2) density.
    return std::pow(4.0, -r) * quorvel_polynomial(r, x) * std::exp(-x * x / 4.0) * 0.5
           / 1.7724538509055159;
}

double silverman_kernel_conv(double x, int r)
{
    if (r < 0) return 0.0;
    // Closed form in a = |x|, period 4 in r (K^(r+4) = -K^(r)).
    const double a = std::fabs(x);
    const double w = a / 1.4142135623730951;
    const double e = std::exp(-w);
    const double big = 4.242640687119286; // 3 sqrt 2
    const double root2 = 1.4142135623730951;
    const double c = std::cos(w);
    const double s = std::sin(w);
    switch (r % 4) {
    case 0: return 0.0625 * e * (big * c + big * s + 2.0 * a * s);
    case 1: return -0.0625 * e * (2.0 * a * c + root2 * c - root2 * s);
    case 2: return 0.0625 * e * (root2 * c + root2 * s - 2.0 * a * s);
    default: return -0.0625 * e * (big * c - big * s - 2.0 * a * c);
    }
}

double epanechnikov_kernel_conv(double x, int r)
{
    // Coefficients of a^k; exact values 3/5, 3/4, 3/8, 3/160 for r = 0.
    static const double coef[3][6] = {
        {0.6, 0.0, -0.75, 0.375, 0.0, -0.01875},
        {-1.5, 2.25, 0.0, -0.375, 0.0, 0.0},
        {4.5, -2.25, 0.0, 0.0, 0.0, 0.0},
    };
    static const int degree[3] = {5, 3, 1};
    const double a = std::fabs(x);
    if (r < 0 || r > 2 || a > 2.0) return 0.0;
    return horner(coef[r], degree[r], a);
}

double uniform_kernel_conv(double x, int r)
{
    const double a = std::fabs(x);
    if (r != 0 || a > 2.0) return 0.0;
    return 0.5 - 0.25 * a;
}

double triangular_kernel_conv(double x, int r)
{
    const double a = std::fabs(x);
    if (a >= 2.0) return 0.0;
    switch (r) {
    case 0:
        if (a <= 1.0) return 0.6666666666666666 - a * a + a * a * a / 2.0;
        {
            const double t = 2.0 - a;
            return t * t * t * 0.16666666666666666;
        }
    case 1:
        if (a <= 1.0) return 3.0 * a - 2.0;
        return 2.0 - a;
    default: return 0.0;
    }
}

double biweight_kernel_conv(double x, int r)
{
    // Exact coefficients of r = 0: 5/7, 15/14, 15/16, 15/32, 15/448, 5/3584;
    // of r = 1: 15/7, 45/4, 75/8, 45/32, 45/448.
    static const double coef[5][10] = {
        {0.7142857142857143, 0.0, -1.0714285714285714, 0.0, 0.9375, -0.46875, 0.0,
         0.033482142857142856, 0.0, -0.0013950892857142857},
        {-2.142857142857143, 0.0, 11.25, -9.375, 0.0, 1.40625, 0.0, -0.10044642857142858, 0.0, 0.0},
        {22.5, -56.25, 0.0, 28.125, 0.0, -4.21875, 0.0, 0.0, 0.0, 0.0},
        {-337.5, 506.25, 0.0, -84.375, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {1012.5, -506.25, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    };
    static const int degree[5] = {9, 7, 5, 3, 1};
    const double a = std::fabs(x);
    if (r < 0 || r > 4 || a > 2.0) return 0.0;
    return horner(coef[r], degree[r], a);
}

double triweight_kernel_conv(double x, int r)
{
    // Exact coefficients of r = 0: 350/429, 35/22, 35/24, 35/32, 35/64,
    // 35/768, 35/11264, 175/1757184.
    static const double coef[7][14] = {
        {0.8158508158508159, 0.0, -1.5909090909090908, 0.0, 1.4583333333333333, 0.0,
         -1.09375, 0.546875, 0.0, -0.045572916666666664, 0.0, 0.003107244318181818, 0.0,
         -9.959116404428905e-5},
        {-3.1818181818181817, 0.0, 17.5, 0.0, -32.8125, 22.96875, 0.0, -3.28125, 0.0,
         0.341796875, 0.0, -0.01553622159090909, 0.0, 0.0},
        {35.0, 0.0, -393.75, 459.375, 0.0, -137.8125, 0.0, 24.609375, 0.0, -1.708984375, 0.0,
         0.0, 0.0, 0.0},
        {-787.5, 2756.25, 0.0, -2756.25, 0.0, 1033.59375, 0.0, -123.046875, 0.0, 0.0, 0.0, 0.0,
         0.0, 0.0},
        {33075.0, -99225.0, 41343.75, 20671.875, 0.0, -5167.96875, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
         0.0, 0.0},
        {-413437.5, 620156.25, 0.0, -103359.375, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
        {1240312.5, -620156.25, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    };
    static const int degree[7] = {13, 11, 9, 7, 5, 3, 1};
    const double a = std::fabs(x);
    if (r < 0 || r > 6 || a > 2.0) return 0.0;
    return horner(coef[r], degree[r], a);
}

double tricube_kernel_conv(double x, int r)
{
    // C_r is a polynomial in x on each of (0, 1] and (1, 2), of degree
    // 19 - 2r, with the exact rational coefficients rounded to double; the
    // pieces on the negative side are their mirror images. Evaluating at |x|
    // keeps C_r exactly even and puts x = -1 on the well-conditioned inner
    // piece.
    if (r < 0 || r >= tricube_conv_norder) return 0.0;
    const double a = std::fabs(x);
    if (a >= 2.0) return 0.0;
    const int degree = tricube_conv_degree - 2 * r;
    return horner(a <= 1.0 ? tricube_conv_inner[r] : tricube_conv_outer[r], degree, a);
}

// The three factors of the cosine kernel's convolution of order r. The
// exponents are formed in double so that no order overflows an int. Orders
// below cosine_conv_table_orders are formed once (the same expressions, so
// the same doubles), not at every pair.
struct CosineConvFactors {
    double cos_term, a_cos_term, sin_term;
};

static CosineConvFactors cosine_conv_factors(int r)
{
    const double pi = 3.141592653589793;
    const double rr = r;
    const double sign = std::pow(-1.0, rr);
    return {sign * (std::pow(pi, 2.0 * rr + 2.0) / std::pow(2.0, 2.0 * rr + 4.0)),
            sign * (std::pow(pi, 2.0 * rr + 2.0) / std::pow(2.0, 2.0 * rr + 5.0)),
            std::pow(pi, 2.0 * rr + 1.0) / std::pow(2.0, 2.0 * rr + 4.0)};
}

constexpr int cosine_conv_table_orders = 64;

double cosine_kernel_conv(double x, int r)
{
    const double a = std::fabs(x);
    if (r < 0 || a > 2.0) return 0.0;
    // (pi/2)^(2r) [(-1)^r (pi^2/16)(1 - a/2) cos(pi a/2) + (pi/16) sin(pi a/2)].
    static const std::vector<CosineConvFactors> table = [] {
        std::vector<CosineConvFactors> t(cosine_conv_table_orders);
        for (int k = 0; k < cosine_conv_table_orders; ++k) t[k] = cosine_conv_factors(k);
        return t;
    }();
    const CosineConvFactors f = r < cosine_conv_table_orders ? table[r] : cosine_conv_factors(r);
    const double arg = 1.5707963267948966 * a;
    const double c = std::cos(arg);
    return f.cos_term * c - f.a_cos_term * a * c + f.sin_term * std::sin(arg);
}

// Logistic convolution. The characteristic function of K is
// pi t / sinh(pi t), so
//   C_r(d) = (-1)^r (1/pi) int_0^inf t^(2r) (pi t / sinh(pi t))^2 cos(t d) dt,
// and, as C_r = C_0^(2r) with C_0(d) = sum_(m >= 1) (m^2 d - 2m) exp(-m d)
// for d > 0, the series
//   C_r(d) = sum_(m >= 1) m^(2r+1) (m d - 2r - 2) exp(-m d).
// Below logis_conv_reach, C_r is tabulated once per order on the grid
// d = i * 0.005 and interpolated by the quintic Hermite polynomial through
// C_r, C_r' and C_r'' at the two neighbouring nodes (error at most
// h^6 max|C_r^(6)| / 46080, below 1e-13 of C_r(0) for every order up to 20);
// the node values come from the trapezoidal rule of the Fourier integral,
// which converges geometrically (the integrand is analytic in a strip).
// From logis_conv_reach on the series converges within a few terms and is
// used directly, to full relative accuracy, however small C_r(d) is.
namespace {

const int logis_conv_orders = 21;
const double logis_conv_step = 0.005;
const double logis_conv_reach = 16.0;
const int logis_conv_intervals = 3200;  // logis_conv_reach / logis_conv_step
const int logis_conv_size = 6 * logis_conv_intervals;

// Filled on first use under the critical section lumora_logis_conv_table and
// never changed afterwards. A set flag (stored with release semantics after
// the fill, loaded with acquire semantics before a lookup) publishes its
// table to every thread. Interval i holds the coefficients of
// C_r(d) = sum_k c_k s^k with s = (d - d_i) / step in [0, 1].
std::vector<double> logis_conv_table[logis_conv_orders];
std::atomic<unsigned char> logis_conv_ready[logis_conv_orders];

// C_r(d), C_r'(d) and C_r''(d) at the nodes d_i = i * step, i = 0 .. intervals,
// by the trapezoidal rule of step eta = 1/16 on the Fourier integral. By
// Poisson's summation formula the rule's error is the sum of the aliases
// C_r(d + 2 pi m / eta), m != 0, below 1e-17 of C_r(0) for d <= 16 (the
// nearest alias lies at 100 - d); the sum stops where the integrand has
// fallen below 1e-19 of its peak.
void logis_conv_nodes(int r, std::vector<double>& f0, std::vector<double>& f1,
                      std::vector<double>& f2)
{
    const double pi = 3.141592653589793;
    const double eta = 0.0625;
    std::vector<double> weight;
    std::vector<double> freq;
    double peak = 0.0;
    for (int k = 1;; ++k) {
        const double t = k * eta;
        const double g = std::pow(t, 2.0 * r) * std::pow(pi * t / std::sinh(pi * t), 2.0);
        if (g > peak) peak = g;
        if (g < 1e-19 * peak && t > 1.0) break;
        weight.push_back(g);
        freq.push_back(t);
    }
    const double sign = (r & 1) ? -1.0 : 1.0;
    const double scale = sign * eta / pi;
    const double at_zero = (r == 0) ? 0.5 : 0.0;  // g(0) / 2: the integrand at t = 0 is 1 for r = 0
    for (int i = 0; i <= logis_conv_intervals; ++i) {
        const double d = i * logis_conv_step;
        double s0 = at_zero, s1 = 0.0, s2 = 0.0;
        for (size_t k = 0; k < weight.size(); ++k) {
            const double c = std::cos(freq[k] * d);
            const double sn = std::sin(freq[k] * d);
            s0 += weight[k] * c;
            s1 -= weight[k] * freq[k] * sn;
            s2 -= weight[k] * freq[k] * freq[k] * c;
        }
        f0[i] = scale * s0;
        f1[i] = scale * s1;
        f2[i] = scale * s2;
    }
}

// The quintic Hermite polynomial of every interval, in powers of s.
void fill_logis_conv_table(int r, std::vector<double>& table)
{
    std::vector<double> f0(logis_conv_intervals + 1), f1(logis_conv_intervals + 1),
        f2(logis_conv_intervals + 1);
    logis_conv_nodes(r, f0, f1, f2);
    const double h = logis_conv_step;
    for (int i = 0; i < logis_conv_intervals; ++i) {
        const double y0 = f0[i], y1 = f0[i + 1];
        const double d0 = h * f1[i], d1 = h * f1[i + 1];
        const double e0 = h * h * f2[i], e1 = h * h * f2[i + 1];
        const double dy = y1 - y0;
        double* c = &table[6 * i];
        c[0] = y0;
        c[1] = d0;
        c[2] = 0.5 * e0;
        c[3] = 10.0 * dy - 6.0 * d0 - 4.0 * d1 - 0.5 * (3.0 * e0 - e1);
        c[4] = -15.0 * dy + 8.0 * d0 + 7.0 * d1 + 0.5 * (3.0 * e0 - 2.0 * e1);
        c[5] = 6.0 * dy - 3.0 * (d0 + d1) - 0.5 * (e0 - e1);
    }
}

// Fills the table of order r unless another thread has done so; false when
// its memory cannot be obtained. Runs inside parallel regions, so nothing may
// be thrown out of it: a failure is recorded for the calling thread to report
// after the region, and the flag stays clear so that a later call retries.
bool ensure_logis_conv_table(int r)
{
    bool filled = true;
#pragma omp critical(lumora_logis_conv_table)
    {
        if (!logis_conv_ready[r].load(std::memory_order_acquire)) {
            std::vector<double>& table = logis_conv_table[r];
            try {
                table.assign(logis_conv_size, 0.0);
                fill_logis_conv_table(r, table);
                logis_conv_ready[r].store(1, std::memory_order_release);
            } catch (const std::bad_alloc&) {
                std::vector<double>().swap(table);
                note_table_fill_failure();
                filled = false;
            }
        }
    }
    return filled;
}

// m^(2r+1) for m = 1 .. 64 and every order, built by the library's load-time
// initialisation (exact products up to 2^53, correctly rounded beyond).
const int logis_series_terms = 64;

struct LogisPowers {
    double p[logis_conv_orders][logis_series_terms + 1];
};

LogisPowers build_logis_powers()
{
    LogisPowers t = {};
    for (int r = 0; r < logis_conv_orders; ++r)
        for (int m = 1; m <= logis_series_terms; ++m) t.p[r][m] = std::pow(static_cast<double>(m), 2.0 * r + 1.0);
    return t;
}

const LogisPowers logis_powers = build_logis_powers();

// The series in exp(-d) for d >= logis_conv_reach: the terms fall by at least
// exp(-d) (2r+1)-th powers of (m+1)/m apart, so a dozen terms at most reach
// rounding; it stops once the terms are positive and negligible.
double logis_conv_series(double d, int r)
{
    const double q = std::exp(-d);
    const double top = 2.0 * r + 2.0;
    const double* power = logis_powers.p[r];
    double sum = 0.0;
    double qm = q;
    for (int m = 1; m <= logis_series_terms && qm > 0.0; ++m, qm *= q) {
        const double term = power[m] * qm * (m * d - top);
        sum += term;
        if (m * d > top && std::fabs(term) <= 1e-18 * std::fabs(sum)) break;
    }
    return sum;
}

} // namespace

double logistic_kernel_conv(double x, int r)
{
    if (r < 0 || r >= logis_conv_orders) return 0.0;
    const double a = std::fabs(x);
    // NaN fails both tests and is returned before any index is formed.
    if (!(a < logis_conv_reach)) return (a >= logis_conv_reach) ? logis_conv_series(a, r) : x;
    if (!logis_conv_ready[r].load(std::memory_order_acquire) && !ensure_logis_conv_table(r))
        return std::numeric_limits<double>::quiet_NaN();

    const double y = a / logis_conv_step;
    int i = static_cast<int>(y);
    if (i > logis_conv_intervals - 1) i = logis_conv_intervals - 1;
    const double s = y - i;
    const double* c = logis_conv_table[r].data() + 6 * i;
    return c[0] + s * (c[1] + s * (c[2] + s * (c[3] + s * (c[4] + s * c[5]))));
}
