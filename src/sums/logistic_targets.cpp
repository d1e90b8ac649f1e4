// Sums of the logistic kernel at targets, S(t) = sum_i w_i L((t - x_i)/h),
// L = K^(r), 0 <= r <= 20 (w_i = 1 without weights, else w_i >= 0), with a
// certified error bound at every target. The ingredients of the pair sums
// (logistic_sums.cpp, logistic_parts.h): blocks of width at most w = 1/4 (in
// units of h), near blocks by Taylor expansions about the grid D_g = g/8,
// far blocks by the series of exponentials carried from target to target.
//
// Blocks. An unsorted sample's nonempty cells of width w h: where the grid
// is short, their moments about the cells' centres in one pass over the
// sample as it is; else the sample grouped by the cells (a counting sort,
// no comparison sort). A sorted sample (or one whose grid is too long) in
// greedy blocks of at most B = max(4096, n/64) points. Blocks hold
// ascending, disjoint value ranges.
// Offsets sigma_j = (c_B - x_j)/h about the block's centre, |sigma| <= w/2.
// The targets, sorted, make greedy blocks T of width at most w; offsets
// tau = (t - c_T)/h, |tau| <= w/2 (0 for a block of one value).
//
// Near: a source block B with T.lo - B.hi <= R h and B.lo - T.hi <= R h
// (R = 4; the exact test of the pair sums). With D = (c_T - c_B)/h, a target
// t of T and x_j of B have u = (t - x_j)/h = D + tau + sigma_j; for D < 0,
// L(u) = (-1)^r L(-u), so take |D| and flip tau, sigma (epsilon = -1). With
// g the grid point nearest |D| and delta = |D| - D_g,
//   L(u) ~ sum_m L^(m)(D_g) x^m/m!,  x = delta + epsilon (tau + sigma_j),
// |x| <= e = w + 1/16, truncated at the degree d of the pair sums' block
// pairs (Cauchy bound at most 2^-60 max_g |L(D_g)| a point). Block moments
// P_c = sum_j w_j sigma_j^c/c! give W_k = sum_(e+c=k) delta^e/e! eps^c P_c,
// M_a = sum_(k <= d-a) L^(a+k)(D_g) W_k, and at each target of T
// v = eps^r sum_a (eps tau)^a/a! M_a: O(d^2) a (T, B) pair, O(d) a target.
//
// Far: every point of a block beyond the reach has |u| > R, where
// L(u) = sign^r sum_k a_k e^(-k|u|), a_k = (-1)^(k+1) k (-k)^r, kept to
// k <= J (tail beyond J at most tail0 e^(-|u|), logistic_parts.h). The far
// blocks on the left of T give sum_j w_j e^(-k u_j) = e^(-k tau) CL_k(T),
// CL_k(T) = sum_j w_j e^(-k (c_T - x_j)/h), carried from target block to
// target block in ascending order (factors e^(-k Delta) <= 1) and taking in
// each block as it passes the reach (its moments sum w e^(-k sigma)); the
// right the same in descending order. A block of more than 32 points takes
// these moments from P_c by the series of e^(-/+ k sigma), within tau0_k =
// 2 (k w/2)^(d+1)/(d+1)! e^(k w) of each point's e^(-k u) (the series cancel
// by at most e^(k w)). A factor that underflows drops what it carries.
//
// The stated bound at a target (u_r = 2^-53, mass_B = sum over B of w_j):
//   truncation   sum_near mass_B x taylor_pair (the Cauchy bound a point);
//   near rounding (10 d + 80 + n_T) u_r sum_near mass_B A_g
//                + 3 u_r (R + 2w + 1) sum_near mass_B B_g,
//     A_g = sum_m |l_m| e^m, B_g = sum_m m |l_m| e^(m-1) (l_m = L^(m)(D_g)/m!:
//     the moments, shifts and dots each add at most 3 roundings a degree
//     against these absolute sums; n_T near blocks summed; the offsets
//     (differences times 1/h) are within 3 u_r (|D| + |tau| + |sigma|));
//   far tail     (tail0 + sum_k |a_k| e^(-(k-1)R) tau0_k) E0;
//   far rounding u_r sum_k |a_k| e^(-(k-1)R) (A_k E0 + S_k E1),
//     E0 = sum_far w_j e^(-|u_j|), E1 = sum_far w_j |u_j| e^(-|u_j|)
//     (e^(-k u) <= e^(-(k-1)R) e^(-u) for u >= R), with
//     S_k = (k + 3)/w + 4k (at most u/w target steps and u/w + n/B + 2 blocks
//     taken in lie between a point and a target at distance u, each costing
//     at most k + 2 roundings; the arguments' rounding 2k u u_r),
//     A_k = m_k + 2k + 6kw + n/B + J + 27, m_k the rounding of the block's
//     moment (k + 70 + kw point by point, e^(kw) (3d + 140) by the series);
//   the rounding of near + left + right, 2 u_r (|near| + |left| + |right|),
//   and an absolute mass x (2 |a|_max e^(-700) + 2^-1000 c_max) for what
//   underflows,
// times 1 + 1e-6 for the rounding of the bound itself. The lower bound of
// sum_i w_i |L(u_i)| is (sum_near |v_B| + |left| + |right|)(1 - 1e-9) - bound.
// Where bound > tol x lower (cancellation, or nothing near), the target is
// summed exactly: w_i L(u_i) at the points within 750 h (beyond, every term
// is 0 in double; found through the blocks, or by a pass over the sample
// after the one-pass cells), added with compensation, and bound and lower
// are NaN.
//
// Work: d + 1 products a point for the moments (and two exps and 2J
// products a point in blocks of at most 32 points), O(J d) a larger block,
// O(d^2) a near (T, B) pair (at most 2R/w + 3 of them a target block), O(J)
// a target. Every target's sum is formed in one fixed order, so the sums do
// not depend on the thread count.
#include "sums/logistic_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "base/threads.h"
#include "kernels/kernels.h"
#include "sums/compensated.h"
#include "sums/logistic_parts.h"
#include "sums/polynomial_parts.h"

using namespace logistic;

namespace {

const int64_t series_block_size = 32;
const double exact_reach = 750.0;  // |u| beyond which every term is 0 in double
// Memory of the blocks' moments at most this many doubles, else no fast sums.
const double max_block_doubles = 64.0 * 1024 * 1024;

// 1/a!, a = 0 .. max_degree, each the double nearest (from long double).
struct InverseFactorials {
    double of[max_degree + 1];
    InverseFactorials()
    {
        long double f = 1.0L;
        for (int a = 0; a <= max_degree; ++a) {
            if (a > 0) f *= a;
            of[a] = static_cast<double>(1.0L / f);
        }
    }
};
const InverseFactorials inverse_factorial;

int64_t greedy_cap(int64_t n) { return std::max<int64_t>(4096, n / 64); }

struct SourceBlock {
    int64_t begin, end;
    double lo, hi, centre, mass;
};

// The plan of the kernel derivative K^(r).
struct TargetPlan {
    int r = 0;
    int d = 0;
    TaylorPlan taylor;
    FarSeries far;
};

bool plan_targets(int r, TargetPlan* p)
{
    if (r < 0 || r > max_library_order) return false;
    p->r = r;
    double scale = 0.0;
    for (int g = 0; g < grid_points; ++g)
        scale = std::max(scale, std::fabs(logistic_taylor_kernel[g][r] * std::exp(log_factorial(r))));
    const double e_block = block_width * (1.0 + 1e-9) + 0.5 * grid_step;
    if (!plan_taylor(logistic_taylor_kernel, r, scale, e_block, 0.5 * grid_step, &p->taylor)) return false;
    p->d = p->taylor.degree;
    return plan_far_series(false, r, &p->far);
}

// The sample grouped by cells of width w h from lo: the data (and weights)
// in the order of the cells, and the nonempty cells as blocks. False when
// the grid is long against the sample, or a cell comes out wider than w h
// by more than rounding (the caller then sorts).
bool group_by_cells(const double* x, const double* w, int64_t n, double lo, double hi, double h,
                    std::vector<double>* data, std::vector<double>* weights, std::vector<SourceBlock>* blocks)
{
    const double width = block_width * h;
    const double cells = std::floor((hi - lo) / width) + 1.0;
    if (!(cells <= 0.25 * static_cast<double>(n) + 1024.0)) return false;
    const int64_t nc = static_cast<int64_t>(cells);
    // Monotone in v: the cells hold ascending, disjoint ranges.
    auto cell = [&](double v) {
        const int64_t c = static_cast<int64_t>((v - lo) / width);
        return std::min(std::max<int64_t>(c, 0), nc - 1);
    };
    std::vector<int64_t> start(static_cast<size_t>(nc) + 1, 0);
    for (int64_t i = 0; i < n; ++i) ++start[cell(x[i]) + 1];
    if (interrupt_pending()) return false;
    for (int64_t c = 0; c < nc; ++c) start[c + 1] += start[c];
    data->resize(static_cast<size_t>(n));
    if (w != nullptr) weights->resize(static_cast<size_t>(n));
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t at = next[cell(x[i])]++;
        (*data)[at] = x[i];
        if (w != nullptr) (*weights)[at] = w[i];
    }
    if (interrupt_pending()) return false;
    for (int64_t c = 0; c < nc; ++c) {
        if (start[c + 1] == start[c]) continue;
        SourceBlock b;
        b.begin = start[c];
        b.end = start[c + 1];
        b.lo = b.hi = (*data)[b.begin];
        for (int64_t i = b.begin; i < b.end; ++i) {
            b.lo = std::min(b.lo, (*data)[i]);
            b.hi = std::max(b.hi, (*data)[i]);
        }
        if (!((b.hi - b.lo) / h <= block_width * (1.0 + 1e-10))) return false;
        b.centre = 0.5 * b.lo + 0.5 * b.hi;
        b.mass = 0.0;
        blocks->push_back(b);
    }
    return true;
}

std::vector<SourceBlock> greedy_blocks(const double* y, int64_t n, double h)
{
    std::vector<SourceBlock> blocks;
    const int64_t cap = greedy_cap(n);
    for (int64_t begin = 0; begin < n;) {
        const polynomial::Block b = polynomial::next_block(y, n, h, block_width, cap, begin);
        blocks.push_back(SourceBlock{b.begin, b.end, y[b.begin], y[b.end - 1], b.centre, 0.0});
        begin = b.end;
    }
    return blocks;
}

// Block moments: P[c] = sum w sigma^c/c! (c <= d), FL[k] = sum w e^(-k sigma),
// FR[k] = sum w e^(k sigma) (k = 1..J), HL = sum w sigma e^(-sigma),
// HR = sum w sigma e^(sigma); the mass sum w. Chunks of 64 points summed
// plainly, the chunks with compensation.
struct MomentLayout {
    int d, J, stride;
    int P() const { return 0; }
    int FL() const { return d; }       // FL[k] at FL() + k, k = 1..J
    int FR() const { return d + J; }   // FR[k] at FR() + k
    int HL() const { return d + 2 * J + 1; }
    int HR() const { return d + 2 * J + 2; }
};

// A block's far moments from its Taylor moments P (out[0..d]):
// e^(-/+ k sigma) = sum_a (-/+ k)^a sigma^a/a!, sigma e^(-/+ sigma) =
// sum_a (-/+ 1)^a (a + 1) sigma^(a+1)/(a+1)!.
void far_from_series(const MomentLayout& lay, double* out)
{
    const int d = lay.d, J = lay.J;
    const double* P = out + lay.P();
    for (int k = 1; k <= J; ++k) {
        double plus = 0.0, minus = 0.0, kp = 1.0;
        for (int a = 0; a <= d; ++a, kp *= k) {
            plus += kp * P[a];
            minus += ((a & 1) ? -kp : kp) * P[a];
        }
        out[lay.FL() + k] = minus;
        out[lay.FR() + k] = plus;
    }
    double hl = 0.0, hr = 0.0;
    for (int a = 0; a < d; ++a) {
        const double c = (a + 1.0) * P[a + 1];
        hr += c;
        hl += (a & 1) ? -c : c;
    }
    out[lay.HL()] = hl;
    out[lay.HR()] = hr;
}

void block_moments(const double* y, const double* w, double inv_h, const MomentLayout& lay, SourceBlock* b,
                   double* out)
{
    const int d = lay.d, J = lay.J;
    Compensated total[max_degree + 1], mass;
    const bool from_series = b->end - b->begin > series_block_size;
    double fl[max_far_terms + 1] = {0.0}, fr[max_far_terms + 1] = {0.0}, hl = 0.0, hr = 0.0;
    for (int64_t from = b->begin; from < b->end; from += 64) {
        const int64_t to = std::min(b->end, from + 64);
        // Four points at a time in lanes, so that the products of the
        // powers w sigma^a run side by side (one product a degree, the
        // division by a! once a chunk).
        double lane[max_degree + 1][4] = {{0.0}};
        int64_t j = from;
        for (; j + 4 <= to; j += 4) {
            double s[4], p[4];
            for (int l = 0; l < 4; ++l) {
                s[l] = (b->centre - y[j + l]) * inv_h;
                p[l] = w == nullptr ? 1.0 : w[j + l];
                lane[0][l] += p[l];
            }
            for (int a = 1; a <= d; ++a)
                for (int l = 0; l < 4; ++l) {
                    p[l] *= s[l];
                    lane[a][l] += p[l];
                }
        }
        for (; j < to; ++j) {
            const double s = (b->centre - y[j]) * inv_h;
            double p = w == nullptr ? 1.0 : w[j];
            lane[0][0] += p;
            for (int a = 1; a <= d; ++a) {
                p *= s;
                lane[a][0] += p;
            }
        }
        double chunk[max_degree + 1];
        for (int a = 0; a <= d; ++a)
            chunk[a] = ((lane[a][0] + lane[a][1]) + (lane[a][2] + lane[a][3])) * inverse_factorial.of[a];
        const double chunk_mass = (lane[0][0] + lane[0][1]) + (lane[0][2] + lane[0][3]);
        if (!from_series)
            for (j = from; j < to; ++j) {
                const double s = (b->centre - y[j]) * inv_h;
                const double wj = w == nullptr ? 1.0 : w[j];
                const double p1 = std::exp(-s), q1 = std::exp(s);
                double pk = wj, qk = wj;
                for (int k = 1; k <= J; ++k) {
                    pk *= p1;
                    qk *= q1;
                    fl[k] += pk;
                    fr[k] += qk;
                }
                hl += wj * s * p1;
                hr += wj * s * q1;
            }
        for (int a = 0; a <= d; ++a) total[a].add(chunk[a]);
        mass.add(chunk_mass);
    }
    double* P = out + lay.P();
    for (int a = 0; a <= d; ++a) P[a] = total[a].value();
    b->mass = mass.value();
    if (from_series) {
        far_from_series(lay, out);
        return;
    }
    for (int k = 1; k <= J; ++k) {
        out[lay.FL() + k] = fl[k];
        out[lay.FR() + k] = fr[k];
    }
    out[lay.HL()] = hl;
    out[lay.HR()] = hr;
}

// Cells of a grid this long or shorter take their moments in one pass over
// the unsorted sample (a table of a few MB); longer grids group the sample.
const int64_t direct_cells_max = 65536;

// The Taylor moments of the cells of width w h from lo in one pass over the
// sample in its order (four points at a time in lanes; chunks of at most 67
// points a cell summed plainly, the chunks with compensation), about the
// cells' nominal centres, and the far moments from them by the series. False
// when the grid is longer than direct_cells_max or a cell's points lie
// farther than w/2 (up to rounding) from its centre.
bool direct_cells(const double* x, const double* w, int64_t n, double lo, double hi, double h,
                  const MomentLayout& lay, std::vector<SourceBlock>* blocks, std::vector<double>* moments)
{
    const double width = block_width * h, inv_h = 1.0 / h;
    const double cells = std::floor((hi - lo) / width) + 1.0;
    if (!(cells <= static_cast<double>(direct_cells_max))) return false;
    const int64_t nc = static_cast<int64_t>(cells);
    const int d = lay.d, row_len = d + 1;
    auto cell = [&](double v) {
        const int64_t c = static_cast<int64_t>((v - lo) / width);
        return std::min(std::max<int64_t>(c, 0), nc - 1);
    };
    std::vector<double> centre(static_cast<size_t>(nc)), least(static_cast<size_t>(nc), INFINITY),
        greatest(static_cast<size_t>(nc), -INFINITY), chunk(static_cast<size_t>(nc) * row_len, 0.0);
    std::vector<Compensated> total(static_cast<size_t>(nc) * row_len);
    std::vector<int> count(static_cast<size_t>(nc), 0);
    for (int64_t c = 0; c < nc; ++c) centre[c] = lo + (c + 0.5) * width;
    auto flush = [&](int64_t c) {
        double* a = &chunk[static_cast<size_t>(c) * row_len];
        Compensated* t = &total[static_cast<size_t>(c) * row_len];
        for (int k = 0; k <= d; ++k) {
            t[k].add(a[k] * inverse_factorial.of[k]);
            a[k] = 0.0;
        }
        count[c] = 0;
    };
    const int64_t stride = int64_t(1) << 16;
    for (int64_t from = 0; from < n; from += stride) {
        if (interrupt_pending()) return false;
        const int64_t to = std::min(n, from + stride);
        int64_t i = from;
        for (; i < to; i += 4) {
            const int lanes = static_cast<int>(std::min<int64_t>(4, to - i));
            int64_t c[4];
            double s[4], p[4];
            for (int l = 0; l < lanes; ++l) {
                const double v = x[i + l];
                c[l] = cell(v);
                s[l] = (centre[c[l]] - v) * inv_h;
                p[l] = w == nullptr ? 1.0 : w[i + l];
                least[c[l]] = std::min(least[c[l]], v);
                greatest[c[l]] = std::max(greatest[c[l]], v);
                chunk[static_cast<size_t>(c[l]) * row_len] += p[l];
            }
            for (int k = 1; k <= d; ++k)
                for (int l = 0; l < lanes; ++l) {
                    p[l] *= s[l];
                    chunk[static_cast<size_t>(c[l]) * row_len + k] += p[l];
                }
            for (int l = 0; l < lanes; ++l)
                if (++count[c[l]] >= 64) flush(c[l]);
        }
    }
    for (int64_t c = 0; c < nc; ++c) {
        if (!(least[c] <= greatest[c])) continue;
        // Offsets within w/2 of the centre, up to rounding.
        const double reach_out = std::max(centre[c] - least[c], greatest[c] - centre[c]) * inv_h;
        if (!(reach_out <= 0.5 * block_width * (1.0 + 1e-10))) return false;
        flush(c);
        SourceBlock b;
        b.begin = b.end = 0;  // no grouped data
        b.lo = least[c];
        b.hi = greatest[c];
        b.centre = centre[c];
        b.mass = 0.0;
        blocks->push_back(b);
    }
    const int64_t nb = static_cast<int64_t>(blocks->size());
    moments->assign(static_cast<size_t>(nb) * lay.stride, 0.0);
    int64_t B = 0;
    for (int64_t c = 0; c < nc; ++c) {
        if (!(least[c] <= greatest[c])) continue;
        double* out = &(*moments)[static_cast<size_t>(B) * lay.stride];
        for (int k = 0; k <= d; ++k) out[lay.P() + k] = total[static_cast<size_t>(c) * row_len + k].value();
        (*blocks)[B].mass = out[lay.P()];
        far_from_series(lay, out);
        ++B;
    }
    return true;
}

// Exact sum at one target over the whole sample (no grouping), the terms
// within exact_reach h, compensated.
double exact_target_sum_all(const double* x, const double* w, int64_t n, double t, double h, int r)
{
    const double span = exact_reach * h;
    Compensated sum;
    for (int64_t i = 0; i < n; ++i) {
        if (!(std::fabs(t - x[i]) <= span)) continue;
        const double v = logistic_kernel((t - x[i]) / h, r);
        sum.add(w == nullptr ? v : w[i] * v);
    }
    return sum.value();
}

struct TargetBlock {
    int64_t begin, end;  // in the sorted targets
    double lo, hi, centre;
    int64_t near_begin, near_end;  // the near source blocks
};

// Exact sum at one target over the points within exact_reach h (blocks in
// ascending order of value ranges), compensated.
double exact_target_sum(const double* y, const double* w, const std::vector<SourceBlock>& blocks,
                        const std::vector<double>& block_hi, double t, double h, int r)
{
    const double span = exact_reach * h;
    Compensated sum;
    size_t b = std::lower_bound(block_hi.begin(), block_hi.end(), t - span) - block_hi.begin();
    for (; b < blocks.size() && blocks[b].lo <= t + span; ++b)
        for (int64_t i = blocks[b].begin; i < blocks[b].end; ++i) {
            const double v = logistic_kernel((t - y[i]) / h, r);
            sum.add(w == nullptr ? v : w[i] * v);
        }
    return sum.value();
}

} // namespace

bool logistic_target_order(int r) { return r >= 0 && r <= max_library_order; }

bool logistic_cells_fit(int64_t n, double lo, double hi, double h)
{
    const double cells = std::floor((hi - lo) / (block_width * h)) + 1.0;
    return cells <= 0.25 * static_cast<double>(n) + 1024.0;
}

bool logistic_target_sums(const double* x, const double* w, int64_t n, bool sorted, double lo, double hi,
                          const double* targets, int64_t m, double h, int r, double tol, int threads,
                          double* value, double* bound, double* abs_lower)
{
    if (n < 1 || m < 1 || !(h > 0.0) || !std::isfinite(1.0 / h) || h < std::ldexp(1.0, -960)) return false;
    TargetPlan plan;
    if (!plan_targets(r, &plan)) return false;
    const int d = plan.d, J = plan.far.J;
    const double inv_h = 1.0 / h;

    MomentLayout lay;
    lay.d = d;
    lay.J = J;
    lay.stride = d + 2 * J + 3;
    // The source blocks and their moments: an unsorted sample's cells in
    // one pass where the grid is short, else the sample grouped by cells;
    // a sorted sample's greedy blocks.
    std::vector<double> grouped, grouped_w, moments;
    std::vector<SourceBlock> blocks;
    const double* y = x;
    const double* wy = w;
    const bool direct = !sorted && direct_cells(x, w, n, lo, hi, h, lay, &blocks, &moments);
    if (interrupt_pending()) return false;
    if (!direct) {
        blocks.clear();
        if (!sorted) {
            if (!group_by_cells(x, w, n, lo, hi, h, &grouped, &grouped_w, &blocks)) return false;
            y = grouped.data();
            if (w != nullptr) wy = grouped_w.data();
        } else {
            blocks = greedy_blocks(x, n, h);
        }
        const int64_t count = static_cast<int64_t>(blocks.size());
        if (static_cast<double>(count) * lay.stride > max_block_doubles) return false;
        moments.assign(static_cast<size_t>(count) * lay.stride, 0.0);
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads)
        for (int64_t B = 0; B < count; ++B) {
            if (interrupt_pending()) continue;  // the caller raises it
            block_moments(y, wy, inv_h, lay, &blocks[B], &moments[static_cast<size_t>(B) * lay.stride]);
        }
        if (interrupt_pending()) return false;
    }
    const bool greedy = sorted;
    const int64_t nb = static_cast<int64_t>(blocks.size());
    std::vector<double> block_lo(nb), block_hi(nb);
    double total_mass = 0.0;
    for (int64_t B = 0; B < nb; ++B) {
        block_lo[B] = blocks[B].lo;
        block_hi[B] = blocks[B].hi;
        total_mass += blocks[B].mass;
    }

    // The targets, sorted (ties in their given order), and their blocks.
    std::vector<int64_t> order(static_cast<size_t>(m));
    std::iota(order.begin(), order.end(), int64_t(0));
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return targets[a] < targets[b]; });
    std::vector<double> ts(static_cast<size_t>(m));
    for (int64_t k = 0; k < m; ++k) ts[k] = targets[order[k]];
    const double limit = polynomial::reach_limit(h, reach);
    std::vector<TargetBlock> tblocks;
    for (int64_t begin = 0; begin < m;) {
        const polynomial::Block b = polynomial::next_block(ts.data(), m, h, block_width, m, begin);
        TargetBlock T;
        T.begin = b.begin;
        T.end = b.end;
        T.lo = ts[b.begin];
        T.hi = ts[b.end - 1];
        T.centre = b.centre;
        // First block not entirely beyond the reach on the left; first block
        // beyond it on the right.
        T.near_begin = std::partition_point(block_hi.begin(), block_hi.end(),
                                            [&](double bh) { return T.lo - bh > limit; }) - block_hi.begin();
        T.near_end = std::partition_point(block_lo.begin(), block_lo.end(),
                                          [&](double bl) { return !(bl - T.hi > limit); }) - block_lo.begin();
        T.near_end = std::max(T.near_end, T.near_begin);
        tblocks.push_back(T);
        begin = b.end;
    }
    const int64_t nt = static_cast<int64_t>(tblocks.size());
    // Per sorted target: the sum, the sum of |parts| and the bound.
    std::vector<double> sum(static_cast<size_t>(m), 0.0), parts(static_cast<size_t>(m), 0.0),
        err(static_cast<size_t>(m), 0.0);

    // Near: (T, B) pairs.
    const double* table_deriv = plan.taylor.deriv.data();
    const double sign_r = (r & 1) ? -1.0 : 1.0;
#pragma omp parallel num_threads(threads)
    {
        double W[max_degree + 1], M[max_degree + 1], dp[max_degree + 1];
        std::vector<double> tau_powers;
#pragma omp for schedule(dynamic, 4)
        for (int64_t ti = 0; ti < nt; ++ti) {
            if (interrupt_pending()) continue;  // the caller raises it
            const TargetBlock& T = tblocks[ti];
            const int64_t count = T.end - T.begin;
            const bool single = T.lo == T.hi;  // every tau is 0
            if (!single) {
                tau_powers.assign(static_cast<size_t>(count) * (d + 1), 0.0);
                for (int64_t i = 0; i < count; ++i) {
                    const double tau = (ts[T.begin + i] - T.centre) * inv_h;
                    double* p = &tau_powers[static_cast<size_t>(i) * (d + 1)];
                    p[0] = 1.0;
                    for (int a = 1; a <= d; ++a) p[a] = p[a - 1] * tau * reciprocal.of[a];
                }
            }
            double truncation_mass = 0.0, round_weight = 0.0, slope_weight = 0.0;
            for (int64_t B = T.near_begin; B < T.near_end; ++B) {
                const double* P = &moments[static_cast<size_t>(B) * lay.stride + lay.P()];
                const double D = (T.centre - blocks[B].centre) * inv_h;
                const double eps = D < 0.0 ? -1.0 : 1.0;
                const double absD = std::fabs(D);
                const int g = grid_index(absD);
                const double delta = absD - g * grid_step;
                dp[0] = 1.0;
                for (int e = 1; e <= d; ++e) dp[e] = dp[e - 1] * delta * reciprocal.of[e];
                for (int k = 0; k <= d; ++k) {
                    double s = 0.0, ec = 1.0;
                    for (int c = 0; c <= k; ++c, ec *= eps) s += dp[k - c] * (ec * P[c]);
                    W[k] = s;
                }
                const double* Lg = table_deriv + static_cast<size_t>(g) * row;
                const int top = single ? 0 : d;
                for (int a = 0; a <= top; ++a) {
                    double s = 0.0;
                    for (int k = d - a; k >= 0; --k) s += Lg[a + k] * W[k];
                    M[a] = s;
                }
                const double sign = eps < 0.0 ? sign_r : 1.0;
                for (int64_t i = 0; i < count; ++i) {
                    double v = M[0];
                    if (!single) {
                        const double* p = &tau_powers[static_cast<size_t>(i) * (d + 1)];
                        double s = 0.0, ea = eps;
                        for (int a = 1; a <= d; ++a, ea *= eps) s += (ea * p[a]) * M[a];
                        v = M[0] + s;
                    }
                    v *= sign;
                    sum[T.begin + i] += v;
                    parts[T.begin + i] += std::fabs(v);
                }
                const double mass = blocks[B].mass;
                truncation_mass += mass;
                round_weight += mass * plan.taylor.abs_at[g];
                slope_weight += mass * plan.taylor.slope_at[g];
            }
            const double nearby = static_cast<double>(T.near_end - T.near_begin);
            const double e = truncation_mass * plan.taylor.taylor_pair
                             + (10.0 * d + 80.0 + nearby) * unit_roundoff * round_weight
                             + 3.0 * unit_roundoff * (reach + 2.0 * block_width + 1.0) * slope_weight;
            for (int64_t i = T.begin; i < T.end; ++i) err[i] = e;
        }
    }
    if (interrupt_pending()) return false;

    // Far: the constants of the bound (see the head of the file).
    const double rho = 0.5 * block_width;
    const double cuts = (greedy ? static_cast<double>(n) / static_cast<double>(greedy_cap(n)) : 0.0) + 2.0;
    double tail_factor = plan.far.tail0, alpha = 0.0, beta = 0.0, a_max = 0.0;
    for (int k = 1; k <= J; ++k) {
        const double ak = std::fabs(plan.far.a[k]), weight = ak * std::exp(-(k - 1) * reach);
        const double grow = std::exp(2.0 * k * rho);
        tail_factor += weight * 2.0 * std::exp((d + 1) * std::log(k * rho) - log_factorial(d + 1)) * grow;
        const double moment = std::max(k + 70.0 + k * block_width, grow * (3.0 * d + 140.0));
        const double A = moment + 2.0 * k + 6.0 * k * block_width + cuts + J + 27.0;
        const double S = (k + 3.0) / block_width + 4.0 * k;
        alpha += weight * A;
        beta += weight * S;
        a_max = std::max(a_max, ak);
    }
    double c_max = a_max;
    for (const double c : plan.taylor.deriv) c_max = std::max(c_max, std::fabs(c));
    const double floor_bound = total_mass * (2.0 * a_max * std::exp(-700.0) + std::ldexp(c_max, -1000));

    // The carries: left in ascending order, right in descending order.
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        double C[max_far_terms + 1] = {0.0}, E1 = 0.0;
        int64_t next = left ? 0 : nb - 1;
        for (int64_t step = 0; step < nt; ++step) {
            if ((step & 1023) == 0 && interrupt_pending()) return false;
            const int64_t ti = left ? step : nt - 1 - step;
            const TargetBlock& T = tblocks[ti];
            if (step > 0) {
                const double Delta = std::fabs(T.centre - tblocks[left ? ti - 1 : ti + 1].centre) * inv_h;
                const double z = std::exp(-Delta);
                if (z > 0.0) {
                    E1 = z * (E1 + Delta * C[1]);
                    double zk = z;
                    for (int k = 1; k <= J; ++k, zk *= z) C[k] *= zk;
                } else {
                    E1 = 0.0;
                    for (int k = 1; k <= J; ++k) C[k] = 0.0;
                }
            }
            // Take in the blocks beyond the reach.
            for (; left ? next < T.near_begin : next >= T.near_end; next += left ? 1 : -1) {
                const double* mo = &moments[static_cast<size_t>(next) * lay.stride];
                const double D = std::fabs(T.centre - blocks[next].centre) * inv_h;
                const double z = std::exp(-D);
                if (!(z > 0.0)) continue;
                const double* F = mo + (left ? lay.FL() : lay.FR());
                E1 += left ? z * (D * F[1] + mo[lay.HL()]) : z * (D * F[1] - mo[lay.HR()]);
                double zk = z;
                for (int k = 1; k <= J; ++k, zk *= z) C[k] += zk * F[k];
            }
            for (int64_t i = T.begin; i < T.end; ++i) {
                // u = u_T + tau on the left, u_T - tau on the right.
                const double tau = (ts[i] - T.centre) * inv_h, shift = left ? tau : -tau;
                const double q = std::exp(-shift);
                double v = 0.0, qk = q;
                for (int k = 1; k <= J; ++k, qk *= q) v += plan.far.a[k] * (qk * C[k]);
                if (!left) v *= sign_r;
                const double E0t = q * C[1], E1t = q * (E1 + shift * C[1]);
                sum[i] += v;
                parts[i] += std::fabs(v);
                err[i] += tail_factor * E0t + unit_roundoff * (alpha * E0t + beta * E1t);
            }
        }
    }

    // The bounds, and the exact sums where they miss the tolerance.
    std::vector<int64_t> failed;
    for (int64_t i = 0; i < m; ++i) {
        const double b = (err[i] + 2.0 * unit_roundoff * parts[i] + floor_bound) * (1.0 + 1e-6);
        const double lower = std::max(0.0, parts[i] * (1.0 - 1e-9) - b);
        const int64_t k = order[i];
        value[k] = sum[i];
        bound[k] = b;
        abs_lower[k] = lower;
        if (!(b <= tol * lower)) failed.push_back(i);
    }
    const int64_t nf = static_cast<int64_t>(failed.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t j = 0; j < nf; ++j) {
        if (interrupt_pending()) continue;  // the caller raises it
        const int64_t i = failed[j], k = order[i];
        value[k] = direct ? exact_target_sum_all(x, w, n, ts[i], h, r)
                          : exact_target_sum(y, wy, blocks, block_hi, ts[i], h, r);
        bound[k] = abs_lower[k] = std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}
