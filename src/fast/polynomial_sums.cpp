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
// Threads share the blocks; each block's result is kept apart and the
// results are added in a fixed (pairwise) order, so the totals do not depend
// on the thread count.
//
// Kernel sums at target points use the same blocks (width 1/16, at most 128
// points) of the sample: for u_i = (point - y_i)/h in (0, 1] the sum of
// P_r(u_i), at u_i = 0 the library's value, on [-1, 0) (-1)^r P_r(-u_i),
// with the three ranges found by binary search with the same tests; whole
// blocks by their moments, blocks met in part point by point.
#include "fast/polynomial_sums.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "interface/registration.h"
#include "interface/threads.h"

namespace {

typedef long double ld;

// Room for the coefficients of every polynomial (C_m has degree 2 s t + 1 <= 19).
const int max_degree = 25;
const int max_power_degree = 9;  // s t, as for the tricube (verified degree)
const int64_t block_cap_min = 4096;

struct Poly {
    int degree;
    ld origin;             // the polynomial is in powers of u - origin
    ld c[max_degree + 1];  // c[k]: coefficient of (u - origin)^k
};

Poly zero_poly()
{
    Poly p;
    p.degree = 0;
    p.origin = 0;
    for (int k = 0; k <= max_degree; ++k) p.c[k] = 0;
    return p;
}

// c[k] <- coefficients of the same polynomial in powers of (x - by) (Taylor
// shift by repeated synthetic division).
void shift_coefficients(ld* c, int d, ld by)
{
    for (int i = 0; i < d; ++i)
        for (int k = d - 1; k >= i; --k) c[k] += by * c[k + 1];
}

ld binomial(int n, int k)
{
    ld b = 1;
    for (int i = 1; i <= k; ++i) b = b * (n - k + i) / i;
    return b;
}

ld factorial(int n)
{
    ld f = 1;
    for (int i = 2; i <= n; ++i) f *= i;
    return f;
}

// (1 - u^s)^t scaled by c.
Poly power_form(int s, int t, ld c)
{
    Poly p = zero_poly();
    p.degree = s * t;
    for (int i = 0; i <= t; ++i) p.c[i * s] = c * binomial(t, i) * ((i & 1) ? -1 : 1);
    return p;
}

Poly derivative_of(const Poly& p, int m)
{
    Poly d = zero_poly();
    if (m > p.degree) return d;
    d.degree = p.degree - m;
    for (int k = 0; k <= d.degree; ++k) {
        ld f = 1;
        for (int i = 1; i <= m; ++i) f *= k + i;
        d.c[k] = p.c[k + m] * f;
    }
    return d;
}

// The right-hand polynomial of the kernel and its highest order (orders above
// it are 0 in the library). False when the kernel has no polynomial form.
bool kernel_polynomial(const KernelRow& row, Poly* p, int* max_order)
{
    const KernelFunction f = row.derivative;
    if (f == epanechnikov_kernel) { *p = power_form(2, 1, 0.75L); *max_order = 2; return true; }
    if (f == uniform_kernel) { *p = power_form(1, 0, 0.5L); *max_order = 0; return true; }
    if (f == triangular_kernel) { *p = power_form(1, 1, 1.0L); *max_order = 1; return true; }
    if (f == biweight_kernel) { *p = power_form(2, 2, 15.0L / 16); *max_order = 4; return true; }
    if (f == triweight_kernel) { *p = power_form(2, 3, 35.0L / 32); *max_order = 6; return true; }
    if (f == tricube_kernel) { *p = power_form(3, 3, 70.0L / 81); *max_order = 9; return true; }
    if (f == pow_kernel) {
        // Integer s >= 1 and t >= 0 only; c = s / (2 B(1/s, t+1))
        // = s prod_{k=0..t} (1/s + k) / (2 t!).
        const double s = pow_s, t = pow_t;
        if (!(s >= 1 && t >= 0) || s != std::floor(s) || t != std::floor(t) || !pow_t_integer) return false;
        if (s * t > max_power_degree) return false;
        const int si = static_cast<int>(s), ti = static_cast<int>(t);
        ld c = si;
        for (int k = 0; k <= ti; ++k) c *= 1.0L / si + k;
        c /= 2 * factorial(ti);
        *p = power_form(si, ti, c);
        *max_order = pow_max_order;
        return true;
    }
    return false;
}

// F(u, v) = f(v) g(u - v) as coefficients F[l][e] of u^l v^e.
struct Bivariate {
    ld c[max_degree + 1][2 * max_degree + 2];
};

void product_uv(const Poly& f, const Poly& g, Bivariate* F)
{
    for (int l = 0; l <= max_degree; ++l)
        for (int e = 0; e < 2 * max_degree + 2; ++e) F->c[l][e] = 0;
    for (int a = 0; a <= f.degree; ++a)
        for (int k = 0; k <= g.degree; ++k)
            for (int l = 0; l <= k; ++l)
                F->c[l][a + k - l] += f.c[a] * g.c[k] * binomial(k, l) * (((k - l) & 1) ? -1 : 1);
}

// int_{lo}^{hi} F(u, v) dv with lo = a1 u + b1, hi = a2 u + b2 (coefficients
// -1, 0 or 1), added to `out`.
void add_integral(const Bivariate& F, int dg, int df, int a1, int b1, int a2, int b2, Poly* out)
{
    for (int l = 0; l <= dg; ++l) {
        for (int e = 0; e <= df + dg; ++e) {
            const ld f = F.c[l][e];
            if (f == 0) continue;
            const int n = e + 1;
            for (int i = 0; i <= n; ++i) {
                const ld hi = std::pow(static_cast<ld>(a2), i) * std::pow(static_cast<ld>(b2), n - i);
                const ld lo = std::pow(static_cast<ld>(a1), i) * std::pow(static_cast<ld>(b1), n - i);
                // Nonzero only for i <= the degree of the bounds in u, so
                // l + i <= 2 degree + 1 <= max_degree stays inside `out`.
                if (hi == lo) continue;
                out->c[l + i] += f / n * binomial(n, i) * (hi - lo);
            }
        }
    }
}

void set_degree(Poly* p)
{
    int d = max_degree;
    while (d > 0 && p->c[d] == 0) --d;
    p->degree = d;
}

// C_m on [0, 1] (inner, in powers of u) and on [1, 2] (outer, in powers of
// u - 2) from P_m. With w = 2 - u and P~(x) = P_m(1 - x),
// C_m(2 - w) = int_0^w P~(x) P~(w - x) dx
//            = sum_{a,b} p~_a p~_b a! b!/(a+b+1)! w^(a+b+1):
// a sum of products, formed without the cancellation of the powers of u.
void convolution_pieces(const Poly& pm, int m, Poly* inner, Poly* outer)
{
    Poly minus = pm;  // K^(m)(v) = (-1)^m P_m(-v) for v < 0
    for (int k = 0; k <= pm.degree; ++k) minus.c[k] = pm.c[k] * ((((k + m) & 1) != 0) ? -1 : 1);
    const int d = pm.degree;
    Bivariate F;
    *inner = zero_poly();
    *outer = zero_poly();
    product_uv(minus, pm, &F);          // v in [u-1, 0]: K(v) = minus, u - v >= 0
    add_integral(F, d, d, 1, -1, 0, 0, inner);
    product_uv(pm, pm, &F);             // v in [0, u]: both arguments >= 0
    add_integral(F, d, d, 0, 0, 1, 0, inner);
    product_uv(pm, minus, &F);          // v in [u, 1]: u - v <= 0
    add_integral(F, d, d, 1, 0, 0, 1, inner);
    set_degree(inner);

    ld edge[max_degree + 1];  // P~
    for (int k = 0; k <= max_degree; ++k) edge[k] = k <= d ? pm.c[k] : 0;
    shift_coefficients(edge, d, 1);
    for (int k = 1; k <= d; k += 2) edge[k] = -edge[k];
    outer->origin = 2;
    for (int a = 0; a <= d; ++a)
        for (int b = 0; b <= d; ++b) {
            const int n = a + b + 1;  // w^n = (-1)^n (u - 2)^n
            const ld beta = factorial(a) * factorial(b) / factorial(n);
            outer->c[n] += edge[a] * edge[b] * beta * ((n & 1) ? -1 : 1);
        }
    set_degree(outer);
}

// The same polynomial in powers of u - origin.
Poly moved_to(const Poly& p, ld origin)
{
    Poly q = p;
    shift_coefficients(q.c, p.degree, origin - p.origin);
    q.origin = origin;
    return q;
}

// sum_k |c_k| x^k for the coefficients about the origin.
ld abs_sum(const Poly& p, ld x)
{
    ld s = 0, xk = 1;
    for (int k = 0; k <= p.degree; ++k, xk *= x) s += std::fabs(p.c[k]) * xk;
    return s;
}

// a - b for polynomials with the same origin.
Poly difference(const Poly& a, const Poly& b)
{
    Poly d = zero_poly();
    d.origin = a.origin;
    for (int k = 0; k <= max_degree; ++k) d.c[k] = a.c[k] - b.c[k];
    set_degree(&d);
    return d;
}

Poly negated(const Poly& a)
{
    Poly d = a;
    for (int k = 0; k <= a.degree; ++k) d.c[k] = -a.c[k];
    return d;
}

// Pairs with lo < u <= hi: lo < 0 for a window starting at u = 0, and
// lo >= hi/4 otherwise (an annulus), so that no pair inside a block of width
// hi/4 falls in an annulus.
struct Window {
    double lo;
    double hi;
    int term;
    Poly q;
};

// The windows of every term; false when the kernel has no polynomial form or
// an order does not fit an int.
bool term_windows(const KernelRow& row, const PairTerm* terms, int count, int trimmed,
                  double threshold, std::vector<Window>* windows)
{
    Poly p;
    int max_order;
    if (!kernel_polynomial(row, &p, &max_order)) return false;
    for (int k = 0; k < count; ++k) {
        int m;
        if (!kernel_order(terms[k].order, &m)) return false;
        if (m < 0 || m > max_order) continue;  // the library's value is 0
        const Poly pm = derivative_of(p, m);
        std::vector<Window> own;
        if (terms[k].kind == convolution_term) {
            Poly inner, outer;
            convolution_pieces(pm, m, &inner, &outer);
            const Poly gap = difference(inner, moved_to(outer, 0));
            // Pieces that agree up to rounding are one polynomial on [0, 2];
            // otherwise each piece is summed over its own pairs (extending the
            // outer piece to [0, 1] would cancel large values).
            if (abs_sum(gap, 1) > 1e-15L * abs_sum(outer, 2)) {
                own.push_back(Window{-1.0, 1.0, k, inner});
                own.push_back(Window{1.0, 2.0, k, outer});
            } else {
                own.push_back(Window{-1.0, 2.0, k, inner});
            }
        } else {
            own.push_back(Window{-1.0, 1.0, k, pm});
            const ld at_zero = row.derivative(0.0, m);
            const ld jump = at_zero - pm.c[0];
            if (std::fabs(jump) > 1e-14L * abs_sum(pm, 1)) {
                Poly c = zero_poly();
                c.c[0] = jump;
                own.push_back(Window{-1.0, 0.0, k, c});
            }
        }
        if (k == trimmed) {
            // L(u) 1(u > tau): the pairs with u <= tau leave each window. A NaN
            // threshold fails every test, u >= 0 passes every negative one.
            if (std::isnan(threshold)) continue;
            std::vector<Window> kept;
            for (size_t w = 0; w < own.size(); ++w) {
                Window win = own[w];
                if (threshold <= win.lo) {
                    kept.push_back(win);
                } else if (threshold < win.hi) {
                    if (win.lo < 0) {
                        // From u = 0: the window less its pairs with u <= tau.
                        kept.push_back(win);
                        kept.push_back(Window{win.lo, threshold, k, negated(win.q)});
                    } else {
                        win.lo = threshold;
                        kept.push_back(win);
                    }
                }
            }
            own.swap(kept);
        }
        windows->insert(windows->end(), own.begin(), own.end());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sums over the pairs of one window bound.

struct Block {
    int64_t begin;
    int64_t end;
    double centre;
};

// Greedy blocks of at most `cap` points and width at most `width` (in units
// of h, by the same kind of test as the reach).
std::vector<Block> make_blocks(const double* y, int64_t n, double h, double width, int64_t cap)
{
    std::vector<Block> blocks;
    int64_t begin = 0;
    while (begin < n) {
        int64_t end = begin + 1;
        while (end < n && end - begin < cap && (y[end] - y[begin]) / h <= width) ++end;
        blocks.push_back(Block{begin, end, 0.5 * y[begin] + 0.5 * y[end - 1]});
        begin = end;
    }
    return blocks;
}

// Pairwise sum of v[0], v[stride], ... (count values): a fixed order.
double pairwise_sum(const double* v, int64_t count, int64_t stride)
{
    if (count <= 8) {
        double s = 0;
        for (int64_t i = 0; i < count; ++i) s += v[i * stride];
        return s;
    }
    const int64_t half = count / 2;
    return pairwise_sum(v, half, stride) + pairwise_sum(v + half * stride, count - half, stride);
}

inline double horner(const double* c, int degree, double u)
{
    double v = c[degree];
    for (int k = degree - 1; k >= 0; --k) v = v * u + c[k];
    return v;
}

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

// pw[k] = x^k / k!, k = 0..d.
struct Reciprocals {
    double of[max_degree + 1];
    Reciprocals()
    {
        of[0] = 0;
        for (int k = 1; k <= max_degree; ++k) of[k] = 1.0 / k;
    }
};
const Reciprocals reciprocal;

inline void scaled_powers(double x, int d, double* pw)
{
    pw[0] = 1;
    for (int k = 1; k <= d; ++k) pw[k] = pw[k - 1] * x * reciprocal.of[k];
}

// The same with the degree fixed at compile time, for the pair sums: the
// loops unroll completely and their arrays stay in registers (in loops of
// unknown length every update of W went through memory).
#if defined(__clang__)
#define UNROLL_FULLY _Pragma("unroll")
#elif defined(__GNUC__)
#define UNROLL_FULLY _Pragma("GCC unroll 32")
#else
#define UNROLL_FULLY
#endif

template <int D>
inline void scaled_powers_fixed(double x, double* pw)
{
    pw[0] = 1;
    UNROLL_FULLY
    for (int k = 1; k <= D; ++k) pw[k] = pw[k - 1] * x * reciprocal.of[k];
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

// suffix[(k - a.begin)(D + 1) + c] = sum over i in [k, a.end) of
// (-s_i)^c/c!, for k = a.begin .. a.end (the last row 0): the moments of
// the points of A within reach, shared by every block pair of A that
// straddles an edge.
template <int D>
void suffix_moments(const double* y, double inv_h, const Block& a, double* suffix)
{
    double* row = suffix + (a.end - a.begin) * (D + 1);
    double pw[D + 1];
    for (int c = 0; c <= D; ++c) row[c] = 0;
    for (int64_t i = a.end - 1; i >= a.begin; --i) {
        double* next = row - (D + 1);
        scaled_powers_fixed<D>(-(y[i] - a.centre) * inv_h, pw);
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
template <int D>
int64_t straddle_moments(const double* y, double inv_h, double limit, const Block& a, const Block& bb,
                         const double* suffix, const double* SA, double sign, double* W)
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
        scaled_powers_fixed<D>((yj - bb.centre) * inv_h, pw);
        add_convolution<D>(pw, suffix + (k - a.begin) * (D + 1), V);
    }
    if (j >= bb.begin) {
        pairs += (j - bb.begin + 1) * (a.end - a.begin);
        double TB[D + 1];
        for (int c = 0; c <= D; ++c) TB[c] = 0;
        for (; j >= bb.begin; --j) {
            scaled_powers_fixed<D>((y[j] - bb.centre) * inv_h, pw);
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
// number of pairs.
template <int D>
int64_t block_pass(const double* y, int64_t n, double h, double lo, double hi,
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
            scaled_powers_fixed<D>((y[j] - blocks[B].centre) * inv_h, pw);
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
                        for (size_t p = 0; p < np; ++p) out[p] += direct_value(polys[p], u);
                    }
            } else if (!annulus) {
                // W is linear in the pairs: accumulated over the block and
                // applied once (W_0, a count, stays exact).
                for (int c = 0; c <= D; ++c) S[c] = W[c] = 0;
                for (int64_t j = a.begin; j < a.end; ++j) {
                    // pw: the powers of t_j; those of -t_j differ in sign.
                    scaled_powers_fixed<D>((y[j] - a.centre) * inv_h, pw);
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
                            for (size_t p = 0; p < np; ++p) out[p] += direct_value(polys[p], u);
                        }
                    continue;
                }
                taylor_at(polys, D, (bb.centre - a.centre) / h, G.data());
                for (int m = 0; m <= D; ++m) W[m] = 0;
                if (u_max <= hi && u_min > lo) {
                    add_convolution<D>(&T[static_cast<size_t>(B) * stride], SA, W);
                    count += na * nbp;
                } else {
                    if (!have_suffix) suffix_moments<D>(y, inv_h, a, suffix.data());
                    have_suffix = true;
                    count += straddle_moments<D>(y, inv_h, hi_limit, a, bb, suffix.data(), SA, 1.0, W);
                    if (annulus && u_min <= lo)
                        count -= straddle_moments<D>(y, inv_h, lo_limit, a, bb, suffix.data(), SA, -1.0, W);
                }
                add_dots<D>(G.data(), W, np, out);
            }
        }
    }
    for (size_t p = 0; p < np; ++p) acc[p] = pairwise_sum(&part[p], nb, static_cast<int64_t>(np));
    return count;
}

typedef int64_t (*BlockPass)(const double*, int64_t, double, double, double, const std::vector<PassPoly>&,
                             int, double*);

// block_pass for the degree d: each degree that occurs (C_m has degree at
// most 2 * max_power_degree + 1) has its own copy; max_degree serves any
// other (the coefficients above d are 0).
BlockPass block_pass_for(int d)
{
    static const BlockPass by_degree[] = {
        block_pass<0>,  block_pass<1>,  block_pass<2>,  block_pass<3>,  block_pass<4>,
        block_pass<5>,  block_pass<6>,  block_pass<7>,  block_pass<8>,  block_pass<9>,
        block_pass<10>, block_pass<11>, block_pass<12>, block_pass<13>, block_pass<14>,
        block_pass<15>, block_pass<16>, block_pass<17>, block_pass<18>, block_pass<19>};
    const int listed = static_cast<int>(sizeof(by_degree) / sizeof(by_degree[0]));
    return d >= 0 && d < listed ? by_degree[d] : block_pass<max_degree>;
}

// acc[p] = sum over the pairs i < j with lo < (y_j - y_i)/h <= hi of
// Q_p(u_ij), for every polynomial of the pass (see Window for lo);
// `pairs` receives the number of pairs.
void window_pass(const double* y, int64_t n, double h, double lo, double hi,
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
                    for (size_t p = 0; p < np; ++p) out[p] += direct_value(polys[p], u);
                }
            }
        }
        for (size_t p = 0; p < np; ++p) acc[p] = pairwise_sum(&part[p], chunks, static_cast<int64_t>(np));
        *pairs = static_cast<double>(count);
        return;
    }
    *pairs = static_cast<double>(block_pass_for(d)(y, n, h, lo, hi, polys, n_threads, acc));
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

bool pair_sums_with_bound(const double* y, int64_t n, double h, const KernelRow& row,
                          const PairTerm* terms, int count, int trimmed, double threshold,
                          int threads, double* totals, double* bounds)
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
        window_pass(y, n, h, lo, hi, polys, n_threads, acc.data(), &pairs);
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

bool polynomial_pair_sums(const double* sorted, int64_t n, double h, const KernelRow& row,
                          const PairTerm* terms, int count, int trimmed, double threshold,
                          int threads, double* totals)
{
    return pair_sums_with_bound(sorted, n, h, row, terms, count, trimmed, threshold, threads, totals,
                                nullptr);
}

// ---------------------------------------------------------------------------
// Kernel sums at target points.

namespace {

// First index in [0, n) at which pred(u_i) holds, u_i = (point - y_i)/h,
// for a predicate that holds from some index on (u_i does not increase).
template <class Pred>
int64_t first_index(const double* y, int64_t n, double point, double h, Pred pred)
{
    int64_t lo = 0, hi = n;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred((point - y[mid]) / h)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

struct SampleBlocks {
    std::vector<Block> blocks;
    std::vector<int64_t> starts;
    std::vector<double> T;  // T[B][a] = sum over B of t^a/a!
};

// sum over i in [lo, hi) of R(X_B - t_i), R(x) = Q(sigma x): blocks met in
// part are evaluated point by point at the rounded u_i = (point - y_i)/h.
double range_sum(const double* y, double point, double h, const SampleBlocks& sb, int64_t lo, int64_t hi,
                 const Poly& q, const double* qd, double sigma)
{
    if (lo >= hi) return 0;
    const int stride = max_degree + 1;
    const int d = q.degree;
    int64_t B = std::upper_bound(sb.starts.begin(), sb.starts.end(), lo) - sb.starts.begin() - 1;
    double sum = 0;
    for (; B < static_cast<int64_t>(sb.blocks.size()) && sb.blocks[B].begin < hi; ++B) {
        const Block& blk = sb.blocks[B];
        if (blk.begin < lo || blk.end > hi || blk.end - blk.begin <= 2 * d + 2) {
            const int64_t a = std::max(lo, blk.begin), e = std::min(hi, blk.end);
            for (int64_t i = a; i < e; ++i) sum += horner(qd, d, sigma * ((point - y[i]) / h));
            continue;
        }
        // R shifted to X: c_k = R^(k)(X)/k!, then sum_a R^(a)(X) (-1)^a T_a.
        ld c[max_degree + 1];
        ld s = 1;
        for (int k = 0; k <= d; ++k, s *= sigma) c[k] = q.c[k] * s;
        const ld X = (point - blk.centre) / h;
        for (int i = 0; i < d; ++i)
            for (int k = d - 1; k >= i; --k) c[k] += X * c[k + 1];
        const double* t = &sb.T[static_cast<size_t>(B) * stride];
        double part = 0;
        ld f = 1;
        for (int a = 0; a <= d; ++a) {
            if (a > 0) f *= a;
            const double g = static_cast<double>(c[a] * f);
            part += (a & 1) ? -g * t[a] : g * t[a];
        }
        sum += part;
    }
    return sum;
}

} // namespace

bool polynomial_kernel_sums(const double* sorted, int64_t n, const double* points, int64_t m,
                            double h, const KernelRow& row, int r, int threads, double* out)
{
    Poly p;
    int max_order;
    if (!kernel_polynomial(row, &p, &max_order)) return false;
    if (r < 0 || r > max_order) {
        for (int64_t k = 0; k < m; ++k) out[k] = std::isnan(points[k]) ? points[k] : 0.0;
        return true;
    }
    const Poly q = derivative_of(p, r);
    double qd[max_degree + 1];
    for (int k = 0; k <= max_degree; ++k) qd[k] = static_cast<double>(q.c[k]);
    const double at_zero = row.derivative(0.0, r);
    const double sign = (r & 1) ? -1.0 : 1.0;

    SampleBlocks sb;
    // Small blocks: the blocks met in part are summed point by point.
    sb.blocks = make_blocks(sorted, n, h, 0.0625, 128);
    const int64_t nb = static_cast<int64_t>(sb.blocks.size());
    const int stride = max_degree + 1;
    sb.T.assign(static_cast<size_t>(nb) * stride, 0.0);
    for (int64_t B = 0; B < nb; ++B) {
        sb.starts.push_back(sb.blocks[B].begin);
        double pw[max_degree + 1];
        for (int64_t j = sb.blocks[B].begin; j < sb.blocks[B].end; ++j) {
            scaled_powers((sorted[j] - sb.blocks[B].centre) / h, q.degree, pw);
            for (int a = 0; a <= q.degree; ++a) sb.T[static_cast<size_t>(B) * stride + a] += pw[a];
        }
    }

    const int n_threads = thread_count(threads);
#pragma omp parallel for schedule(dynamic, 16) num_threads(n_threads)
    for (int64_t k = 0; k < m; ++k) {
        if (interrupt_pending()) continue;  // the caller raises it
        const double point = points[k];
        if (std::isnan(point)) { out[k] = point; continue; }
        if (std::isinf(point)) { out[k] = 0.0; continue; }
        const int64_t lo = first_index(sorted, n, point, h, [](double u) { return u <= 1.0; });
        const int64_t z0 = first_index(sorted, n, point, h, [](double u) { return u <= 0.0; });
        const int64_t z1 = first_index(sorted, n, point, h, [](double u) { return u < 0.0; });
        const int64_t hi = first_index(sorted, n, point, h, [](double u) { return u < -1.0; });
        // u > 0: P(u); u = 0: the library's value; u < 0: (-1)^r P(-u).
        const double left = range_sum(sorted, point, h, sb, lo, z0, q, qd, 1.0);
        const double right = range_sum(sorted, point, h, sb, z1, hi, q, qd, -1.0);
        out[k] = left + static_cast<double>(z1 - z0) * at_zero + sign * right;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Test routines.

namespace {

void check_sorted_sample(const Rcpp::NumericVector& x, double h)
{
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) Rcpp::stop("The sample must be finite.");
        if (i > 0 && x[i] < x[i - 1]) Rcpp::stop("The sample must be sorted.");
    }
    if (!(h > 0) || !std::isfinite(h)) Rcpp::stop("h must be positive and finite.");
}

} // namespace

Rcpp::NumericVector Cpp_polynomial_pair_sums(Rcpp::NumericVector x_sorted, double h,
                                             Rcpp::CharacterVector kernel, Rcpp::IntegerVector kinds,
                                             Rcpp::IntegerVector orders, int trimmed, double threshold,
                                             int threads)
{
    check_sorted_sample(x_sorted, h);
    const int count = static_cast<int>(kinds.size());
    if (count < 1 || count > max_pair_terms || orders.size() != count)
        Rcpp::stop("1 to 4 terms expected, with one order each.");
    if (trimmed < -1 || trimmed >= count) Rcpp::stop("trimmed must be -1 or a term index.");
    PairTerm terms[max_pair_terms];
    for (int k = 0; k < count; ++k)
        terms[k] = PairTerm{kinds[k] == 1 ? convolution_term : derivative_term, int64_t(orders[k])};
    const KernelRow row = resolve_kernel_row(first_name(kernel, empty_kernel_message));
    double totals[max_pair_terms], bounds[max_pair_terms];
    if (!pair_sums_with_bound(x_sorted.begin(), x_sorted.size(), h, row, terms, count, trimmed, threshold,
                              threads, totals, bounds))
        return Rcpp::NumericVector(0);
    Rcpp::NumericVector result(totals, totals + count);
    result.attr("bound") = Rcpp::NumericVector(bounds, bounds + count);
    return result;
}

Rcpp::NumericVector Cpp_polynomial_kernel_sums(Rcpp::NumericVector x_sorted, Rcpp::NumericVector points,
                                               double h, Rcpp::CharacterVector kernel, int r, int threads)
{
    check_sorted_sample(x_sorted, h);
    const KernelRow row = resolve_kernel_row(first_name(kernel, empty_kernel_message));
    Rcpp::NumericVector out(points.size());
    if (!polynomial_kernel_sums(x_sorted.begin(), x_sorted.size(), points.begin(), points.size(), h, row, r,
                                threads, out.begin()))
        return Rcpp::NumericVector(0);
    return out;
}

extern "C" SEXP _lumora_Cpp_polynomial_pair_sums(SEXP xSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP kindsSEXP,
                                                 SEXP ordersSEXP, SEXP trimmedSEXP, SEXP thresholdSEXP,
                                                 SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type kinds(kindsSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type orders(ordersSEXP);
    Rcpp::traits::input_parameter<int>::type trimmed(trimmedSEXP);
    Rcpp::traits::input_parameter<double>::type threshold(thresholdSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_polynomial_pair_sums(x, h, kernel, kinds, orders, trimmed, threshold, threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_polynomial_kernel_sums(SEXP xSEXP, SEXP pointsSEXP, SEXP hSEXP, SEXP kernelSEXP,
                                                   SEXP rSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type points(pointsSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_polynomial_kernel_sums(x, points, h, kernel, r, threads));
    return rcpp_result_gen;
    END_RCPP
}
