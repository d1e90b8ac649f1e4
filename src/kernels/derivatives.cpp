// r-th derivatives K^(r)(x) of the ten named kernels.
//
// Derivatives are classical: on each interval where K is one smooth
// expression, K^(r) is the derivative of that expression; no impulse is added
// at a jump. Compact kernels evaluate their formula on [-1, 1], edges
// included, and return 0 outside. Orders above a kernel's highest order, and
// negative orders for every kernel, give 0: a negative order has no meaning,
// and mapping it to 0 keeps all kernels alike.
#include <cmath>
#include <vector>

#include "kernels/derivatives.h"
#include "kernels/kernels.h"
#include "kernels/logistic_tanh_coefs.h"

namespace {

// Logistic derivative polynomials: with sigma = 1 / (1 + exp(-x)),
// K = sigma (1 - sigma) and K^(r) = sigma (1 - sigma) P_r(sigma), where
// d/dx sigma^k = k sigma^k (1 - sigma) gives
//   c_{r+1}[j] = (j + 1) (c_r[j] - c_r[j-1]).
// Row r holds c_r[0..r]; the entries are (-1)^k (k+1)! S(r+1, k+1).
const int logis_max_order = 20;

struct LogisCoefTable {
    double c[logis_max_order + 1][logis_max_order + 2];
};

LogisCoefTable build_logis_coef()
{
    LogisCoefTable t = {};
    t.c[0][0] = 1.0;
    for (int r = 0; r < logis_max_order; ++r) {
        for (int j = 0; j <= r + 1; ++j) {
            const double here = (j <= r) ? t.c[r][j] : 0.0;
            const double before = (j > 0) ? t.c[r][j - 1] : 0.0;
            t.c[r + 1][j] = (j + 1) * (here - before);
        }
    }
    return t;
}

// Built by the library's load-time initialisation, read-only afterwards.
const LogisCoefTable logis_coef = build_logis_coef();

// Orders above logis_sigma_orders take the derivative below |x| = 3 from the
// polynomial in tanh(x/2); the others, and every order from |x| = 3 on, from
// the polynomial in sigma, which keeps relative accuracy in the tails and,
// up to order 6, loses less than 2e-14 of max |K^(r)| near 0 (its terms
// cancel ever more at higher orders). At x = 0 it gives an odd order exactly
// 0: the coefficients are integers and sigma = 1/2 makes every step exact.
const int logis_sigma_orders = 6;
const double logis_tanh_reach = 3.0;

} // namespace

double gaussian_kernel(double x, int r)
{
    if (r < 0) return 0.0;
    // (-1)^r He_r(x) phi(x), He_r by the three-term recurrence.
    const double he = hermite_polynomial(r, x);
    const double sign = (r & 1) ? -1.0 : 1.0;
    return sign * he * (std::exp(-x * x / 2.0) / 2.5066282746310002);
}

double silverman_kernel(double x, int r)
{
    if (r < 0) return 0.0;
    // K(x) = exp(-u) sin(u + pi/4) / 2 with u = |x| / sqrt 2; each derivative
    // turns the phase by 3 pi/4 and scales by 1/sqrt 2, so K^(r+4) = -K^(r).
    const double u = std::fabs(x) / 1.4142135623730951;
    const double theta = u + 0.7853981633974483;
    const double e = std::exp(-u);
    const double k = 0.3535533905932738;
    const double sgn = (x >= 0.0) ? 1.0 : -1.0;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    switch (r % 8) {
    case 0: return 0.5 * e * s;
    case 1: return -sgn * k * e * (s - c);
    case 2: return -0.5 * e * c;
    case 3: return sgn * k * e * (s + c);
    case 4: return -0.5 * e * s;
    case 5: return sgn * k * e * (s - c);
    case 6: return 0.5 * e * c;
    default: return -sgn * k * e * (s + c);
    }
}

double epanechnikov_kernel(double x, int r)
{
    if (std::fabs(x) > 1.0) return 0.0;
    switch (r) {
    case 0: return 0.75 * (1.0 - x * x);
    case 1: return -1.5 * x;
    case 2: return -1.5;
    default: return 0.0;
    }
}

double uniform_kernel(double x, int r)
{
    if (r != 0 || std::fabs(x) > 1.0) return 0.0;
    return 0.5;
}

double triangular_kernel(double x, int r)
{
    if (std::fabs(x) > 1.0) return 0.0;
    switch (r) {
    case 0: return 1.0 - std::fabs(x);
    case 1:
        // The slope jumps from 1 to -1 at 0; the midpoint 0 is taken there.
        if (x < 0.0) return 1.0;
        if (x > 0.0) return -1.0;
        return 0.0;
    default: return 0.0;
    }
}

double biweight_kernel(double x, int r)
{
    if (std::fabs(x) > 1.0) return 0.0;
    const double x2 = x * x;
    switch (r) {
    case 0: {
        const double t = 1.0 - x2;
        return 0.9375 * t * t;
    }
    case 1: return 3.75 * x * (x2 - 1.0);
    case 2: return 3.75 * (3.0 * x2 - 1.0);
    case 3: return 22.5 * x;
    case 4: return 22.5;
    default: return 0.0;
    }
}

double triweight_kernel(double x, int r)
{
    if (std::fabs(x) > 1.0) return 0.0;
    const double x2 = x * x;
    const double t = 1.0 - x2;
    switch (r) {
    case 0: return 1.09375 * t * t * t;
    case 1: return -6.5625 * x * t * t;
    case 2: return 6.5625 * t * (5.0 * x2 - 1.0);
    case 3: return 26.25 * x * (3.0 - 5.0 * x2);
    case 4: return 78.75 * (1.0 - 5.0 * x2);
    case 5: return -787.5 * x;
    case 6: return -787.5;
    default: return 0.0;
    }
}

double tricube_kernel(double x, int r)
{
    if (std::fabs(x) > 1.0) return 0.0;
    // (70/81)(1 - x^3)^3 for x >= 0 and (70/81)(1 + x^3)^3 for x < 0, both
    // differentiated as polynomials in x; odd orders jump at 0 and take the
    // right-hand value there.
    const double x2 = x * x;
    const double x3 = x2 * x;
    if (x >= 0.0) {
        switch (r) {
        case 0: {
            const double t = 1.0 - x3;
            return 0.8641975308641975 * (t * t * t);
        }
        case 1: {
            const double t = x3 - 1.0;
            return -7.777777777777778 * x2 * (t * t);
        }
        case 2: return -62.22222222222222 * x3 * x3 * x + 77.77777777777777 * x3 * x
                     - 15.555555555555555 * x;
        case 3: return -435.55555555555554 * x3 * x3 + 311.1111111111111 * x3 - 15.555555555555555;
        case 4: return 933.3333333333334 * x2 - 2613.3333333333335 * x3 * x2;
        case 5: return -13066.666666666666 * x2 * x2 + 1866.6666666666667 * x;
        case 6: return -52266.666666666664 * x3 + 1866.6666666666667;
        case 7: return -156800.0 * x2;
        case 8: return -313600.0 * x;
        case 9: return -313600.0;
        default: return 0.0;
        }
    }
    switch (r) {
    case 0: {
        const double t = 1.0 + x3;
        return 0.8641975308641975 * (t * t * t);
    }
    case 1: {
        const double t = x3 + 1.0;
        return 7.777777777777778 * x2 * (t * t);
    }
    case 2: return 62.22222222222222 * x3 * x3 * x + 77.77777777777777 * x3 * x
                 + 15.555555555555555 * x;
    case 3: return 435.55555555555554 * x3 * x3 + 311.1111111111111 * x3 + 15.555555555555555;
    case 4: return 933.3333333333334 * x2 + 2613.3333333333335 * x3 * x2;
    case 5: return 13066.666666666666 * x2 * x2 + 1866.6666666666667 * x;
    case 6: return 52266.666666666664 * x3 + 1866.6666666666667;
    case 7: return 156800.0 * x2;
    case 8: return 313600.0 * x;
    case 9: return 313600.0;
    default: return 0.0;
    }
}

// (-1)^r pi^(r+1) / 2^(r+2), the factor of the cosine kernel's r-th
// derivative. The exponents are formed in double so that no order overflows
// an int. Orders below cosine_table_orders are formed once (the same
// expression, so the same doubles), not at every pair.
static double cosine_scale(int r)
{
    const double rr = r;
    return std::pow(-1.0, rr) / std::pow(2.0, rr + 2.0) * std::pow(3.141592653589793, rr + 1.0);
}

constexpr int cosine_table_orders = 64;

double cosine_kernel(double x, int r)
{
    if (r < 0 || std::fabs(x) > 1.0) return 0.0;
    // K^(r)(x) = (pi/4) (pi/2)^r cos(pi x / 2 + r pi / 2).
    static const std::vector<double> table = [] {
        std::vector<double> t(cosine_table_orders);
        for (int k = 0; k < cosine_table_orders; ++k) t[k] = cosine_scale(k);
        return t;
    }();
    const double scale = r < cosine_table_orders ? table[r] : cosine_scale(r);
    const double arg = x * 1.5707963267948966;
    double value = scale * ((r & 1) ? std::sin(arg) : std::cos(arg));
    if ((r / 2) & 1) value = -value;
    return value;
}

double logistic_kernel_eval(double x, int r)
{
    const double a = std::fabs(x);
    // K^(r)(-x) = (-1)^r K^(r)(x): evaluated at |x|, negated for x < 0 and odd r.
    const double s = (x < 0.0 && (r & 1)) ? -1.0 : 1.0;
    if (r > logis_sigma_orders && a < logis_tanh_reach) {
        // K^(r)(x) = Q_r(tau) with tau = tanh(x/2) = -m / (2 + m), m = expm1(-|x|):
        // tau^(r mod 2) times a polynomial in tau^2 whose exact coefficients
        // are hi + lo. Horner's rule on hi loses less than 1e-13 of
        // max |K^(r)| up to order 10, and for |x| < 1 at every order; beyond,
        // the alternating terms grow, and the compensated rule (each product
        // and sum split exactly by fma and the two-sum) evaluates it as if in
        // twice the precision. An odd order is exactly 0 at x = 0.
        const double m = std::expm1(-a);
        const double tau = -m / (2.0 + m);
        const double y = tau * tau;
        const double* hi = logis_tanh_hi[r];
        const int degree = r / 2 + 1;
        double sum = hi[degree];
        if (r <= 10 || a < 1.0) {
            for (int k = degree - 1; k >= 0; --k) sum = sum * y + hi[k];
        } else {
            const double* lo = logis_tanh_lo[r];
            double err = lo[degree];
            for (int k = degree - 1; k >= 0; --k) {
                const double prod = sum * y;
                const double prod_err = std::fma(sum, y, -prod);
                const double next = prod + hi[k];
                const double back = next - prod;
                const double sum_err = (prod - (next - back)) + (hi[k] - back);
                err = err * y + (prod_err + sum_err + lo[k]);
                sum = next;
            }
            sum += err;
        }
        return s * ((r & 1) ? tau * sum : sum);
    }
    // Tails: K^(r)(x) = sigma (1 - sigma) P_r(sigma) with sigma = 1 / (1 + exp(-x)).
    // P_r has large alternating coefficients and P_r(1) = (-1)^r, so Horner's
    // rule is evaluated at the smaller of sigma and 1 - sigma,
    // z = e / (1 + e) with e = exp(-|x|) (never overflows), where it keeps
    // full relative accuracy; the sign is (-1)^r for x >= 0.
    const double e = std::exp(-a);
    const double v = 1.0 / (1.0 + e);
    const double z = e / (1.0 + e);
    const double* c = logis_coef.c[r];
    double p = c[r];
    for (int k = r - 1; k >= 0; --k) p = p * z + c[k];
    const double sign = (r & 1) ? -s : s;
    return sign * z * v * p;
}

double logistic_kernel(double x, int r)
{
    if (r < 0 || r > logis_max_order) return 0.0;
    return logistic_kernel_eval(x, r);
}

double hermite_polynomial(int n, double x)
{
    if (n == 0) return 1.0;
    double he_prev = 1.0;
    double he = x;
    for (int k = 1; k < n; ++k) {
        const double he_next = x * he - k * he_prev;
        he_prev = he;
        he = he_next;
        // He_n(x) overflows by n of a few hundred, and the next steps turn
        // the infinity into NaN, which every later step keeps: stopping
        // there gives the same value without 2^31 steps for a huge order.
        if (std::isnan(he)) return he;
    }
    return he;
}

double DoubleFactorial(int n)
{
    double result = 1.0;
    for (int k = n; k >= 2; k -= 2) result *= k;
    return result;
}
