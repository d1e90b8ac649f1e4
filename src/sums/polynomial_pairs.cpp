// Exact pair sums and kernel sums of the compact polynomial kernels.
//
// Pieces. On u >= 0 the kernel is one polynomial P (Epanechnikov 3/4(1-u^2),
// uniform 1/2, triangular 1-u, biweight 15/16(1-u^2)^2, triweight
// 35/32(1-u^2)^3, tricube 70/81(1-u^3)^3, pow(s,t) c(1-u^s)^t for integers
// s >= 1, t <= 10 with s t <= 9), so K^(m) is the m-th derivative P_m of P
// on (0, 1], and on [-1, 0) K^(m)(u) = (-1)^m P_m(-u). The self-convolution
// C_m(u) = int K^(m)(v) K^(m)(u-v) dv is, for u in [0, 1], the sum of the
// integrals over v in [u-1, 0], [0, u] and [u, 1] (the inner piece, in
// powers of u), and for u in [1, 2] the integral over [u-1, 1] (the outer
// piece, in powers of u - 2, by the beta integrals of convolution_pieces);
// both are formed by polynomial arithmetic in long double when the sums are
// set up. Cosine, Silverman, logistic and the Gaussian have no such form.
//
// Windows. In the windowed loop of the criteria u = (y_j - y_i)/h >= 0, so
// every term is a sum of windows: the pairs with lo < u <= hi, with one
// polynomial. K^(m) is the window (., 1] of P_m, plus (., 0] of the constant
// f(0) - P_m(0) where the library's value at a tie differs from the
// right-hand limit (the triangular slope, odd orders of the power family);
// C_m is (., 2] of one polynomial when the two pieces agree, otherwise
// (., 1] of the inner piece and (1, 2] of the outer one (extending the outer
// piece to [0, 1] would cancel large values). Trimming at tau removes the
// pairs with u <= tau: a window from 0 less its window (., tau], an annulus
// moved to (tau, hi]. The set of pairs of a window is decided by exactly the
// test (y_j - y_i)/h <= b of the loop (in the sweeps as the equivalent
// y_j - y_i <= x_b, x_b the largest double that passes). A window with few
// pairs (about 16 a point or fewer) is evaluated pair by pair.
//
// Blocks. The sorted sample is cut into blocks of width at most hi/4 (in
// units of h) and at most B = max(4096, n/1024) points, each with its own
// centre c_B and offsets t_j = (y_j - c_B) (1/h), so that u_ij = D_AB + t_j - s_i
// with D_AB = (c_B - c_A)/h. With G the normalised Taylor coefficients of Q
// at D_AB (G_m = Q^(m)(D_AB), formed in long double),
//   sum over a set of pairs of Q(u_ij) = sum_m G_m W_m,
//   W_m = sum over the pairs of (t_j - s_i)^m/m! = sum_{a+c=m} T_a S_c,
// with T_a = sum t_j^a/a! and S_c = sum (-s_i)^c/c! over the points
// involved. A block pair entirely within the window uses the blocks'
// moments; the pairs inside a block and those of a block pair that straddles
// an edge of the window are swept in order with running moments of the
// points already within reach (sums of included terms only). No sum runs
// over the whole sample: every power is of an offset of at most hi/8. The
// sweeps cost O(d^2) a point and window edge; their loops are compiled for
// each degree d (unrolled, sums in registers).
//
// Error bound. The result differs from the sum of the exact values of the
// pieces at the rounded u_ij by at most
//   gamma * sum over windows of N_w * M_w,  M_w = sum_k |q_k| (5 hi/4)^k,
// N_w the number of pairs of window w, q_k the coefficients of its
// polynomial in powers of u, and gamma = (B + 4d + 2 log2 n + 16) * 2^-53
// for degree d (recursive summation of the moments, the Taylor shifts and
// the sums of the block results). This worst case is far from what rounding
// does: measured errors are about 1e-15 of sum |L(u_ij)|, and the tests hold
// both the bound and 1e-12 of sum |L| (plus 1e-13 of the bound, for sums
// whose terms all but vanish).
// Weights. With weights w (polynomial_weighted_pair_sums) every pair's term
// is w_i w_j Q(u_ij): the moments become T_a = sum w_j t_j^a/a! and
// S_c = sum w_i (-s_i)^c/c!, and the pairs evaluated one by one are
// multiplied by w_i w_j. The weighted code is a second instantiation of the
// same templates (Weighted = true), so the unweighted loops are unchanged.
// Threads share the blocks; each block's result is kept apart and the
// results are added in a fixed (pairwise) order, so the totals do not depend
// on the thread count.
//
// The parts: the polynomial forms and the windows of the terms
// (polynomial_forms.cpp), the sweeps and the pair sums (here), the kernel
// sums at target points (polynomial_targets.cpp); polynomial_parts.h holds
// what they share.
#include "sums/polynomial_sums.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/threads.h"
#include "sums/compensated.h"
#include "sums/polynomial_parts.h"

using namespace polynomial;

const int64_t block_cap_min = 4096;

// ---------------------------------------------------------------------------
// Sums over the pairs of one window bound.

namespace polynomial {

// Greedy blocks of at most `cap` points and width at most `width` (in units
// of h, by the same kind of test as the reach).
std::vector<Block> make_blocks(const double* y, int64_t n, double h, double width, int64_t cap)
{
    std::vector<Block> blocks;
    int64_t begin = 0;
    while (begin < n) {
        blocks.push_back(next_block(y, n, h, width, cap, begin));
        begin = blocks.back().end;
    }
    return blocks;
}

} // namespace polynomial

namespace polynomial {


} // namespace polynomial

namespace {

struct PassPoly {
    int term;
    Poly q;
    double centre;              // the origin of q
    double qd[max_degree + 1];  // q in powers of u - centre, for direct evaluation
};

inline double direct_value(const PassPoly& p, double u)
{
    return horner(p.qd, p.q.degree, u - p.centre);
}

// The same with the degree fixed at compile time, for the pair sums: the
// loops unroll completely (UNROLL_FULLY) and their arrays stay in registers
// (in loops of unknown length every update of W went through memory).

template <int D>
inline void scaled_powers_fixed(double x, double* pw)
{
    pw[0] = 1;
    UNROLL_FULLY
    for (int k = 1; k <= D; ++k) pw[k] = pw[k - 1] * x * reciprocal.of[k];
}

// The same times a weight: pw[k] = wt x^k/k!.
template <int D>
inline void weighted_powers_fixed(double x, double wt, double* pw)
{
    pw[0] = wt;
    UNROLL_FULLY
    for (int k = 1; k <= D; ++k) pw[k] = pw[k - 1] * x * reciprocal.of[k];
}

// x^k/k!, times w[j] for the weighted sums.
template <int D, bool Weighted>
inline void point_powers(double x, const double* w, int64_t j, double* pw)
{
    if (Weighted) weighted_powers_fixed<D>(x, w[j], pw);
    else scaled_powers_fixed<D>(x, pw);
}

template <int D>
inline void add_to(double* sum, const double* v)
{
    UNROLL_FULLY
    for (int c = 0; c <= D; ++c) sum[c] += v[c];
}

// W_m += sum_{a+c=m} T_a S_c.
template <int D>
inline void add_convolution(const double* T, const double* S, double* W)
{
    UNROLL_FULLY
    for (int a = 0; a <= D; ++a) {
        const double t = T[a];
        UNROLL_FULLY
        for (int c = 0; c <= D - a; ++c) W[a + c] += t * S[c];
    }
}

// G_m = Q^(m)(D) for each polynomial of the pass (Taylor shift in long double).
void taylor_at(const std::vector<PassPoly>& polys, int d, double D, double* G)
{
    for (size_t p = 0; p < polys.size(); ++p) {
        ld c[max_degree + 1];
        for (int k = 0; k <= d; ++k) c[k] = k <= polys[p].q.degree ? polys[p].q.c[k] : 0;
        shift_coefficients(c, d, static_cast<ld>(D) - polys[p].q.origin);
        ld f = 1;
        for (int k = 0; k <= d; ++k) {
            if (k > 0) f *= k;
            G[p * (max_degree + 1) + k] = static_cast<double>(c[k] * f);
        }
    }
}

const int64_t direct_pairs_per_point = 16;
const int64_t direct_chunk = 4096;

// Estimate of the number of pairs i < j with (y_j - y_i)/h <= b from every
// stride-th i (the end of its window by binary search with the loop's test):
// enough to choose between direct evaluation and blocks.
double pairs_within_estimate(const double* y, int64_t n, double h, double b)
{
    const int64_t stride = std::max<int64_t>(1, n / 4096);
    double count = 0;
    for (int64_t i = 0; i < n; i += stride) {
        int64_t lo = i + 1, hi = n;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if ((y[mid] - y[i]) / h <= b) lo = mid + 1;
            else hi = mid;
        }
        count += static_cast<double>(lo - i - 1) * stride;
    }
    return count;
}

} // namespace

namespace polynomial {

// The largest difference x with x/h <= b in floating point: since rounded
// division is monotone, y_j - y_i <= reach_limit(h, b) is exactly the
// loop's test (y_j - y_i)/h <= b, without a division per pair.
double reach_limit(double h, double b)
{
    if (!std::isfinite(b)) return b;  // the test of an infinite or NaN b
    const double up = std::numeric_limits<double>::infinity();
    double x = b * h;  // within an ulp or two of the limit
    if (x / h <= b) {
        while (std::nextafter(x, up) / h <= b) x = std::nextafter(x, up);
    } else {
        while (!(x / h <= b)) x = std::nextafter(x, -up);
    }
    return x;
}

} // namespace polynomial

namespace {

// suffix[(k - a.begin)(D + 1) + c] = sum over i in [k, a.end) of
// (-s_i)^c/c!, for k = a.begin .. a.end (the last row 0): the moments of
// the points of A within reach, shared by every block pair of A that
// straddles an edge.
template <int D, bool Weighted>
void suffix_moments(const double* y, const double* w, double inv_h, const Block& a, double* suffix)
{
    double* row = suffix + (a.end - a.begin) * (D + 1);
    double pw[D + 1];
    for (int c = 0; c <= D; ++c) row[c] = 0;
    for (int64_t i = a.end - 1; i >= a.begin; --i) {
        double* next = row - (D + 1);
        point_powers<D, Weighted>(-(y[i] - a.centre) * inv_h, w, i, pw);
        UNROLL_FULLY
        for (int c = 0; c <= D; ++c) next[c] = row[c] + pw[c];
        row = next;
    }
}

// W_m += sign * sum over the pairs i in A, j in B (B after A) with
// y_j - y_i <= limit (= reach_limit(h, b)) of (t_j - s_i)^m/m!. For each j
// the points of A within reach form a suffix [k, a.end) of A that grows as
// j decreases (k found by a few steps without branches, the merge of two
// sorted runs being unpredictable); once it is all of A, the rest of B
// meets A's moments SA. Returns the number of these pairs.
template <int D, bool Weighted>
int64_t straddle_moments(const double* y, const double* w, double inv_h, double limit, const Block& a,
                         const Block& bb, const double* suffix, const double* SA, double sign, double* W)
{
    int64_t pairs = 0;
    double pw[D + 1], V[D + 1];
    for (int c = 0; c <= D; ++c) V[c] = 0;
    int64_t k = a.end;
    int64_t j = bb.end - 1;
    while (j >= bb.begin && !(y[j] - y[a.end - 1] <= limit)) --j;  // no point of A within reach
    for (; j >= bb.begin; --j) {
        const double yj = y[j];
        const int64_t prev = k > a.begin ? k - 1 : k;
        k -= static_cast<int64_t>((k > a.begin) & (yj - y[prev] <= limit));
        while (k > a.begin && yj - y[k - 1] <= limit) --k;
        if (k == a.begin) break;
        if (k == a.end) continue;  // no point of A within reach yet
        pairs += a.end - k;
        point_powers<D, Weighted>((yj - bb.centre) * inv_h, w, j, pw);
        add_convolution<D>(pw, suffix + (k - a.begin) * (D + 1), V);
    }
    if (j >= bb.begin) {
        pairs += (j - bb.begin + 1) * (a.end - a.begin);
        double TB[D + 1];
        for (int c = 0; c <= D; ++c) TB[c] = 0;
        for (; j >= bb.begin; --j) {
            point_powers<D, Weighted>((y[j] - bb.centre) * inv_h, w, j, pw);
            add_to<D>(TB, pw);
        }
        add_convolution<D>(TB, SA, V);
    }
    for (int m = 0; m <= D; ++m) W[m] += sign * V[m];
    return pairs;
}

template <int D>
inline void add_dots(const double* G, const double* W, size_t np, double* acc)
{
    for (size_t p = 0; p < np; ++p) {
        double s = 0;
        const double* g = G + p * (max_degree + 1);
        for (int m = 0; m <= D; ++m) s += g[m] * W[m];
        acc[p] += s;
    }
}

// acc[p] = sum over the pairs i < j with lo < (y_j - y_i)/h <= hi of
// Q_p(u_ij) by blocks, for polynomials of degree at most D; returns the
// number of pairs. Weighted: the terms are w_i w_j Q_p(u_ij).
template <int D, bool Weighted>
int64_t block_pass(const double* y, const double* w, int64_t n, double h, double lo, double hi,
                   const std::vector<PassPoly>& polys, int n_threads, double* acc)
{
    const size_t np = polys.size();
    const bool annulus = lo >= 0;
    // Offsets by one multiplication: their rounding is within the error
    // bound's allowance for the offsets, as with a division.
    const double inv_h = 1.0 / h;
    const double hi_limit = reach_limit(h, hi), lo_limit = reach_limit(h, lo);
    int64_t count = 0;
    const int64_t cap = std::max(block_cap_min, n / 1024);
    const std::vector<Block> blocks = make_blocks(y, n, h, 0.25 * hi, cap);
    const int64_t nb = static_cast<int64_t>(blocks.size());
    // T[B][a] = sum over block B of t^a/a! (D + 1 a block: with many small
    // blocks at a small h this is the largest array of the pass).
    const int stride = D + 1;
    std::vector<double> T(static_cast<size_t>(nb) * stride, 0.0);
#pragma omp parallel for schedule(static) num_threads(n_threads)
    for (int64_t B = 0; B < nb; ++B) {
        double t[D + 1], pw[D + 1];
        for (int a = 0; a <= D; ++a) t[a] = 0;
        for (int64_t j = blocks[B].begin; j < blocks[B].end; ++j) {
            point_powers<D, Weighted>((y[j] - blocks[B].centre) * inv_h, w, j, pw);
            add_to<D>(t, pw);
        }
        for (int a = 0; a <= D; ++a) T[static_cast<size_t>(B) * stride + a] = t[a];
    }

    std::vector<double> part(static_cast<size_t>(nb) * np, 0.0);
    const int g_stride = max_degree + 1;  // as taylor_at writes them
    std::vector<double> G0(np * g_stride);
    taylor_at(polys, D, 0.0, G0.data());
#pragma omp parallel num_threads(n_threads) reduction(+ : count)
    {
        std::vector<double> G(np * g_stride);
        std::vector<double> suffix(static_cast<size_t>(cap + 1) * (D + 1));
        double S[D + 1], W[D + 1], pw[D + 1], SA[D + 1];
#pragma omp for schedule(dynamic, 1)
        for (int64_t A = 0; A < nb; ++A) {
            if (interrupt_pending()) continue;  // the caller raises it
            double* out = &part[static_cast<size_t>(A) * np];
            const Block& a = blocks[A];
            const double* TA = &T[static_cast<size_t>(A) * stride];
            for (int c = 0; c <= D; ++c) SA[c] = (c & 1) ? -TA[c] : TA[c];
            bool have_suffix = false;

            // Pairs inside A: all within u <= hi/4, so none in an annulus.
            if (!annulus) count += (a.end - a.begin) * (a.end - a.begin - 1) / 2;
            if (!annulus && a.end - a.begin <= 8) {
                for (int64_t i = a.begin; i < a.end; ++i)
                    for (int64_t j = i + 1; j < a.end; ++j) {
                        const double u = (y[j] - y[i]) / h;
                        const double ww = Weighted ? w[i] * w[j] : 1.0;
                        for (size_t p = 0; p < np; ++p)
                            out[p] += Weighted ? ww * direct_value(polys[p], u) : direct_value(polys[p], u);
                    }
            } else if (!annulus) {
                // W is linear in the pairs: accumulated over the block and
                // applied once (W_0, a count, stays exact).
                for (int c = 0; c <= D; ++c) S[c] = W[c] = 0;
                for (int64_t j = a.begin; j < a.end; ++j) {
                    // pw: the powers of t_j; those of -t_j differ in sign.
                    point_powers<D, Weighted>((y[j] - a.centre) * inv_h, w, j, pw);
                    if (j > a.begin) add_convolution<D>(pw, S, W);
                    UNROLL_FULLY
                    for (int c = 0; c <= D; ++c) S[c] += (c & 1) ? -pw[c] : pw[c];
                }
                add_dots<D>(G0.data(), W, np, out);
            }

            // Pairs with the later blocks, up to the first one out of reach.
            for (int64_t B = A + 1; B < nb; ++B) {
                const Block& bb = blocks[B];
                const double u_min = (y[bb.begin] - y[a.end - 1]) / h;
                const double u_max = (y[bb.end - 1] - y[a.begin]) / h;
                if (!(u_min <= hi)) break;
                if (u_max <= lo) continue;
                const int64_t na = a.end - a.begin, nbp = bb.end - bb.begin;
                if (na * nbp <= 16) {
                    for (int64_t i = a.begin; i < a.end; ++i)
                        for (int64_t j = bb.begin; j < bb.end; ++j) {
                            const double u = (y[j] - y[i]) / h;
                            if (!(u <= hi)) break;
                            if (u <= lo) continue;
                            ++count;
                            const double ww = Weighted ? w[i] * w[j] : 1.0;
                            for (size_t p = 0; p < np; ++p)
                                out[p] += Weighted ? ww * direct_value(polys[p], u) : direct_value(polys[p], u);
                        }
                    continue;
                }
                taylor_at(polys, D, (bb.centre - a.centre) / h, G.data());
                for (int m = 0; m <= D; ++m) W[m] = 0;
                if (u_max <= hi && u_min > lo) {
                    add_convolution<D>(&T[static_cast<size_t>(B) * stride], SA, W);
                    count += na * nbp;
                } else {
                    if (!have_suffix) suffix_moments<D, Weighted>(y, w, inv_h, a, suffix.data());
                    have_suffix = true;
                    count += straddle_moments<D, Weighted>(y, w, inv_h, hi_limit, a, bb, suffix.data(), SA, 1.0, W);
                    if (annulus && u_min <= lo)
                        count -= straddle_moments<D, Weighted>(y, w, inv_h, lo_limit, a, bb, suffix.data(), SA,
                                                               -1.0, W);
                }
                add_dots<D>(G.data(), W, np, out);
            }
        }
    }
    for (size_t p = 0; p < np; ++p) acc[p] = pairwise_sum(&part[p], nb, static_cast<int64_t>(np));
    return count;
}

typedef int64_t (*BlockPass)(const double*, const double*, int64_t, double, double, double,
                             const std::vector<PassPoly>&, int, double*);

// block_pass for the degree d: each degree that occurs (C_m has degree at
// most 2 * max_power_degree + 1) has its own copy; max_degree serves any
// other (the coefficients above d are 0).
template <bool Weighted>
BlockPass block_pass_for(int d)
{
    static const BlockPass by_degree[] = {
        block_pass<0, Weighted>,  block_pass<1, Weighted>,  block_pass<2, Weighted>,
        block_pass<3, Weighted>,  block_pass<4, Weighted>,  block_pass<5, Weighted>,
        block_pass<6, Weighted>,  block_pass<7, Weighted>,  block_pass<8, Weighted>,
        block_pass<9, Weighted>,  block_pass<10, Weighted>, block_pass<11, Weighted>,
        block_pass<12, Weighted>, block_pass<13, Weighted>, block_pass<14, Weighted>,
        block_pass<15, Weighted>, block_pass<16, Weighted>, block_pass<17, Weighted>,
        block_pass<18, Weighted>, block_pass<19, Weighted>};
    const int listed = static_cast<int>(sizeof(by_degree) / sizeof(by_degree[0]));
    return d >= 0 && d < listed ? by_degree[d] : block_pass<max_degree, Weighted>;
}

// acc[p] = sum over the pairs i < j with lo < (y_j - y_i)/h <= hi of
// Q_p(u_ij), for every polynomial of the pass (see Window for lo);
// `pairs` receives the number of pairs. With weights w (not null) the terms
// are w_i w_j Q_p(u_ij).
void window_pass(const double* y, const double* w, int64_t n, double h, double lo, double hi,
                 const std::vector<PassPoly>& polys, int n_threads, double* acc, double* pairs)
{
    const size_t np = polys.size();
    int d = 0;
    for (size_t p = 0; p < np; ++p) d = std::max(d, polys[p].q.degree);
    for (size_t p = 0; p < np; ++p) acc[p] = 0;
    *pairs = 0;
    if (n < 2) return;  // no pair, and no block or chunk to index
    const bool annulus = lo >= 0;

    const double estimate = pairs_within_estimate(y, n, h, hi)
                            - (annulus ? pairs_within_estimate(y, n, h, lo) : 0.0);
    int64_t count = 0;

    if (estimate <= static_cast<double>(direct_pairs_per_point * n)) {
        // Few pairs: evaluate them, in fixed chunks of i.
        const int64_t chunks = (n + direct_chunk - 1) / direct_chunk;
        std::vector<double> part(static_cast<size_t>(chunks) * np, 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads) reduction(+ : count)
        for (int64_t c = 0; c < chunks; ++c) {
            if (interrupt_pending()) continue;  // the caller raises it
            double* out = &part[static_cast<size_t>(c) * np];
            const int64_t last = std::min(n, (c + 1) * direct_chunk);
            for (int64_t i = c * direct_chunk; i < last; ++i) {
                for (int64_t j = i + 1; j < n; ++j) {
                    const double u = (y[j] - y[i]) / h;
                    if (!(u <= hi)) break;
                    if (u <= lo) continue;
                    ++count;
                    if (w == nullptr) {
                        for (size_t p = 0; p < np; ++p) out[p] += direct_value(polys[p], u);
                    } else {
                        const double ww = w[i] * w[j];
                        for (size_t p = 0; p < np; ++p) out[p] += ww * direct_value(polys[p], u);
                    }
                }
            }
        }
        for (size_t p = 0; p < np; ++p) acc[p] = pairwise_sum(&part[p], chunks, static_cast<int64_t>(np));
        *pairs = static_cast<double>(count);
        return;
    }
    const BlockPass pass = w == nullptr ? block_pass_for<false>(d) : block_pass_for<true>(d);
    *pairs = static_cast<double>(pass(y, w, n, h, lo, hi, polys, n_threads, acc));
}

PassPoly pass_poly(const Window& w)
{
    PassPoly p;
    p.term = w.term;
    p.q = w.q;
    // The polynomial's own origin: 0 for the pieces from u = 0 (a tie then
    // gets the value at 0 exactly), 2 for the outer convolution piece.
    p.centre = static_cast<double>(w.q.origin);
    const Poly q = moved_to(w.q, p.centre);
    for (int k = 0; k <= max_degree; ++k) p.qd[k] = static_cast<double>(q.c[k]);
    return p;
}

} // namespace

namespace {

// The pair sums, weighted when w is not null (then without bounds).
bool window_sums(const double* y, const double* weights, int64_t n, double h, const KernelRow& row,
                 const PairTerm* terms, int count, int trimmed, double threshold, int threads,
                 double* totals, double* bounds)
{
    std::vector<Window> windows;
    if (!term_windows(row, terms, count, trimmed, threshold, &windows)) return false;
    const int n_threads = thread_count(threads);
    for (int k = 0; k < count; ++k) {
        totals[k] = 0;
        if (bounds) bounds[k] = 0;
    }
    std::vector<bool> done(windows.size(), false);
    int d = 0;
    for (size_t w = 0; w < windows.size(); ++w) d = std::max(d, windows[w].q.degree);
    const double gamma = (std::max(block_cap_min, n / 1024) + 4.0 * d + 2.0 * std::log2(n + 1.0) + 16.0)
                         * 1.1102230246251565e-16;
    for (size_t w = 0; w < windows.size(); ++w) {
        if (done[w]) continue;
        const double lo = windows[w].lo, hi = windows[w].hi;
        std::vector<PassPoly> polys;
        for (size_t v = w; v < windows.size(); ++v)
            if (!done[v] && windows[v].lo == lo && windows[v].hi == hi) {
                polys.push_back(pass_poly(windows[v]));
                done[v] = true;
            }
        std::vector<double> acc(polys.size());
        double pairs = 0;
        window_pass(y, weights, n, h, lo, hi, polys, n_threads, acc.data(), &pairs);
        for (size_t p = 0; p < polys.size(); ++p) {
            // Ordered pairs: each pair counts for i, j and j, i (L is even on the pairs).
            totals[polys[p].term] += 2.0 * acc[p];
            if (bounds)
                bounds[polys[p].term] += 2.0 * gamma * pairs
                                         * static_cast<double>(abs_sum(moved_to(polys[p].q, 0), 1.25L * hi));
        }
    }
    return true;
}

} // namespace

bool pair_sums_with_bound(const double* y, int64_t n, double h, const KernelRow& row,
                          const PairTerm* terms, int count, int trimmed, double threshold,
                          int threads, double* totals, double* bounds)
{
    return window_sums(y, nullptr, n, h, row, terms, count, trimmed, threshold, threads, totals, bounds);
}

bool polynomial_pair_sums(const double* sorted, int64_t n, double h, const KernelRow& row,
                          const PairTerm* terms, int count, int trimmed, double threshold,
                          int threads, double* totals)
{
    return window_sums(sorted, nullptr, n, h, row, terms, count, trimmed, threshold, threads, totals,
                       nullptr);
}

bool polynomial_weighted_pair_sums(const double* sorted, const double* w, int64_t n, double h,
                                   const KernelRow& row, const PairTerm* terms, int count, int trimmed,
                                   double threshold, int threads, double* totals)
{
    return window_sums(sorted, w, n, h, row, terms, count, trimmed, threshold, threads, totals, nullptr);
}
