// Fast Gauss transform at target points: sums of G_m over a sample at each
// target, from the boxes' moments where they are cheaper (see gauss_pairs.cpp).
#include "sums/gauss_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "base/threads.h"
#include "sums/gauss_accurate.h"
#include "sums/gauss_parts.h"
#include "sums/sample_sort.h"

using namespace gauss;

namespace {

// The mass of the points before each box (their number, or their weight
// w, in the order of the boxes' points); box b's is before[b + 1] - before[b].
std::vector<double> mass_before(const std::vector<Box>& boxes, const double* w)
{
    std::vector<double> before(boxes.size() + 1, 0.0);
    for (size_t b = 0; b < boxes.size(); ++b) {
        double mass = count_of(boxes[b]);
        if (w != nullptr) {
            mass = 0.0;
            for (int64_t i = boxes[b].begin; i < boxes[b].end; ++i) mass += w[i];
        }
        before[b + 1] = before[b] + mass;
    }
    return before;
}

// sum_i G_order((point - x_i) / scale) over the boxes within 42 scales of
// the point (the terms beyond are below the least double), each term
// within tol/4 of itself (gauss_accurate.h); polls for interrupts, the
// caller raises.
double accurate_target_sum(const double* data, const double* w, const std::vector<Box>& boxes,
                           const std::vector<double>& box_hi, double point, double scale, int order,
                           double tol)
{
    const double accurate_reach = 42.0 * scale;
    AccurateSum sum;
    InterruptPoll poll;
    size_t b = std::lower_bound(box_hi.begin(), box_hi.end(), point - accurate_reach) - box_hi.begin();
    for (; b < boxes.size() && boxes[b].lo <= point + accurate_reach; ++b) {
        for (int64_t i = boxes[b].begin; i < boxes[b].end; ++i)
            sum.add(w == nullptr ? gauss_accurate_term(point, data[i], scale, order, tol)
                                 : w[i] * gauss_accurate_term(point, data[i], scale, order, tol));
        if (poll.stop(4 * (boxes[b].end - boxes[b].begin))) break;
    }
    return sum.value();
}

// The work of one double of a cell table, in moment updates: its first
// touch (a page fault per 512 doubles), zeroing and final scan. A long-tailed
// sample spans many cells, nearly all empty: at n = 10^7, t3 with cells of
// 1/8 box took a 64 MB table and twice the time of cells of a whole box.
const double table_work = 8.0;

// The grid of summarise_cells() for a sample within [lo, hi]: cells of 1,
// 1/2, 1/4 or 1/8 of the box length `length`, whichever costs least, the
// moments (n P of them, P the series length for the cells' radius) and the
// table against the series at the m targets (the cells within reach of
// each, P terms each); false when no table fits.
bool choose_grid(double lo, double hi, int64_t n, int64_t m, double length, int order, double eta,
                 double reach, CellGrid* grid)
{
    double best = std::numeric_limits<double>::infinity();
    for (double f = 1.0; f >= 0.125; f *= 0.5) {
        const int P = series_length(order, f * plan_radius, eta);
        const double cells = std::floor((hi - lo) / (f * length)) + 1.0;
        if (P < 1 || !(cells <= static_cast<double>(n) + 1024.0)) continue;
        const CellGrid g = {lo, f * length, static_cast<int64_t>(cells), P, cell_head + P};
        if (!grid_fits(g, n, cell_pieces(g, n))) continue;
        const double visited = 2.0 * reach / (f * box_length) + 2.0;
        const double work = static_cast<double>(n) * (P + cell_head)
                            + static_cast<double>(m) * visited * (order + 3.0 * P + exp_work)
                            + table_work * static_cast<double>(g.cells) * g.stride;
        if (work < best) {
            best = work;
            *grid = g;
        }
    }
    return best < std::numeric_limits<double>::infinity();
}

// The points of the cells within 42 scales of the points `needing`, read
// again from the sample and grouped by cells, with their boxes.
void gather_near(const double* x, int64_t n, const CellGrid& grid, const std::vector<double>& table,
                 const std::vector<double>& needing, double scale, std::vector<double>& data,
                 std::vector<Box>& boxes)
{
    std::vector<int64_t> start(static_cast<size_t>(grid.cells) + 1, 0);
    const double accurate_reach = 42.0 * scale;
    for (const double point : needing) {
        const int64_t from = grid.cell(point - accurate_reach), to = grid.cell(point + accurate_reach);
        for (int64_t c = from; c <= to; ++c) start[c + 1] = 1;
    }
    for (int64_t c = 0; c < grid.cells; ++c)
        start[c + 1] = start[c] + (start[c + 1] ? static_cast<int64_t>(table[static_cast<size_t>(c * grid.stride)]) : 0);
    data.resize(static_cast<size_t>(start[grid.cells]));
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t c = grid.cell(x[i]);
        if (start[c + 1] > start[c]) data[next[c]++] = x[i];
    }
    for (int64_t c = 0; c < grid.cells; ++c) {
        if (start[c + 1] == start[c]) continue;
        const double* e = &table[static_cast<size_t>(c * grid.stride)];
        Box b;
        b.begin = start[c];
        b.end = start[c + 1];
        b.lo = e[1];
        b.hi = e[2];
        boxes.push_back(b);
    }
}

} // namespace

void gauss_target_sums(const double* x, int64_t n, bool sorted, double lo, double hi, const double* y,
                       int64_t m, double scale, int order, double tol, int threads, double* value,
                       double* bound, double* abs_lower, const double* w)
{
    // Weights need the sample in their order: the caller sorts both.
    if (w != nullptr && !sorted) return;
    const double length = box_length * scale;
    const double eta = budget_share * tol;
    const int planned = series_length(order, plan_radius, eta);
    int p = std::max(1, planned);
    const double reach = reach_for(order, log_tail_budget(tol, n));
    const double reach_x = reach * scale;
    const double series_radius = planned > 0 ? plan_radius * scale : -1.0;
    // Group the sample by boxes: a sorted sample as it is; otherwise its
    // cells' summaries in one pass (summarise_cells()) when their table is
    // small, else by cells of a grid (one counting pass and one placing
    // pass) when the grid is not much longer than the sample, else a sorted
    // copy.
    // Filled in full before it is read: no zero fill (a pass over 8 n bytes).
    std::unique_ptr<double[]> grouped;
    std::vector<Box> boxes;
    std::vector<double> moments, few;
    const double* data = x;
    bool by_cells = false;
    CellGrid grid = {0.0, length, 0, 1, cell_head + 1};
    if (sorted) {
        boxes = sorted_boxes(x, n, length);
    } else {
        const double cells = std::floor((hi - lo) / length) + 1.0;
        by_cells = choose_grid(lo, hi, n, m, length, order, eta, reach, &grid);
        if (by_cells) {
            if (!summarise_cells(x, n, grid, scale, threads, moments, boxes, few)) return;
            data = few.data();
            p = grid.P;
        } else if (cells <= 0.25 * static_cast<double>(n) + 1024.0) {
            const int64_t nc = static_cast<int64_t>(cells);
            std::vector<int64_t> start(static_cast<size_t>(nc) + 1, 0);
            auto cell = [&](double v) {
                const int64_t c = static_cast<int64_t>((v - lo) / length);
                return std::min(std::max<int64_t>(c, 0), nc - 1);
            };
            for (int64_t i = 0; i < n; ++i) ++start[cell(x[i]) + 1];
            if (interrupt_pending()) return;
            for (int64_t c = 0; c < nc; ++c) start[c + 1] += start[c];
            grouped.reset(new double[static_cast<size_t>(n)]);
            std::vector<int64_t> next(start.begin(), start.end() - 1);
            for (int64_t i = 0; i < n; ++i) grouped[next[cell(x[i])]++] = x[i];
            if (interrupt_pending()) return;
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
            sort_sample(grouped.get(), n, threads);
            if (interrupt_pending()) return;
            boxes = sorted_boxes(grouped.get(), n, length);
        }
        if (!by_cells) data = grouped.get();
    }
    const double log_constant = log_truncation_constant(order, p);
    if (!by_cells) {
        set_centres(boxes);
        const int64_t moment_length = assign_moments(boxes, p, few_points, series_radius);
        moments = all_moments(data, boxes, scale, p, moment_length, threads, w);
    }
    // The mass of the points before each box: the bounds of a box scale
    // with its mass, |w_i G| <= w_i |G|.
    const std::vector<double> before = mass_before(boxes, w);
    auto mass_of = [&](size_t b) { return before[b + 1] - before[b]; };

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
        if (b > 0) tail += before[b] * std::exp(log_tail(order, std::max(reach, (point - boxes[b - 1].hi) / scale)));
        for (; b < boxes.size() && boxes[b].lo <= point + reach_x; ++b) {
            const Box& B = boxes[b];
            const double nearest = point < B.lo ? B.lo - point : (point > B.hi ? point - B.hi : 0.0);
            const double xi = nearest / scale;
            if (xi > reach) {
                tail += mass_of(b) * std::exp(log_tail(order, xi));
                continue;
            }
            t.visited += count_of(B);
            if (B.moments >= 0) {
                const double D = (point - B.centre) / scale;
                const double delta = B.radius / scale;
                gauss_hermite(D, order + p, g);
                double v, mass;
                series_value(&moments[static_cast<size_t>(B.moments)], 1.0, 1.0, g, order, p,
                             mass_of(b), delta, D, &v, &mass);
                add_unit(t, v, mass_of(b) * truncation(log_constant, order, p, delta, xi), mass);
            } else {
                double sum = 0.0, abs_sum = 0.0, mass = 0.0;
                for (int64_t i = B.begin; i < B.end; ++i) {
                    const double z = (point - data[i]) / scale;
                    gauss_hermite(z, order + 1, g);
                    const double wi = w == nullptr ? 1.0 : w[i];
                    sum += wi * g[order];
                    abs_sum += wi * std::fabs(g[order]);
                    mass += wi * rounding_envelope(g, order, z);
                }
                add_direct(t, sum, abs_sum, mass);
            }
        }
        if (b < boxes.size())
            tail += (before.back() - before[b]) * std::exp(log_tail(order, std::max(reach, (boxes[b].lo - point) / scale)));
        value[k] = t.value;
        bound[k] = t.truncation + tail + rounding_factor * t.mass;
        abs_lower[k] = t.lower;
        if (!(bound[k] <= tol * abs_lower[k])) {
            // Not certified: the terms cancel, or none lies near. The
            // accurate sum over the points whose terms are doubles at all
            // (for cells' summaries, below: their points are read again).
            if (!by_cells) value[k] = accurate_target_sum(data, w, boxes, box_hi, point, scale, order, tol);
            bound[k] = abs_lower[k] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    if (!by_cells || interrupt_pending()) return;
    std::vector<int64_t> failed;
    std::vector<double> needing;
    for (int64_t k = 0; k < m; ++k)
        if (std::isnan(bound[k])) {
            failed.push_back(k);
            needing.push_back(y[k]);
        }
    if (failed.empty()) return;
    std::vector<double> near;
    std::vector<Box> near_boxes;
    gather_near(x, n, grid, moments, needing, scale, near, near_boxes);
    std::vector<double> near_hi(near_boxes.size());
    for (size_t b = 0; b < near_boxes.size(); ++b) near_hi[b] = near_boxes[b].hi;
    const int64_t nf = static_cast<int64_t>(failed.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t j = 0; j < nf; ++j) {
        if (interrupt_pending()) continue;
        value[failed[j]] = accurate_target_sum(near.data(), nullptr, near_boxes, near_hi, needing[j],
                                               scale, order, tol);
    }
}

void gauss_target_sums_orders(const double* x, int64_t n, const double* y, int64_t m, double scale,
                              const int* orders, int count, double tol, int threads, double* value,
                              double* bound, double* abs_lower, const double* w)
{
    if (count < 1 || count > gauss_max_orders_at_once) return;
    std::vector<Box> boxes = sorted_boxes(x, n, box_length * scale);
    set_centres(boxes);

    // One series length, reach and set of moments for every order: the
    // longest series and the farthest reach of the orders, which only make
    // each order's sum more accurate than its own plan would.
    const double eta = budget_share * tol;
    const double log_budget = log_tail_budget(tol, n);
    int top = 0, p = 1;
    bool series = true;
    double reach = 0.0;
    for (int c = 0; c < count; ++c) {
        const int own = series_length(orders[c], plan_radius, eta);
        if (own <= 0) series = false;
        p = std::max(p, own);
        top = std::max(top, orders[c]);
        reach = std::max(reach, reach_for(orders[c], log_budget));
    }
    double log_constant[gauss_max_orders_at_once], rounding_factor[gauss_max_orders_at_once];
    for (int c = 0; c < count; ++c) {
        log_constant[c] = log_truncation_constant(orders[c], p);
        rounding_factor[c] = unit_roundoff * (p + orders[c] + 16.0 + std::log2(n + 1.0));
    }
    const double reach_x = reach * scale;
    const int64_t moment_length = assign_moments(boxes, p, 4, series ? plan_radius * scale : -1.0);
    const std::vector<double> moments = all_moments(x, boxes, scale, p, moment_length, threads, w);
    const std::vector<double> before = mass_before(boxes, w);
    auto mass_of = [&](size_t b) { return before[b + 1] - before[b]; };
    std::vector<double> box_hi(boxes.size());
    for (size_t b = 0; b < boxes.size(); ++b) box_hi[b] = boxes[b].hi;

#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t k = 0; k < m; ++k) {
        if (interrupt_pending()) continue; // the caller raises
        const double point = y[k];
        Totals t[gauss_max_orders_at_once];
        double tail[gauss_max_orders_at_once];
        for (int c = 0; c < count; ++c) {
            t[c] = Totals{0, 0, 0, 0, 0};
            tail[c] = 0.0;
        }
        double g[max_hermite + 1];
        auto add_tail = [&](double mass, double xi) {
            for (int c = 0; c < count; ++c) tail[c] += mass * std::exp(log_tail(orders[c], xi));
        };
        size_t b = std::lower_bound(box_hi.begin(), box_hi.end(), point - reach_x) - box_hi.begin();
        if (b > 0) add_tail(before[b], std::max(reach, (point - boxes[b - 1].hi) / scale));
        for (; b < boxes.size() && boxes[b].lo <= point + reach_x; ++b) {
            const Box& B = boxes[b];
            const double nearest = point < B.lo ? B.lo - point : (point > B.hi ? point - B.hi : 0.0);
            const double xi = nearest / scale;
            if (xi > reach) {
                add_tail(mass_of(b), xi);
                continue;
            }
            if (B.moments >= 0) {
                const double D = (point - B.centre) / scale;
                const double delta = B.radius / scale;
                gauss_hermite(D, top + p, g);
                for (int c = 0; c < count; ++c) {
                    double v, mass;
                    series_value(&moments[static_cast<size_t>(B.moments)], 1.0, 1.0, g, orders[c], p,
                                 mass_of(b), delta, D, &v, &mass);
                    add_unit(t[c], v, mass_of(b) * truncation(log_constant[c], orders[c], p, delta, xi), mass);
                }
            } else {
                double sum[gauss_max_orders_at_once] = {0}, abs_sum[gauss_max_orders_at_once] = {0},
                       mass[gauss_max_orders_at_once] = {0};
                for (int64_t i = B.begin; i < B.end; ++i) {
                    const double z = (point - x[i]) / scale;
                    gauss_hermite(z, top + 1, g);
                    const double wi = w == nullptr ? 1.0 : w[i];
                    for (int c = 0; c < count; ++c) {
                        sum[c] += wi * g[orders[c]];
                        abs_sum[c] += wi * std::fabs(g[orders[c]]);
                        mass[c] += wi * rounding_envelope(g, orders[c], z);
                    }
                }
                for (int c = 0; c < count; ++c) add_direct(t[c], sum[c], abs_sum[c], mass[c]);
            }
        }
        if (b < boxes.size()) add_tail(before.back() - before[b], std::max(reach, (boxes[b].lo - point) / scale));
        for (int c = 0; c < count; ++c) {
            const int64_t at = c * m + k;
            value[at] = t[c].value;
            bound[at] = t[c].truncation + tail[c] + rounding_factor[c] * t[c].mass;
            abs_lower[at] = t[c].lower;
            if (!(bound[at] <= tol * abs_lower[at])) {
                value[at] = accurate_target_sum(x, w, boxes, box_hi, point, scale, orders[c], tol);
                bound[at] = abs_lower[at] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
}
