// Error bounds of the fast Gauss transform's series and tails, and the
// series lengths and reaches a plan takes from them.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/threads.h"
#include "sums/gauss_parts.h"

namespace gauss {

// Smallest p with delta^p sqrt((m+p)!/m!) / p! <= eta, or -1 above max_series.
// This is the truncation factor of the series relative to the envelope
// K sqrt(m!) of G_m itself.
int series_length(int m, double delta, double eta)
{
    if (!(delta > 0.0)) return 1;
    const double log_delta = std::log(delta);
    const double log_eta = std::log(eta);
    for (int p = 1; p <= max_series; ++p) {
        const double f = p * log_delta + 0.5 * (std::lgamma(m + p + 1.0) - std::lgamma(m + 1.0))
                         - std::lgamma(p + 1.0);
        if (f <= log_eta) return p;
    }
    return -1;
}

// log(K sqrt((m+p)!) / p!): the remainder after p terms of a series whose
// displacement is at most delta, for one pair whose arguments stay at least
// xi away from 0, is at most exp(this + p log delta - xi^2/4).
double log_truncation_constant(int m, int p)
{
    return std::log(cramer_constant) + 0.5 * std::lgamma(m + p + 1.0) - std::lgamma(p + 1.0);
}

// log(P_m(R) exp(-R^2/2)), P_m the Hermite polynomial with its coefficients
// replaced by their absolute values (P_(k+1) = R P_k + k P_(k-1)). For
// |z| >= R > sqrt(m): |G_m(z)| <= P_m(|z|) exp(-z^2/2) <= P_m(R) exp(-R^2/2),
// since (P_m e^(-z^2/2))' <= (m/z - z) P_m e^(-z^2/2) < 0 there.
double log_tail(int m, double R)
{
    double prev = 1.0, cur = R;
    if (m == 0) cur = 1.0;
    for (int k = 1; k < m; ++k) {
        const double next = R * cur + k * prev;
        prev = cur;
        cur = next;
    }
    return std::log(cur) - 0.5 * R * R;
}

// Smallest R (steps of 1/20) beyond sqrt(m) + 1 with sup_{|z| >= R} |G_m(z)| <= exp(log_eta),
// taken in logarithms so that no tolerance can underflow it, and at most
// underflow_reach + 1: beyond underflow_reach every term of the exact loop
// is 0, and there the tail bound itself is below the least double.
double reach_for(int m, double log_eta)
{
    double R = std::sqrt(static_cast<double>(m)) + 1.0;
    while (R <= underflow_reach && log_tail(m, R) > log_eta) R += 0.05;
    return R;
}

// log(budget_share tol / n): the tail budget a cut-off may spend per point.
double log_tail_budget(double tol, int64_t n)
{
    return std::log(budget_share) + std::log(tol) - std::log(std::max(1.0, static_cast<double>(n)));
}

// Series length for a trimmed term whose pairs lie beyond a far threshold
// (in units of the scale): the largest over distances xi from the
// threshold to the reach of the smallest p whose truncation bound for one
// pair (displacement delta, nearest distance xi) is at most eta times the
// size of the terms there, |G_m(xi + 2 delta)|, or eta 1e-3 times that of the
// terms at the threshold where those are smaller (the pairs far beyond the
// threshold add little to the sum of |terms|), or `per_pair`, the error
// one pair may add (its share of the whole term's budget). The certificate
// is computed afterwards as everywhere; this only sizes the series (64
// terms throughout would do, at several times the work).
int far_series_length(int m, double delta, double threshold, double reach, double eta,
                      double per_pair)
{
    double g[gauss_max_order + 2];
    auto size_at = [&](double z) {
        gauss_hermite(z, m, g);
        return std::fabs(g[m]);
    };
    const double floor = 1e-3 * size_at(threshold + 2.0 * delta);
    int p = 1;
    const double from = std::max(0.0, threshold - delta);
    for (double xi = from; xi <= reach; xi += 0.05) {
        const double target = std::max(eta * std::max(size_at(xi + 2.0 * delta), floor), per_pair);
        if (!(target > 0.0)) return max_series;
        while (p < max_series
               && truncation(log_truncation_constant(m, p), m, p, delta, xi) > target)
            ++p;
    }
    return p;
}

// Reach of a trimmed term beyond a far threshold: the smallest R (steps of
// 1/20, up to where every term underflows) whose tail bound
// sup_{|z| >= R} |G_m(z)| is at most eta_tail |G_m(z0)|, z0 the farthest
// distance within the box pairs that straddle the threshold, or at most
// `per_pair` (the error a skipped pair may add). The skipped total is then
// small against the terms near the threshold as long as a pair per point
// lies there; where not, the sum is not certified and the caller takes the
// full reach.
double reach_beyond(int m, double z0, double eta_tail, double per_pair)
{
    double g[gauss_max_order + 2];
    gauss_hermite(z0, m, g);
    const double log_target =
        std::max(std::log(eta_tail) + std::log(std::fabs(g[m])), std::log(per_pair));
    double R = std::max(z0, std::sqrt(static_cast<double>(m)) + 1.0);
    while (R < underflow_reach && log_tail(m, R) > log_target) R += 0.05;
    return std::min(R, underflow_reach);
}

namespace {

// The lower bound of all_pairs_abs_floor() for an unweighted sample without
// a pass over it: cells [x_0 + c L, x_0 + (c+1) L) of length L = z0 s / 8,
// their counts found by galloping searches of the sorted sample (only the
// cells with points are visited). Two points in cells c and c + k (k < 8)
// lie less than (k+1) L apart (plus the rounding of the cells' edges), so
// each such pair adds at least |G_m| there. Returns -1 where the cells
// would be many against the sample (a search a cell would cost more than
// the two pointers' pass) or their edges too coarse for their length.
double cell_pairs_abs_floor(const double* x, int64_t n, double s, int m, double z0)
{
    const int span = 8;
    const double L = z0 * s / span;
    const double x0 = x[0], extent = x[n - 1] - x[0];
    if (!(L > 0.0) || !(extent / L < 0.5 * static_cast<double>(n))) return -1.0;
    // An edge x0 + c L is within 2^-52 (|x0| + c L) of its value; the
    // distance of two points in cells c and c + k is below (k+1) L plus
    // twice that.
    const double edge_error = std::ldexp(std::fabs(x0) + extent + L, -52);
    if (!(edge_error <= 1e-6 * L)) return -1.0;
    double bound[span];
    double g[gauss_max_order + 2];
    gauss_hermite(0.0, m, g);
    const double at_zero = g[m];
    for (int k = 0; k < span; ++k) {
        const double z = ((k + 1) * L + 2.0 * edge_error) / s * (1.0 + 1e-12);
        gauss_hermite(z, m, g);
        // Below the first zero of He_m |G_m| falls with |z| (see below); z
        // stays within z0 (1 + 1e-6), short of that zero.
        bound[k] = g[m] * at_zero > 0.0 ? std::fabs(g[m]) * (1.0 - 1e-9) : 0.0;
    }
    // The last cells with points: their numbers and counts (a ring of span).
    int64_t cell_of[span], count_of[span];
    for (int k = 0; k < span; ++k) cell_of[k] = -span - 1;
    double total = 0.0;
    int64_t i = 0, slot = 0, visited = 0;
    while (i < n) {
        // A partial total is still a lower bound; the caller raises the interrupt.
        if (++visited % 65536 == 0 && interrupt_pending()) break;
        const double c = std::floor((x[i] - x0) / L);
        const double edge = x0 + (c + 1.0) * L;
        // First point at or beyond the cell's upper edge, by galloping from i.
        int64_t step = 1;
        while (i + step < n && x[i + step] < edge) step *= 2;
        const int64_t end = std::partition_point(x + i + step / 2, x + std::min(n, i + step + 1),
                                                 [edge](double v) { return v < edge; }) - x;
        // Where x[i] itself lies at the computed edge (rounding: end == i)
        // it forms the cell alone; a later cell may then share its number,
        // and the two are not paired.
        const int64_t last = std::max(end, i + 1);
        const int64_t cell = static_cast<int64_t>(c);
        const double here = static_cast<double>(last - i);
        total += 0.5 * here * (here - 1.0) * bound[0];
        for (int k = 0; k < span; ++k) {
            const int64_t apart = cell - cell_of[k];
            if (apart >= 1 && apart < span) total += here * static_cast<double>(count_of[k]) * bound[apart];
        }
        cell_of[slot] = cell;
        count_of[slot] = last - i;
        slot = (slot + 1) % span;
        i = last;
    }
    return total;
}

} // namespace

// A lower bound of sum_{i<j} |G_m((x_j - x_i)/s)| over all pairs of the
// sorted sample (m even). Below the first positive zero of He_m, |G_m|
// falls as |z| grows (He_m(z)/He_m(0) is a product of factors 1 - z^2/r_k^2
// over its zeros r_k, each falling, and so is exp(-z^2/2)); so each pair
// within z0 s adds at least |G_m(z0)|, z0 (a multiple of 1/64, at most 1)
// the last point before |G_m| falls to half of |G_m(0)|. One pass of two
// pointers counts those pairs. With weights w (not null, non-negative) the
// bound is of sum_{i<j} w_i w_j |G_m|: the pairs' weights are added, the
// window's weight kept with its rounding error (two-sum), so that it does
// not drift as points enter and leave. floor_distance() gives z0 (0 if
// none) and |G_m(z0)|.
double floor_distance(int m, double* at_z0)
{
    double g[gauss_max_order + 2];
    gauss_hermite(0.0, m, g);
    const double at_zero = g[m];
    double z0 = 0.0;
    *at_z0 = 0.0;
    for (int k = 1; k <= 64; ++k) {
        gauss_hermite(k / 64.0, m, g);
        if (!(g[m] * at_zero > 0.0) || std::fabs(g[m]) < 0.5 * std::fabs(at_zero)) break;
        z0 = k / 64.0;
        *at_z0 = std::fabs(g[m]);
    }
    return z0;
}

double all_pairs_abs_floor(const double* x, int64_t n, double s, int m, const double* w)
{
    double at_z0;
    const double z0 = floor_distance(m, &at_z0);
    if (z0 == 0.0) return 0.0;
    if (w == nullptr) {
        const double from_cells = cell_pairs_abs_floor(x, n, s, m, z0);
        if (from_cells >= 0.0) return from_cells;
    }
    // Room for the rounding of the differences and of the recurrence.
    const double within = z0 * s * (1.0 - 1e-12);
    double pairs = 0.0;
    int64_t i = 0;
    if (w != nullptr) {
        double window = 0.0, error = 0.0; // weight of x[i..j), window + error
        auto add = [&](double v) {
            const double sum = window + v, back = sum - window;
            error += (window - (sum - back)) + (v - back);
            window = sum;
        };
        for (int64_t j = 1; j < n; ++j) {
            add(w[j - 1]);
            while (x[j] - x[i] > within) add(-w[i++]);
            pairs += w[j] * std::max(0.0, window + error);
        }
        return pairs * at_z0 * (1.0 - 1e-9);
    }
    for (int64_t j = 1; j < n; ++j) {
        while (x[j] - x[i] > within) ++i;
        pairs += static_cast<double>(j - i);
    }
    return pairs * at_z0 * (1.0 - 1e-9);
}

// sum_{i<j} w_i w_j (non-negative weights; every term added is
// non-negative, so the sum is accurate), or n (n - 1) / 2 for w null.
double all_pairs_mass(const double* w, int64_t n)
{
    if (w == nullptr) return 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
    double before = 0.0, pairs = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        pairs += w[j] * before;
        before += w[j];
    }
    return pairs;
}

// Largest |z| = |x_j - x_i| / s of a pair within the trimming threshold
// (the exact loop's test (x_j - x_i)/h > threshold, with room for its rounding).
double near_distance(const GaussTrim& trim, double s)
{
    return trim.threshold * (trim.h / s) * (1.0 + 1e-12);
}

// K of the near pairs' Taylor series (terms z^0 .. z^(2K)): the smallest K
// whose remainder per pair, K sqrt((m+2K+2)!)/(2K+2)! zmax^(2K+2), is at
// most eta |G_m(0)|; 0 (the direct loop) when zmax is not small, when He_m
// changes sign on [0, zmax] (the near terms must share one sign), or when
// no K up to max_near_terms does.
int near_series_terms(int m, double zmax, double eta)
{
    if (!(zmax > 0.0) || !(zmax < 0.25)) return 0;
    // He_m (m even) on a grid of [0, 1.01 zmax] finer than its roots' spacing.
    double previous = 0.0;
    for (int i = 0; i <= 1000; ++i) {
        const double z = 1.01 * zmax * i / 1000.0;
        double a = 1.0, b = z; // He_0, He_1
        for (int k = 1; k < m; ++k) {
            const double next = z * b - k * a;
            a = b;
            b = next;
        }
        const double he = m == 0 ? 1.0 : b;
        if (i > 0 && !(he * previous > 0.0)) return 0;
        previous = he;
    }
    double g[gauss_max_order + 2];
    gauss_hermite(0.0, m, g);
    const double log_target = std::log(eta * std::fabs(g[m]));
    for (int K = 1; K <= max_near_terms; ++K)
        if (log_truncation_constant(m, 2 * K + 2) + (2 * K + 2) * std::log(zmax) <= log_target) return K;
    return 0;
}

} // namespace gauss
