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
//  * Finite hi (cosine): a block pair (A, B) that straddles the edge takes,
//    for each i of A that reaches part of B, the sums of the prefix of B
//    within reach, kept by B's own pass (the loop's test y_j - y_i <=
//    reach_limit(h, hi), so the same pairs as the windowed exact loop); the
//    points of A that reach all of B enter by their sums.
//  * Infinite hi (Silverman): a carry of the moments of all earlier points
//    at the current centre, C0 = sum f_i, C1 = sum v_i f_i (v_i = (c_B -
//    y_i)/h > 0), moved from block to block by
//      C0' = z (C0 + F0_B), C1' = z (C1 + delta (C0 + F0_B) + F1_B),
//    z = e^(lambda delta), delta the distance of the centres: |z| < 1, so the
//    carry decays and never overflows (it underflows to 0 across gaps).
// The factors e^(lambda t) come from a polynomial (Rotation), not from exp,
// sin and cos. Each block's totals are compensated (Neumaier) over plain
// sums of runs of 64 points, and the blocks' totals are added pairwise in a
// fixed order, so the result does not depend on the number of threads.
//
// Error bound. A pair's term passes through at most k <= n/B + u/w + 2
// block steps of the carry (the blocks end at B points or at width w), each
// a few roundings; its argument carries the rounding of the offsets and the
// distance, |lambda| (3u + 4w) units; its two factors e^(lambda t_j) and
// e^(-lambda s_i) are each within r units of their value (r =
// Rotation::relative_error(), (3N + 9) e^(|lambda| w) for the polynomial of
// degree N; the inverse adds a few units); the moments are compensated. So
// the result is within
//   2^-53 e^(|Re lambda| w) sum_pairs (|c0| + |c1|(u + w)) (a + b u) |e^(lambda u)|
// of the sum of the exact terms at the sample's doubles, with
// a = 4 n/B + 2 log2 n + 4 |lambda| w + 2 r + 44 and b = 4/w + 3 |lambda|. For the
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

// Points are taken in runs of at most `chunk` (from each block's first
// point): their offsets and rotations are formed together, and a suffix of
// a block is a partial run and whole runs.
const int64_t chunk = 64;

// e^(lambda t) for the offsets within a block, |t| <= radius, without a
// call of exp, sin or cos: the Taylor polynomial sum a_k t^k, a_k =
// lambda^k/k! (formed in long double), of the least degree N with
// rho^(N+1)/(N+1)! <= 2^-60, rho = |lambda| radius, evaluated as
// E(t^2) + t O(t^2) by Horner's rule, a run of points at a time (the loops
// over the points vectorise). The term of degree d passes through at most
// 3d/2 + 2 roundings (Horner's, those of t^2 and t O, the last sum), its
// coefficient through one more, and the truncation is below u/4 of e^rho;
// so each of the real and imaginary parts is within (3N/2 + 4.5) u e^rho
// of its value, and the result within relative_error() = (3N + 9) e^(2 rho)
// units u = 2^-53 of |e^(lambda t)| >= e^(-rho). Leading coefficients of 0
// (a polynomial evaluated at a higher degree) add no rounding. Beyond the
// radius (a centre rounded towards one end of a block) rotation() takes
// over.
struct Rotation {
    static const int max_degree = 40;
    cplx lambda;
    double radius, rho;
    int degree;
    double even_re[max_degree / 2 + 1], even_im[max_degree / 2 + 1];
    double odd_re[max_degree / 2 + 1], odd_im[max_degree / 2 + 1];

    Rotation(cplx lambda_, double radius_) : lambda(lambda_), radius(radius_), rho(std::abs(lambda_) * radius_)
    {
        // The least N >= 1 with rho^(N+1)/(N+1)! <= 2^-60 (next: that
        // term for the degree at hand).
        long double next = rho;
        degree = 0;
        while (degree < max_degree && next > std::ldexp(1.0L, -60)) {
            ++degree;
            next *= rho / (degree + 1);
        }
        degree = std::max(degree, 1);
        const std::complex<long double> l(lambda.real(), lambda.imag());
        std::complex<long double> a = 1.0L;
        for (int k = 0; k <= max_degree; ++k) {
            double* re = (k % 2 == 0) ? even_re : odd_re;
            double* im = (k % 2 == 0) ? even_im : odd_im;
            re[k / 2] = k <= degree ? static_cast<double>(a.real()) : 0.0;
            im[k / 2] = k <= degree ? static_cast<double>(a.imag()) : 0.0;
            a *= l / static_cast<long double>(k + 1);
        }
    }

    double relative_error() const { return (3.0 * degree + 9.0) * std::exp(2.0 * rho); }

    // re[p] + i im[p] = e^(lambda t[p]) for the first `count` offsets t of
    // a run; a long run is taken whole (the offsets past its count are 0),
    // by a loop of fixed length. Terms above the degree are 0, so a longer
    // polynomial gives the same values.
    void run(const double* t, int64_t count, double* re, double* im) const
    {
        const int top = degree / 2;
        const bool imaginary = lambda.real() == 0.0;
        if (count > chunk / 4) {
            if (top <= 4) imaginary ? horner<4, true, true>(t, re, im, chunk) : horner<4, false, true>(t, re, im, chunk);
            else if (top <= 6) imaginary ? horner<6, true, true>(t, re, im, chunk) : horner<6, false, true>(t, re, im, chunk);
            else if (top <= 8) imaginary ? horner<8, true, true>(t, re, im, chunk) : horner<8, false, true>(t, re, im, chunk);
            else imaginary ? horner<max_degree / 2, true, true>(t, re, im, chunk)
                           : horner<max_degree / 2, false, true>(t, re, im, chunk);
        } else {
            if (top <= 4) imaginary ? horner<4, true, false>(t, re, im, count) : horner<4, false, false>(t, re, im, count);
            else if (top <= 6) imaginary ? horner<6, true, false>(t, re, im, count) : horner<6, false, false>(t, re, im, count);
            else if (top <= 8) imaginary ? horner<8, true, false>(t, re, im, count) : horner<8, false, false>(t, re, im, count);
            else imaginary ? horner<max_degree / 2, true, false>(t, re, im, count)
                           : horner<max_degree / 2, false, false>(t, re, im, count);
        }
        for (int64_t p = 0; p < count; ++p) {
            if (!(std::fabs(t[p]) <= radius)) {
                const cplx g = rotation(lambda, t[p]);
                re[p] = g.real();
                im[p] = g.imag();
            }
        }
    }

    // The degree and the length fixed at compile time: each point's chains
    // stay in registers and the loop over the points vectorises.
    template <int Top, bool Imaginary, bool Whole>
    void horner(const double* __restrict t, double* __restrict re, double* __restrict im, int64_t count) const
    {
        const int64_t length = Whole ? chunk : count;
        double a[Top + 1], b[Top + 1], c[Top + 1], d[Top + 1];
        for (int k = 0; k <= Top; ++k) {
            a[k] = even_re[k];
            b[k] = even_im[k];
            c[k] = odd_re[k];
            d[k] = odd_im[k];
        }
        for (int64_t p = 0; p < length; ++p) {
            const double tp = t[p], s = tp * tp;
            if (Imaginary) {
                // cos and sin: the even terms are real, the odd ones imaginary.
                double x = a[Top], z = d[Top];
                UNROLL_FULLY
                for (int k = Top - 1; k >= 0; --k) {
                    x = x * s + a[k];
                    z = z * s + d[k];
                }
                re[p] = x;
                im[p] = tp * z;
            } else {
                double x = a[Top], xi = b[Top], z = c[Top], zi = d[Top];
                UNROLL_FULLY
                for (int k = Top - 1; k >= 0; --k) {
                    x = x * s + a[k];
                    xi = xi * s + b[k];
                    z = z * s + c[k];
                    zi = zi * s + d[k];
                }
                re[p] = x + tp * z;
                im[p] = xi + tp * zi;
            }
        }
    }
};

// The offsets within blocks of width w: |t| <= w/2 but for the rounding of
// the centre and of 1/h (beyond, Rotation falls back to exp, sin and cos).
double offset_radius(double width) { return 0.5 * width * (1.0 + 1e-9); }

// Rotations for offsets within successively narrower radii, a quarter
// each: a block takes the narrowest that holds its offsets, so the dense
// blocks (of B points, far narrower than w) get polynomials of low degree.
// The widest has the largest relative_error(), which the bound takes.
struct Rotations {
    static const int levels = 4;
    std::vector<Rotation> level;
    Rotations(cplx lambda, double radius)
    {
        for (int k = 0; k < levels; ++k) level.emplace_back(lambda, std::ldexp(radius, -2 * k));
    }
    const Rotation& of(const polynomial::Block& b, const double* y, double inv_h) const
    {
        const double half = 0.5 * (y[b.end - 1] - y[b.begin]) * inv_h;
        int k = 0;
        while (k + 1 < levels && half <= level[k + 1].radius) ++k;
        return level[k];
    }
};

// The offsets t and rotations g = e^(lambda t) of the points [lo, hi)
// (hi - lo <= chunk) of a block centred at `centre`.
struct Run {
    int64_t count;
    double t[chunk], re[chunk], im[chunk];
    void form(const double* y, int64_t lo, int64_t hi, double centre, double inv_h, const Rotation& rot)
    {
        count = hi - lo;
        for (int64_t p = 0; p < count; ++p) t[p] = (y[lo + p] - centre) * inv_h;
        if (count > chunk / 4)
            for (int64_t p = count; p < chunk; ++p) t[p] = 0.0;
        rot.run(t, count, re, im);
    }
    cplx g(int64_t p) const { return cplx(re[p], im[p]); }
};

// a b by the schoolbook formula: the operator of std::complex also checks
// for infinite and NaN parts, which these finite sums never have.
inline cplx times(cplx a, cplx b)
{
    return cplx(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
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

// Sums of f, -t f and w over one run.
struct RunSums {
    cplx F0, F1;
    double W;
};

const int max_windows = max_pair_terms;

// The first index in [lo, hi) at which `passes` is false (it is true on a
// prefix of the range).
template <class Test>
int64_t first_failing(int64_t lo, int64_t hi, Test passes)
{
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (passes(mid)) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The first j in [lo, hi] with !(yb[j] - yi <= limit), known to lie there,
// by a binary search without branches (yb[hi] is never read).
inline int64_t reach_within(const double* yb, int64_t lo, int64_t hi, double yi, double limit)
{
    const double* base = yb + lo;
    int64_t len = hi - lo + 1; // the candidates base[0 .. len - 1]
    while (len > 1) {
        const int64_t half = len / 2;
        base = (base[half - 1] - yi <= limit) ? base + half : base;
        len -= half;
    }
    return base - yb;
}

// For each window v (his[v] all finite, or one infinite), S0[v] = sum over
// the pairs i < j with u_ij <= his[v] (the loop's test for a finite one) of
// [w_i w_j] e^(lambda u_ij), S1[v] the same of u e^(lambda u); pairs[v]:
// their number (weighted: the sum of w_i w_j).
//
// Cost. Nothing of the size of the sample is stored: e^(lambda t) is
// formed by Rotation each time a point is met, in the moments' pass (which
// also takes the block's own pairs), for its block's prefix sums (finite
// windows) and in at most one straddling block pair per window (below).
// A block pair (A, B) that straddles a window's edge splits A by
// reach: a prefix of A reaches no point of B, a suffix reaches all of B
// (its sums from whole runs and one partial run), and between them each
// point i reaches a prefix of B, whose sums B's own pass keeps. The points
// between lie within the span of B moved back by the reach, so each point
// is met there for at most one B per window.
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
    const Rotations rotations(lambda, offset_radius(width));

    // The runs of block B are first_run[B] .. first_run[B + 1] - 1.
    std::vector<int64_t> first_run(static_cast<size_t>(nb) + 1, 0);
    for (int64_t B = 0; B < nb; ++B)
        first_run[B + 1] = first_run[B] + (blocks[B].end - blocks[B].begin + chunk - 1) / chunk;
    std::vector<RunSums> runs(finite ? static_cast<size_t>(first_run[nb]) : 0);
    std::vector<BlockMoments> mom(static_cast<size_t>(nb));
    std::vector<cplx> inside0(static_cast<size_t>(nb)), inside1(static_cast<size_t>(nb)); // pairs inside
    std::vector<double> weight_sum(static_cast<size_t>(nb)), weight_square(static_cast<size_t>(nb));
    // Each block's moments, and the sums over its own pairs (in every
    // window: the block lies within each) from running sums of f and -t f.
    // Plain sums over each run, added up with compensation.
#pragma omp parallel for schedule(static) num_threads(n_threads)
    for (int64_t B = 0; B < nb; ++B) {
        CompensatedComplex E0, E1, F0, F1, in0, in1;
        Compensated W, W2;
        const polynomial::Block& b = blocks[B];
        const Rotation& rot = rotations.of(b, y, inv_h);
        Run r;
        for (int64_t lo = b.begin; lo < b.end; lo += chunk) {
            r.form(y, lo, std::min(b.end, lo + chunk), b.centre, inv_h, rot);
            const cplx base0 = F0.value(), base1 = F1.value();
            cplx e0 = 0.0, e1 = 0.0, f0 = 0.0, f1 = 0.0, i0 = 0.0, i1 = 0.0;
            double ws = 0.0, ws2 = 0.0;
            for (int64_t p = 0; p < r.count; ++p) {
                const double t = r.t[p], wt = weight_at(w, lo + p);
                const cplx g = r.g(p), e = wt * g, f = wt * inverse(lambda, g);
                // The pairs of this point with the earlier ones of the block.
                const cplx ea0 = times(e, base0 + f0);
                i0 += ea0;
                i1 += t * ea0 + times(e, base1 + f1);
                e0 += e;
                e1 += t * e;
                f0 += f;
                f1 += -t * f;
                ws += wt;
                ws2 += wt * wt;
            }
            E0.add(e0);
            E1.add(e1);
            F0.add(f0);
            F1.add(f1);
            in0.add(i0);
            in1.add(i1);
            W.add(ws);
            W2.add(ws2);
            if (finite) runs[static_cast<size_t>(first_run[B] + (lo - b.begin) / chunk)] = RunSums{f0, f1, ws};
        }
        mom[B] = BlockMoments{E0.value(), E1.value(), F0.value(), F1.value()};
        inside0[B] = in0.value();
        inside1[B] = in1.value();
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
        // Sums over the first k points of the current block B: of e, t e, w.
        std::vector<cplx> pre0(finite ? static_cast<size_t>(cap) + 1 : 0), pre1(pre0.size());
        std::vector<double> pre_w(pre0.size());
        Run r;
#pragma omp for schedule(dynamic, 1)
        for (int64_t B = 0; B < nb; ++B) {
            if (interrupt_pending()) continue; // the caller raises it
            const polynomial::Block& b = blocks[B];
            // Sums over the first k points of B (for the straddling pairs).
            if (finite) {
                CompensatedComplex run0, run1;
                Compensated run_w;
                pre0[0] = pre1[0] = 0.0;
                pre_w[0] = 0.0;
                const Rotation& rot = rotations.of(b, y, inv_h);
                for (int64_t lo = b.begin; lo < b.end; lo += chunk) {
                    r.form(y, lo, std::min(b.end, lo + chunk), b.centre, inv_h, rot);
                    const cplx base0 = run0.value(), base1 = run1.value();
                    const double base_w = run_w.value();
                    cplx p0 = 0.0, p1 = 0.0;
                    double pw = 0.0;
                    for (int64_t p = 0; p < r.count; ++p) {
                        const double wt = weight_at(w, lo + p);
                        const cplx e = wt * r.g(p);
                        p0 += e;
                        p1 += r.t[p] * e;
                        pw += wt;
                        const int64_t k = lo + p - b.begin + 1;
                        pre0[k] = base0 + p0;
                        pre1[k] = base1 + p1;
                        pre_w[k] = base_w + pw;
                    }
                    run0.add(p0);
                    run1.add(p1);
                    run_w.add(pw);
                }
            }
            const double inside = 0.5 * (weight_sum[B] * weight_sum[B] - weight_square[B]);
            ChunkedComplex s0[max_windows], s1[max_windows];
            ChunkedComplex count[max_windows]; // real parts only
            for (int v = 0; v < nw; ++v) {
                s0[v].add(inside0[B]);
                s1[v].add(inside1[B]);
                count[v].add(inside);
            }
            const BlockMoments& mb = mom[B];
            if (!finite) {
                s0[0].add(mb.E0 * C0[B]);
                s1[0].add(mb.E1 * C0[B] + mb.E0 * C1[B]);
                count[0].add(weight_before[B] * weight_sum[B]);
            } else {
                const int64_t nbk = b.end - b.begin;
                for (int64_t A = B - 1; A >= 0; --A) {
                    const polynomial::Block& a = blocks[A];
                    const double nearest = y[b.begin] - y[a.end - 1], farthest = y[b.end - 1] - y[a.begin];
                    if (!(nearest <= widest)) break;
                    const double D = (b.centre - a.centre) * inv_h;
                    const cplx z = std::exp(lambda * D);
                    const BlockMoments& ma = mom[A];
                    for (int v = 0; v < nw; ++v) {
                        const double L = limit[v];
                        if (!(nearest <= L)) continue;
                        if (farthest <= L) {
                            s0[v].add(z * (mb.E0 * ma.F0));
                            s1[v].add(z * (D * (mb.E0 * ma.F0) + mb.E1 * ma.F0 + mb.E0 * ma.F1));
                            count[v].add(weight_sum[A] * weight_sum[B]);
                            continue;
                        }
                        // Straddles the edge. Points of A before i0 reach no
                        // point of B, from i1 on all of B.
                        const int64_t i0 = first_failing(a.begin, a.end, [&](int64_t i) {
                            return !(y[b.begin] - y[i] <= L);
                        });
                        const int64_t i1 = first_failing(i0, a.end, [&](int64_t i) {
                            return !(y[b.end - 1] - y[i] <= L);
                        });
                        // Each i in [i0, i1) reaches the first m(i) points of
                        // B, m non-decreasing in i: the m of a run lie between
                        // those of its ends, those of each group of 8 points
                        // between those of the group's ends, and each is found
                        // by a binary search without branches within such a
                        // range (a merge of the two sorted runs would be one
                        // long chain of unpredictable steps).
                        const double* yb = y + b.begin;
                        int64_t m_first = first_failing(0, nbk, [&](int64_t j) { return yb[j] - y[i0] <= L; });
                        CompensatedComplex q0, q1;
                        Compensated q_w;
                        int64_t m[chunk], ends[chunk / 8 + 1];
                        for (int64_t lo = i0; lo < i1; lo += chunk) {
                            const int64_t hi = std::min(i1, lo + chunk), count = hi - lo;
                            const int64_t m_last =
                                first_failing(m_first, nbk, [&](int64_t j) { return yb[j] - y[hi - 1] <= L; });
                            const int64_t groups = (count + 7) / 8;
                            ends[0] = m_first;
                            for (int64_t k = 1; k <= groups; ++k)
                                ends[k] = reach_within(yb, m_first, m_last, y[lo + std::min(8 * k, count) - 1], L);
                            for (int64_t p = 0; p < count; ++p)
                                m[p] = reach_within(yb, ends[p / 8], ends[p / 8 + 1], y[lo + p], L);
                            m_first = m_last;
                            r.form(y, lo, hi, a.centre, inv_h, rotations.of(a, y, inv_h));
                            cplx x0 = 0.0, x1 = 0.0;
                            double xw = 0.0;
                            for (int64_t p = 0; p < r.count; ++p) {
                                const double wt = weight_at(w, lo + p);
                                const int64_t k = m[p];
                                const cplx f = wt * inverse(lambda, r.g(p)), fp0 = times(f, pre0[k]);
                                x0 += fp0;
                                x1 += (D - r.t[p]) * fp0 + times(f, pre1[k]);
                                xw += wt * pre_w[k];
                            }
                            q0.add(x0);
                            q1.add(x1);
                            q_w.add(xw);
                        }
                        // The suffix [i1, a.end): the rest of i1's run point
                        // by point, then whole runs.
                        CompensatedComplex c0, c1;
                        Compensated c_w;
                        const int64_t next_run = (i1 - a.begin + chunk - 1) / chunk;
                        const int64_t run_end = std::min(a.end, a.begin + next_run * chunk);
                        if (i1 < run_end) {
                            r.form(y, i1, run_end, a.centre, inv_h, rotations.of(a, y, inv_h));
                            cplx r0 = 0.0, r1 = 0.0;
                            double r_w = 0.0;
                            for (int64_t p = 0; p < r.count; ++p) {
                                const double wt = weight_at(w, i1 + p);
                                const cplx f = wt * inverse(lambda, r.g(p));
                                r0 += f;
                                r1 += -r.t[p] * f;
                                r_w += wt;
                            }
                            c0.add(r0);
                            c1.add(r1);
                            c_w.add(r_w);
                        }
                        for (int64_t c = first_run[A] + next_run; c < first_run[A + 1]; ++c) {
                            c0.add(runs[static_cast<size_t>(c)].F0);
                            c1.add(runs[static_cast<size_t>(c)].F1);
                            c_w.add(runs[static_cast<size_t>(c)].W);
                        }
                        const cplx g0 = c0.value(), g1 = c1.value();
                        q0.add(mb.E0 * g0);
                        q1.add(D * (mb.E0 * g0) + mb.E1 * g0 + mb.E0 * g1);
                        s0[v].add(z * q0.value());
                        s1[v].add(z * q1.value());
                        count[v].add(q_w.value() + c_w.value() * weight_sum[B]);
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
    const double r = Rotation(f.lambda, offset_radius(width)).relative_error();
    const double a = 4.0 * static_cast<double>(n) / static_cast<double>(block_cap(n))
                     + 2.0 * std::log2(static_cast<double>(n) + 1.0) + 4.0 * mod * width + 2.0 * r + 44.0;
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
