// Fast Gauss transform in one dimension (see gauss_transform.h and
// docs/fast-sums.md for the derivation and the error bound).
//
// The sample is cut into boxes of length box_length * s0 (s0 the smallest
// scale). A box with enough points carries its moments
//   alpha_k = sum_{i in box} t_i^k / k!,  t_i = (x_i - c) / s0,
// c the midpoint of its extent. With G_m^(k) = (-1)^k G_(m+k), Taylor's
// formula about the distance D of two centres gives
//   sum_{a in A, b in B} G_m((x_a - x_b)/s) = sum_N c_N q^N G_(m+N)(D),
//   c_N = sum_{k+l=N} (-1)^k alpha_k(A) alpha_l(B),  q = s0 / s,
// and one box's moments evaluated at single points of the other:
//   sum_{b in B} G_m((x - x_b)/s) = sum_N alpha_N(B) q^N G_(m+N)((x - c_B)/s).
// Each box pair within reach takes the cheapest of the direct loop and these
// expansions; pairs farther apart than the reach are left out and their
// total is bounded. Work is split over chunks of target boxes that do not
// depend on the thread count, and the chunks' totals are added in order.
#include "fast/gauss_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "interface/threads.h"

namespace {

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
// Beyond this distance (in units of the scale) exp(-z^2/2) underflows to 0
// and every term of the exact loops is exactly 0.
const double underflow_reach = 39.0;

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

double log_tail(int m, double R);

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

// Smallest R (steps of 1/20) beyond sqrt(m) + 1 with sup_{|z| >= R} |G_m(z)| <= eta.
double reach_for(int m, double eta)
{
    double R = std::sqrt(static_cast<double>(m)) + 1.0;
    const double log_eta = std::log(eta);
    while (log_tail(m, R) > log_eta) R += 0.05;
    return R;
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

// A lower bound of sum_{i<j} |G_m((x_j - x_i)/s)| over all pairs of the
// sorted sample (m even). Below the first positive zero of He_m, |G_m|
// falls as |z| grows (He_m(z)/He_m(0) is a product of factors 1 - z^2/r_k^2
// over its zeros r_k, each falling, and so is exp(-z^2/2)); so each pair
// within z0 s adds at least |G_m(z0)|, z0 (a multiple of 1/64, at most 1)
// the last point before |G_m| falls to half of |G_m(0)|. One pass of two
// pointers counts those pairs.
double all_pairs_abs_floor(const double* x, int64_t n, double s, int m)
{
    double g[gauss_max_order + 2];
    gauss_hermite(0.0, m, g);
    const double at_zero = g[m];
    double z0 = 0.0, at_z0 = 0.0;
    for (int k = 1; k <= 64; ++k) {
        gauss_hermite(k / 64.0, m, g);
        if (!(g[m] * at_zero > 0.0) || std::fabs(g[m]) < 0.5 * std::fabs(at_zero)) break;
        z0 = k / 64.0;
        at_z0 = std::fabs(g[m]);
    }
    if (z0 == 0.0) return 0.0;
    // Room for the rounding of the differences and of the recurrence.
    const double within = z0 * s * (1.0 - 1e-12);
    double pairs = 0.0;
    int64_t i = 0;
    for (int64_t j = 1; j < n; ++j) {
        while (x[j] - x[i] > within) ++i;
        pairs += static_cast<double>(j - i);
    }
    return pairs * at_z0 * (1.0 - 1e-9);
}

// Largest |z| = |x_j - x_i| / s of a pair within the trimming threshold
// (the exact loop's test (x_j - x_i)/h > threshold, with room for its rounding).
double near_distance(const GaussTrim& trim, double s)
{
    return trim.threshold * (trim.h / s) * (1.0 + 1e-12);
}

const int max_near_terms = 8;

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

struct Box {
    int64_t begin, end; // indices in the (grouped) sample
    double lo, hi;      // extent
    double centre, radius;
    int64_t moments;    // offset of the moments, or -1
};

double count_of(const Box& b) { return static_cast<double>(b.end - b.begin); }

// Boxes of a sorted sample, each from the first point not yet covered up to
// the last point v with same_box(first, v), a test that holds for a prefix
// of the points from `first` on (galloping search for its end).
template <typename SameBox>
std::vector<Box> gallop_boxes(const double* x, int64_t n, SameBox same_box)
{
    std::vector<Box> boxes;
    int64_t i = 0;
    while (i < n) {
        const double first = x[i];
        auto joins = [&](double v) { return same_box(first, v); };
        int64_t step = 1;
        while (i + step < n && joins(x[i + step])) step *= 2;
        const int64_t from = i + step / 2, to = std::min(n, i + step);
        const int64_t end = std::partition_point(x + from, x + to, joins) - x;
        Box b;
        b.begin = i;
        b.end = end;
        b.lo = x[i];
        b.hi = x[end - 1];
        boxes.push_back(b);
        i = end;
    }
    return boxes;
}

// Boxes that take every point up to their first point + length.
std::vector<Box> sorted_boxes(const double* x, int64_t n, double length)
{
    return gallop_boxes(x, n, [length](double first, double v) { return v <= first + length; });
}

// Boxes of a sorted sample on the cells [x_0 + k w, x_0 + (k+1) w) that
// hold points: with a trimming threshold T = K w, the pairs of a point in
// cell i that straddle T lie in cell i - K alone (up to rounding at the
// cells' edges), where boxes of any placement would split them over two
// or three boxes. The cell number does not decrease along the sample.
std::vector<Box> grid_boxes(const double* x, int64_t n, double w)
{
    const double x0 = x[0];
    auto cell_of = [x0, w](double v) { return std::floor((v - x0) / w); };
    return gallop_boxes(x, n, [&](double first, double v) { return cell_of(v) <= cell_of(first); });
}

// Centre and radius of every box from its extent.
void set_centres(std::vector<Box>& boxes)
{
    for (Box& b : boxes) {
        b.centre = b.lo + 0.5 * (b.hi - b.lo);
        b.radius = std::max(b.hi - b.centre, b.centre - b.lo);
        b.moments = -1;
    }
}

// mom[k] = sum over the box of ((x - c)/s)^k / k!, k < P: power sums of
// four points at a time whose powers stay in registers, divided by k! at
// the end.
void box_moments(const double* x, const Box& b, double s, int P, double* mom)
{
    for (int k = 0; k < P; ++k) mom[k] = 0.0;
    const double inverse_s = 1.0 / s;
    int64_t i = b.begin;
    for (; i + 4 <= b.end; i += 4) {
        // Plain scalars: the compiler keeps them in registers.
        const double t0 = (x[i] - b.centre) * inverse_s, t1 = (x[i + 1] - b.centre) * inverse_s;
        const double t2 = (x[i + 2] - b.centre) * inverse_s, t3 = (x[i + 3] - b.centre) * inverse_s;
        double p0 = 1.0, p1 = 1.0, p2 = 1.0, p3 = 1.0;
        for (int k = 0; k < P; ++k) {
            mom[k] += (p0 + p1) + (p2 + p3);
            p0 *= t0;
            p1 *= t1;
            p2 *= t2;
            p3 *= t3;
        }
    }
    for (; i < b.end; ++i) {
        const double tau = (x[i] - b.centre) * inverse_s;
        double power = 1.0;
        for (int k = 0; k < P; ++k) {
            mom[k] += power;
            power *= tau;
        }
    }
    double factorial = 1.0;
    for (int k = 1; k < P; ++k) {
        factorial *= k;
        mom[k] /= factorial;
    }
}

// Marks the boxes with at least `min_count` points and a radius that the
// series take (boxes[i].moments = offset of their moments); returns the
// storage length.
int64_t assign_moments(std::vector<Box>& boxes, int P, int64_t min_count, double max_radius)
{
    int64_t offset = 0;
    for (Box& b : boxes) {
        b.moments = -1;
        if (b.end - b.begin >= min_count && b.radius <= max_radius) {
            b.moments = offset;
            offset += P;
        }
    }
    return offset;
}

// The moments of the marked boxes.
std::vector<double> all_moments(const double* x, const std::vector<Box>& boxes, double s, int P,
                                int64_t length, int threads)
{
    std::vector<double> moments(static_cast<size_t>(length));
    const int64_t nb = static_cast<int64_t>(boxes.size());
    // One box, one thread: the moments do not depend on the thread count.
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
    for (int64_t i = 0; i < nb; ++i)
        if (boxes[i].moments >= 0) box_moments(x, boxes[i], s, P, &moments[boxes[i].moments]);
    return moments;
}

// sum_{N<p} sign^N mu_N q^N g[m+N], with its absolute-value envelope
// count * sum_N (delta)^N / N! |g[m+N]| (|mu_N q^N| <= count delta^N / N!).
inline void series_value(const double* mu, double sign, double q, const double* g, int m, int p,
                         double count, double delta, double* value, double* mass)
{
    double v = 0.0, env = 0.0, factor = 1.0, w = 1.0;
    for (int N = 0; N < p; ++N) {
        v += mu[N] * factor * g[m + N];
        env += w * std::fabs(g[m + N]);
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

void add_unit(Totals& t, double value, double bound, double mass)
{
    t.value += value;
    t.truncation += bound;
    t.mass += mass;
    t.lower += std::max(std::fabs(value) - bound, 0.0);
}

struct TermPlan {
    double scale;
    int order;
    int p;            // series length for a box pair (two boxes' displacements)
    int p_point;      // for a box at single points (one box's displacement)
    double q;         // s0 / scale
    double reach;     // in units of the scale
    double log_constant;
    double log_constant_point;
    int group;
};

struct Group {
    double scale;
    int top;
};

enum Method { method_direct, method_target_series, method_source_series, method_both_series };
enum Straddle { straddle_direct, straddle_prefix, straddle_subtract };

class PairPlan {
public:
    // `short_reach`: a far threshold's reach stops where the terms have
    // fallen far below those at the threshold (see reach_beyond()).
    // `whole_floor`: a lower bound of the trimmed term's sum of |terms| over
    // all pairs, trimmed or not (0 if none), against which its error is
    // certified where that is larger than its own.
    PairPlan(const double* x, int64_t n, const GaussTerm* terms, int count, GaussTrim trim,
             double tol, bool short_reach, double whole_floor)
        : x_(x), n_(n), count_(count), trim_(trim), valid_(true), shortened_(false),
          whole_floor_(whole_floor)
    {
        s0_ = terms[0].scale;
        for (int k = 1; k < count; ++k) s0_ = std::min(s0_, terms[k].scale);
        if (trim.term >= 0) {
            const double c = trim.threshold * trim.h;
            if (trim.threshold >= 1e-290 && c >= 1e-290 && c <= 1e290) {
                beyond_above_ = c * (1.0 + 1e-13);
                beyond_below_ = c * (1.0 - 1e-13);
            }
        }
        const double eta = budget_share * tol;
        const double eta_tail = eta / std::max(1.0, static_cast<double>(n));
        // The error one pair of the trimmed term may add: the whole term's
        // budget spread over all pairs.
        const double per_pair = eta * whole_floor / (0.5 * static_cast<double>(n) * (n - 1.0));
        P_ = 1;
        reach_x_ = 0.0;
        // A trimmed term whose threshold lies far out (beyond 4 scales) is
        // summed where the series' terms grow like (delta D)^N / N! with D up
        // to the threshold: smaller boxes keep delta D, and the rounding that
        // grows like exp(delta D), small.
        double shrink = 1.0;
        if (trim.term >= 0) {
            const double far = trim.threshold * trim.h / terms[trim.term].scale;
            if (far > 4.0 && far < underflow_reach) shrink = 4.0 / far;
        }
        radius_ = plan_radius * shrink;
        skip_near_ = shrink < 1.0 && count == 1;
        near_terms_ = 0;
        if (trim.term >= 0)
            near_terms_ = near_series_terms(terms[trim.term].order,
                                            near_distance(trim, terms[trim.term].scale), eta);
        for (int k = 0; k < count; ++k) {
            TermPlan& t = plan_[k];
            t.scale = terms[k].scale;
            t.order = terms[k].order;
            t.q = s0_ / t.scale;
            // Two boxes' displacements add: delta <= 2 plan_radius q.
            t.p = series_length(t.order, 2.0 * radius_ * t.q, eta);
            t.p_point = series_length(t.order, radius_ * t.q, eta);
            if (t.p < 0) valid_ = false;
            t.reach = reach_for(t.order, eta_tail);
            if (k == trim.term) {
                // The trimmed term's pairs lie beyond the threshold: reach past
                // it, up to where every term of the exact loop underflows to 0.
                const double threshold = trim.threshold * trim.h / t.scale;
                t.reach = std::max(t.reach, std::min(threshold + 6.0, underflow_reach));
                if (short_reach && threshold > 4.0 && threshold < underflow_reach) {
                    t.reach = reach_beyond(t.order, threshold + 4.0 * radius_ * t.q, eta_tail, per_pair);
                    shortened_ = true;
                }
                // Far out the series need more terms: their ratio grows with
                // the distance D like (delta D)^N / N!.
                if (threshold > 4.0 && threshold < underflow_reach && t.p > 0)
                {
                    t.p = far_series_length(t.order, 2.0 * radius_ * t.q, threshold, t.reach, eta,
                                            per_pair);
                    t.p_point = far_series_length(t.order, radius_ * t.q, threshold, t.reach, eta,
                                                  per_pair);
                }
            }
            t.p_point = std::max(1, std::min(t.p_point, t.p));
            t.log_constant = log_truncation_constant(t.order, std::max(t.p, 1));
            t.log_constant_point = log_truncation_constant(t.order, t.p_point);
            P_ = std::max(P_, t.p);
            reach_x_ = std::max(reach_x_, t.reach * t.scale);
            t.group = -1;
            for (int g = 0; g < n_groups_; ++g)
                if (groups_[g].scale == t.scale) t.group = g;
            if (t.group < 0) {
                t.group = n_groups_++;
                groups_[t.group].scale = t.scale;
                groups_[t.group].top = 0;
            }
            groups_[t.group].top = std::max(groups_[t.group].top, t.order);
        }
        // A threshold of at least half a box sets the box length to T / K
        // for a whole K: one straddling box pair per box (where the cells'
        // numbers stay exact in double).
        const double length = box_length * shrink * s0_;
        const double T = trim.term >= 0 ? trim.threshold * trim.h : 0.0;
        const double cell = T >= 0.5 * length && T < 1e6 * length ? T / std::ceil(T / length) : 0.0;
        if (cell > 0.0 && (x[n - 1] - x[0]) / cell < 1e15)
            boxes_ = grid_boxes(x, n, cell);
        else
            boxes_ = sorted_boxes(x, n, length);
        set_centres(boxes_);
        moment_length_ = assign_moments(boxes_, P_, moment_min_count, radius_ * s0_);
        if (boxes_.size() > 0 && static_cast<double>(boxes_.size()) * P_ > 4e7) valid_ = false;
    }

    bool valid() const { return valid_; }
    bool shortened() const { return shortened_; }

    // Estimated work of the whole sum, in units of one direct evaluation.
    double work()
    {
        double total = 0.0;
        for (const Box& b : boxes_)
            if (b.moments >= 0) total += count_of(b) * P_;
        const int64_t nb = static_cast<int64_t>(boxes_.size());
        for (int64_t a = 0; a < nb; ++a)
            for (int64_t b = first_partner(a); b >= 0; --b) {
                if (b != a && boxes_[a].lo - boxes_[b].hi > reach_x_) break;
                total += pair_work(boxes_[a], boxes_[b], a == b);
            }
        return total / exp_work;
    }

    void run(int threads, double tol, GaussSum* out)
    {
        moments_ = all_moments(x_, boxes_, s0_, P_, moment_length_, threads);
        const int64_t nb = static_cast<int64_t>(boxes_.size());
        const int64_t chunk = std::max<int64_t>(1, (nb + 511) / 512);
        const int64_t n_chunks = (nb + chunk - 1) / chunk;
        std::vector<Totals> partial(static_cast<size_t>(n_chunks * count_), Totals{0, 0, 0, 0, 0});
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (int64_t c = 0; c < n_chunks; ++c) {
            // Once per chunk of boxes; the caller raises the interrupt.
            if (interrupt_pending()) continue;
            Totals* t = &partial[static_cast<size_t>(c * count_)];
            const int64_t last = std::min(nb, (c + 1) * chunk);
            for (int64_t a = c * chunk; a < last; ++a) {
                const int64_t first = first_partner(a);
                if (first < a) {
                    // Boxes first+1 .. a hold no pair beyond the threshold.
                    const double nA = count_of(boxes_[a]);
                    t[0].visited += nA * static_cast<double>(boxes_[a].begin - boxes_[first + 1].begin)
                                    + 0.5 * nA * (nA - 1.0);
                }
                for (int64_t b = first; b >= 0; --b) {
                    if (b != a && boxes_[a].lo - boxes_[b].hi > reach_x_) break;
                    run_pair(boxes_[a], boxes_[b], a == b, t);
                }
            }
        }
        const double all_pairs = 0.5 * static_cast<double>(n_) * static_cast<double>(n_ - 1);
        for (int k = 0; k < count_; ++k) {
            Totals sum = {0, 0, 0, 0, 0};
            for (int64_t c = 0; c < n_chunks; ++c) {
                const Totals& t = partial[static_cast<size_t>(c * count_ + k)];
                sum.value += t.value;
                sum.truncation += t.truncation;
                sum.mass += t.mass;
                sum.lower += t.lower;
                sum.visited += t.visited;
            }
            const TermPlan& tp = plan_[k];
            const double skipped = std::max(0.0, all_pairs - sum.visited);
            const double tail = skipped * std::exp(log_tail(tp.order, tp.reach));
            const double rounding = unit_roundoff * (P_ + tp.order + 16.0 + std::log2(n_ + 1.0)) * sum.mass;
            out[k].value = sum.value;
            out[k].bound = sum.truncation + tail + rounding;
            out[k].abs_lower = k == trim_.term ? std::max(sum.lower, whole_floor_) : sum.lower;
        }
        (void)tol;
    }

private:
    // The nearest box b <= a whose pairs with box a can lie beyond the
    // trimming threshold, when the only term is trimmed far out (the nearer
    // boxes would all be trimmed); else a.
    int64_t first_partner(int64_t a) const
    {
        if (!skip_near_) return a;
        const Box& A = boxes_[a];
        int64_t lo = 0, hi = a + 1; // first b with (A.hi - B.lo)/h <= threshold
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if ((A.hi - boxes_[mid].lo) / trim_.h <= trim_.threshold) hi = mid;
            else lo = mid + 1;
        }
        return lo - 1;
    }

    // Which terms take part for the box pair: not beyond their reach, and
    // for the trimmed term: 0 none of the pairs count, 1 all, 2 some.
    void classify(const Box& A, const Box& B, bool self, bool* active, int* trim_state) const
    {
        *trim_state = 1;
        for (int k = 0; k < count_; ++k) {
            active[k] = self || (A.lo - B.hi) / plan_[k].scale <= plan_[k].reach;
            if (k == trim_.term && active[k]) {
                const double far = self ? -1.0 : (A.lo - B.hi) / trim_.h;
                const double near = (A.hi - B.lo) / trim_.h;
                *trim_state = far > trim_.threshold ? 1 : (near <= trim_.threshold ? 0 : 2);
                if (*trim_state != 1) active[k] = false;
            }
        }
    }

    double direct_work(const bool* active) const
    {
        double w = 0.0;
        bool used[LUMORA_GROUPS] = {false, false, false, false};
        for (int k = 0; k < count_; ++k)
            if (active[k]) used[plan_[k].group] = true;
        for (int g = 0; g < n_groups_; ++g)
            if (used[g]) w += exp_work + groups_[g].top;
        return w;
    }

    double series_work(const bool* active, double per_term_p) const
    {
        double w = 0.0;
        for (int k = 0; k < count_; ++k)
            if (active[k]) w += exp_work + plan_[k].order + per_term_p * plan_[k].p;
        return w;
    }

    Method choose(const Box& A, const Box& B, bool self, const bool* active, double* work) const
    {
        const double nA = count_of(A), nB = count_of(B);
        const double pairs = self ? 0.5 * nA * (nA - 1.0) : nA * nB;
        Method best = method_direct;
        *work = pairs * direct_work(active);
        const bool a_series = A.moments >= 0, b_series = B.moments >= 0;
        const double inf = std::numeric_limits<double>::infinity();
        const double point_work = series_work(active, 2.0);
        const double both_work = a_series && b_series ? 0.5 * P_ * P_ + series_work(active, 3.0) : inf;
        if (!self && a_series && nB * point_work < *work) {
            best = method_target_series;
            *work = nB * point_work;
        }
        if (!self && b_series && nA * point_work < *work) {
            best = method_source_series;
            *work = nA * point_work;
        }
        if (both_work < *work) {
            best = method_both_series;
            *work = both_work;
        }
        return best;
    }

    // Pairs of a box pair whose difference is within the trimming threshold
    // (they are left out of the trimmed term), by two pointers; the count
    // stops once it passes `enough`.
    double near_pairs(const Box& A, const Box& B, bool self, double enough) const
    {
        double count = 0.0;
        int64_t j = B.begin;
        for (int64_t a = A.begin; a < A.end && count <= enough; ++a) {
            while (j < (self ? a : B.end) && beyond(x_[a] - x_[j])) ++j;
            count += static_cast<double>((self ? a : B.end) - j);
        }
        return count;
    }

    // A box pair that straddles the threshold: the trimmed term in full
    // minus its near pairs (few when the threshold is small), the running
    // moments of trimmed_prefix(), or every pair in turn.
    Straddle straddle_choice(const Box& A, const Box& B, bool self, double* work) const
    {
        const TermPlan& t = plan_[trim_.term];
        const double nA = count_of(A), nB = count_of(B);
        const double pairs = self ? 0.5 * nA * (nA - 1.0) : nA * nB;
        const double direct_w = pairs * (exp_work + t.order);
        const double prefix_w = nB * t.p + nA * (exp_work + t.order + 2.0 * t.p);
        const bool prefix_ok = B.radius <= radius_ * s0_ && nB >= moment_min_count;
        Straddle how = straddle_direct;
        *work = direct_w;
        if (prefix_ok && prefix_w < *work) {
            how = straddle_prefix;
            *work = prefix_w;
        }
        // Only for a small threshold: the full term's error is relative to
        // the full term, which then differs little from the trimmed one.
        const bool small_threshold = trim_.threshold * trim_.h < 0.5 * t.scale;
        if (small_threshold && (A.moments >= 0 || B.moments >= 0 || *work > 4.0 * (nA + nB))) {
            // The direct loop over the near pairs pays only while they number
            // fewer than (*work - nA - nB) / (exp_work + order).
            const double enough = (*work - nA - nB) / (exp_work + t.order);
            const double subtract_w =
                near_terms_ > 0 ? (nA + nB) * (2.0 * near_terms_ + 2.0) + nA * near_terms_ * near_terms_
                : enough <= 0.0 ? *work
                                : nA + nB + near_pairs(A, B, self, enough) * (exp_work + t.order);
            if (subtract_w < *work) {
                how = straddle_subtract;
                *work = subtract_w;
            }
        }
        return how;
    }

    double pair_work(const Box& A, const Box& B, bool self) const
    {
        bool active[4];
        int trim_state;
        classify(A, B, self, active, &trim_state);
        double w = 0.0, straddle_w = 0.0;
        if (trim_state == 2 && straddle_choice(A, B, self, &straddle_w) == straddle_subtract)
            active[trim_.term] = true;
        bool any = false;
        for (int k = 0; k < count_; ++k) any = any || active[k];
        if (any) choose(A, B, self, active, &w);
        return w + straddle_w;
    }

    void run_pair(const Box& A, const Box& B, bool self, Totals* t) const
    {
        bool active[4];
        int trim_state;
        classify(A, B, self, active, &trim_state);
        const double nA = count_of(A), nB = count_of(B);
        const double pairs = self ? 0.5 * nA * (nA - 1.0) : nA * nB;
        Straddle how = straddle_direct;
        if (trim_state == 2) {
            double w;
            how = straddle_choice(A, B, self, &w);
            if (how == straddle_subtract) active[trim_.term] = true;
        }
        bool any = false;
        for (int k = 0; k < count_; ++k) any = any || active[k];
        if (any) {
            double w;
            switch (choose(A, B, self, active, &w)) {
            case method_direct: direct(A, B, self, active, false, t); break;
            case method_target_series: point_series(A, B, true, active, t); break;
            case method_source_series: point_series(A, B, false, active, t); break;
            case method_both_series: both_series(A, B, self, active, t); break;
            }
            for (int k = 0; k < count_; ++k)
                if (active[k]) t[k].visited += pairs;
        }
        if (trim_state == 0) t[trim_.term].visited += pairs; // every pair trimmed
        if (trim_state == 2) {
            bool only[4] = {false, false, false, false};
            only[trim_.term] = true;
            switch (how) {
            case straddle_direct:
                direct(A, B, self, only, true, t);
                t[trim_.term].visited += pairs;
                break;
            case straddle_prefix:
                trimmed_prefix(A, B, self, t);
                t[trim_.term].visited += pairs;
                break;
            case straddle_subtract: subtract_near(A, B, self, t); break;
            }
        }
    }

    // The points of a box pair that can form near pairs (a difference
    // within the threshold): those of B from *b_from on and of A before
    // *a_to. beyond() does not fall as the difference grows, and a rounded
    // difference does not fall as x_a grows or x_b falls, so a point of B
    // beyond the threshold from A's lowest point is beyond it from all of
    // A, and a point of A beyond it from B's highest point from all of B.
    // The self pair keeps all its points.
    void near_range(const Box& A, const Box& B, bool self, int64_t* b_from, int64_t* a_to) const
    {
        *b_from = B.begin;
        *a_to = A.end;
        if (self) return;
        *b_from = std::partition_point(x_ + B.begin, x_ + B.end,
                                       [&](double xb) { return beyond(A.lo - xb); }) - x_;
        *a_to = std::partition_point(x_ + A.begin, x_ + A.end,
                                     [&](double xa) { return !beyond(xa - B.hi); }) - x_;
    }

    // Takes the near pairs back out of the trimmed term (added in full by
    // the box pair's method). sum |L| over the trimmed pairs is sum |L|
    // over all pairs less that over the near pairs: the lower bound drops
    // by the latter.
    void subtract_near(const Box& A, const Box& B, bool self, Totals* t) const
    {
        if (near_terms_ > 0) {
            subtract_near_series(A, B, self, t);
            return;
        }
        const TermPlan& tp = plan_[trim_.term];
        double g[gauss_max_order + 2];
        double sum = 0.0, abs_sum = 0.0;
        int64_t b_from, a_to;
        near_range(A, B, self, &b_from, &a_to);
        int64_t j = b_from;
        for (int64_t a = A.begin; a < a_to; ++a) {
            const int64_t end = self ? a : B.end;
            while (j < end && beyond(x_[a] - x_[j])) ++j;
            for (int64_t b = j; b < end; ++b) {
                gauss_hermite((x_[a] - x_[b]) / tp.scale, tp.order, g);
                sum += g[tp.order];
                abs_sum += std::fabs(g[tp.order]);
            }
        }
        Totals& u = t[trim_.term];
        u.value -= sum;
        u.mass += abs_sum;
        u.lower -= abs_sum;
    }

    // subtract_near() through the Taylor series of G_m at 0 (even terms:
    // G_m^(2k)(0) = G_(m+2k)(0)) up to z^(2K), K = near_terms_:
    //   sum_{b near a} G_m(z_ab) = sum_k G_(m+2k)(0)/(2k)! sum_b (t_a - t_b)^(2k),
    // t = (x - c_B)/s, the window sums of t_b^j slid along B (a point's
    // window of near partners is a run of B, found by two pointers).
    // Remainder per pair: K sqrt((m+2K+2)!)/(2K+2)! zmax^(2K+2) (Cramér), zmax
    // the largest near |z|; the removed sum of |L| is at most count P_m(zmax)
    // (|G_m(z)| <= P_m(|z|), P_m with the absolute values of He_m's
    // coefficients); rounding is estimated from the expanded terms' sizes.
    void subtract_near_series(const Box& A, const Box& B, bool self, Totals* t) const
    {
        const TermPlan& tp = plan_[trim_.term];
        const int m = tp.order, J = 2 * near_terms_;
        const double s = tp.scale;
        const double zmax = near_distance(trim_, s);
        const double inverse_s = 1.0 / s;
        // c_k = G_(m+2k)(0) / (2k)!, and binomial coefficients C(2k, j).
        double c[2 * max_near_terms + 1], binomial[2 * max_near_terms + 1][2 * max_near_terms + 1];
        double g0[gauss_max_order + 2 * max_near_terms + 2];
        gauss_hermite(0.0, m + J, g0);
        double factorial = 1.0;
        for (int k = 0; k <= J; ++k) {
            if (k > 0) factorial *= k;
            c[k] = k % 2 == 0 ? g0[m + k] / factorial : 0.0;
            binomial[k][0] = binomial[k][k] = 1.0;
            for (int j = 1; j < k; ++j) binomial[k][j] = binomial[k - 1][j - 1] + binomial[k - 1][j];
        }
        const double remainder = std::exp(log_truncation_constant(m, J + 2) + (J + 2) * std::log(zmax));
        const double rho = B.radius / s;
        double sum = 0.0, mass = 0.0, count = 0.0;
        // Window sums w[q] = sum over the near partners of t_b^q, slid along
        // B: a point joins when the window's end passes it and leaves when
        // it lies beyond the threshold (both ends only move right).
        double w[2 * max_near_terms + 1];
        for (int q = 0; q <= J; ++q) w[q] = 0.0;
        auto slide = [&](int64_t b, double sign) {
            const double tb = (x_[b] - B.centre) * inverse_s;
            double power = sign;
            for (int q = 0; q <= J; ++q) {
                w[q] += power;
                power *= tb;
            }
        };
        int64_t b_from, a_to;
        near_range(A, B, self, &b_from, &a_to);
        // Only the total over A is needed: moment[i][q] = sum_a ta^i W_q(a)
        // (i + q <= J and even), and sized[k/2] = sum_a span_a^k (slid points), the
        // rounding envelope |c_k| span^k per slid point of each Horner
        // term; no chain of dependent steps per point.
        double moment[2 * max_near_terms + 1][2 * max_near_terms + 1] = {};
        double sized[max_near_terms + 1] = {};
        int64_t j = b_from, in = b_from;
        for (int64_t a = A.begin; a < a_to; ++a) {
            const int64_t end = self ? a : B.end;
            for (; in < end; ++in) slide(in, 1.0);
            while (j < end && beyond(x_[a] - x_[j])) slide(j++, -1.0);
            if (j >= end) continue;
            const double ta = (x_[a] - B.centre) * inverse_s;
            double power[2 * max_near_terms + 1];
            power[0] = 1.0;
            for (int i = 0; i < J; ++i) power[i + 1] = power[i] * ta;
            for (int q = 0; q <= J; ++q)
                for (int i = q % 2; i + q <= J; i += 2) moment[i][q] += power[i] * w[q];
            count += w[0];
            const double span = std::fabs(ta) + rho;
            const double slid = static_cast<double>((end - b_from) + (j - b_from));
            double reach = slid;
            for (int k = 0; k <= J; k += 2) {
                sized[k / 2] += reach;
                reach *= span * span;
            }
        }
        // sum_a sum_b (ta - t_b)^k = sum_q C(k, q) (-1)^q sum_a ta^(k-q) W_q(a).
        for (int k = 0; k <= J; k += 2) {
            double power_sum = 0.0;
            for (int q = 0; q <= k; ++q)
                power_sum += (q % 2 == 0 ? 1.0 : -1.0) * binomial[k][q] * moment[k - q][q];
            sum += c[k] * power_sum;
            mass += std::fabs(c[k]) * sized[k / 2];
        }
        // The near terms share the sign of G_m(0) (zmax lies below the first
        // root of He_m), so their sum of |L| is |sum| up to its error.
        const double error = count * remainder + unit_roundoff * (J + 16.0 + std::log2(n_ + 1.0)) * mass;
        Totals& u = t[trim_.term];
        u.value -= sum;
        u.truncation += count * remainder;
        u.mass += mass;
        u.lower -= std::fabs(sum) + error;
    }

    // Every pair in turn; `trimmed` applies the trimming rule to its term.
    void direct(const Box& A, const Box& B, bool self, const bool* active, bool trimmed,
                Totals* t) const
    {
        double sum[4] = {0, 0, 0, 0}, abs_sum[4] = {0, 0, 0, 0};
        int top[LUMORA_GROUPS] = {-1, -1, -1, -1};
        for (int k = 0; k < count_; ++k)
            if (active[k]) top[plan_[k].group] = std::max(top[plan_[k].group], plan_[k].order);
        double g[LUMORA_GROUPS][gauss_max_order + 2];
        for (int64_t a = A.begin; a < A.end; ++a) {
            const int64_t b_end = self ? a : B.end;
            for (int64_t b = B.begin; b < b_end; ++b) {
                const double d = x_[a] - x_[b];
                for (int q = 0; q < n_groups_; ++q)
                    if (top[q] >= 0) gauss_hermite(d / groups_[q].scale, top[q], g[q]);
                for (int k = 0; k < count_; ++k) {
                    if (!active[k]) continue;
                    if (trimmed && k == trim_.term && !beyond(d)) continue;
                    const double v = g[plan_[k].group][plan_[k].order];
                    sum[k] += v;
                    abs_sum[k] += std::fabs(v);
                }
            }
        }
        for (int k = 0; k < count_; ++k) {
            if (!active[k]) continue;
            t[k].value += sum[k];
            t[k].mass += abs_sum[k];
            t[k].lower += abs_sum[k];
        }
    }

    // One box's moments at each point of the other: `target` true expands A
    // (right) at B's points, false expands B (left) at A's points.
    void point_series(const Box& A, const Box& B, bool target, const bool* active, Totals* t) const
    {
        const Box& S = target ? A : B; // the expanded box
        const Box& P = target ? B : A; // the points
        const double* mu = &moments_[static_cast<size_t>(S.moments)];
        const double nS = count_of(S);
        double g[max_hermite + 1];
        for (int k = 0; k < count_; ++k) {
            if (!active[k]) continue;
            const TermPlan& tp = plan_[k];
            const double delta = S.radius / tp.scale;
            const double sign = target ? -1.0 : 1.0;
            for (int64_t i = P.begin; i < P.end; ++i) {
                // target: z = (x_a - x_i)/s = D + t_a, D = (c_A - x_i)/s;
                // source: z = (x_i - x_b)/s = D - t_b, D = (x_i - c_B)/s.
                const double D = target ? (S.centre - x_[i]) / tp.scale : (x_[i] - S.centre) / tp.scale;
                const double xi = std::max(0.0, target ? (S.lo - x_[i]) / tp.scale : (x_[i] - S.hi) / tp.scale);
                gauss_hermite(D, tp.order + tp.p_point - 1, g);
                double v, mass;
                series_value(mu, sign, tp.q, g, tp.order, tp.p_point, nS, delta, &v, &mass);
                add_unit(t[k], v, nS * truncation(tp.log_constant_point, tp.order, tp.p_point, delta, xi), mass);
            }
        }
    }

    // Both boxes' moments: the box pair as one bilinear form.
    void both_series(const Box& A, const Box& B, bool self, const bool* active, Totals* t) const
    {
        const double* alpha = &moments_[static_cast<size_t>(A.moments)];
        const double* beta = &moments_[static_cast<size_t>(B.moments)];
        double c[max_series];
        int p_top = 0;
        for (int k = 0; k < count_; ++k)
            if (active[k]) p_top = std::max(p_top, plan_[k].p);
        // c_N = sum_{j<=N} (-1)^j alpha_j beta_(N-j), as a plain dot product of
        // the signed alpha and the reversed beta (no branch, contiguous).
        double signed_alpha[max_series], reversed_beta[max_series];
        for (int j = 0; j < p_top; ++j) {
            signed_alpha[j] = j & 1 ? -alpha[j] : alpha[j];
            reversed_beta[p_top - 1 - j] = beta[j];
        }
        for (int N = 0; N < p_top; ++N) {
            const double* b = reversed_beta + (p_top - 1 - N);
            double cn = 0.0;
#pragma omp simd reduction(+ : cn)
            for (int j = 0; j <= N; ++j) cn += signed_alpha[j] * b[j];
            c[N] = cn;
        }
        const double nA = count_of(A), nB = count_of(B);
        double g[max_hermite + 1];
        for (int k = 0; k < count_; ++k) {
            if (!active[k]) continue;
            const TermPlan& tp = plan_[k];
            const double D = self ? 0.0 : (A.centre - B.centre) / tp.scale;
            const double xi = self ? 0.0 : std::max(0.0, (A.lo - B.hi) / tp.scale);
            const double delta = (A.radius + B.radius) / tp.scale;
            gauss_hermite(D, tp.order + tp.p - 1, g);
            double v, mass;
            series_value(c, 1.0, tp.q, g, tp.order, tp.p, nA * nB, delta, &v, &mass);
            double bound = nA * nB * truncation(tp.log_constant, tp.order, tp.p, delta, xi);
            if (self) {
                // Ordered pairs with the diagonal, to unordered pairs without it.
                v = 0.5 * (v - nA * g[tp.order]);
                bound *= 0.5;
                mass = 0.5 * (mass + nA * std::fabs(g[tp.order]));
            }
            add_unit(t[k], v, bound, mass);
        }
    }

    // Trimmed term over a box pair that straddles the threshold: walk A's
    // points upwards; B's points beyond the threshold from the current point
    // join running moments, evaluated at the point.
    void trimmed_prefix(const Box& A, const Box& B, bool self, Totals* t) const
    {
        const TermPlan& tp = plan_[trim_.term];
        const int m = tp.order, p = tp.p_point;
        const double delta = B.radius / tp.scale;
        // mu: the joined points' moments; weight[N] = delta^N / N! (the
        // envelope of series_value()).
        double mu[max_series], inverse[max_series], weight[max_series];
        double w = 1.0;
        for (int N = 0; N < p; ++N) {
            mu[N] = 0.0;
            inverse[N] = 1.0 / (N + 1.0);
            weight[N] = w;
            w *= delta * inverse[N];
        }
        // One truncation factor for the box pair: the bound falls with the
        // distance, and every point of A lies at least xi from B.
        const double xi = std::max(0.0, (A.lo - B.hi) / tp.scale);
        const double per_pair = truncation(tp.log_constant_point, tp.order, p, delta, xi);
        const double inverse_s = 1.0 / tp.scale;
        // Hermite functions of hermite_lanes points of A at a time, and the
        // terms tau^N / N! of as many points of B to join: independent
        // recurrences side by side keep the arithmetic units busy.
        double g[max_hermite + 1][hermite_lanes];
        double rows[hermite_lanes][max_series];
        int64_t row_from = B.begin, row_to = B.begin; // B's points held in rows
        int64_t joined = B.begin;
        auto join_until = [&](int64_t end, int64_t batch_end) {
            for (; joined < end; ++joined) {
                if (joined == row_to) {
                    const int filled = static_cast<int>(std::min<int64_t>(hermite_lanes, batch_end - joined));
                    double power[hermite_lanes], tau[hermite_lanes];
                    for (int l = 0; l < hermite_lanes; ++l) {
                        power[l] = 1.0;
                        tau[l] = (x_[joined + std::min(l, filled - 1)] - B.centre) * inverse_s;
                    }
                    for (int N = 0; N < p; ++N)
                        for (int l = 0; l < hermite_lanes; ++l) {
                            rows[l][N] = power[l];
                            power[l] *= tau[l] * inverse[N];
                        }
                    row_from = joined;
                    row_to = joined + filled;
                }
                const double* row = rows[joined - row_from];
                for (int N = 0; N < p; ++N) mu[N] += row[N];
            }
        };
        int64_t j = B.begin;
        for (int64_t a0 = A.begin; a0 < A.end; a0 += hermite_lanes) {
            const int lanes = static_cast<int>(std::min<int64_t>(hermite_lanes, A.end - a0));
            double z[hermite_lanes];
            int64_t join_end[hermite_lanes];
            for (int l = 0; l < hermite_lanes; ++l) {
                const int64_t a = a0 + std::min(l, lanes - 1);
                z[l] = (x_[a] - B.centre) * inverse_s;
                while (j < (self ? a : B.end) && beyond(x_[a] - x_[j])) ++j;
                join_end[l] = j;
            }
            gauss_hermite_lanes(z, m + p - 1, g);
            // Each lane's moments after its joins, then the lanes' series
            // side by side (independent sums).
            double moments[max_series][hermite_lanes], count[hermite_lanes];
            for (int l = 0; l < hermite_lanes; ++l) {
                join_until(join_end[l], join_end[hermite_lanes - 1]);
                count[l] = static_cast<double>(joined - B.begin);
                for (int N = 0; N < p; ++N) moments[N][l] = mu[N];
            }
            double v[hermite_lanes] = {}, envelope[hermite_lanes] = {};
            for (int N = 0; N < p; ++N)
                for (int l = 0; l < hermite_lanes; ++l) {
                    v[l] += moments[N][l] * g[m + N][l];
                    envelope[l] += weight[N] * std::fabs(g[m + N][l]);
                }
            for (int l = 0; l < lanes; ++l)
                if (count[l] > 0.0) add_unit(t[trim_.term], v[l], count[l] * per_pair, count[l] * envelope[l]);
        }
    }

    // The exact loop's test of a pair with difference d > 0 for the trimmed
    // term, d / h > threshold, with a division only within rounding of the
    // threshold: outside (1 -+ 1e-13) h threshold the rounding of the
    // product and the quotient (relative 2^-53 each, in the normal range)
    // cannot change the answer.
    bool beyond(double d) const
    {
        if (d > beyond_above_) return true;
        if (d < beyond_below_) return false;
        return d / trim_.h > trim_.threshold;
    }

    static const int LUMORA_GROUPS = 4;
    double beyond_above_ = std::numeric_limits<double>::infinity();
    double beyond_below_ = -std::numeric_limits<double>::infinity();
    const double* x_;
    int64_t n_;
    int count_;
    GaussTrim trim_;
    bool valid_;
    bool shortened_;
    double whole_floor_;
    double s0_;
    double radius_; // largest box radius the series take, in units of s0
    int near_terms_; // K of subtract_near_series(), 0 for the direct loop
    bool skip_near_;
    int P_;
    double reach_x_;
    TermPlan plan_[4];
    Group groups_[4];
    int n_groups_ = 0;
    std::vector<Box> boxes_;
    int64_t moment_length_;
    std::vector<double> moments_;
};

} // namespace

bool gauss_pair_sums(const double* sorted, int64_t n, const GaussTerm* terms, int count,
                     GaussTrim trim, double tol, double work_limit, int threads,
                     GaussSum* out, double* work)
{
    *work = std::numeric_limits<double>::infinity();
    if (n < 2 || count < 1 || count > 4 || !(tol > 0.0)) return false;
    for (int k = 0; k < count; ++k) {
        const GaussTerm& t = terms[k];
        if (t.order < 0 || t.order > gauss_max_order || t.order % 2 != 0) return false;
        if (!(t.scale > 0.0) || !std::isfinite(t.scale)) return false;
    }
    if (trim.term >= count || (trim.term >= 0 && !(trim.h > 0.0 && std::isfinite(trim.h))))
        return false;
    // A trimmed term alone whose threshold lies beyond underflow_reach: every
    // term of the exact loop beyond it underflows to exactly 0.
    if (count == 1 && trim.term == 0 && trim.threshold * trim.h >= underflow_reach * terms[0].scale) {
        out[0] = GaussSum{0.0, 0.0, 0.0};
        *work = 0.0;
        return true;
    }
    // A trimmed term alone whose threshold lies far out (beyond 4 scales):
    // its error is held to tol times the sum of |terms| over all pairs, the
    // accuracy of the untrimmed term (as if it were the total less the pairs
    // within the threshold). Where every pair beyond the threshold together
    // stays within that, the sum is 0 with that bound.
    double whole_floor = 0.0;
    if (count == 1 && trim.term == 0) {
        const GaussTerm& t = terms[0];
        const double far = trim.threshold * trim.h / t.scale;
        if (far > 4.0) {
            whole_floor = all_pairs_abs_floor(sorted, n, t.scale, t.order);
            // Every trimmed pair lies beyond `far` (less the test's rounding).
            const double beyond = far * (1.0 - 1e-12);
            const double pairs = 0.5 * static_cast<double>(n) * (n - 1.0);
            if (beyond > std::sqrt(static_cast<double>(t.order))) {
                const double all_beyond = pairs * std::exp(log_tail(t.order, beyond));
                if (all_beyond <= tol * whole_floor) {
                    out[0] = GaussSum{0.0, all_beyond, whole_floor};
                    *work = static_cast<double>(n);
                    return true;
                }
            }
        }
    }
    for (bool short_reach : {true, false}) {
        PairPlan plan(sorted, n, terms, count, trim, tol, short_reach, whole_floor);
        if (!plan.valid()) return false;
        *work = plan.work();
        if (*work > work_limit) return false;
        plan.run(threads, tol, out);
        if (!plan.shortened()) return true;
        bool certified = true;
        for (int k = 0; k < count; ++k) certified = certified && out[k].bound <= tol * out[k].abs_lower;
        // Too few pairs near the threshold for the short reach's tail bound:
        // once more with the full reach.
        if (certified) return true;
    }
    return true;
}

void gauss_target_sums(const double* x, int64_t n, bool sorted, const double* y, int64_t m,
                       double scale, int order, double tol, int threads, double* value,
                       double* bound, double* abs_lower)
{
    const double length = box_length * scale;
    // Group the sample by boxes: a sorted sample as it is; otherwise by cells
    // of a grid (one counting pass and one placing pass) when the grid is not
    // much longer than the sample, else a sorted copy.
    // Filled in full before it is read: no zero fill (a pass over 8 n bytes).
    std::unique_ptr<double[]> grouped;
    std::vector<Box> boxes;
    const double* data = x;
    if (sorted) {
        boxes = sorted_boxes(x, n, length);
    } else {
        double lo = x[0], hi = x[0];
        for (int64_t i = 1; i < n; ++i) {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        const double cells = std::floor((hi - lo) / length) + 1.0;
        if (cells <= 0.25 * static_cast<double>(n) + 1024.0) {
            const int64_t nc = static_cast<int64_t>(cells);
            std::vector<int64_t> start(static_cast<size_t>(nc) + 1, 0);
            auto cell = [&](double v) {
                const int64_t c = static_cast<int64_t>((v - lo) / length);
                return std::min(std::max<int64_t>(c, 0), nc - 1);
            };
            for (int64_t i = 0; i < n; ++i) ++start[cell(x[i]) + 1];
            for (int64_t c = 0; c < nc; ++c) start[c + 1] += start[c];
            grouped.reset(new double[static_cast<size_t>(n)]);
            std::vector<int64_t> next(start.begin(), start.end() - 1);
            for (int64_t i = 0; i < n; ++i) grouped[next[cell(x[i])]++] = x[i];
            for (int64_t c = 0; c < nc; ++c) {
                if (start[c + 1] == start[c]) continue;
                Box b;
                b.begin = start[c];
                b.end = start[c + 1];
                b.lo = b.hi = grouped[b.begin];
                for (int64_t i = b.begin; i < b.end; ++i) {
                    b.lo = std::min(b.lo, grouped[i]);
                    b.hi = std::max(b.hi, grouped[i]);
                }
                boxes.push_back(b);
            }
        } else {
            grouped.reset(new double[static_cast<size_t>(n)]);
            std::copy(x, x + n, grouped.get());
            std::sort(grouped.get(), grouped.get() + n);
            boxes = sorted_boxes(grouped.get(), n, length);
        }
        data = grouped.get();
    }
    set_centres(boxes);

    const double eta = budget_share * tol;
    const int p = std::max(1, series_length(order, plan_radius, eta));
    const double log_constant = log_truncation_constant(order, p);
    const double reach = reach_for(order, eta / std::max(1.0, static_cast<double>(n)));
    const double reach_x = reach * scale;
    const double series_radius = series_length(order, plan_radius, eta) > 0 ? plan_radius * scale : -1.0;
    const int64_t moment_length = assign_moments(boxes, p, 4, series_radius);
    const std::vector<double> moments = all_moments(data, boxes, scale, p, moment_length, threads);

    // Box extents ascend (boxes hold disjoint ranges in order).
    std::vector<double> box_hi(boxes.size());
    for (size_t b = 0; b < boxes.size(); ++b) box_hi[b] = boxes[b].hi;
    const double rounding_factor = unit_roundoff * (p + order + 16.0 + std::log2(n + 1.0));

#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t k = 0; k < m; ++k) {
        // The caller raises the interrupt.
        if (interrupt_pending()) continue;
        const double point = y[k];
        Totals t = {0, 0, 0, 0, 0};
        double g[max_hermite + 1];
        // Points left out: each at least xi >= reach away, |G| <= P(xi) e^(-xi^2/2).
        double tail = 0.0;
        size_t b = std::lower_bound(box_hi.begin(), box_hi.end(), point - reach_x) - box_hi.begin();
        if (b > 0) tail += boxes[b - 1].end * std::exp(log_tail(order, std::max(reach, (point - boxes[b - 1].hi) / scale)));
        for (; b < boxes.size() && boxes[b].lo <= point + reach_x; ++b) {
            const Box& B = boxes[b];
            const double nearest = point < B.lo ? B.lo - point : (point > B.hi ? point - B.hi : 0.0);
            const double xi = nearest / scale;
            if (xi > reach) {
                tail += count_of(B) * std::exp(log_tail(order, xi));
                continue;
            }
            t.visited += count_of(B);
            if (B.moments >= 0) {
                const double D = (point - B.centre) / scale;
                const double delta = B.radius / scale;
                gauss_hermite(D, order + p - 1, g);
                double v, mass;
                series_value(&moments[static_cast<size_t>(B.moments)], 1.0, 1.0, g, order, p,
                             count_of(B), delta, &v, &mass);
                add_unit(t, v, count_of(B) * truncation(log_constant, order, p, delta, xi), mass);
            } else {
                double sum = 0.0, abs_sum = 0.0;
                for (int64_t i = B.begin; i < B.end; ++i) {
                    gauss_hermite((point - data[i]) / scale, order, g);
                    sum += g[order];
                    abs_sum += std::fabs(g[order]);
                }
                t.value += sum;
                t.mass += abs_sum;
                t.lower += abs_sum;
            }
        }
        if (b < boxes.size())
            tail += (n - boxes[b].begin) * std::exp(log_tail(order, std::max(reach, (boxes[b].lo - point) / scale)));
        value[k] = t.value;
        bound[k] = t.truncation + tail + rounding_factor * t.mass;
        abs_lower[k] = t.lower;
    }
}
