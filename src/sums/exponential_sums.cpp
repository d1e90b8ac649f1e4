// Exact pair sums of the cosine and Silverman kernels on the sorted sample.
//
// Forms. On u >= 0 every term of these kernels is
//   L(u) = Re[(c0 + c1 u) e^(lambda u)] on 0 <= u <= hi, 0 beyond,
// with one lambda per kernel: the cosine kernel's K^(m) = (pi/4)(pi/2)^m
// cos(pi u/2 + m pi/2) has lambda = i pi/2, c0 = (pi/4)(pi/2)^m i^m, c1 = 0,
// hi = 1, and its C_r = (pi/2)^(2r) [(-1)^r (pi^2/16)(1 - u/2) cos(pi u/2)
// + (pi/16) sin(pi u/2)] has c0 = (-1)^r pi^(2r+2)/2^(2r+4) - i pi^(2r+1)/2^(2r+4),
// c1 = -(-1)^r pi^(2r+2)/2^(2r+5), hi = 2; the Silverman kernel's
// K = e^(-u/sqrt2) sin(u/sqrt2 + pi/4)/2 = Re[e^(-i pi/4)/2 e^(lambda u)] has
// lambda = (-1 + i)/sqrt 2 (|lambda| = 1, arg 3 pi/4), so K^(m) has
// c0 = e^(i pi (3m - 1)/4)/2, and its C_r = e^(-u/sqrt2)(alpha cos + beta sin
// + gamma u cos + delta u sin)(u/sqrt2) has c0 = alpha - i beta, c1 = gamma -
// i delta; hi = infinity. (The tests check these forms against integrate()
// and D() in R.)
//
// Separation. With blocks of the sorted sample (width at most w in units of
// h, at most B points), centres c_A and offsets t = (y - c_A)/h, a pair i in
// A, j in B has u_ij = D + t_j - s_i, D = (c_B - c_A)/h, so
//   e^(lambda u) = e^(lambda D) e^(lambda t_j) e^(-lambda s_i),
//   u e^(lambda u) = e^(lambda D) [D e_j f_i + (t_j e_j) f_i + e_j (-s_i f_i)]
// with e_j = e^(lambda t_j), f_i = e^(-lambda s_i), all of modulus at most
// e^(|Re lambda| w/2): no factor can overflow, and no phase is formed from
// an absolute position (only offsets within a block and distances of centres).
// The sums S0 = sum e^(lambda u) and S1 = sum u e^(lambda u) over the pairs
// of a window give every term: sum L = Re[c0 S0 + c1 S1].
//  * Pairs inside a block: running sums of f and -s f (the block lies within
//    the window, w = hi/4 or 1).
//  * A block pair entirely within the window: the blocks' four moments.
//  * Finite hi (cosine): a block pair that straddles the edge takes, for each
//    j of the later block, the suffix of the earlier block within reach
//    (the loop's test y_j - y_i <= reach_limit(h, hi), so the same pairs as
//    the windowed exact loop).
//  * Infinite hi (Silverman): a carry of the moments of all earlier points
//    at the current centre, C0 = sum f_i, C1 = sum v_i f_i (v_i = (c_B -
//    y_i)/h > 0), moved from block to block by
//      C0' = z (C0 + F0_B), C1' = z (C1 + delta (C0 + F0_B) + F1_B),
//    z = e^(lambda delta), delta the distance of the centres: |z| < 1, so the
//    carry decays and never overflows (it underflows to 0 across gaps).
// Each block's totals are compensated (Neumaier) and the blocks' totals are
// added pairwise in a fixed order, so the result does not depend on the
// number of threads.
//
// Error bound. A pair's term passes through at most k <= n/B + u/w + 2
// block steps of the carry (the blocks end at B points or at width w), each
// a few roundings; its argument carries the rounding of the offsets and the
// distance, |lambda| (3u + 4w) units; the moments are compensated. So the
// result is within
//   2^-53 e^(|Re lambda| w) sum_pairs (|c0| + |c1|(u + w)) (a + b u) |e^(lambda u)|
// of the sum of the exact terms at the sample's doubles, with
// a = 4 n/B + 2 log2 n + 4 |lambda| w + 40 and b = 4/w + 3 |lambda|. For the
// test routine this is bounded by (pairs of the window) times its maximum
// on [0, hi] (cosine), and for the Silverman kernel by the sum of
// e^(Re lambda u/2) over the pairs times sup u^k e^(Re lambda u/2) =
// (2k/(e |Re lambda|))^k for the powers of u.
#include "sums/exponential_sums.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "base/threads.h"
#include "sums/compensated.h"
#include "sums/polynomial_parts.h"

namespace {

typedef std::complex<double> cplx;

const double pi = 3.141592653589793;
const double half_root_two = 0.7071067811865476;
const int64_t block_cap_min = 4096;
const double unit_roundoff = 1.1102230246251565e-16;

struct CompensatedComplex {
    Compensated re, im;
    void add(cplx z)
    {
        re.add(z.real());
        im.add(z.imag());
    }
    cplx value() const { return cplx(re.value(), im.value()); }
};

// One term on u >= 0: Re[(c0 + c1 u) e^(lambda u)] for u <= hi.
struct Form {
    cplx lambda;
    double hi;
    cplx c0, c1;
};

// e^(i k pi/4), exact to the rounding of sqrt(1/2).
cplx eighth_turn(int64_t k)
{
    const int j = static_cast<int>(((k % 8) + 8) % 8);
    static const double re[8] = {1, half_root_two, 0, -half_root_two, -1, -half_root_two, 0, half_root_two};
    static const double im[8] = {0, half_root_two, 1, half_root_two, 0, -half_root_two, -1, -half_root_two};
    return cplx(re[j], im[j]);
}

bool cosine_form(const PairTerm& term, Form* f)
{
    int m;
    if (!kernel_order(term.order, &m) || m < 0) return false;
    f->lambda = cplx(0.0, 0.5 * pi);
    const double mm = m;
    if (term.kind == derivative_term) {
        f->hi = 1.0;
        const double amplitude = std::pow(pi, mm + 1.0) / std::pow(2.0, mm + 2.0);
        f->c0 = amplitude * eighth_turn(2 * static_cast<int64_t>(m % 4));
        f->c1 = 0.0;
        return std::isfinite(amplitude) && amplitude > 0.0;
    }
    f->hi = 2.0;
    const double sign = (m & 1) ? -1.0 : 1.0;
    const double cos_term = sign * (std::pow(pi, 2.0 * mm + 2.0) / std::pow(2.0, 2.0 * mm + 4.0));
    const double a_cos_term = sign * (std::pow(pi, 2.0 * mm + 2.0) / std::pow(2.0, 2.0 * mm + 5.0));
    const double sin_term = std::pow(pi, 2.0 * mm + 1.0) / std::pow(2.0, 2.0 * mm + 4.0);
    f->c0 = cplx(cos_term, -sin_term);
    f->c1 = cplx(-a_cos_term, 0.0);
    return std::isfinite(cos_term) && std::isfinite(sin_term) && cos_term != 0.0;
}

bool silverman_form(const PairTerm& term, Form* f)
{
    int m;
    if (!kernel_order(term.order, &m) || m < 0) return false;
    f->lambda = cplx(-half_root_two, half_root_two);
    f->hi = std::numeric_limits<double>::infinity();
    if (term.kind == derivative_term) {
        f->c0 = 0.5 * eighth_turn(3 * static_cast<int64_t>(m % 8) - 1);
        f->c1 = 0.0;
        return true;
    }
    const double big = 0.0625 * 4.242640687119286; // 3 sqrt2 / 16
    const double small = 0.0625 * 1.4142135623730951;
    switch (m % 4) {
    case 0: f->c0 = cplx(big, -big); f->c1 = cplx(0.0, -0.125); break;
    case 1: f->c0 = cplx(-small, -small); f->c1 = cplx(-0.125, 0.0); break;
    case 2: f->c0 = cplx(small, -small); f->c1 = cplx(0.0, 0.125); break;
    default: f->c0 = cplx(-big, -big); f->c1 = cplx(0.125, 0.0); break;
    }
    return true;
}

bool is_cosine(const char* kernel) { return std::strcmp(kernel, "cosine") == 0; }
bool is_silverman(const char* kernel) { return std::strcmp(kernel, "silverman") == 0; }

// The form of one term; false for what the exact loop keeps: odd derivative
// orders (odd functions, whose sum over ordered pairs depends on the
// sample's order there), orders that do not fit an int, other kernels.
bool term_form(const char* kernel, const PairTerm& term, Form* f)
{
    if (term.kind == derivative_term && term.order % 2 != 0) return false;
    if (is_cosine(kernel)) return cosine_form(term, f);
    if (is_silverman(kernel)) return silverman_form(term, f);
    return false;
}

// Block width in units of h: a quarter of the smallest finite window, so
// that the pairs inside a block lie in every window; 1 for the infinite
// window (|lambda| = 1 there, so the factors stay within e^(1/2)).
double block_width(double hi) { return std::isfinite(hi) ? 0.25 * hi : 1.0; }

int64_t block_cap(int64_t n) { return std::max(block_cap_min, n / 1024); }

// Plain sums of 64 terms at a time, whose totals are added with
// compensation: the rounding is at most about 64 units of the terms, however
// many there are, at a fraction of the cost of compensating every term.
struct ChunkedComplex {
    CompensatedComplex total;
    cplx base = 0.0; // total's value, kept for the running sums
    cplx part = 0.0;
    int k = 0;
    void add(cplx z)
    {
        part += z;
        if (++k == 64) {
            total.add(part);
            base = total.value();
            part = 0.0;
            k = 0;
        }
    }
    cplx value() const { return base + part; }
};

// e^(lambda t), by one exp (none for an imaginary lambda) and one sincos.
inline cplx rotation(cplx lambda, double t)
{
    const double grow = lambda.real() == 0.0 ? 1.0 : std::exp(lambda.real() * t);
    const double angle = lambda.imag() * t;
    return cplx(grow * std::cos(angle), grow * std::sin(angle));
}

// 1/g for g = e^(lambda t) (for an imaginary lambda, its conjugate).
inline cplx inverse(cplx lambda, cplx g)
{
    return lambda.real() == 0.0 ? std::conj(g) : std::conj(g) * (1.0 / std::norm(g));
}

inline double weight_at(const double* w, int64_t i) { return w == nullptr ? 1.0 : w[i]; }

struct BlockMoments {
    cplx E0, E1, F0, F1; // sum e, sum t e, sum f, sum (-t) f
};

const int max_windows = max_pair_terms;

// For each window v (his[v] all finite, or one infinite), S0[v] = sum over
// the pairs i < j with u_ij <= his[v] (the loop's test for a finite one) of
// [w_i w_j] e^(lambda u_ij), S1[v] the same of u e^(lambda u); pairs[v]:
// their number (weighted: the sum of w_i w_j).
void pass_sums(const double* y, const double* w, int64_t n, double h, cplx lambda, const double* his, int nw,
               int n_threads, cplx* S0, cplx* S1, double* pairs)
{
    for (int v = 0; v < nw; ++v) {
        S0[v] = S1[v] = 0.0;
        pairs[v] = 0.0;
    }
    if (n < 2) return;
    const bool finite = std::isfinite(his[0]);
    double smallest = his[0];
    double limit[max_windows];
    double widest = -std::numeric_limits<double>::infinity();
    for (int v = 0; v < nw; ++v) {
        smallest = std::min(smallest, his[v]);
        limit[v] = finite ? polynomial::reach_limit(h, his[v]) : his[v];
        widest = std::max(widest, limit[v]);
    }
    const double width = block_width(smallest);
    const double inv_h = 1.0 / h;
    const int64_t cap = block_cap(n);
    const std::vector<polynomial::Block> blocks = polynomial::make_blocks(y, n, h, width, cap);
    const int64_t nb = static_cast<int64_t>(blocks.size());

    // g_j = e^(lambda t_j) once per point; e = w g, f = w / g.
    std::vector<cplx> g(static_cast<size_t>(n));
    std::vector<BlockMoments> mom(static_cast<size_t>(nb));
    std::vector<double> weight_sum(static_cast<size_t>(nb)), weight_square(static_cast<size_t>(nb));
#pragma omp parallel for schedule(static) num_threads(n_threads)
    for (int64_t B = 0; B < nb; ++B) {
        ChunkedComplex E0, E1, F0, F1;
        Compensated W, W2;
        const polynomial::Block& b = blocks[B];
        for (int64_t j = b.begin; j < b.end; ++j) {
            const double t = (y[j] - b.centre) * inv_h, wt = weight_at(w, j);
            const cplx gj = rotation(lambda, t);
            g[j] = gj;
            const cplx e = wt * gj, f = wt * inverse(lambda, gj);
            E0.add(e);
            E1.add(t * e);
            F0.add(f);
            F1.add(-t * f);
            W.add(wt);
            W2.add(wt * wt);
        }
        mom[B] = BlockMoments{E0.value(), E1.value(), F0.value(), F1.value()};
        weight_sum[B] = W.value();
        weight_square[B] = W2.value();
    }

    // The carry of the infinite window: moments of all earlier points at
    // the centre of block B.
    std::vector<cplx> C0, C1;
    std::vector<double> weight_before(static_cast<size_t>(nb), 0.0); // of the earlier blocks
    for (int64_t B = 0; B + 1 < nb; ++B) weight_before[B + 1] = weight_before[B] + weight_sum[B];
    if (!finite) {
        C0.assign(static_cast<size_t>(nb), 0.0);
        C1.assign(static_cast<size_t>(nb), 0.0);
        for (int64_t B = 0; B + 1 < nb; ++B) {
            const double delta = (blocks[B + 1].centre - blocks[B].centre) * inv_h;
            const cplx z = std::exp(lambda * delta);
            if (z == 0.0) continue; // beyond reach of the doubles: the carry restarts at 0
            const cplx a0 = C0[B] + mom[B].F0;
            C0[B + 1] = z * a0;
            C1[B + 1] = z * (C1[B] + delta * a0 + mom[B].F1);
        }
    }

    const int per_block = 5 * nw;
    std::vector<double> part(static_cast<size_t>(nb) * per_block, 0.0);
#pragma omp parallel num_threads(n_threads)
    {
        std::vector<cplx> suf0(static_cast<size_t>(cap) + 1), suf1(static_cast<size_t>(cap) + 1);
        std::vector<double> wsuf(static_cast<size_t>(cap) + 1);
#pragma omp for schedule(dynamic, 1)
        for (int64_t B = 0; B < nb; ++B) {
            if (interrupt_pending()) continue; // the caller raises it
            const polynomial::Block& b = blocks[B];
            ChunkedComplex in0, in1, acc0, acc1;
            // Pairs inside the block (in every window), with running sums of f and -t f.
            for (int64_t j = b.begin; j < b.end; ++j) {
                const double t = (y[j] - b.centre) * inv_h, wt = weight_at(w, j);
                const cplx e = wt * g[j];
                if (j > b.begin) {
                    const cplx a0 = acc0.value();
                    in0.add(e * a0);
                    in1.add(t * e * a0 + e * acc1.value());
                }
                const cplx f = wt * inverse(lambda, g[j]);
                acc0.add(f);
                acc1.add(-t * f);
            }
            const double inside = 0.5 * (weight_sum[B] * weight_sum[B] - weight_square[B]);
            ChunkedComplex s0[max_windows], s1[max_windows];
            ChunkedComplex count[max_windows]; // real parts only
            for (int v = 0; v < nw; ++v) {
                s0[v].add(in0.value());
                s1[v].add(in1.value());
                count[v].add(inside);
            }
            const BlockMoments& mb = mom[B];
            if (!finite) {
                s0[0].add(mb.E0 * C0[B]);
                s1[0].add(mb.E1 * C0[B] + mb.E0 * C1[B]);
                count[0].add(weight_before[B] * weight_sum[B]);
            } else {
                for (int64_t A = B - 1; A >= 0; --A) {
                    const polynomial::Block& a = blocks[A];
                    const double nearest = y[b.begin] - y[a.end - 1], farthest = y[b.end - 1] - y[a.begin];
                    if (!(nearest <= widest)) break;
                    const double D = (b.centre - a.centre) * inv_h;
                    const cplx z = std::exp(lambda * D);
                    const BlockMoments& ma = mom[A];
                    const int64_t na = a.end - a.begin;
                    bool have_suffix = false;
                    for (int v = 0; v < nw; ++v) {
                        if (!(nearest <= limit[v])) continue;
                        if (farthest <= limit[v]) {
                            s0[v].add(z * (mb.E0 * ma.F0));
                            s1[v].add(z * (D * (mb.E0 * ma.F0) + mb.E1 * ma.F0 + mb.E0 * ma.F1));
                            count[v].add(weight_sum[A] * weight_sum[B]);
                            continue;
                        }
                        // Straddles the edge: for each j the suffix of A within reach.
                        if (!have_suffix) {
                            ChunkedComplex r0, r1;
                            suf0[na] = suf1[na] = 0.0;
                            wsuf[na] = 0.0;
                            for (int64_t i = a.end - 1; i >= a.begin; --i) {
                                const double t = (y[i] - a.centre) * inv_h, wt = weight_at(w, i);
                                const cplx f = wt * inverse(lambda, g[i]);
                                r0.add(f);
                                r1.add(-t * f);
                                suf0[i - a.begin] = r0.value();
                                suf1[i - a.begin] = r1.value();
                                wsuf[i - a.begin] = wsuf[i - a.begin + 1] + wt;
                            }
                            have_suffix = true;
                        }
                        ChunkedComplex q0, q1;
                        int64_t k = 0;
                        for (int64_t j = b.begin; j < b.end; ++j) {
                            while (k < na && !(y[j] - y[a.begin + k] <= limit[v])) ++k;
                            if (k == na) break; // later points are farther still
                            const double t = (y[j] - b.centre) * inv_h, wt = weight_at(w, j);
                            const cplx e = wt * g[j], v0 = suf0[k];
                            q0.add(e * v0);
                            q1.add((D + t) * e * v0 + e * suf1[k]);
                            count[v].add(wt * wsuf[k]);
                        }
                        s0[v].add(z * q0.value());
                        s1[v].add(z * q1.value());
                    }
                }
            }
            double* out = &part[static_cast<size_t>(B) * per_block];
            for (int v = 0; v < nw; ++v) {
                const cplx v0 = s0[v].value(), v1 = s1[v].value();
                out[5 * v] = v0.real();
                out[5 * v + 1] = v0.imag();
                out[5 * v + 2] = v1.real();
                out[5 * v + 3] = v1.imag();
                out[5 * v + 4] = count[v].value().real();
            }
        }
    }
    for (int v = 0; v < nw; ++v) {
        const double* first = &part[5 * v];
        S0[v] = cplx(pairwise_sum(first, nb, per_block), pairwise_sum(first + 1, nb, per_block));
        S1[v] = cplx(pairwise_sum(first + 2, nb, per_block),
                     pairwise_sum(first + 3, nb, per_block));
        pairs[v] = pairwise_sum(first + 4, nb, per_block);
    }
}

// The a-priori bound of one term's rounding error (see the head of the
// file); `envelope` is the pairs' count in the window (finite hi) or the
// sum of [w_i w_j] e^(Re lambda u/2) over all pairs (infinite hi).
double term_bound(const Form& f, int64_t n, double envelope, double width)
{
    const double rho = -f.lambda.real();
    const double mod = std::abs(f.lambda);
    const double a = 4.0 * static_cast<double>(n) / static_cast<double>(block_cap(n))
                     + 2.0 * std::log2(static_cast<double>(n) + 1.0) + 4.0 * mod * width + 40.0;
    const double b = 4.0 / width + 3.0 * mod;
    const double c0 = std::abs(f.c0) + std::abs(f.c1) * width, c1 = std::abs(f.c1);
    // (c0 + c1 u)(a + b u) = p0 + p1 u + p2 u^2.
    const double p0 = c0 * a, p1 = c0 * b + c1 * a, p2 = c1 * b;
    double sup1, sup2;
    if (std::isfinite(f.hi)) {
        sup1 = f.hi;
        sup2 = f.hi * f.hi;
    } else {
        // sup_u u^k e^(-rho u/2) = (2k/(e rho))^k
        sup1 = 2.0 / (std::exp(1.0) * rho);
        sup2 = std::pow(4.0 / (std::exp(1.0) * rho), 2.0);
    }
    return unit_roundoff * std::exp(rho * width) * envelope * (p0 + p1 * sup1 + p2 * sup2);
}

bool sums_of_forms(const double* y, const double* w, int64_t n, double h, const char* kernel,
                   const PairTerm* terms, int count, int trimmed, int threads, double* totals, double* bounds)
{
    // A subnormal h has no finite reciprocal: the exact loop divides instead.
    if (trimmed != no_trimming || count < 1 || count > max_pair_terms || !std::isfinite(1.0 / h)) return false;
    Form forms[max_pair_terms];
    for (int k = 0; k < count; ++k)
        if (!term_form(kernel, terms[k], &forms[k])) return false;
    const int n_threads = thread_count(threads);
    // One pass for all terms (a kernel's terms share lambda), one window per
    // distinct reach.
    double his[max_windows];
    int window_of[max_pair_terms];
    int nw = 0;
    for (int k = 0; k < count; ++k) {
        int v = 0;
        while (v < nw && his[v] != forms[k].hi) ++v;
        if (v == nw) his[nw++] = forms[k].hi;
        window_of[k] = v;
    }
    const cplx lambda = forms[0].lambda;
    cplx S0[max_windows], S1[max_windows];
    double pairs[max_windows];
    pass_sums(y, w, n, h, lambda, his, nw, n_threads, S0, S1, pairs);
    double envelope[max_windows];
    for (int v = 0; v < nw; ++v) envelope[v] = pairs[v];
    if (bounds != nullptr && !std::isfinite(his[0])) {
        // The sum of [w_i w_j] e^(Re lambda u/2) over the pairs.
        cplx E0[max_windows], E1[max_windows];
        pass_sums(y, w, n, h, cplx(0.5 * lambda.real(), 0.0), his, nw, n_threads, E0, E1, pairs);
        for (int v = 0; v < nw; ++v) envelope[v] = E0[v].real();
    }
    for (int k = 0; k < count; ++k) {
        const int v = window_of[k];
        // Ordered pairs: each pair counts for i, j and j, i (L is even).
        totals[k] = 2.0 * (forms[k].c0 * S0[v] + forms[k].c1 * S1[v]).real();
        if (bounds != nullptr)
            bounds[k] = 2.0 * term_bound(forms[k], n, envelope[v], block_width(*std::min_element(his, his + nw)));
    }
    return true;
}

} // namespace

bool has_exponential_form(const char* kernel) { return is_cosine(kernel) || is_silverman(kernel); }

bool exponential_pair_sums(const double* sorted, const double* w, int64_t n, double h, const char* kernel,
                           const PairTerm* terms, int count, int trimmed, int threads, double* totals)
{
    return sums_of_forms(sorted, w, n, h, kernel, terms, count, trimmed, threads, totals, nullptr);
}

bool exponential_pair_sums_with_bound(const double* sorted, const double* w, int64_t n, double h,
                                      const char* kernel, const PairTerm* terms, int count, int trimmed,
                                      int threads, double* totals, double* bounds)
{
    return sums_of_forms(sorted, w, n, h, kernel, terms, count, trimmed, threads, totals, bounds);
}

// ---------------------------------------------------------------------------
// Kernel sums at target points. With u_i = (y - x_i)/h, K^(r)(u) =
// Re[c e^(lambda u)] for u >= 0 and (-1)^r times that at |u| for u < 0
// (c = c0 of K^(r)), so the sum at y is Re[c (Left + (-1)^r Right)] with
// Left = sum over x_i <= y of [w_i] e^(lambda (y - x_i)/h) and Right the same
// over x_i > y of e^(lambda (x_i - y)/h), each within the reach (the loop's
// test |u| <= 1 for the cosine kernel). The sample's blocks (width 1/16 of
// the reach or 1/4, at most 128 points) carry the moments sum w e^(-lambda s)
// and sum w e^(lambda s), s = (x - c_A)/h: a block wholly on one side within
// reach enters by its moment times e^(lambda |y - c_A|/h), the points of a
// block met in part one by one. For the unbounded window a carry from the
// left and one from the right (as for the pairs) replace the blocks: Left is
// the carry at the centre of the block of the last point <= y moved to y
// (a distance of at least -w/2: no growth) plus that block's points up to
// y, Right the carry of the later blocks moved back from the next block's
// centre, which lies beyond y. The rounding is that of the pairs' bound for
// one target's terms.

namespace {

const int64_t target_block_cap = 128;

struct TargetBlocks {
    std::vector<polynomial::Block> blocks;
    std::vector<cplx> F, E;     // sum w e^(-lambda s), sum w e^(lambda s)
    std::vector<cplx> CL, CR;   // carries at each centre (unbounded window)
};

// sum over i in [a, b) of [w_i] e^(lambda |y - x_i|/h), point by point.
cplx direct_sum(const double* x, const double* w, int64_t a, int64_t b, double y, double inv_h, cplx lambda)
{
    ChunkedComplex s;
    for (int64_t i = a; i < b; ++i) s.add(weight_at(w, i) * rotation(lambda, std::fabs(y - x[i]) * inv_h));
    return s.value();
}

// Left (towards_left) or right sum over the points [a, b) of one side for a
// finite window: whole blocks by their moments, partial ones point by point.
cplx side_sum(const double* x, const double* w, const TargetBlocks& tb, const std::vector<int64_t>& block_of,
              int64_t a, int64_t b, double y, double inv_h, cplx lambda)
{
    ChunkedComplex s;
    int64_t i = a;
    while (i < b) {
        const int64_t B = block_of[i];
        const polynomial::Block& blk = tb.blocks[B];
        const int64_t end = std::min(b, blk.end);
        if (i == blk.begin && end == blk.end) {
            const double d = (y - blk.centre) * inv_h;
            s.add(d >= 0 ? rotation(lambda, d) * tb.F[B] : rotation(lambda, -d) * tb.E[B]);
        } else {
            s.add(direct_sum(x, w, i, end, y, inv_h, lambda));
        }
        i = end;
    }
    return s.value();
}

} // namespace

bool exponential_kernel_sums(const double* sorted, const double* w, int64_t n, const double* points,
                             int64_t m, double h, const char* kernel, int r, int threads, double* out)
{
    if (!has_exponential_form(kernel) || r < 0 || n < 1 || !std::isfinite(1.0 / h)) return false;
    Form f;
    const PairTerm term = {derivative_term, r};
    if (!(is_cosine(kernel) ? cosine_form(term, &f) : silverman_form(term, &f))) return false;
    const cplx lambda = f.lambda;
    const bool finite = std::isfinite(f.hi);
    const double inv_h = 1.0 / h;
    const double limit = finite ? polynomial::reach_limit(h, f.hi) : f.hi;
    const double sign = (r & 1) ? -1.0 : 1.0;
    const int n_threads = thread_count(threads);

    TargetBlocks tb;
    tb.blocks = polynomial::make_blocks(sorted, n, h, finite ? f.hi / 16 : 0.25, target_block_cap);
    const int64_t nb = static_cast<int64_t>(tb.blocks.size());
    tb.F.resize(static_cast<size_t>(nb));
    tb.E.resize(static_cast<size_t>(nb));
    std::vector<int64_t> block_of(static_cast<size_t>(n));
#pragma omp parallel for schedule(static) num_threads(n_threads)
    for (int64_t B = 0; B < nb; ++B) {
        const polynomial::Block& blk = tb.blocks[B];
        ChunkedComplex F, E;
        for (int64_t i = blk.begin; i < blk.end; ++i) {
            const cplx g = rotation(lambda, (sorted[i] - blk.centre) * inv_h);
            F.add(weight_at(w, i) * inverse(lambda, g));
            E.add(weight_at(w, i) * g);
            block_of[i] = B;
        }
        tb.F[B] = F.value();
        tb.E[B] = E.value();
    }
    if (!finite) {
        tb.CL.assign(static_cast<size_t>(nb), 0.0);
        tb.CR.assign(static_cast<size_t>(nb), 0.0);
        for (int64_t B = 0; B + 1 < nb; ++B) {
            const cplx z = std::exp(lambda * ((tb.blocks[B + 1].centre - tb.blocks[B].centre) * inv_h));
            tb.CL[B + 1] = z * (tb.CL[B] + tb.F[B]);
        }
        for (int64_t B = nb - 1; B > 0; --B) {
            const cplx z = std::exp(lambda * ((tb.blocks[B].centre - tb.blocks[B - 1].centre) * inv_h));
            tb.CR[B - 1] = z * (tb.CR[B] + tb.E[B]);
        }
    }

#pragma omp parallel for schedule(dynamic, 64) num_threads(n_threads)
    for (int64_t k = 0; k < m; ++k) {
        if (interrupt_pending()) continue; // the caller raises it
        const double y = points[k];
        if (!std::isfinite(y)) continue;
        // p: the number of points <= y.
        const int64_t p = std::upper_bound(sorted, sorted + n, y) - sorted;
        cplx left, right;
        if (finite) {
            // Left: x_i <= y with y - x_i <= limit; right: x_i > y with x_i - y <= limit.
            int64_t lo = 0, hi = p;
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (y - sorted[mid] <= limit) hi = mid;
                else lo = mid + 1;
            }
            const int64_t first = lo;
            lo = p;
            hi = n;
            while (lo < hi) {
                const int64_t mid = lo + (hi - lo) / 2;
                if (sorted[mid] - y <= limit) lo = mid + 1;
                else hi = mid;
            }
            left = side_sum(sorted, w, tb, block_of, first, p, y, inv_h, lambda);
            right = side_sum(sorted, w, tb, block_of, p, lo, y, inv_h, lambda);
        } else if (p == 0) {
            left = 0.0;
            right = rotation(lambda, (tb.blocks[0].centre - y) * inv_h) * (tb.E[0] + tb.CR[0]);
        } else {
            const int64_t B = block_of[p - 1];
            const polynomial::Block& blk = tb.blocks[B];
            left = rotation(lambda, (y - blk.centre) * inv_h) * tb.CL[B]
                   + direct_sum(sorted, w, blk.begin, p, y, inv_h, lambda);
            right = direct_sum(sorted, w, p, blk.end, y, inv_h, lambda);
            if (B + 1 < nb)
                right += rotation(lambda, (tb.blocks[B + 1].centre - y) * inv_h) * (tb.E[B + 1] + tb.CR[B + 1]);
        }
        out[k] = (f.c0 * (left + sign * right)).real();
    }
    return true;
}
