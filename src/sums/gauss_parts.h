// The pieces the fast Gauss transform's files share (namespace gauss): the
// constants of the plan, the Hermite functions, the error bounds that plan
// the series (gauss_plan.cpp), the boxes and their moments
// (gauss_moments.cpp) and the series' evaluation. The method is described in
// gauss_pairs.cpp and docs/fast-sums.md.
#ifndef LUMORA_GAUSS_PARTS_H
#define LUMORA_GAUSS_PARTS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "sums/gauss_accurate.h"
#include "sums/gauss_transform.h"

namespace gauss {

// Cramér's inequality: |He_n(x)| exp(-x^2/4) <= K sqrt(n!) for all real x
// and n >= 0, with K < 1.0865.
const double cramer_constant = 1.0865;
// Box length in units of the smallest scale; the expansions take boxes whose
// radius is at most half of it (a little more for the rounding of a sum).
const double box_length = 0.5;
const double plan_radius = 0.5 * box_length * (1.0 + 1e-9);
const int max_series = 64;
const int max_hermite = gauss_max_order + max_series + 2;
// A box gets moments from this many points on.
const int64_t moment_min_count = 8;
// Work units: one direct evaluation is an exponential and a short recurrence.
const double exp_work = 25.0;
const double unit_roundoff = 1.1102230246251565e-16;
// The truncation and the tail are held this far below tol (the rest of the
// budget covers rounding and the slack of the lower bound of sum |terms|).
const double budget_share = 1e-3;
// The share of tol that the near pairs' series may take where its length
// rests on an estimate of their number (an estimate too low is caught by
// the certificate, and the sum planned again).
const double near_share = 0.25;
// Beyond this distance (in units of the scale) exp(-z^2/2) underflows to 0
// and every term of the exact loops is exactly 0.
const double underflow_reach = 39.0;
// Most terms of the near pairs' Taylor series (see near_series_terms()).
const int max_near_terms = 8;

// g[n] = G_n(z) = He_n(z) exp(-z^2/2) for n = 0..top, by the recurrence
// G_(n+1) = z G_n - n G_(n-1).
inline void gauss_hermite(double z, int top, double* g)
{
    g[0] = std::exp(-0.5 * z * z);
    if (top >= 1) g[1] = z * g[0];
    for (int k = 1; k < top; ++k) g[k + 1] = z * g[k] - k * g[k - 1];
}

// gauss_hermite() for hermite_lanes arguments at once: g[n][l] = G_n(z[l]).
const int hermite_lanes = 8;
inline void gauss_hermite_lanes(const double* z, int top, double (*g)[hermite_lanes])
{
    for (int l = 0; l < hermite_lanes; ++l) {
        g[0][l] = std::exp(-0.5 * z[l] * z[l]);
        g[1][l] = z[l] * g[0][l];
    }
    for (int k = 1; k < top; ++k)
        for (int l = 0; l < hermite_lanes; ++l) g[k + 1][l] = z[l] * g[k][l] - k * g[k - 1][l];
}

// Rounding of one computed term G_m(z), relative to a size that does not
// fall where the term cancels (near a zero of He_m): see
// gauss_rounding_envelope() in gauss_accurate.h. g holds G_0 .. G_(m+1) at z.
inline double rounding_envelope(const double* g, int m, double z)
{
    return gauss_rounding_envelope(g[m], m > 0 ? g[m - 1] : 0.0, g[m + 1], m, z);
}

// The same for the lanes of gauss_hermite_lanes().
inline double rounding_envelope_lane(const double (*g)[hermite_lanes], int m, double z, int l)
{
    return gauss_rounding_envelope(g[m][l], m > 0 ? g[m - 1][l] : 0.0, g[m + 1][l], m, z);
}

// Error bounds and reaches (gauss_plan.cpp).
int series_length(int m, double delta, double eta);
double log_truncation_constant(int m, int p);
double log_tail(int m, double R);
double reach_for(int m, double log_eta);
double log_tail_budget(double tol, int64_t n);
int far_series_length(int m, double delta, double threshold, double reach, double eta,
                      double per_pair);
double reach_beyond(int m, double z0, double eta_tail, double per_pair);
double all_pairs_abs_floor(const double* x, int64_t n, double s, int m, const double* w = nullptr);
double floor_distance(int m, double* at_z0);
double all_pairs_mass(const double* w, int64_t n);
double near_distance(const GaussTrim& trim, double s);
int near_series_terms(int m, double zmax, double eta);

// The same with the sharper bound of log_tail() for the remainder's
// G_(m+p) where the arguments stay beyond sqrt(m+p) (far box pairs, where
// Cramér's exp(-xi^2/4) would dwarf the terms' exp(-xi^2/2)).
inline double truncation(double log_constant, int m, int p, double delta, double xi)
{
    if (!(delta > 0.0)) return 0.0; // every point at its centre: the series is exact
    double log_sup = log_constant - 0.25 * xi * xi;
    if (xi > 4.0 && xi * xi > m + p) {
        const double far = log_tail(m + p, xi) - std::lgamma(p + 1.0);
        log_sup = std::min(log_sup, far);
    }
    return std::exp(log_sup + p * std::log(delta));
}

struct Box {
    int64_t begin, end; // indices in the (grouped) sample
    double lo, hi;      // extent
    double centre, radius;
    int64_t moments;    // offset of the moments, or -1
    // A weighted pair sum's box sums (split_heavy_points()): sum w, sum w^2
    // and sum_{a<b} w_a w_b over the box's points.
    double weight, weight_sq, pair_weight;
};

inline double count_of(const Box& b) { return static_cast<double>(b.end - b.begin); }

// Boxes and moments (gauss_moments.cpp).
// Whether the processor and the system take AVX2 (decided once when the
// library is loaded): the vector loops of the moments and the near pairs.
bool vector_units();
std::vector<Box> sorted_boxes(const double* x, int64_t n, double length);
std::vector<Box> grid_boxes(const double* x, int64_t n, double w);
void split_heavy_points(std::vector<Box>& boxes, const double* x, const double* w);
void set_centres(std::vector<Box>& boxes);
int64_t assign_moments(std::vector<Box>& boxes, int P, int64_t min_count, double max_radius);
// With weights w (not null), the moments are sum w_i ((x_i - c)/s)^k / k!.
// `after_box` (if set) is called with each box's index right after its
// moments, on the same thread, while its points are still in the cache.
std::vector<double> all_moments(const double* x, const std::vector<Box>& boxes, double s, int P,
                                int64_t length, int threads, const double* w = nullptr,
                                const std::function<void(int64_t)>& after_box = nullptr);

// An unsorted sample summarised in one pass over the cells
// [lo + c L, lo + (c+1) L) of a grid: per cell its count, extent, the power
// sums of its points about the cell's midpoint (the moments, divided by k!
// at the end) and its first few points, which are all of them in a cell
// with fewer than few_points (summed directly). The cells serve the
// estimate at targets (gauss_targets.cpp) and the pair sums of an unsorted
// sample (PairPlan's cells): no sort, no copy of the sample. Grouping the
// points by cells instead (a counting pass and a scatter of the whole
// sample into a copy) cost ten times the estimate's sum at n = 10^7.
const int64_t few_points = 4;
const int cell_head = 3 + static_cast<int>(few_points) - 1; // count, lo, hi, first points

struct CellGrid {
    double lo, length;
    int64_t cells;
    int P, stride;
    int64_t cell(double v) const
    {
        const int64_t c = static_cast<int64_t>((v - lo) / length);
        return std::min(std::max<int64_t>(c, 0), cells - 1);
    }
    double centre(int64_t c) const { return lo + (static_cast<double>(c) + 0.5) * length; }
};

// Cells and doubles of table a grid may take (see gauss_moments.cpp).
bool grid_fits(const CellGrid& grid, int64_t n, int pieces);
// The pieces of summarise_cells()'s pass, fixed by the grid and n.
int cell_pieces(const CellGrid& grid, int64_t n);
// The table of the whole sample (the pieces' tables added in order), its
// boxes (the cells with points, ascending; a box with moments holds no
// points: begin = 0 and end its count, its moments at table[moments]) and
// the points of the cells summed directly, in `few` (such a box's begin
// and end index it). Moments about the cells' midpoints in units of
// `scale`, divided by k!. False when interrupted.
// `few` cells: those with fewer points than this keep their points instead
// of moments (few_points for the estimate; pair sums take 1, every cell
// with moments).
bool summarise_cells(const double* x, int64_t n, const CellGrid& grid, double scale, int threads,
                     std::vector<double>& table, std::vector<Box>& boxes, std::vector<double>& few,
                     int64_t keep_points_below = few_points);

// sum_{N<p} sign^N mu_N q^N g[m+N], with its rounding envelope
// count * sum_N (delta)^N / N! rounding_envelope(G_(m+N), z) (|mu_N q^N| <=
// count delta^N / N!); g holds G_0 .. G_(m+p) at z.
inline void series_value(const double* mu, double sign, double q, const double* g, int m, int p,
                         double count, double delta, double z, double* value, double* mass)
{
    double v = 0.0, env = 0.0, factor = 1.0, w = 1.0;
    for (int N = 0; N < p; ++N) {
        v += mu[N] * factor * g[m + N];
        env += w * rounding_envelope(g, m + N, z);
        factor *= sign * q;
        w *= delta / (N + 1.0);
    }
    *value = v;
    *mass = count * env;
}
// Per-term running totals of one chunk.
struct Totals {
    double value, truncation, mass, lower, visited;
};

// One unit of the computation (a box pair, a point against a box): its
// value, truncation bound and rounding envelope. The lower bound of
// sum |terms| ignores rounding: it may exceed the true sum by at most the
// rounding allowance R, and a certified sum has R <= bound <= tol A, so
// sum |terms| >= (1 - tol) A (see docs/fast-sums.md).
inline void add_unit(Totals& t, double value, double bound, double mass)
{
    t.value += value;
    t.truncation += bound;
    t.mass += mass;
    t.lower += std::max(std::fabs(value) - bound, 0.0);
}

// The direct loop's share of a unit.
inline void add_direct(Totals& t, double value, double abs_sum, double mass)
{
    t.value += value;
    t.mass += mass;
    t.lower += abs_sum;
}

} // namespace gauss

#endif
