// Self-convolutions C_r(x) = int K^(r)(u) K^(r)(x - u) du of the ten named
// kernels, with K^(r) the classical derivative (no impulses at jumps).
//
// C_r is even, and C_r(0) = (-1)^r int (K^(r))^2. Compact kernels give 0 for
// |x| > 2. Orders above a kernel's highest order give 0, and so do negative
// orders for every kernel (a negative order has no meaning). Nine kernels
// have closed forms; the logistic convolution is tabulated on first use.
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "interface/threads.h"
#include "kernels/kernels.h"
#include "kernels/tricube_conv_coefs.h"

// Positive nodes and weights of the 16-point Gauss-Legendre rule on [-1, 1].
const double gl16_node[8] = {
    0.09501250983763744, 0.2816035507792589, 0.45801677765722737, 0.6178762444026438,
    0.755404408355003, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499,
};
const double gl16_weight[8] = {
    0.1894506104550685, 0.18260341504492358, 0.16915651939500254, 0.14959598881657674,
    0.12462897125553388, 0.09515851168249279, 0.062253523938647894, 0.02715245941175409,
};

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

double cosine_kernel_conv(double x, int r)
{
    const double a = std::fabs(x);
    if (r < 0 || a > 2.0) return 0.0;
    // (pi/2)^(2r) [(-1)^r (pi^2/16)(1 - a/2) cos(pi a/2) + (pi/16) sin(pi a/2)].
    // The exponents are formed in double so that no order overflows an int.
    const double pi = 3.141592653589793;
    const double rr = r;
    const double sign = std::pow(-1.0, rr);
    const double arg = 1.5707963267948966 * a;
    const double c = std::cos(arg);
    return sign * (std::pow(pi, 2.0 * rr + 2.0) / std::pow(2.0, 2.0 * rr + 4.0)) * c
           - sign * (std::pow(pi, 2.0 * rr + 2.0) / std::pow(2.0, 2.0 * rr + 5.0)) * a * c
           + (std::pow(pi, 2.0 * rr + 1.0) / std::pow(2.0, 2.0 * rr + 4.0)) * std::sin(arg);
}

// Logistic convolution: no closed form, so C_r is tabulated on the grid
// d = i * 0.0025, i = 0 .. 16002 (past the cut-off 40), once per order, and
// interpolated by a cubic through four neighbouring grid values.
namespace {

const int logis_conv_orders = 21;
const int logis_conv_size = 16003;
const double logis_conv_step = 0.0025;
const double logis_conv_cutoff = 40.0;

// Filled on first use under the critical section lumora_logis_conv_table and
// never changed afterwards. A set flag (stored with release semantics after
// the fill, loaded with acquire semantics before a lookup) publishes its
// table to every thread.
std::vector<double> logis_conv_table[logis_conv_orders];
std::atomic<unsigned char> logis_conv_ready[logis_conv_orders];

// C_r(d) = int f(u) f(d - u) du over [-14, 14] + d/2, split at
// -4, -1.5, 1.5, 4 (shifted by d/2), each piece by the 16-point rule. For
// small d the tails left out hold about exp(-28) of the mass; once d nears
// 28 the window no longer covers [0, d], which costs relative (not absolute)
// accuracy in values of order exp(-d).
double logis_conv_integral(double d, int r)
{
    static const double breaks[6] = {-14.0, -4.0, -1.5, 1.5, 4.0, 14.0};
    double total = 0.0;
    for (int m = 0; m < 5; ++m) {
        const double lo = breaks[m] + d / 2.0;
        const double hi = breaks[m + 1] + d / 2.0;
        const double c = 0.5 * (lo + hi);
        const double h = 0.5 * (hi - lo);
        double sum = 0.0;
        for (int j = 0; j < 8; ++j) {
            const double u1 = c - gl16_node[j] * h;
            const double u2 = c + gl16_node[j] * h;
            sum += gl16_weight[j] * (logistic_kernel_eval(u1, r) * logistic_kernel_eval(d - u1, r)
                                     + logistic_kernel_eval(u2, r) * logistic_kernel_eval(d - u2, r));
        }
        total += h * sum;
    }
    return total;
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
                for (int i = 0; i < logis_conv_size; ++i)
                    table[i] = logis_conv_integral(i * logis_conv_step, r);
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

} // namespace

double logistic_kernel_conv(double x, int r)
{
    if (r < 0 || r >= logis_conv_orders) return 0.0;
    const double a = std::fabs(x);
    // NaN fails both tests and is returned before any index is formed.
    if (!(a < logis_conv_cutoff)) return (a >= logis_conv_cutoff) ? 0.0 : x;
    if (!logis_conv_ready[r].load(std::memory_order_acquire) && !ensure_logis_conv_table(r))
        return std::numeric_limits<double>::quiet_NaN();

    // a < 40 keeps i <= 16000, so i + 2 stays inside the table.
    const double* t = logis_conv_table[r].data();
    const double y = a / logis_conv_step;
    const int i = static_cast<int>(y);
    const double s = y - i;
    const double pm1 = (i == 0) ? t[1] : t[i - 1]; // C_r is even: C_r(-d) = C_r(d)
    const double p0 = t[i];
    const double p1 = t[i + 1];
    const double p2 = t[i + 2];
    return pm1 * (-s * (s - 1.0) * (s - 2.0) / 6.0) + p0 * ((s + 1.0) * (s - 1.0) * (s - 2.0) / 2.0)
           + p1 * (-(s + 1.0) * s * (s - 2.0) / 2.0) + p2 * ((s + 1.0) * s * (s - 1.0) / 6.0);
}
