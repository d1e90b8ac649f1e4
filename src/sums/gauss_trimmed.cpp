// Pair sums of a trimmed term (pairs counted only beyond a threshold) over
// the box pairs that straddle its threshold: the near pairs taken back out,
// directly or by their Taylor series, or running moments along the points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/threads.h"
#include "base/unroll.h"
#include "sums/gauss_pair_plan.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_VECTOR_NEAR 1
#endif

namespace gauss {

// Pairs of a box pair whose difference is within the trimming threshold
// (they are left out of the trimmed term), by two pointers; the count
// stops once it passes `enough`.
double PairPlan::near_pairs(const Box& A, const Box& B, bool self, double enough) const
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
Straddle PairPlan::straddle_choice(const Box& A, const Box& B, bool self, double* work) const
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

// The points of a box pair that can form near pairs (a difference
// within the threshold): those of B from *b_from on and of A before
// *a_to. beyond() does not fall as the difference grows, and a rounded
// difference does not fall as x_a grows or x_b falls, so a point of B
// beyond the threshold from A's lowest point is beyond it from all of
// A, and a point of A beyond it from B's highest point from all of B.
// The self pair keeps all its points.
void PairPlan::near_range(const Box& A, const Box& B, bool self, int64_t* b_from, int64_t* a_to) const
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
// by the latter. Weighted, each pair carries w_a w_b.
template <bool Weighted>
void PairPlan::subtract_near(const Box& A, const Box& B, bool self, Totals* t) const
{
    if (near_terms_ > 0) {
        subtract_near_series<Weighted>(A, B, self, t);
        return;
    }
    const TermPlan& tp = plan_[trim_.term];
    double g[gauss_max_order + 2];
    double sum = 0.0, abs_sum = 0.0, mass = 0.0;
    int64_t b_from, a_to;
    near_range(A, B, self, &b_from, &a_to);
    int64_t j = b_from;
    for (int64_t a = A.begin; a < a_to; ++a) {
        const int64_t end = self ? a : B.end;
        while (j < end && beyond(x_[a] - x_[j])) ++j;
        for (int64_t b = j; b < end; ++b) {
            const double z = (x_[a] - x_[b]) / tp.scale;
            gauss_hermite(z, tp.order + 1, g);
            if (Weighted) {
                const double wab = w_[a] * w_[b];
                sum += wab * g[tp.order];
                abs_sum += wab * std::fabs(g[tp.order]);
                mass += wab * rounding_envelope(g, tp.order, z);
            } else {
                sum += g[tp.order];
                abs_sum += std::fabs(g[tp.order]);
                mass += rounding_envelope(g, tp.order, z);
            }
        }
    }
    Totals& u = t[trim_.term];
    u.value -= sum;
    u.mass += mass;
    u.lower -= abs_sum + tp.rounding * mass;
}

namespace {

// A step of a walk inlined into its loop, so that two walks side by side
// keep their sums in registers and overlap.
#if defined(__GNUC__)
#define LUMORA_INLINE __attribute__((always_inline))
#else
#define LUMORA_INLINE
#endif

// The unweighted walk of subtract_near_series() with J = 2K fixed at
// compile time (its small loops unrolled, the sums in registers) and
// without a branch per point where it can be helped: the points leaving a
// point's window of near partners are found four at a time (beyond() holds
// for a prefix of them, the sample being sorted) and taken out of the
// window sums by masks; only a run of four or more leaving at once, or a
// difference within rounding of the threshold, takes another round.
// moment, sized and count as in subtract_near_series().
struct NearWalk {
    const double* x;
    double centre, inverse_s, rho;
    int64_t a_from, a_to, b_from, b_end; // b_end < 0: B is A (a point's partners end before it)
    double above, below;                 // beyond(d) for d > above; not for d < below
};

template <int J, typename Beyond>
void near_walk(const NearWalk& walk, Beyond beyond, double (*moment)[2 * max_near_terms + 1], double* sized,
               double* count)
{
    const double* x = walk.x;
    double w[J + 1];
    UNROLL_FULLY
    for (int q = 0; q <= J; ++q) w[q] = 0.0;
    double m[J + 1][J + 1] = {};
    double s[J / 2 + 1] = {};
    double pairs = 0.0;
    const bool self = walk.b_end < 0;
    int64_t in = walk.b_from, j = walk.b_from;
    auto add = [&](int64_t b, double sign) {
        const double tb = (x[b] - walk.centre) * walk.inverse_s;
        double power = sign;
        UNROLL_FULLY
        for (int q = 0; q <= J; ++q) {
            w[q] += power;
            power *= tb;
        }
    };
    for (int64_t a = walk.a_from; a < walk.a_to; ++a) {
        const int64_t end = self ? a : walk.b_end;
        for (; in < end; ++in) add(in, 1.0);
        const double xa = x[a];
        for (;;) {
            const int64_t avail = std::min<int64_t>(4, end - j);
            if (avail <= 0) break;
            double mask[4], tb[4];
            int leaving = 0;
            UNROLL_FULLY
            for (int k = 0; k < 4; ++k) {
                const int64_t b = j + std::min<int64_t>(k, avail - 1);
                const bool out = k < avail && xa - x[b] > walk.above;
                mask[k] = out ? -1.0 : 0.0;
                tb[k] = (x[b] - walk.centre) * walk.inverse_s;
                leaving += out;
            }
            double power[4] = {mask[0], mask[1], mask[2], mask[3]};
            UNROLL_FULLY
            for (int q = 0; q <= J; ++q) {
                w[q] += (power[0] + power[1]) + (power[2] + power[3]);
                UNROLL_FULLY
                for (int k = 0; k < 4; ++k) power[k] *= tb[k];
            }
            j += leaving;
            if (leaving == 4) continue;
            // The next point within rounding of the threshold: the exact test.
            if (j < end && !(xa - x[j] < walk.below) && beyond(xa - x[j])) {
                add(j++, -1.0);
                continue;
            }
            break;
        }
        const double ta = (xa - walk.centre) * walk.inverse_s;
        double power[J + 1];
        power[0] = 1.0;
        UNROLL_FULLY
        for (int i = 0; i < J; ++i) power[i + 1] = power[i] * ta;
        UNROLL_FULLY
        for (int q = 0; q <= J; ++q)
            UNROLL_FULLY
            for (int i = q % 2; i + q <= J; i += 2) m[i][q] += power[i] * w[q];
        pairs += static_cast<double>(end - j);
        const double span = std::fabs(ta) + walk.rho;
        // A point without near partners adds nothing (and no rounding).
        double reach = end > j ? static_cast<double>((end - walk.b_from) + (j - walk.b_from)) : 0.0;
        UNROLL_FULLY
        for (int k = 0; k <= J; k += 2) {
            s[k / 2] += reach;
            reach *= span * span;
        }
    }
    UNROLL_FULLY
    for (int q = 0; q <= J; ++q)
        UNROLL_FULLY
        for (int i = 0; i + q <= J; ++i) moment[i][q] += m[i][q];
    UNROLL_FULLY
    for (int k = 0; k <= J / 2; ++k) sized[k] += s[k];
    *count += pairs;
}

// near_walk() with the window sums taken as differences of prefix sums
// P_q(k) = sum of t_b^q over B's first k points from a chain's origin
// (each kept as a pair of doubles, its rounding error carried, so that a
// difference is as accurate as the sliding sums): no point leaves a sum,
// so a point leaving the window costs a comparison. The prefix sums are
// held in a ring of `ring` entries. With two powers (J = 2) A's points are
// walked as two chains, its lower and upper half side by side, each with
// its own first partner, ring and origin (the upper one's first partner
// found by bisection): a point's first partner is found from the previous
// one's by loads and comparisons, and two independent chains overlap
// their latencies. Otherwise the upper chain walks all of A.
// Returns false, adding nothing, where a window holds more points than the
// ring.
template <int J>
struct PrefixChain {
    double* hi; // the ring of prefix sums and their carried errors
    double* lo;
    double run_hi[J], run_lo[J];
    double m[J + 1][J + 1];
    double s[J / 2 + 1];
    double pairs;
    int64_t origin, filled, j; // B's point of prefix 0; prefix sums held; first near partner
};

template <int J, typename Beyond>
bool near_prefix(const NearWalk& walk, Beyond beyond, double (*moment)[2 * max_near_terms + 1], double* sized,
                 double* count)
{
    const int64_t ring = 1024, wrap = ring - 1;
    const double* x = walk.x;
    const bool self = walk.b_end < 0;
    // Not cleared: an entry is written before it is read.
    std::unique_ptr<double[]> store(new double[static_cast<size_t>(4 * J * ring)]);
    // Two chains only for J = 2: with more powers a point's arithmetic,
    // not the chain, bounds the walk, and two sets of sums spill registers.
    const bool two_chains = J == 2;
    const int64_t a_mid = two_chains ? walk.a_from + (walk.a_to - walk.a_from) / 2 : walk.a_from;
    PrefixChain<J> chain[2];
    for (int c = 0; c < 2; ++c) {
        PrefixChain<J>& u = chain[c];
        u.hi = store.get() + 2 * c * J * ring;
        u.lo = u.hi + J * ring;
        for (int q = 0; q < J; ++q) u.hi[q * ring] = u.lo[q * ring] = u.run_hi[q] = u.run_lo[q] = 0.0;
        for (int q = 0; q <= J; ++q)
            for (int i = 0; i <= J; ++i) u.m[q][i] = 0.0;
        for (int k = 0; k <= J / 2; ++k) u.s[k] = 0.0;
        u.pairs = 0.0;
        u.origin = walk.b_from;
        if (c == 1 && a_mid < walk.a_to) {
            // The upper chain's first partner: beyond() holds for a prefix
            // of B's points below the chain's first point.
            const int64_t end = self ? a_mid : walk.b_end;
            const double xa = x[a_mid];
            u.origin = std::partition_point(x + walk.b_from, x + std::max(walk.b_from, end),
                                            [&](double xb) { return beyond(xa - xb); }) - x;
        }
        u.filled = 0;
        u.j = u.origin;
    }
    auto step = [&](PrefixChain<J>& u, int64_t a) LUMORA_INLINE {
        const int64_t end = self ? a : walk.b_end;
        for (; u.filled < end - u.origin; ++u.filled) {
            const double tb = (x[u.origin + u.filled] - walk.centre) * walk.inverse_s;
            double power = 1.0;
            const int64_t slot = (u.filled + 1) & wrap;
            UNROLL_FULLY
            for (int q = 0; q < J; ++q) {
                power *= tb;
                // Two-sum: run_hi + power exactly as sum + error.
                const double sum = u.run_hi[q] + power, back = sum - u.run_hi[q];
                u.run_lo[q] += (u.run_hi[q] - (sum - back)) + (power - back);
                u.run_hi[q] = sum;
                u.hi[q * ring + slot] = sum;
                u.lo[q * ring + slot] = u.run_lo[q];
            }
        }
        const double xa = x[a];
        int64_t j = u.j;
        for (;;) {
            const int64_t avail = std::min<int64_t>(4, end - j);
            int leaving = 0;
            UNROLL_FULLY
            for (int k = 0; k < 4; ++k)
                leaving += k < avail && xa - x[j + std::min<int64_t>(k, avail - 1)] > walk.above;
            j += leaving;
            if (leaving == 4) continue;
            if (j < end && !(xa - x[j] < walk.below) && beyond(xa - x[j])) {
                ++j;
                continue;
            }
            break;
        }
        u.j = j;
        const int64_t e = end - u.origin, l = j - u.origin;
        if (e - l >= wrap) return false;
        double w[J + 1];
        w[0] = static_cast<double>(e - l);
        UNROLL_FULLY
        for (int q = 0; q < J; ++q)
            w[q + 1] = (u.hi[q * ring + (e & wrap)] - u.hi[q * ring + (l & wrap)])
                       + (u.lo[q * ring + (e & wrap)] - u.lo[q * ring + (l & wrap)]);
        const double ta = (xa - walk.centre) * walk.inverse_s;
        double power[J + 1];
        power[0] = 1.0;
        UNROLL_FULLY
        for (int i = 0; i < J; ++i) power[i + 1] = power[i] * ta;
        UNROLL_FULLY
        for (int q = 0; q <= J; ++q)
            UNROLL_FULLY
            for (int i = q % 2; i + q <= J; i += 2) u.m[i][q] += power[i] * w[q];
        u.pairs += w[0];
        const double span = std::fabs(ta) + walk.rho;
        // The rounding of the window sums grows with the points summed
        // before them, as for the sliding sums of near_walk().
        double reach = e > l ? static_cast<double>(e + l) : 0.0;
        UNROLL_FULLY
        for (int k = 0; k <= J; k += 2) {
            u.s[k / 2] += reach;
            reach *= span * span;
        }
        return true;
    };
    // The upper half has as many points as the lower one or one more.
    const int64_t half = a_mid - walk.a_from;
    for (int64_t k = 0; k < half; ++k) {
        const bool lower = step(chain[0], walk.a_from + k);
        const bool upper = step(chain[1], a_mid + k);
        if (!(lower && upper)) return false;
    }
    for (int64_t a = a_mid + half; a < walk.a_to; ++a)
        if (!step(chain[1], a)) return false;
    for (const PrefixChain<J>& u : chain) {
        UNROLL_FULLY
        for (int q = 0; q <= J; ++q)
            UNROLL_FULLY
            for (int i = 0; i + q <= J; ++i) moment[i][q] += u.m[i][q];
        UNROLL_FULLY
        for (int k = 0; k <= J / 2; ++k) sized[k] += u.s[k];
        *count += u.pairs;
    }
    return true;
}

// A box's near pairs with itself where they are sparse (a very small
// threshold): each point's partners ahead of it in the sorted box, taken
// in turn while they lie within the threshold (beyond() does not fall as
// the partner moves away, so the first one beyond ends the point's run).
// Each near pair adds sum_k c_(2k) z^(2k) from its own difference (no
// expansion about a centre, so no cancellation), `terms` the same with
// |c|: its rounding envelope. Only differences within rounding of the
// threshold take the exact test (with its division). Returns false,
// adding nothing, where the pairs are dense: a probe of every 64th point
// finds one with max_partners - 1 partners, or they pass max_partners a
// point.
const int max_partners = 8;

template <int J, typename Beyond>
bool near_pair_by_pair(const double* x, int64_t from, int64_t to, double inverse_s, const double* c,
                       double above, double below, Beyond beyond, double* sum, double* count, double* terms)
{
    double cs[J / 2 + 1], magnitude[J / 2 + 1];
    UNROLL_FULLY
    for (int k = 0; k <= J / 2; ++k) {
        cs[k] = c[2 * k];
        magnitude[k] = std::fabs(c[2 * k]);
    }
    // Dense near pairs are summed by near_prefix() at once.
    for (int64_t i = from; i + max_partners - 1 < to; i += 64)
        if (!beyond(x[i + max_partners - 1] - x[i])) return false;
    double total = 0.0, pairs = 0.0, size = 0.0;
    // Each point's partners ahead of it, while they lie within the
    // threshold (a point beyond ends the run: the sample is sorted).
    const double most = static_cast<double>(max_partners) * static_cast<double>(to - from);
    for (int64_t i = from; i < to; ++i) {
        for (int64_t k = i + 1; k < to; ++k) {
            const double d = x[k] - x[i];
            // The exact test only within rounding of the threshold.
            if (!(d < below) && (d > above || beyond(d))) break;
            const double z = d * inverse_s, z2 = z * z;
            double v = cs[J / 2], e = magnitude[J / 2];
            UNROLL_FULLY
            for (int q = J / 2 - 1; q >= 0; --q) {
                v = v * z2 + cs[q];
                e = e * z2 + magnitude[q];
            }
            pairs += 1.0;
            total += v;
            size += e;
        }
        if (pairs > most) return false;
    }
    *sum += total;
    *count += pairs;
    *terms += size;
    return true;
}

// The near pairs of a box with itself for two powers (J = 2, the
// series c_0 + c_2 z^2) by lags: sixteen points i at a time (four
// vectors) take the differences x[i+k] - x[i] for k = 1, 2, ... until
// none of the sixteen has a near partner at lag k (beyond() does not fall
// as k grows: the sample is sorted, and rounded differences do not fall
// as the later point grows). Each near pair adds 1 to the count and d^2
// to the sum of squares, in vector lanes; no chain of loads from one
// point to the next and one mispredicted branch per sixteen points, where
// pair by pair takes a branch per pair and the prefix sums a chain per
// point (about 1.3 against 7.5 passes' time for the near pairs of TCV
// with r = 0 at n = 10^7). Differences within rounding of the threshold
// (below <= d <= above) take the exact test d / h > threshold, in a second
// walk of the box where the first one finds any. Lanes that would
// read past the box, and the last points, are summed pair by pair. The
// count is exact; the squares are sums of non-negative terms, so their
// rounding is at most `*additions` (the most additions into one sum, and
// the final ones) units of their total. Returns false, adding nothing,
// where the pairs are dense: a block takes more than max_lags lags (no
// probe ahead: its strided reads cost a tenth of the walk).
const int max_lags = 16;

#ifdef LUMORA_VECTOR_NEAR
// Squares false: the count alone (the caller's series stops at z^0).
// One walk of near_lags_avx2(). Exact false: the lanes count the
// differences surely within the threshold (d < below) and those perhaps
// within it (d <= above) apart, as integers, without a branch; where the
// two totals differ some difference lay within rounding of the threshold
// and the walk returns -1 for the exact one (Exact true: such lanes take
// the exact test). 1 when done, 0 where the pairs are dense.
template <bool Squares, bool Exact>
__attribute__((target("avx2"))) int near_lags_walk(const double* x, int64_t from, int64_t to, double above,
                                                  double below, double h, double threshold, double* count,
                                                  double* squares, double* additions)
{
    auto beyond = [&](double d) { return d > above || (!(d < below) && d / h > threshold); };
    const __m256d below_v = _mm256_set1_pd(below), above_v = _mm256_set1_pd(above);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256i sure_v[4], maybe_v[4];
    __m256d squares_v[4];
    UNROLL_FULLY
    for (int v = 0; v < 4; ++v) {
        sure_v[v] = maybe_v[v] = _mm256_setzero_si256();
        squares_v[v] = _mm256_setzero_pd();
    }
    double pairs = 0.0, sum = 0.0, lags = 0.0, scalar_pairs = 0.0;
    // Point i's partners from lag k on, pair by pair.
    auto run = [&](int64_t i, int64_t k) {
        for (int64_t j = i + k; j < to; ++j) {
            const double d = x[j] - x[i];
            if (beyond(d)) break;
            pairs += 1.0;
            if (Squares) sum += d * d;
            scalar_pairs += 1.0;
        }
    };
    int64_t i = from;
    for (; i + 16 <= to; i += 16) {
        __m256d xi[4];
        UNROLL_FULLY
        for (int v = 0; v < 4; ++v) xi[v] = _mm256_loadu_pd(x + i + 4 * v);
        for (int64_t k = 1;; ++k) {
            if (i + 15 + k >= to) {
                // The last lanes would read past the box.
                for (int l = 0; l < 16; ++l) run(i + l, k);
                break;
            }
            if (k > max_lags) return 0;
            __m256d any = _mm256_setzero_pd();
            // Unrolled: the sums stay in registers.
            UNROLL_FULLY
            for (int v = 0; v < 4; ++v) {
                const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(x + i + 4 * v + k), xi[v]);
                __m256d near = _mm256_cmp_pd(d, below_v, _CMP_LT_OQ);
                const __m256d maybe = _mm256_cmp_pd(d, above_v, _CMP_LE_OQ);
                if (Exact && _mm256_movemask_pd(_mm256_andnot_pd(near, maybe)) != 0) {
                    // Within rounding of the threshold: the exact test.
                    double lane[4], mask[4];
                    _mm256_storeu_pd(lane, d);
                    for (int l = 0; l < 4; ++l) mask[l] = beyond(lane[l]) ? 0.0 : 1.0;
                    near = _mm256_cmp_pd(_mm256_loadu_pd(mask), one, _CMP_EQ_OQ);
                }
                // A mask lane is -1 as an integer.
                sure_v[v] = _mm256_sub_epi64(sure_v[v], _mm256_castpd_si256(near));
                if (!Exact) maybe_v[v] = _mm256_sub_epi64(maybe_v[v], _mm256_castpd_si256(maybe));
                if (Squares) squares_v[v] = _mm256_add_pd(squares_v[v], _mm256_and_pd(near, _mm256_mul_pd(d, d)));
                any = _mm256_or_pd(any, Exact ? near : maybe);
            }
            lags += 1.0;
            if (_mm256_movemask_pd(any) == 0) break;
        }
    }
    for (; i < to; ++i) run(i, 1);
    int64_t lane_sure[4], lane_maybe[4], sure = 0, maybe = 0;
    double lane_squares[4];
    UNROLL_FULLY
    for (int v = 0; v < 4; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane_sure), sure_v[v]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lane_maybe), maybe_v[v]);
        _mm256_storeu_pd(lane_squares, squares_v[v]);
        for (int l = 0; l < 4; ++l) {
            sure += lane_sure[l];
            maybe += lane_maybe[l];
            sum += lane_squares[l];
        }
    }
    if (!Exact && maybe != sure) return -1;
    *count += pairs + static_cast<double>(sure);
    *squares += sum;
    // A lane adds once per lag, the scalar sum once per pair; then the 16
    // lanes are added in.
    *additions = std::max(*additions, lags + scalar_pairs + 16.0);
    return 1;
}

template <bool Squares>
bool near_lags_avx2(const double* x, int64_t from, int64_t to, double above, double below, double h,
                    double threshold, double* count, double* squares, double* additions)
{
    int done = near_lags_walk<Squares, false>(x, from, to, above, below, h, threshold, count, squares, additions);
    if (done < 0)
        done = near_lags_walk<Squares, true>(x, from, to, above, below, h, threshold, count, squares, additions);
    return done > 0;
}

// near_prefix() for a box with itself and two or four powers (J = 2, 4),
// leaner, as for TCV with r = 1 and 2 at n = 10^7 (tens to hundreds of
// near partners a point): the prefix sums of t .. t^J are plain doubles
// (the rounding of a sum of k terms, at most k units of sum |t_b|^q, is
// what the estimate of the window sums, (e + l) span^q a point, allows),
// each point joins them right after its own window is taken (a box's
// point has its partners before it), four of the window's leaving points
// are found with one vector comparison (beyond() holds for a prefix of
// them), and each point adds its window's sums of (t_a - t_b)^k, k = 2 ..
// J even, at once. Half the time of near_prefix<2>() a point (about 7
// against 13 passes' time for the near pairs of TCV with r = 1 at
// n = 10^7); with four powers about a fifth of near_prefix<4>()'s. The
// same two chains and rings; false, adding nothing, where a window holds
// more points than the ring.
//
// A chain's running sums, kept in registers: nothing else holds their
// address (the rings are written through their own pointers).
template <int J>
struct LeanChain {
    double run[J];       // prefix sums of t .. t^J up to the current point
    double value[J / 2]; // sum_a sum_b (t_a - t_b)^(2k) over the windows, k = 1 .. J/2
    int64_t starts;      // sum_a l (with sum_a e, in closed form: the pairs and e + l)
    int64_t origin, j;
    int64_t wrap;        // the ring's length less 1 (a power of 2)
    double* ring;        // the prefix sums of t .. t^J, interleaved
};

struct LeanWalk {
    const double* x;
    double centre, inverse_s, above, below, h, threshold;
    bool beyond(double d) const { return d > above || (!(d < below) && d / h > threshold); }
};

// The longest ring: windows of up to 4095 points (a box's ring is no longer
// than the box needs).
const int64_t lean_ring = 4096;
const double lean_binomial[5][5] = {{1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};

template <int J>
LUMORA_INLINE inline void lean_join(LeanChain<J>& u, int64_t b, double t)
{
    double* slot = u.ring + J * ((b + 1 - u.origin) & u.wrap);
    double power = t;
    UNROLL_FULLY
    for (int q = 0; q < J; ++q) {
        u.run[q] += power;
        slot[q] = u.run[q];
        power *= t;
    }
}

// One point a of a chain: its window's leaving points, its share of the
// sums, then a joins the prefix sums.
template <int J>
__attribute__((target("avx2,popcnt"), always_inline)) inline bool lean_step(const LeanWalk& walk, LeanChain<J>& u,
                                                                            int64_t a)
{
    const double* x = walk.x;
    const double xa = x[a];
    int64_t j = u.j;
    for (;;) {
        if (j + 4 <= a) {
            // beyond() holds for a prefix of the four (above: surely;
            // not below: perhaps, the exact test decides).
            const __m256d d = _mm256_sub_pd(_mm256_set1_pd(xa), _mm256_loadu_pd(x + j));
            const int sure = _mm256_movemask_pd(_mm256_cmp_pd(d, _mm256_set1_pd(walk.above), _CMP_GT_OQ));
            const int maybe = _mm256_movemask_pd(_mm256_cmp_pd(d, _mm256_set1_pd(walk.below), _CMP_GE_OQ));
            const int leaving = __builtin_popcount(sure);
            j += leaving;
            if (leaving == 4) continue;
            if (((maybe >> leaving) & 1) != 0 && walk.beyond(xa - x[j])) {
                ++j;
                continue;
            }
            break;
        }
        while (j < a && xa - x[j] > walk.above) ++j;
        if (j < a && !(xa - x[j] < walk.below) && walk.beyond(xa - x[j])) {
            ++j;
            continue;
        }
        break;
    }
    u.j = j;
    const int64_t e = a - u.origin, l = j - u.origin;
    if (e - l >= u.wrap) return false;
    const double ta = (xa - walk.centre) * walk.inverse_s;
    // The window sums W_q = sum_b t_b^q, and sum over the window of
    // (ta - t_b)^k = sum_q C(k, q) (-ta)^(k-q) W_q by Horner in ta.
    const double* start = u.ring + J * (l & u.wrap);
    double w[J];
    UNROLL_FULLY
    for (int q = 0; q < J; ++q) w[q] = u.run[q] - start[q];
    const double w0 = static_cast<double>(e - l);
    UNROLL_FULLY
    for (int k = 2; k <= J; k += 2) {
        double v = w0;
        UNROLL_FULLY
        for (int q = 1; q <= k; ++q) v = v * ta + (q % 2 == 1 ? -lean_binomial[k][q] : lean_binomial[k][q]) * w[q - 1];
        u.value[k / 2 - 1] += v;
    }
    u.starts += l;
    lean_join(u, a, ta);
    return true;
}

// The estimate of the window sums' rounding takes every point's e + l
// (also without partners) and the largest span, |t| at either end of the
// box plus its radius: more than near_prefix()'s sum of (e + l) span^k
// over the points with partners, with no work a point.
template <int J>
__attribute__((target("avx2,popcnt"))) bool near_prefix_self(const LeanWalk& walk, double rho, int64_t from,
                                                            int64_t to, double (*moment)[2 * max_near_terms + 1],
                                                            double* sized, double* count)
{
    static_assert(J == 2 || J == 4, "two or four powers");
    const double* x = walk.x;
    // A window holds fewer points than the box.
    int64_t ring = 64;
    while (ring < lean_ring && ring <= to - from) ring *= 2;
    std::unique_ptr<double[]> store(new double[static_cast<size_t>(2 * J * ring)]);
    const int64_t mid = from + (to - from) / 2;
    LeanChain<J> lower = {}, upper = {};
    lower.origin = lower.j = upper.origin = upper.j = from;
    lower.wrap = upper.wrap = ring - 1;
    lower.ring = store.get();
    upper.ring = store.get() + J * ring;
    for (int q = 0; q < J; ++q) lower.ring[q] = upper.ring[q] = 0.0;
    if (mid < to) {
        // The upper chain's first partner by bisection; the points from it
        // to the chain's first point join its prefix sums.
        const double xa = x[mid];
        upper.origin = std::partition_point(x + from, x + mid, [&](double xb) { return walk.beyond(xa - xb); }) - x;
        for (int64_t b = upper.origin; b < mid; ++b) lean_join(upper, b, (x[b] - walk.centre) * walk.inverse_s);
        upper.j = upper.origin;
    }
    const int64_t half = mid - from;
    for (int64_t k = 0; k < half; ++k) {
        const bool lower_ok = lean_step(walk, lower, from + k);
        const bool upper_ok = lean_step(walk, upper, mid + k);
        if (!(lower_ok && upper_ok)) return false;
    }
    for (int64_t a = mid + half; a < to; ++a)
        if (!lean_step(walk, upper, a)) return false;
    const double t_end = std::max(std::fabs((x[from] - walk.centre) * walk.inverse_s),
                                  std::fabs((x[to - 1] - walk.centre) * walk.inverse_s));
    const double span = t_end + rho;
    // The window sums' combination for z^k goes in as moment[0][k] (the
    // caller adds sum_q C(k, q) (-1)^q moment[k-q][q]). A chain's points
    // a from `first` to `last` have e = a - origin.
    auto ends = [](int64_t first, int64_t last, int64_t origin) {
        const double lo = static_cast<double>(first - origin), hi = static_cast<double>(last - origin);
        return first > last ? 0.0 : 0.5 * (lo + hi) * (hi - lo + 1.0);
    };
    const double e_lower = ends(from, mid - 1, lower.origin), e_upper = ends(mid, to - 1, upper.origin);
    const double pairs = (e_lower - static_cast<double>(lower.starts)) + (e_upper - static_cast<double>(upper.starts));
    const double reach = (e_lower + static_cast<double>(lower.starts)) + (e_upper + static_cast<double>(upper.starts));
    moment[0][0] += pairs;
    double sized_reach = reach;
    for (int k = 1; k <= J / 2; ++k) {
        moment[0][2 * k] += lower.value[k - 1] + upper.value[k - 1];
        sized_reach *= span * span;
        sized[k] += sized_reach;
    }
    sized[0] += reach;
    *count += pairs;
    return true;
}
#endif

} // namespace

// subtract_near() through the Taylor series of G_m at 0 (even terms:
// G_m^(2k)(0) = G_(m+2k)(0)) up to z^(2K), K = near_terms_:
//   sum_{b near a} G_m(z_ab) = sum_k G_(m+2k)(0)/(2k)! sum_b (t_a - t_b)^(2k),
// t = (x - c_B)/s, the window sums of t_b^j over a point's window of
// near partners (a run of B): from prefix sums (near_prefix()) or slid
// along B (near_walk(), and the weighted loop below); a box with itself
// whose near pairs are sparse takes them pair by pair instead
// (near_pair_by_pair()).
// Remainder per pair: K sqrt((m+2K+2)!)/(2K+2)! zmax^(2K+2) (Cramér), zmax
// the largest near |z|; the removed sum of |L| is at most count P_m(zmax)
// (|G_m(z)| <= P_m(|z|), P_m with the absolute values of He_m's
// coefficients); rounding is estimated from the expanded terms' sizes.
// Weighted: the window sums are of w_b t_b^q, each point's share carries
// w_a, and the counts of pairs and of slid points become their weights.
template <bool Weighted>
void PairPlan::subtract_near_series(const Box& A, const Box& B, bool self, Totals* t) const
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
    double remainder = std::exp(log_truncation_constant(m, J + 2) + (J + 2) * std::log(zmax));
    const double rho = B.radius / s;
    double sum = 0.0, mass = 0.0, count = 0.0;
    // Window sums w[q] = sum over the near partners of t_b^q, slid along
    // B: a point joins when the window's end passes it and leaves when
    // it lies beyond the threshold (both ends only move right).
    double w[2 * max_near_terms + 1];
    for (int q = 0; q <= J; ++q) w[q] = 0.0;
    double slid_weight = 0.0; // weighted: the weight of the points slid so far
    auto slide = [&](int64_t b, double sign) {
        const double tb = (x_[b] - B.centre) * inverse_s;
        if (Weighted) slid_weight += w_[b];
        double power = Weighted ? sign * w_[b] : sign;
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
    // A box with itself whose points have few near partners: pair by pair.
    double sparse_sum = 0.0, sparse_terms = 0.0, sparse_truncation = 0.0;
    bool sparse = false;
#ifdef LUMORA_VECTOR_NEAR
    if (!Weighted && self && J == 2 && vector_units()) {
        double pairs = 0.0, squares = 0.0, additions = 0.0;
        sparse = near_count_only_
                     ? near_lags_avx2<false>(x_, A.begin, A.end, beyond_above_, beyond_below_, trim_.h,
                                             trim_.threshold, &pairs, &squares, &additions)
                     : near_lags_avx2<true>(x_, A.begin, A.end, beyond_above_, beyond_below_, trim_.h,
                                            trim_.threshold, &pairs, &squares, &additions);
        // The count alone: the series stops at z^0, whose remainder is
        // K sqrt((m+2)!)/2 zmax^2 a pair.
        if (sparse && near_count_only_)
            remainder = std::exp(log_truncation_constant(m, 2) + 2.0 * std::log(zmax));
        if (sparse) {
            // sum_pairs c_0 + c_2 z^2, z^2 = d^2 / s^2; the sum of squares
            // carries its own rounding (additions units of it).
            const double z2 = squares * inverse_s * inverse_s;
            sparse_sum = c[0] * pairs + c[2] * z2;
            sparse_terms = std::fabs(c[0]) * pairs + std::fabs(c[2]) * z2;
            sparse_truncation = unit_roundoff * (additions + 4.0) * std::fabs(c[2]) * z2;
            count += pairs;
        }
    }
#endif
    if (!Weighted && self && !sparse) {
        auto test = [this](double d) { return beyond(d); };
        const int64_t from = A.begin, to = A.end;
        const double hi = beyond_above_, lo = beyond_below_;
        auto pair_by_pair = [&](auto terms) {
            return near_pair_by_pair<decltype(terms)::value>(x_, from, to, inverse_s, c, hi, lo, test,
                                                             &sparse_sum, &count, &sparse_terms);
        };
        switch (J) {
        case 2: sparse = pair_by_pair(std::integral_constant<int, 2>()); break;
        case 4: sparse = pair_by_pair(std::integral_constant<int, 4>()); break;
        case 6: sparse = pair_by_pair(std::integral_constant<int, 6>()); break;
        default: break;
        }
    }
    if (!Weighted && !sparse) {
        const NearWalk walk = {x_, B.centre, inverse_s, rho, A.begin, a_to, b_from, self ? -1 : B.end,
                               beyond_above_, beyond_below_};
        auto test = [this](double d) { return beyond(d); };
        bool done = false;
#ifdef LUMORA_VECTOR_NEAR
        const LeanWalk lean = {x_, B.centre, inverse_s, beyond_above_, beyond_below_, trim_.h, trim_.threshold};
        if (self && J == 2 && vector_units())
            done = near_prefix_self<2>(lean, rho, A.begin, A.end, moment, sized, &count);
        if (self && J == 4 && vector_units())
            done = near_prefix_self<4>(lean, rho, A.begin, A.end, moment, sized, &count);
#endif
        if (!done) switch (J) {
        case 2: done = near_prefix<2>(walk, test, moment, sized, &count); break;
        case 4: done = near_prefix<4>(walk, test, moment, sized, &count); break;
        case 6: done = near_prefix<6>(walk, test, moment, sized, &count); break;
        default: break;
        }
        if (!done) switch (J) {
        case 2: near_walk<2>(walk, test, moment, sized, &count); break;
        case 4: near_walk<4>(walk, test, moment, sized, &count); break;
        case 6: near_walk<6>(walk, test, moment, sized, &count); break;
        case 8: near_walk<8>(walk, test, moment, sized, &count); break;
        case 10: near_walk<10>(walk, test, moment, sized, &count); break;
        case 12: near_walk<12>(walk, test, moment, sized, &count); break;
        case 14: near_walk<14>(walk, test, moment, sized, &count); break;
        default: near_walk<16>(walk, test, moment, sized, &count); break;
        }
    }
    int64_t j = b_from, in = b_from;
    // The weighted walk (the unweighted one is done above).
    for (int64_t a = A.begin; a < (Weighted ? a_to : A.begin); ++a) {
        const int64_t end = self ? a : B.end;
        for (; in < end; ++in) slide(in, 1.0);
        while (j < end && beyond(x_[a] - x_[j])) slide(j++, -1.0);
        if (j >= end) continue;
        const double ta = (x_[a] - B.centre) * inverse_s;
        double power[2 * max_near_terms + 1];
        power[0] = Weighted ? w_[a] : 1.0;
        for (int i = 0; i < J; ++i) power[i + 1] = power[i] * ta;
        for (int q = 0; q <= J; ++q)
            for (int i = q % 2; i + q <= J; i += 2) moment[i][q] += power[i] * w[q];
        count += Weighted ? w_[a] * w[0] : w[0];
        const double span = std::fabs(ta) + rho;
        const double slid = Weighted ? w_[a] * slid_weight : static_cast<double>((end - b_from) + (j - b_from));
        double reach = slid;
        for (int k = 0; k <= J; k += 2) {
            sized[k / 2] += reach;
            reach *= span * span;
        }
    }
    sum += sparse_sum;
    mass += sparse_terms;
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
    const double error = count * remainder + sparse_truncation
                         + unit_roundoff * (J + 16.0 + std::log2(n_ + 1.0)) * mass;
    Totals& u = t[trim_.term];
    u.value -= sum;
    u.truncation += count * remainder + sparse_truncation;
    u.mass += mass;
    u.lower -= std::fabs(sum) + error;
}

// Trimmed term over a box pair that straddles the threshold: walk A's
// points upwards; B's points beyond the threshold from the current point
// join running moments, evaluated at the point. Weighted, the moments carry
// B's weights and each point of A its own.
template <bool Weighted>
void PairPlan::trimmed_prefix(const Box& A, const Box& B, bool self, Totals* t) const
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
    double joined_weight = 0.0; // weighted: the weight of B's joined points
    auto join_until = [&](int64_t end, int64_t batch_end) {
        for (; joined < end; ++joined) {
            if (joined == row_to) {
                const int filled = static_cast<int>(std::min<int64_t>(hermite_lanes, batch_end - joined));
                double power[hermite_lanes], tau[hermite_lanes];
                for (int l = 0; l < hermite_lanes; ++l) {
                    const int64_t b = joined + std::min(l, filled - 1);
                    power[l] = Weighted ? w_[b] : 1.0;
                    tau[l] = (x_[b] - B.centre) * inverse_s;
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
            if (Weighted) joined_weight += w_[joined];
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
        gauss_hermite_lanes(z, m + p, g);
        // Each lane's moments after its joins, then the lanes' series
        // side by side (independent sums).
        double moments[max_series][hermite_lanes], count[hermite_lanes];
        for (int l = 0; l < hermite_lanes; ++l) {
            join_until(join_end[l], join_end[hermite_lanes - 1]);
            count[l] = Weighted ? w_[a0 + std::min(l, lanes - 1)] * joined_weight
                                : static_cast<double>(joined - B.begin);
            for (int N = 0; N < p; ++N) moments[N][l] = mu[N];
        }
        double v[hermite_lanes] = {}, envelope[hermite_lanes] = {};
        for (int N = 0; N < p; ++N)
            for (int l = 0; l < hermite_lanes; ++l) {
                v[l] += moments[N][l] * g[m + N][l];
                envelope[l] += weight[N] * rounding_envelope_lane(g, m + N, z[l], l);
            }
        for (int l = 0; l < lanes; ++l) {
            const double v_l = Weighted ? w_[a0 + l] * v[l] : v[l];
            if (count[l] > 0.0) add_unit(t[trim_.term], v_l, count[l] * per_pair, count[l] * envelope[l]);
        }
    }
}

template void PairPlan::subtract_near<false>(const Box&, const Box&, bool, Totals*) const;
template void PairPlan::subtract_near<true>(const Box&, const Box&, bool, Totals*) const;
template void PairPlan::trimmed_prefix<false>(const Box&, const Box&, bool, Totals*) const;
template void PairPlan::trimmed_prefix<true>(const Box&, const Box&, bool, Totals*) const;

} // namespace gauss
