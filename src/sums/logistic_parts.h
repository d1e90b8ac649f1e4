// The pieces the logistic kernel's fast sums share (the pair sums of
// logistic_sums.cpp and the sums at targets of logistic_targets.cpp): the
// split into near and far, the Taylor expansions about the grid D_g = g/8
// with their Cauchy bounds, and the series of exponentials beyond the
// reach with their tails. See logistic_sums.cpp for the method.
#ifndef LUMORA_LOGISTIC_PARTS_H
#define LUMORA_LOGISTIC_PARTS_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kernels/logistic_taylor.h"
#include "sums/reciprocals.h"

namespace logistic {

const double reach = 4.0;          // R: pairs beyond it by the exponential series
const double block_width = 0.25;   // w, in units of h
const double grid_step = logistic_taylor_step;
const int grid_points = logistic_taylor_points;
const int max_degree = 48;         // Taylor degree of a group of pairs
const int max_far_terms = 40;      // J
const int max_library_order = 20;  // the kernel's highest derivative
const int row = max_degree + 1;    // stride of the coefficient tables
const double unit_roundoff = 1.1102230246251565e-16;
const double pi = 3.141592653589793;

typedef const double (*TaylorTable)[logistic_taylor_degree + 1];

inline double log_factorial(int n) { return std::lgamma(n + 1.0); }

// 1/k for k = 1 .. max_degree (0 at 0).
const Reciprocals<max_degree> reciprocal;

inline int grid_index(double u)
{
    int g = static_cast<int>(u * (1.0 / grid_step) + 0.5);
    return std::min(std::max(g, 0), grid_points - 1);
}

// The natural logarithm of the least Cauchy bound M (e/rho1)^(d+1)/(1 - e/rho1)
// of |L - P_g| at displacements up to e, L = f^(q), over a grid of rho1,
// rho2 (see the head of logistic_sums.cpp).
struct CauchyBound {
    std::vector<double> rho1, log_m;
    CauchyBound(int q, double e)
    {
        for (double r1 = e + 0.02; r1 < pi - 0.01; r1 += 0.02) {
            double best = std::numeric_limits<double>::infinity();
            if (q == 0) {
                const double c = std::cos(0.5 * r1);
                best = -std::log(4.0 * c * c);
            } else {
                for (double r2 = 0.02; r1 + r2 < pi - 0.01; r2 += 0.02) {
                    const double c = std::cos(0.5 * (r1 + r2));
                    best = std::min(best, log_factorial(q) - q * std::log(r2) - std::log(4.0 * c * c));
                }
            }
            rho1.push_back(r1);
            log_m.push_back(best);
        }
    }
    double log_bound(double e, int d) const
    {
        double best = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < rho1.size(); ++i) {
            const double ratio = e / rho1[i];
            best = std::min(best, log_m[i] + (d + 1) * std::log(ratio) - std::log1p(-ratio));
        }
        return best;
    }
};

// L = f^(q) about the grid points: the least degrees d (groups, displacement
// up to e_block) and d' (pair by pair, up to e_direct) whose Cauchy bounds
// are at most 2^-60 scale (d + q <= 63), their larger bound, and the
// coefficients.
struct TaylorPlan {
    int degree = -1;
    int direct_degree = -1;
    double taylor_pair = 0.0;   // truncation bound a pair (a unit weight)
    std::vector<double> deriv;  // deriv[g row + k] = L^(k)(D_g)
    std::vector<double> coef;   // coef[g row + k] = L^(k)(D_g)/k!
    // At each grid point, sum_m |l_m| e^m and sum_m m |l_m| e^(m-1) at
    // e = e_block (l_m = L^(m)(D_g)/m!): bounds of the Taylor polynomial
    // and of its slope over the displacements, for the rounding bounds.
    std::vector<double> abs_at, slope_at;
};

inline bool plan_taylor(TaylorTable table, int q, double scale, double e_block, double e_direct, TaylorPlan* p)
{
    const double target = std::log(std::ldexp(scale, -60));
    const CauchyBound block_bound(q, e_block), direct_bound(q, e_direct);
    p->degree = p->direct_degree = -1;
    for (int d = 2; d <= max_degree && d + q <= logistic_taylor_degree; ++d) {
        if (p->degree < 0 && block_bound.log_bound(e_block, d) <= target) p->degree = d;
        if (p->direct_degree < 0 && direct_bound.log_bound(e_direct, d) <= target) p->direct_degree = d;
    }
    if (p->degree < 0 || p->direct_degree < 0) return false;
    p->taylor_pair = std::max(std::exp(block_bound.log_bound(e_block, p->degree)),
                              std::exp(direct_bound.log_bound(e_direct, p->direct_degree)));
    p->deriv.assign(static_cast<size_t>(grid_points) * row, 0.0);
    p->coef.assign(static_cast<size_t>(grid_points) * row, 0.0);
    p->abs_at.assign(grid_points, 0.0);
    p->slope_at.assign(grid_points, 0.0);
    for (int g = 0; g < grid_points; ++g) {
        long double f = 1.0L;  // (k + q)! / k!
        for (int i = 1; i <= q; ++i) f *= i;
        double abs_sum = 0.0, slope = 0.0, ek = 1.0;
        for (int k = 0; k <= p->degree; ++k) {
            if (k > 0) f = f * (k + q) / k;
            const long double l = static_cast<long double>(table[g][k + q]) * f;  // L^(k)(D_g)/k!
            long double kf = 1.0L;
            for (int i = 2; i <= k; ++i) kf *= i;
            p->coef[g * row + k] = static_cast<double>(l);
            p->deriv[g * row + k] = static_cast<double>(l * kf);
            abs_sum += std::fabs(static_cast<double>(l)) * ek;
            if (k > 0) slope += k * std::fabs(static_cast<double>(l)) * ek / e_block;
            ek *= e_block;
        }
        p->abs_at[g] = abs_sum;
        p->slope_at[g] = slope;
    }
    return true;
}

// e^(p log k - (k-1) R) summed over k > J (terms fall geometrically once
// they fall: summed until negligible against the total).
inline double series_tail(double p, int J)
{
    double s = 0.0;
    for (int k = J + 1; k < J + 4000; ++k) {
        const double t = std::exp(p * std::log(static_cast<double>(k)) - (k - 1) * reach);
        s += t;
        if (k > J + 2 && p * std::log1p(1.0 / k) - reach < -0.5 && t <= 1e-20 * s) break;
    }
    return s;
}

// L(u) = sum_k (a_k + b_k u) e^(-k u) for u > 0, kept to k <= J: for
// L = K^(m), a_k = (-1)^(k+1) k (-k)^m and b_k = 0; for L = C_m = C_0^(2m)
// (C_0 = K * K), a_k = -(2m + 2) k^(2m+1) and b_k = k^(2m+2). J is the least
// with tail0 + tail1 <= 2^-62 (|a_1| + |b_1|), tail0 = sum_(k>J) |a_k|
// e^(-(k-1)R), tail1 = sum_(k>J) |b_k| e^(-(k-1)R).
struct FarSeries {
    int J = -1;
    double a[max_far_terms + 1], b[max_far_terms + 1];
    double tail0 = 0.0, tail1 = 0.0;
};

inline bool plan_far_series(bool conv, int m, FarSeries* p)
{
    const double mm = m;
    for (int k = 1; k <= max_far_terms; ++k) {
        const double kk = k;
        if (conv) {
            p->a[k] = -(2.0 * mm + 2.0) * std::pow(kk, 2.0 * mm + 1.0);
            p->b[k] = std::pow(kk, 2.0 * mm + 2.0);
        } else {
            p->a[k] = (((k + 1 + m) & 1) ? -1.0 : 1.0) * std::pow(kk, mm + 1.0);
            p->b[k] = 0.0;
        }
    }
    const double want = std::ldexp(std::fabs(p->a[1]) + std::fabs(p->b[1]), -62);
    p->J = -1;
    for (int J = 1; J <= max_far_terms; ++J) {
        // |a_k| = (2c+2) k^(2c+1) or k^(q+1); |b_k| = k^(2c+2).
        const double t0 = conv ? (2.0 * mm + 2.0) * series_tail(2.0 * mm + 1.0, J) : series_tail(mm + 1.0, J);
        const double t1 = conv ? series_tail(2.0 * mm + 2.0, J) : 0.0;
        if (t0 + t1 <= want) {
            p->J = J;
            p->tail0 = t0;
            p->tail1 = t1;
            break;
        }
    }
    return p->J > 0;
}

} // namespace logistic

#endif
