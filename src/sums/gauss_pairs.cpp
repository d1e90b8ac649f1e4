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
//
// The parts: the error bounds that set the series' lengths and reaches
// (gauss_plan.cpp), the boxes and their moments (gauss_moments.cpp), the
// plan of a pair sum and its box pairs (here, PairPlan of gauss_pair_plan.h),
// a trimmed term's box pairs that straddle its threshold (gauss_trimmed.cpp),
// and the sums at target points (gauss_targets.cpp).
#include "sums/gauss_transform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "base/threads.h"
#include "sums/gauss_pair_plan.h"

namespace gauss {

PairPlan::PairPlan(const double* x, int64_t n, const GaussTerm* terms, int count, GaussTrim trim,
                   double tol, bool short_reach, double whole_floor, const double* w, bool near_whole)
    : x_(x), w_(w), n_(n), all_pairs_(all_pairs_mass(w, n)), count_(count), trim_(trim), valid_(true),
      shortened_(false),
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
    // A trimmed term whose threshold lies far out (beyond 4 scales) is
    // summed where the series' terms grow like (delta D)^N / N! with D up
    // to the threshold: smaller boxes keep delta D, and the rounding that
    // grows like exp(delta D), small.
    double shrink = 1.0;
    if (trim.term >= 0) {
        const double far = trim.threshold * trim.h / terms[trim.term].scale;
        if (far > 4.0 && far < underflow_reach) shrink = 4.0 / far;
    }
    plan_terms(terms, tol, short_reach, shrink, near_whole);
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
    if (w_ != nullptr) split_heavy_points(boxes_, x, w_);
    set_centres(boxes_);
    moment_length_ = assign_moments(boxes_, P_, moment_min_count, radius_ * s0_);
    if (boxes_.size() > 0 && static_cast<double>(boxes_.size()) * P_ > 4e7) valid_ = false;
}

PairPlan::PairPlan(const double* x, int64_t n, double lo, double hi, const GaussTerm* terms, int count,
                   double tol, int threads)
    : x_(nullptr), w_(nullptr), n_(n), all_pairs_(all_pairs_mass(nullptr, n)), count_(count),
      trim_{-1, 1.0, 0.0}, valid_(false), shortened_(false), whole_floor_(0.0), cells_(true)
{
    s0_ = terms[0].scale;
    for (int k = 1; k < count; ++k) s0_ = std::min(s0_, terms[k].scale);
    const double eta = budget_share * tol;
    const double log_eta_tail = log_tail_budget(tol, n);
    double reach = 0.0; // in units of s0
    for (int k = 0; k < count; ++k)
        reach = std::max(reach, reach_for(terms[k].order, log_eta_tail) * terms[k].scale / s0_);
    // Cells of a power of two in length, 1, 1/2 or 1/4 of the largest not
    // above the box length, whichever costs least: the pass (n (P +
    // cell_head), P the series length for the cells' radius) against the
    // cell pairs within reach (P^2/2 for the coefficients, a series for each
    // term). The table must stay small against the sample. The grid starts
    // at a multiple of its length, so that where the numbers allow every
    // centre is exact and two cells k apart lie exactly k lengths apart
    // (run_offset()).
    double best = std::numeric_limits<double>::infinity(), shrink = 1.0;
    CellGrid grid = {lo, 0.0, 0, 1, cell_head + 1};
    const double largest = std::ldexp(1.0, std::ilogb(box_length * s0_));
    for (double part = 1.0; part >= 0.25; part *= 0.5) {
        const double length = part * largest;
        const double f = length / (box_length * s0_);
        int P = 1;
        for (int k = 0; k < count && P > 0; ++k) {
            const int p = series_length(terms[k].order, 2.0 * plan_radius * f * s0_ / terms[k].scale, eta);
            P = p < 0 ? -1 : std::max(P, p);
        }
        const double start = std::floor(lo / length) * length;
        const double cells = std::floor((hi - start) / length) + 1.0;
        if (P < 1 || !(cells <= static_cast<double>(n)) || !std::isfinite(start)) continue;
        const CellGrid g = {start, length, static_cast<int64_t>(cells), P, cell_head + P};
        const double table = cells * g.stride * cell_pieces(g, n);
        if (!(table <= 0.25 * static_cast<double>(n) + 65536.0)) continue;
        const double partners = 2.0 * reach / (f * box_length) + 1.0;
        const double work = static_cast<double>(n) * (P + cell_head)
                            + cells * partners * (0.5 * P * P + count * (exp_work + 3.0 * P));
        if (work < best) {
            best = work;
            grid = g;
            shrink = f;
        }
    }
    if (!(best < std::numeric_limits<double>::infinity())) return;
    valid_ = true;
    plan_terms(terms, tol, false, shrink, false);
    // The cells' moments were sized for the same series length.
    if (!valid_ || P_ > grid.P) {
        valid_ = false;
        return;
    }
    // Every cell carries its moments: a cell of one to three points in a
    // tail then joins the pairs summed by offset, where its points, each a
    // series of every cell with moments within reach, cost more.
    if (!summarise_cells(x, n, grid, s0_, threads, moments_, boxes_, few_, 1)) valid_ = false;
    x_ = few_.data();
    // Exact centres: multiples of half the length (a power of two), short
    // of 2^52 lengths from 0, and the length far above the subnormals.
    const double edge = std::max(std::fabs(grid.lo), std::fabs(grid.lo + static_cast<double>(grid.cells) * grid.length));
    if (!valid_ || !(grid.length >= 0x1p-1000 && edge <= 0x1p51 * grid.length)) return;
    // The cell of each box, the box of each cell, and the offsets within
    // reach (cells k apart lie at least (k - 1) lengths apart).
    const int64_t nb = static_cast<int64_t>(boxes_.size());
    cell_of_box_.resize(static_cast<size_t>(nb));
    box_at_cell_.assign(static_cast<size_t>(grid.cells), -1);
    for (int64_t a = 0; a < nb; ++a) {
        const int64_t c = std::llround((boxes_[a].centre - grid.lo) / grid.length - 0.5);
        cell_of_box_[a] = c;
        box_at_cell_[static_cast<size_t>(c)] = a;
    }
    n_offsets_ = std::min<int64_t>(grid.cells, static_cast<int64_t>(std::min(reach_x_ / grid.length, 1e15)) + 2);
    // Each offset scans the boxes with moments: only where the pairs of
    // such boxes within n_offsets_ cells are not far fewer than the scans
    // (sparse cells in a long tail keep the pair-by-pair loop).
    double scans = 0.0, pairs = 0.0;
    for (int64_t a = 0, b = 0; a < nb; ++a) {
        if (boxes_[a].moments < 0) continue;
        while (cell_of_box_[a] - cell_of_box_[b] >= n_offsets_ || boxes_[b].moments < 0) ++b;
        scans += static_cast<double>(n_offsets_);
        pairs += static_cast<double>(a - b + 1);
    }
    grid_ = grid;
    by_offset_ = scans <= 16.0 * pairs + 65536.0;
}

void PairPlan::plan_terms(const GaussTerm* terms, double tol, bool short_reach, double shrink,
                          bool near_whole)
{
    const double eta = budget_share * tol;
    const double log_eta_tail = log_tail_budget(tol, n_);
    const double eta_tail = std::exp(log_eta_tail);
    // The error one pair of the trimmed term may add: the whole term's
    // budget spread over all pairs (over their weight: a pair's error
    // enters times its weight).
    const double per_pair = eta * whole_floor_ / all_pairs_;
    P_ = 1;
    reach_x_ = 0.0;
    radius_ = plan_radius * shrink;
    // Only a trimmed term alone skips the box pairs within its threshold
    // (cells smaller than the box length also have shrink < 1).
    skip_near_ = trim_.term >= 0 && shrink < 1.0 && count_ == 1;
    near_terms_ = 0;
    if (trim_.term >= 0) {
        // The near pairs' remainder is certified, like the rest of the
        // trimmed term, against the whole term's sum of |terms| (at least
        // whole_floor_), not against each near term: with N near pairs a
        // remainder of near_share tol whole_floor_ / N a pair will do (the
        // certificate adds it to the other parts, each far smaller, and to
        // the rounding). N is estimated
        // from the pairs within z0 s behind whole_floor_ (whole_floor_ /
        // |G_m(z0)| of them, or more), a share of about zmax / z0 of them
        // near, with room: 4 (zmax / z0) whole_floor_ / |G_m(z0)| + n. Where
        // even the remainder of z^0 alone fits, the lags (a box's own sparse
        // near pairs) count the pairs and sum no squares. An estimate too
        // low leaves the sum uncertified, and the caller plans again with
        // the series for each near term's own allowance.
        const int m = terms[trim_.term].order;
        const double zmax = near_distance(trim_, terms[trim_.term].scale);
        near_terms_ = near_series_terms(m, zmax, eta);
        double at_z0;
        const double z0 = floor_distance(m, &at_z0);
        if (near_whole && near_terms_ > 0 && z0 > 0.0) {
            double g0[gauss_max_order + 2];
            gauss_hermite(0.0, m, g0);
            const double at_zero = std::fabs(g0[m]);
            const double estimate = 4.0 * (zmax / z0) * whole_floor_ / at_z0 + static_cast<double>(n_);
            const double eta_whole = near_share * tol * whole_floor_ / (at_zero * estimate);
            if (eta_whole > eta) {
                const int K = near_series_terms(m, zmax, eta_whole);
                if (K > 0 && K < near_terms_) {
                    near_terms_ = K;
                    near_shortened_ = true;
                }
                const double log_alone = log_truncation_constant(m, 2) + 2.0 * std::log(zmax);
                if (near_terms_ == 1 && log_alone <= std::log(eta_whole * at_zero)) {
                    near_count_only_ = true;
                    near_shortened_ = true;
                }
            }
        }
    }
    for (int k = 0; k < count_; ++k) {
        TermPlan& t = plan_[k];
        t.scale = terms[k].scale;
        t.order = terms[k].order;
        t.q = s0_ / t.scale;
        // Two boxes' displacements add: delta <= 2 plan_radius q.
        t.p = series_length(t.order, 2.0 * radius_ * t.q, eta);
        t.p_point = series_length(t.order, radius_ * t.q, eta);
        if (t.p < 0) valid_ = false;
        t.reach = reach_for(t.order, log_eta_tail);
        if (k == trim_.term) {
            // The trimmed term's pairs lie beyond the threshold: reach past
            // it, up to where every term of the exact loop underflows to 0.
            const double threshold = trim_.threshold * trim_.h / t.scale;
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
    for (int k = 0; k < count_; ++k)
        plan_[k].rounding = unit_roundoff * (P_ + plan_[k].order + 16.0 + std::log2(n_ + 1.0));
}

double PairPlan::work()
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

bool PairPlan::own_near(int64_t a, Totals* own) const
{
    const Box& A = boxes_[a];
    bool active[4];
    int trim_state;
    classify(A, A, true, active, &trim_state);
    double work;
    if (trim_state != 2 || straddle_choice(A, A, true, &work) != straddle_subtract) return false;
    Totals t[4] = {};
    subtract_near<false>(A, A, true, t);
    *own = t[trim_.term];
    return true;
}

void PairPlan::run(int threads, double tol, GaussSum* out)
{
    const int64_t nb = static_cast<int64_t>(boxes_.size());
    // An unweighted trimmed term takes a box's own near pairs back out
    // right after the box's moments, while its points are in the cache
    // (they were read from memory once more: about a pass's time for TCV
    // at n = 10^7). Added to the chunk's totals where the box pair comes,
    // as from zero: the same sums as there.
    std::vector<Totals> own;
    std::vector<char> own_done;
    std::function<void(int64_t)> after_box;
    if (trim_.term >= 0 && w_ == nullptr && !cells_) {
        own.assign(static_cast<size_t>(nb), Totals{0, 0, 0, 0, 0});
        own_done.assign(static_cast<size_t>(nb), 0);
        after_box = [&](int64_t a) { own_done[a] = own_near(a, &own[a]) ? 1 : 0; };
    }
    if (!cells_) moments_ = all_moments(x_, boxes_, s0_, P_, moment_length_, threads, w_, after_box);
    // Weighted, with boxes skipped (first_partner()): the weight before each box.
    std::vector<double> weight_before;
    if (w_ != nullptr && skip_near_) {
        weight_before.assign(static_cast<size_t>(nb) + 1, 0.0);
        for (int64_t b = 0; b < nb; ++b) weight_before[b + 1] = weight_before[b] + boxes_[b].weight;
    }
    auto by_offset = [&](int64_t a, int64_t b) {
        return by_offset_ && boxes_[a].moments >= 0 && boxes_[b].moments >= 0;
    };
    const int64_t chunk = std::max<int64_t>(1, (nb + 511) / 512);
    const int64_t n_chunks = (nb + chunk - 1) / chunk;
    const int64_t n_offsets = by_offset_ ? n_offsets_ : 0;
    std::vector<Totals> partial(static_cast<size_t>((n_chunks + n_offsets) * count_), Totals{0, 0, 0, 0, 0});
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
                if (w_ == nullptr)
                    t[0].visited += nA * static_cast<double>(boxes_[a].begin - boxes_[first + 1].begin)
                                    + 0.5 * nA * (nA - 1.0);
                else
                    t[0].visited += boxes_[a].weight * std::max(0.0, weight_before[a] - weight_before[first + 1])
                                    + boxes_[a].pair_weight;
            }
            for (int64_t b = first; b >= 0; --b) {
                if (b != a && boxes_[a].lo - boxes_[b].hi > reach_x_) break;
                if (by_offset(a, b)) continue;
                const Totals* done = a == b && !own_done.empty() && own_done[a] ? &own[a] : nullptr;
                if (w_ == nullptr) run_pair<false>(boxes_[a], boxes_[b], a == b, t, done);
                else run_pair<true>(boxes_[a], boxes_[b], a == b, t);
            }
        }
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t k = 0; k < n_offsets; ++k) {
        if (interrupt_pending()) continue;
        run_offset(k, &partial[static_cast<size_t>((n_chunks + k) * count_)]);
    }
    for (int k = 0; k < count_; ++k) {
        Totals sum = {0, 0, 0, 0, 0};
        for (int64_t c = 0; c < n_chunks + n_offsets; ++c) {
            const Totals& t = partial[static_cast<size_t>(c * count_ + k)];
            sum.value += t.value;
            sum.truncation += t.truncation;
            sum.mass += t.mass;
            sum.lower += t.lower;
            sum.visited += t.visited;
        }
        const TermPlan& tp = plan_[k];
        const double skipped = std::max(0.0, all_pairs_ - sum.visited);
        const double tail = skipped * std::exp(log_tail(tp.order, tp.reach));
        const double rounding = tp.rounding * sum.mass;
        out[k].value = sum.value;
        out[k].bound = sum.truncation + tail + rounding;
        out[k].abs_lower = k == trim_.term ? std::max(sum.lower, whole_floor_) : sum.lower;
    }
    (void)tol;
}

// The nearest box b <= a whose pairs with box a can lie beyond the
// trimming threshold, when the only term is trimmed far out (the nearer
// boxes would all be trimmed); else a.
int64_t PairPlan::first_partner(int64_t a) const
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
void PairPlan::classify(const Box& A, const Box& B, bool self, bool* active, int* trim_state) const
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

double PairPlan::direct_work(const bool* active) const
{
    double w = 0.0;
    bool used[LUMORA_GROUPS] = {false, false, false, false};
    for (int k = 0; k < count_; ++k)
        if (active[k]) used[plan_[k].group] = true;
    for (int g = 0; g < n_groups_; ++g)
        if (used[g]) w += exp_work + groups_[g].top;
    return w;
}

double PairPlan::series_work(const bool* active, double per_term_p) const
{
    double w = 0.0;
    for (int k = 0; k < count_; ++k)
        if (active[k]) w += exp_work + plan_[k].order + per_term_p * plan_[k].p;
    return w;
}

Method PairPlan::choose(const Box& A, const Box& B, bool self, const bool* active, double* work) const
{
    const double nA = count_of(A), nB = count_of(B);
    const double pairs = self ? 0.5 * nA * (nA - 1.0) : nA * nB;
    Method best = method_direct;
    *work = pairs * direct_work(active);
    const bool a_series = A.moments >= 0, b_series = B.moments >= 0;
    const double inf = std::numeric_limits<double>::infinity();
    const double point_work = series_work(active, 2.0);
    const double both_work = a_series && b_series ? 0.5 * P_ * P_ + series_work(active, 3.0) : inf;
    if (cells_) {
        // A cell with moments keeps no points: its pairs come from its series.
        if (a_series && b_series) {
            *work = both_work;
            return method_both_series;
        }
        if (a_series || b_series) {
            *work = (a_series ? nB : nA) * point_work;
            return a_series ? method_target_series : method_source_series;
        }
        return method_direct;
    }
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

double PairPlan::pair_work(const Box& A, const Box& B, bool self) const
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

template <bool Weighted>
void PairPlan::run_pair(const Box& A, const Box& B, bool self, Totals* t, const Totals* own) const
{
    bool active[4];
    int trim_state;
    classify(A, B, self, active, &trim_state);
    const double pairs = pair_mass(A, B, self);
    Straddle how = straddle_direct;
    if (trim_state == 2) {
        // own: the choice was made (and the near pairs counted) already.
        double w;
        how = own != nullptr ? straddle_subtract : straddle_choice(A, B, self, &w);
        if (how == straddle_subtract) active[trim_.term] = true;
    }
    bool any = false;
    for (int k = 0; k < count_; ++k) any = any || active[k];
    if (any) {
        double w;
        switch (choose(A, B, self, active, &w)) {
        case method_direct: direct<Weighted>(A, B, self, active, false, t); break;
        case method_target_series: point_series<Weighted>(A, B, true, active, t); break;
        case method_source_series: point_series<Weighted>(A, B, false, active, t); break;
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
            direct<Weighted>(A, B, self, only, true, t);
            t[trim_.term].visited += pairs;
            break;
        case straddle_prefix:
            trimmed_prefix<Weighted>(A, B, self, t);
            t[trim_.term].visited += pairs;
            break;
        case straddle_subtract:
            if (own != nullptr) {
                // x - y is x + (-y): the same totals as subtract_near() here.
                Totals& u = t[trim_.term];
                u.value += own->value;
                u.truncation += own->truncation;
                u.mass += own->mass;
                u.lower += own->lower;
            } else {
                subtract_near<Weighted>(A, B, self, t);
            }
            break;
        }
    }
}

// Every pair in turn; `trimmed` applies the trimming rule to its term.
// Weighted, each pair's term, |term| and envelope carry w_a w_b.
template <bool Weighted>
void PairPlan::direct(const Box& A, const Box& B, bool self, const bool* active, bool trimmed,
                      Totals* t) const
{
    double sum[4] = {0, 0, 0, 0}, abs_sum[4] = {0, 0, 0, 0}, mass[4] = {0, 0, 0, 0};
    int top[LUMORA_GROUPS] = {-1, -1, -1, -1};
    for (int k = 0; k < count_; ++k)
        if (active[k]) top[plan_[k].group] = std::max(top[plan_[k].group], plan_[k].order);
    double g[LUMORA_GROUPS][gauss_max_order + 2];
    for (int64_t a = A.begin; a < A.end; ++a) {
        const int64_t b_end = self ? a : B.end;
        for (int64_t b = B.begin; b < b_end; ++b) {
            const double d = x_[a] - x_[b];
            const double wab = Weighted ? w_[a] * w_[b] : 1.0;
            double z[LUMORA_GROUPS];
            for (int q = 0; q < n_groups_; ++q) {
                z[q] = d / groups_[q].scale;
                if (top[q] >= 0) gauss_hermite(z[q], top[q] + 1, g[q]);
            }
            for (int k = 0; k < count_; ++k) {
                if (!active[k]) continue;
                if (trimmed && k == trim_.term && !beyond(d)) continue;
                const int q = plan_[k].group;
                const double v = g[q][plan_[k].order];
                if (Weighted) {
                    sum[k] += wab * v;
                    abs_sum[k] += wab * std::fabs(v);
                    mass[k] += wab * rounding_envelope(g[q], plan_[k].order, z[q]);
                } else {
                    sum[k] += v;
                    abs_sum[k] += std::fabs(v);
                    mass[k] += rounding_envelope(g[q], plan_[k].order, z[q]);
                }
            }
        }
    }
    for (int k = 0; k < count_; ++k)
        if (active[k]) add_direct(t[k], sum[k], abs_sum[k], mass[k]);
}

// One box's moments at each point of the other: `target` true expands A
// (right) at B's points, false expands B (left) at A's points. Weighted,
// the moments carry the expanded box's weights and each point's value and
// bounds its own weight.
template <bool Weighted>
void PairPlan::point_series(const Box& A, const Box& B, bool target, const bool* active, Totals* t) const
{
    const Box& S = target ? A : B; // the expanded box
    const Box& P = target ? B : A; // the points
    const double* mu = &moments_[static_cast<size_t>(S.moments)];
    const double nS = mass(S);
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
            gauss_hermite(D, tp.order + tp.p_point, g);
            double v, mass;
            const double wi = Weighted ? w_[i] : 1.0;
            series_value(mu, sign, tp.q, g, tp.order, tp.p_point, Weighted ? wi * nS : nS, delta, D, &v, &mass);
            const double bound = (Weighted ? wi * nS : nS)
                                 * truncation(tp.log_constant_point, tp.order, tp.p_point, delta, xi);
            add_unit(t[k], Weighted ? wi * v : v, bound, mass);
        }
    }
}

// Both boxes' moments: the box pair as one bilinear form.
void PairPlan::both_series(const Box& A, const Box& B, bool self, const bool* active, Totals* t) const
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
    // Weighted: the boxes' weights for their numbers of points, and the
    // diagonal sum_a w_a^2 G_m(0).
    const double nA = mass(A), nB = mass(B);
    const double diagonal = w_ == nullptr ? nA : A.weight_sq;
    double g[max_hermite + 1];
    for (int k = 0; k < count_; ++k) {
        if (!active[k]) continue;
        const TermPlan& tp = plan_[k];
        const double D = self ? 0.0 : (A.centre - B.centre) / tp.scale;
        const double xi = self ? 0.0 : std::max(0.0, (A.lo - B.hi) / tp.scale);
        const double delta = (A.radius + B.radius) / tp.scale;
        gauss_hermite(D, tp.order + tp.p, g);
        double v, mass;
        series_value(c, 1.0, tp.q, g, tp.order, tp.p, nA * nB, delta, D, &v, &mass);
        double bound = nA * nB * truncation(tp.log_constant, tp.order, tp.p, delta, xi);
        if (self) {
            // Ordered pairs with the diagonal, to unordered pairs without it.
            v = 0.5 * (v - diagonal * g[tp.order]);
            bound *= 0.5;
            mass = 0.5 * (mass + diagonal * rounding_envelope(g, tp.order, D));
        }
        add_unit(t[k], v, bound, mass);
    }
}

// The box pairs of cells with moments k cells apart (k = 0: each such box
// with itself). Their centres lie exactly k L apart (L the cells' length),
// so each term's series shares G_(m+N)(D), D = k L / s, and the pairs add
// up before it:
//   sum_pairs sum_N c_N q^N G_(m+N)(D) = sum_N C_N q^N G_(m+N)(D),
//   C_N = sum_(j+l=N) (-1)^j S_jl,  S_jl = sum_pairs alpha_j(A) alpha_l(B),
// O(P^2/2) a pair for S and one series an offset, not a series a pair. The
// offset is one unit: its truncation and rounding bounds take the pairs'
// largest displacement delta and smallest gap xi (the bounds of
// both_series() grow with delta and fall with xi), and the rounding of S's
// sums over the pairs adds u (pairs) of the envelope.
void PairPlan::run_offset(int64_t k, Totals* t) const
{
    const int P = P_;
    std::vector<double> S(static_cast<size_t>(P * P), 0.0);
    double pairs = 0.0, products = 0.0, points = 0.0, units = 0.0;
    double widest = 0.0, gap = std::numeric_limits<double>::infinity();
    // S gathers four pairs' products at a time (a quarter of the loads and
    // stores of S), in the pairs' order.
    const double* alpha[4];
    const double* beta[4];
    int held = 0;
    auto add_products = [&]() {
        for (int j = 0; j < P; ++j) {
            double* row = &S[static_cast<size_t>(j * P)];
            if (held == 4) {
                const double a0 = alpha[0][j], a1 = alpha[1][j], a2 = alpha[2][j], a3 = alpha[3][j];
                const double *b0 = beta[0], *b1 = beta[1], *b2 = beta[2], *b3 = beta[3];
#pragma omp simd
                for (int l = 0; l < P - j; ++l) row[l] += (a0 * b0[l] + a1 * b1[l]) + (a2 * b2[l] + a3 * b3[l]);
            } else {
                for (int q = 0; q < held; ++q) {
                    const double aj = alpha[q][j];
                    const double* b = beta[q];
#pragma omp simd
                    for (int l = 0; l < P - j; ++l) row[l] += aj * b[l];
                }
            }
        }
        held = 0;
    };
    const int64_t nb = static_cast<int64_t>(boxes_.size());
    for (int64_t a = 0; a < nb; ++a) {
        const Box& A = boxes_[a];
        const int64_t c = cell_of_box_[static_cast<size_t>(a)] - k;
        if (A.moments < 0 || c < 0) continue;
        const int64_t b = box_at_cell_[static_cast<size_t>(c)];
        if (b < 0 || boxes_[b].moments < 0) continue;
        const Box& B = boxes_[b];
        if (k > 0 && A.lo - B.hi > reach_x_) continue; // beyond every term's reach: the tail
        alpha[held] = &moments_[static_cast<size_t>(A.moments)];
        beta[held] = &moments_[static_cast<size_t>(B.moments)];
        if (++held == 4) add_products();
        const double nA = count_of(A), nB = count_of(B);
        products += nA * nB;
        pairs += k == 0 ? 0.5 * nA * (nA - 1.0) : nA * nB;
        points += nA;
        units += 1.0;
        widest = std::max(widest, A.radius + B.radius);
        gap = std::min(gap, k == 0 ? 0.0 : std::max(0.0, A.lo - B.hi));
    }
    if (held > 0) add_products();
    if (units == 0.0) return;
    double C[max_series];
    for (int N = 0; N < P; ++N) {
        double cn = 0.0;
        for (int j = 0; j <= N; ++j) cn += (j & 1 ? -1.0 : 1.0) * S[static_cast<size_t>(j * P + N - j)];
        C[N] = cn;
    }
    double g[max_hermite + 1];
    for (int term = 0; term < count_; ++term) {
        const TermPlan& tp = plan_[term];
        if (k > 0 && gap / tp.scale > tp.reach) continue;
        const double D = static_cast<double>(k) * grid_.length / tp.scale;
        const double delta = widest / tp.scale, xi = gap / tp.scale;
        gauss_hermite(D, tp.order + tp.p, g);
        double v, mass;
        series_value(C, 1.0, tp.q, g, tp.order, tp.p, products, delta, D, &v, &mass);
        double bound = products * truncation(tp.log_constant, tp.order, tp.p, delta, xi);
        if (k == 0) {
            // Ordered pairs with the diagonal, to unordered pairs without it.
            v = 0.5 * (v - points * g[tp.order]);
            bound *= 0.5;
            mass = 0.5 * (mass + points * rounding_envelope(g, tp.order, D));
        }
        add_unit(t[term], v, bound + unit_roundoff * units * mass, mass);
        t[term].visited += pairs;
    }
}

} // namespace gauss

using namespace gauss;

bool gauss_pair_sums(const double* sorted, int64_t n, const GaussTerm* terms, int count,
                     GaussTrim trim, double tol, double work_limit, int threads,
                     GaussSum* out, double* work, const double* w)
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
    // A trimmed term's error is held to tol times the sum of |terms| over
    // all pairs, the accuracy of the untrimmed term (as if it were the total
    // less the pairs within the threshold): tied or near observations, all
    // trimmed, leave a trimmed sum far smaller than that, which its own
    // terms could not certify. A trimmed term alone whose threshold lies far
    // out (beyond 4 scales): where every pair beyond the threshold together
    // stays within that, the sum is 0 with that bound.
    double whole_floor = 0.0;
    if (trim.term >= 0)
        whole_floor = all_pairs_abs_floor(sorted, n, terms[trim.term].scale, terms[trim.term].order, w);
    const double all_pairs = all_pairs_mass(w, n);
    if (!(all_pairs > 0.0)) {
        // Weighted, at most one point of positive weight: no pair counts.
        for (int k = 0; k < count; ++k) out[k] = GaussSum{0.0, 0.0, 0.0};
        *work = 0.0;
        return true;
    }
    if (count == 1 && trim.term == 0) {
        const GaussTerm& t = terms[0];
        const double far = trim.threshold * trim.h / t.scale;
        if (far > 4.0) {
            // Every trimmed pair lies beyond `far` (less the test's rounding).
            const double beyond = far * (1.0 - 1e-12);
            if (beyond > std::sqrt(static_cast<double>(t.order))) {
                const double all_beyond = all_pairs * std::exp(log_tail(t.order, beyond));
                if (all_beyond <= tol * whole_floor) {
                    out[0] = GaussSum{0.0, all_beyond, whole_floor};
                    *work = static_cast<double>(n);
                    return true;
                }
            }
        }
    }
    bool near_whole = trim.term >= 0;
    for (bool short_reach : {true, false}) {
        for (;;) {
            PairPlan plan(sorted, n, terms, count, trim, tol, short_reach, whole_floor, w, near_whole);
            if (!plan.valid()) return false;
            *work = plan.work();
            if (*work > work_limit) return false;
            plan.run(threads, tol, out);
            bool certified = true;
            for (int k = 0; k < count; ++k) certified = certified && out[k].bound <= tol * out[k].abs_lower;
            if (certified) return true;
            // More near pairs than estimated for their short series: once
            // more with the series for each near term's own allowance.
            if (plan.near_shortened()) {
                near_whole = false;
                continue;
            }
            // Too few pairs near the threshold for the short reach's tail
            // bound: once more with the full reach.
            if (!plan.shortened()) return true;
            break;
        }
    }
    return true;
}

bool gauss_cell_pair_sums(const double* x, int64_t n, double lo, double hi, const GaussTerm* terms,
                          int count, double tol, double work_limit, int threads, GaussSum* out,
                          double* work)
{
    *work = std::numeric_limits<double>::infinity();
    if (n < 2 || count < 1 || count > 4 || !(tol > 0.0) || !(lo <= hi)) return false;
    for (int k = 0; k < count; ++k) {
        const GaussTerm& t = terms[k];
        if (t.order < 0 || t.order > gauss_max_order || t.order % 2 != 0) return false;
        if (!(t.scale > 0.0) || !std::isfinite(t.scale)) return false;
    }
    PairPlan plan(x, n, lo, hi, terms, count, tol, threads);
    if (!plan.valid()) return false;
    *work = plan.work();
    if (*work > work_limit) return false;
    plan.run(threads, tol, out);
    return true;
}
