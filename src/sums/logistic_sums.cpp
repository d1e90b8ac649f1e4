// Pair sums of the logistic kernel on the sorted sample.
//
// Terms. Every term is L = f^(q) for f the kernel K = 1/(4 cosh^2(u/2))
// (L = K^(q), q even) or its self-convolution C_0 = K * K (L = C_c = C_0^(2c),
// q = 2c; integrate by parts c times). Both are even and analytic in the strip
// |Im u| < pi: |cosh(z/2)|^2 = sinh^2(x/2) + cos^2(y/2), so
// |K(z)| <= 1/(4 cos^2(rho/2)) for |Im z| <= rho < pi, and
// |C_0(z)| <= int K(t) |K(z - t)| dt obeys the same bound.
//
// Split. The sorted sample is cut into blocks of width at most w = 1/4 (in
// units of h) and at most B = max(4096, n/64) points; a block A is near a
// later block B when the nearest pair passes the test
// y_j - y_i <= reach_limit(h, R), R = 4, and far otherwise (then every pair
// has u > R). Near and far block pairs partition the pairs.
//
// Near pairs: Taylor expansions about the grid D_g = g/8. The coefficients
// f^(k)(D_g)/k!, k <= 63, are tabulated (kernels/logistic_taylor.h, from
// tools/gen_logistic_taylor.py); L's Taylor polynomial P_g of degree d at D_g
// has coefficients l_m = f_(m+q) (m+q)!/m!. A block pair with centres c_A,
// c_B (D = (c_B - c_A)/h, offsets t_j = (y_j - c_B)/h, s_i = (y_i - c_A)/h)
// and g the grid point nearest D, delta = D - D_g, has
//   sum_{i in A, j in B} P_g(u_ij - D_g) = sum_k L^(k)(D_g) U_k,
//   U_k = sum_{e+m=k} delta^e/e! V_m,  V_m = sum_{a+c=m} T_a(B) S_c(A),
// T_a = sum t^a/a!, S_c = sum (-s)^c/c!: O(d^2) a block pair, whatever its
// size. The pairs inside a block are the same at D = 0 over all ordered pairs
// (L is even) less the diagonal. Block pairs with few pairs, and blocks of
// few points, are evaluated pair by pair by the degree-d' polynomial at the
// grid point nearest u (Horner's rule).
// Truncation: with e the largest displacement |u - D_g| (w + 1/16 for block
// pairs, 1/16 pair by pair) and 0 < rho1, rho2, rho1 + rho2 < pi, Cauchy's
// estimates give per pair
//   |L - P_g| <= M (e/rho1)^(d+1) / (1 - e/rho1),
//   M = q! rho2^-q / (4 cos^2((rho1 + rho2)/2))   (M = 1/(4 cos^2(rho1/2)) for q = 0);
// d and d' are the least degrees for which the best such bound is at most
// 2^-60 |L(0)| (d + q <= 63, else the sums are refused).
//
// Far pairs: for u > 0, K^(q)(u) = sum_k (-1)^(k+1) k (-k)^q e^(-k u) and
// C_c(u) = sum_k k^(2c+1) (k u - 2c - 2) e^(-k u), i.e.
// L(u) = sum_k (a_k + b_k u) e^(-k u), kept to k <= J. For u >= R,
// e^(-k u) <= e^(-u) e^(-(k-1) R), so the tail beyond J is at most
//   tail0 sum_far e^(-u) + tail1 sum_far u e^(-u),
//   tail0 = sum_(k>J) |a_k| e^(-(k-1)R),  tail1 = sum_(k>J) |b_k| e^(-(k-1)R),
// J the least with tail0 + tail1 <= 2^-62 (|a_1| + |b_1|). With each block's
// moments E_k = sum_j e^(-k t_j), sum t_j e^(-k t_j) (as receiver) and
// F_k = sum_i e^(k s_i), sum -s_i e^(k s_i) (as source), a carry of the far
// sources' sum e^(-k v), sum v e^(-k v) (v = (c_B - y_i)/h) moves from
// centre to centre by factors e^(-k delta) <= 1 and takes in each block the
// moment it passes R; the block's far pairs give sum e^(-k u) = C0_k E0_k and
// sum u e^(-k u) = C1_k E0_k + C0_k E1_k (and sum u^2 e^(-u) for the bound).
// A block of more than 32 points takes these moments from its Taylor moments
// T_a by the series of e^(-/+ k t), |t| <= w/2: truncated at degree d they
// are within tau0 = 2 (k w/2)^(d+1)/(d+1)! e^(k w) of e^(-k u) a pair (and
// tau1 = w (k w/2)^d/d! e^(k w) absolute for u e^(-k u)), added to the
// tails below with the weights e^(-(k-1)R); the series cancel by at most
// e^(k w), which enters the rounding term A_k.
// No exponential of an absolute position is formed; a factor that underflows
// restarts the carry at 0.
//
// Rounding. Near: per pair at most
//   gamma sum_m |l_m| e^m + 3 u_r (R + 2w + 1) sum_m m |l_m| e^(m-1)
// (the largest over the grid points within 3 steps of the group's),
// gamma = (64 + 6d + 2 log2 n + 24) u_r, u_r = 2^-53: moments summed in
// chunks of 64 whose totals are compensated, the shifts and dots, the block
// totals added pairwise, and offsets rounded by 3 units. Far: the
// computed (a_k + b_k u) e^(-k u) of a pair is within
//   u_r (|a_k| + |b_k|(u + w)) (a_k' + ((4k + 4)/w + 3k)(u + w)) e^(-k u),
//   a_k' = (2k + 2)(n/B + 2) + 2 log2 n + 2J + 180 (+ e^(k w)(3d + 140) for
//   the moment series),
// (at most 2u/w + n/B + 2 carry steps lie between a pair's points, each of
// 2k + 2 roundings at rate k; the argument's rounding costs 3k u),
// summed with the computed sums of e^(-k u), u e^(-k u) and, for k = 1,
// u^2 e^(-u) (u^2 e^(-k u) <= e^(-(k-1)R) u^2 e^(-u)). The block totals of
// the far sums are added with compensation.
//
// The stated bound of a total is the sum of the four (each doubled for
// ordered pairs); the test routine returns it, and the engine takes the
// sums where it is within its tolerance of the lower bound
// |near total| + |far total| - bound of sum |L|.
//
// Precise pass. The same operations in double-double arithmetic
// (sums/double_double.h: every operation, and e^x, within 2^-91 relative;
// offsets (a - b)/h from the exact difference scaled by 2^-e, h 2^-e in
// [1, 2)). Its stated bound is the one above with u_r replaced by
// u_dd = 2^-88 in every rounding term, plus what stays in double:
//   3 u_r sum over near groups of pairs x abs_near   (the coefficients
//     L^(k)(D_g)/k!: the table's u_r, the factorials, the last rounding),
//   2 u_r sum_k (|a_k| sum_far e^(-k u) + |b_k| sum_far u e^(-k u)),
//   n^2 (2 (|a_1| + 701 |b_1|) e^(-700) + 2^-1000 max |coefficient|)
//     (factors e^(-x), x > 700, dropped; parts that underflow),
//   u_r |total| for the rounding of the total over ordered pairs to a
//     double (half of it in the bound over i < j, which is doubled).
// About 100 times smaller than the double pass's, for about 10 times the
// work: the engine takes it where the double pass's bound misses the
// tolerance.
//
// Memory. Blocks are made and taken in segments of segment_blocks: only the
// moments of a segment's blocks and of the earlier blocks within reach are
// held (see LogisticPass), so a tiny h, where every point is its own block,
// costs no more memory than an ordinary one.
//
// Work: d + 1 products a point for the Taylor moments (and, in blocks of
// at most 32 points, two exps and 2J products for the far moments), O(J d)
// a block for its far moments, O(d^2) a near block pair (about 2R/w of them
// a block).
// Blocks are processed in a fixed order and their totals added in a fixed
// order, so the sums do not depend on the thread count.
#include "sums/logistic_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/threads.h"
#include "sums/compensated.h"
#include "sums/double_double.h"
#include "sums/logistic_parts.h"
#include "sums/polynomial_parts.h"

namespace {

using namespace logistic;

const int64_t block_cap_min = 4096;
const int64_t direct_pair_limit = 24;  // block pairs with fewer pairs go pair by pair
const int64_t direct_block_size = 8;   // blocks with fewer points sum their own pairs pair by pair
const int64_t series_block_size = 32;

// At most B points a block: few blocks end at B (at most n/B between any two
// points), which bounds the carry steps of the far sums.
int64_t block_cap(int64_t n) { return std::max(block_cap_min, n / 64); }  // larger blocks take their far moments from their Taylor moments
// Every double-double operation of the precise pass, and its e^x, is
// within 2^-91 relative (sums/double_double.h); 2^-88 leaves a margin.
const double double_double_unit = 3.2311742677852644e-27;

// One term: its Taylor polynomials on the grid and its exponential series.
struct TermPlan {
    bool conv;
    int q;          // L = f^(q), f = K or C_0
    int degree;     // block pairs and blocks
    int direct_degree;
    std::vector<double> deriv;  // deriv[g (max_degree + 1) + k] = L^(k)(D_g)
    std::vector<double> coef;   // coef[g (max_degree + 1) + k] = L^(k)(D_g)/k!
    double taylor_pair;         // truncation bound a pair
    // At each grid point g, the largest over g - 3 .. g + 3 (the grid points
    // a group of pairs expanded about g meets) of sum_m |l_m| e^m and
    // sum_m m |l_m| e^(m-1): the rounding bound a pair (see the head).
    std::vector<double> abs_near, slope_near;
    int J;
    double a[max_far_terms + 1], b[max_far_terms + 1];
    double tail0, tail1;
};

bool plan_term(const PairTerm& term, TermPlan* p)
{
    int m;
    if (!kernel_order(term.order, &m) || m < 0 || m > max_library_order) return false;
    if (term.kind == derivative_term && (m & 1)) return false;
    p->conv = term.kind == convolution_term;
    p->q = p->conv ? 2 * m : m;
    const int q = p->q;
    const TaylorTable table = p->conv ? logistic_taylor_conv : logistic_taylor_kernel;
    const double at_zero = std::fabs(table[0][q] * std::exp(log_factorial(q)));
    const double e_block = block_width * (1.0 + 1e-9) + 0.5 * grid_step, e_direct = 0.5 * grid_step;
    TaylorPlan taylor;
    if (!plan_taylor(table, q, at_zero, e_block, e_direct, &taylor)) return false;
    p->degree = taylor.degree;
    p->direct_degree = taylor.direct_degree;
    p->taylor_pair = taylor.taylor_pair;
    p->deriv.swap(taylor.deriv);
    p->coef.swap(taylor.coef);
    p->abs_near.assign(grid_points, 0.0);
    p->slope_near.assign(grid_points, 0.0);
    for (int g = 0; g < grid_points; ++g)
        for (int h = std::max(0, g - 3); h <= std::min(grid_points - 1, g + 3); ++h) {
            p->abs_near[g] = std::max(p->abs_near[g], taylor.abs_at[h]);
            p->slope_near[g] = std::max(p->slope_near[g], taylor.slope_at[h]);
        }

    // Far series: a_k + b_k u.
    FarSeries far;
    if (!plan_far_series(p->conv, m, &far)) return false;
    p->J = far.J;
    std::copy(far.a, far.a + max_far_terms + 1, p->a);
    std::copy(far.b, far.b + max_far_terms + 1, p->b);
    p->tail0 = far.tail0;
    p->tail1 = far.tail1;
    return true;
}

// Numbers of a pass: double, or DoubleDouble for the precise pass. The
// double pass's operations are those of the bound at the head of the file;
// the precise pass repeats them in double-double arithmetic.
template <class R> struct Accurate;  // a sum of many R: add(x), value()
template <> struct Accurate<double> : Compensated {};
template <> struct Accurate<DoubleDouble> {
    DoubleDouble s;
    void add(const DoubleDouble& x) { s += x; }
    DoubleDouble value() const { return s; }
};

// x/k: by the reciprocal in double, by division in double-double.
inline double over(double x, int k) { return x * reciprocal.of[k]; }
inline DoubleDouble over(const DoubleDouble& x, int k) { return x / static_cast<double>(k); }

// e^x (x <= 1).
inline double exp_of(double x) { return std::exp(x); }
inline DoubleDouble exp_of(const DoubleDouble& x) { return dd::exp(x); }

// Far moments of one block: as receiver (about its centre, e^(-k t)) and as
// source (e^(k s)); index k = 1..J, and the second moments for k = 1.
template <class R>
struct FarMoments {
    R E0[max_far_terms + 1], E1[max_far_terms + 1], F0[max_far_terms + 1], F1[max_far_terms + 1];
    R E2, F2;
};

// sum_p L_p(u) for one pair, added into out[p].
template <class R>
inline void add_direct(const std::vector<TermPlan>& plans, const R& u, R* out)
{
    const int g = grid_index(dd::to_double(u));
    const R x = u - g * grid_step;
    for (size_t p = 0; p < plans.size(); ++p) {
        const double* c = &plans[p].coef[static_cast<size_t>(g) * row];
        const int degree = plans[p].direct_degree;
        R v = c[degree];
        for (int k = degree - 1; k >= 0; --k) v = v * x + c[k];
        out[p] += v;
    }
}

#if defined(__clang__)
#define LOGISTIC_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define LOGISTIC_UNROLL _Pragma("GCC unroll 64")
#else
#define LOGISTIC_UNROLL
#endif

// U_k = sum_{e+m=k} delta^e/e! V_m, V = T (x) S, for k <= D: the moments
// of a block pair's displacements from the grid point (D fixed at compile
// time, so that the loops unroll and the sums stay in registers).
template <int D>
void pair_moments(const double* T, const double* S, double delta, double* U)
{
    double V[D + 1];
    LOGISTIC_UNROLL
    for (int m = 0; m <= D; ++m) V[m] = 0.0;
    LOGISTIC_UNROLL
    for (int a = 0; a <= D; ++a) {
        const double t = T[a];
        LOGISTIC_UNROLL
        for (int c = 0; c <= D - a; ++c) V[a + c] += t * S[c];
    }
    if (delta == 0.0) {
        for (int m = 0; m <= D; ++m) U[m] = V[m];
        return;
    }
    double dp[D + 1];
    dp[0] = 1.0;
    LOGISTIC_UNROLL
    for (int e = 1; e <= D; ++e) dp[e] = dp[e - 1] * delta * reciprocal.of[e];
    LOGISTIC_UNROLL
    for (int k = 0; k <= D; ++k) U[k] = 0.0;
    LOGISTIC_UNROLL
    for (int e = 0; e <= D; ++e) {
        const double f = dp[e];
        LOGISTIC_UNROLL
        for (int m = 0; m <= D - e; ++m) U[e + m] += f * V[m];
    }
}

typedef void (*PairMoments)(const double*, const double*, double, double*);

// Moment degrees are rounded up to a multiple of 4 (the terms' own degrees
// cut the dots): one copy of pair_moments per multiple.
int moment_degree(int d) { return std::min(max_degree, (d + 3) / 4 * 4); }

PairMoments pair_moments_for(int D)
{
    static const PairMoments by_quarter[] = {
        pair_moments<0>,  pair_moments<4>,  pair_moments<8>,  pair_moments<12>, pair_moments<16>,
        pair_moments<20>, pair_moments<24>, pair_moments<28>, pair_moments<32>, pair_moments<36>,
        pair_moments<40>, pair_moments<44>, pair_moments<48>};
    return by_quarter[D / 4];
}

// The same moments in double-double, in plain loops (unrolled they would
// cost the compiler far more than they save the precise pass).
void pair_moments(const DoubleDouble* T, const DoubleDouble* S, DoubleDouble delta, DoubleDouble* U, int D)
{
    DoubleDouble V[max_degree + 1], dp[max_degree + 1];
    for (int a = 0; a <= D; ++a)
        for (int c = 0; c <= D - a; ++c) V[a + c] += T[a] * S[c];
    if (dd::is_zero(delta)) {
        for (int m = 0; m <= D; ++m) U[m] = V[m];
        return;
    }
    dp[0] = 1.0;
    for (int e = 1; e <= D; ++e) dp[e] = over(dp[e - 1] * delta, e);
    for (int k = 0; k <= D; ++k) U[k] = 0.0;
    for (int e = 0; e <= D; ++e)
        for (int m = 0; m <= D - e; ++m) U[e + m] += dp[e] * V[m];
}

inline void pair_moments(PairMoments unrolled, const double* T, const double* S, double delta, double* U, int)
{
    unrolled(T, S, delta, U);
}

inline void pair_moments(PairMoments, const DoubleDouble* T, const DoubleDouble* S, const DoubleDouble& delta,
                         DoubleDouble* U, int D)
{
    pair_moments(T, S, delta, U, D);
}

// The pairs of a group expanded about grid point g, weighted for the
// rounding bound: acc[2 np + p] and acc[3 np + p].
template <class R>
inline void add_weights(const std::vector<TermPlan>& plans, int g, double pairs, R* acc)
{
    const size_t np = plans.size();
    for (size_t p = 0; p < np; ++p) {
        acc[2 * np + p] += pairs * plans[p].abs_near[g];
        acc[3 * np + p] += pairs * plans[p].slope_near[g];
    }
}

struct Totals {
    std::vector<double> total;      // per term, over ordered pairs: 2 (near + far), rounded once
    // sum over block pairs (near) and blocks (far) of |their total|: lower
    // bounds of sum |L| over the pairs, up to rounding.
    std::vector<double> near_abs, far_abs;
    double near_pairs = 0.0;        // pairs of the near sums, for the truncation bound
    std::vector<double> near_abs_weight, near_slope_weight;  // sum over groups of pairs x abs_near, slope_near
    double far_s0_1 = 0.0, far_s1_1 = 0.0, far_s2_1 = 0.0;
    std::vector<double> far_s0, far_s1;  // k = 1..J
};

// Blocks taken at a time by the streaming pass. Only these blocks' moments
// and those of the earlier blocks within reach of them are held (a block
// has at most about (R + w)/w + n/B + 2 earlier near blocks: each block not
// cut at B points ends more than w past its first point), so the memory is
// O(segment_blocks) blocks of about 2 KB (4 KB in double-double), not O(n)
// blocks as at a tiny h, where every point is its own block; smaller
// segments would cost the threads more waits between the phases.
const int64_t segment_blocks = 16384;

// The moments of the blocks base .. base + blocks.size() - 1.
template <class R>
struct BlockWindow {
    int64_t base = 0;
    int stride = 0;
    std::vector<polynomial::Block> blocks;
    std::vector<R> T, S;  // T: sum t^a/a!, S: sum (-t)^a/a! over the block
    std::vector<FarMoments<R>> far;
    int64_t end() const { return base + static_cast<int64_t>(blocks.size()); }
    const polynomial::Block& block(int64_t B) const { return blocks[static_cast<size_t>(B - base)]; }
    R* t(int64_t B) { return &T[static_cast<size_t>(B - base) * stride]; }
    R* s(int64_t B) { return &S[static_cast<size_t>(B - base) * stride]; }
    FarMoments<R>& far_of(int64_t B) { return far[static_cast<size_t>(B - base)]; }
    void drop_before(int64_t first)
    {
        const int64_t k = first - base;
        if (k <= 0) return;
        blocks.erase(blocks.begin(), blocks.begin() + k);
        T.erase(T.begin(), T.begin() + k * stride);
        S.erase(S.begin(), S.begin() + k * stride);
        far.erase(far.begin(), far.begin() + k);
        base = first;
    }
};

// One pass over the sorted sample in block order. The blocks come in
// segments of at most segment_blocks, each taken through the three phases
// (moments, far carry, near block pairs) before the next is made; the
// segments are the leaves of the pairwise sum of the blocks' near totals,
// so that the totals are those of one pairwise sum over all blocks.
template <class R>
class LogisticPass {
public:
    LogisticPass(const double* y, int64_t n, double h, const std::vector<TermPlan>& plans, int n_threads,
                 Totals* out)
        : y_(y), n_(n), h_(h), inv_h_(1.0 / h), plans_(plans), np_(plans.size()), n_threads_(n_threads), out_(out)
    {
        d_ = 0;
        J_ = 0;
        for (size_t p = 0; p < np_; ++p) {
            d_ = std::max(d_, plans[p].degree);
            J_ = std::max(J_, plans[p].J);
        }
        d_ = moment_degree(d_);
        moments_of_pair_ = pair_moments_for(d_);
        // The precise pass scales by a power of 2, exactly: h_scaled in [1, 2).
        scale_exponent_ = std::ilogb(h);
        h_scaled_ = std::ldexp(h, -scale_exponent_);
        cap_ = block_cap(n);
        limit_ = polynomial::reach_limit(h, reach);
        per_block_ = 4 * np_ + 1;
        win_.stride = d_ + 1;
        for (int k = 0; k <= max_far_terms; ++k) C0_[k] = C1_[k] = 0.0;
        far_abs_.assign(np_, 0.0);
    }

    void run()
    {
        // The blocks counted (the pairwise sum's split needs their number),
        // the first segment's kept: with few blocks, the only pass made.
        int64_t nb = 0;
        for (int64_t begin = 0; begin < n_; ++nb) {
            const polynomial::Block b = polynomial::next_block(y_, n_, h_, block_width, cap_, begin);
            if (nb < segment_blocks) {
                win_.blocks.push_back(b);
                next_begin_ = b.end;
            }
            begin = b.end;
        }
        std::vector<R> sums(per_block_, R(0.0));
        if (nb > 0) run_range(0, nb, sums.data());
        R s0[max_far_terms + 1], s1[max_far_terms + 1];
        for (int k = 1; k <= J_; ++k) {
            s0[k] = S0_[k].value();
            s1[k] = S1_[k].value();
            out_->far_s0[k] = dd::to_double(s0[k]);
            out_->far_s1[k] = dd::to_double(s1[k]);
        }
        out_->far_s0_1 = out_->far_s0[1];
        out_->far_s1_1 = out_->far_s1[1];
        out_->far_s2_1 = dd::to_double(S2_.value());
        out_->far_abs = far_abs_;
        for (size_t p = 0; p < np_; ++p) {
            Accurate<R> s;
            for (int k = plans_[p].J; k >= 1; --k) s.add(plans_[p].a[k] * s0[k] + plans_[p].b[k] * s1[k]);
            const R far = s.value();
            out_->total[p] = dd::to_double(2.0 * (sums[p] + far));
            out_->near_abs[p] = dd::to_double(sums[np_ + p]);
            out_->near_abs_weight[p] = dd::to_double(sums[2 * np_ + p]);
            out_->near_slope_weight[p] = dd::to_double(sums[3 * np_ + p]);
        }
        out_->near_pairs = dd::to_double(sums[4 * np_]);
    }

private:
    const double* y_;
    int64_t n_;
    double h_, inv_h_;
    int scale_exponent_;
    double h_scaled_;
    const std::vector<TermPlan>& plans_;
    size_t np_;
    int n_threads_;
    Totals* out_;
    int d_, J_;
    PairMoments moments_of_pair_;
    int64_t cap_;
    double limit_;
    size_t per_block_;
    BlockWindow<R> win_;
    int64_t next_begin_ = 0;  // first point of the next block to make
    // The far carry (phase 2) and its sums.
    R C0_[max_far_terms + 1], C1_[max_far_terms + 1], C2_ = 0.0;
    Accurate<R> S0_[max_far_terms + 1], S1_[max_far_terms + 1], S2_;
    std::vector<double> far_abs_;
    int64_t first_ = 0;  // the first block near the current one
    std::vector<int64_t> first_near_;  // of the segment's blocks
    int64_t segment_lo_ = 0;
    std::vector<R> part_;

    // (a - b)/h: in double as the exact loops form it; in double-double
    // from the exact difference scaled by 2^-e, over h 2^-e (relative error
    // 3.5 u^2, or an absolute 2^-1074 where a part underflows).
    double over_h(double a, double b, double*) const { return (a - b) * inv_h_; }
    DoubleDouble over_h(double a, double b, DoubleDouble*) const
    {
        const DoubleDouble d = dd::two_sum(a, -b);
        return DoubleDouble(std::ldexp(d.hi, -scale_exponent_), std::ldexp(d.lo, -scale_exponent_)) / h_scaled_;
    }
    R offset(double a, double b) const { return over_h(a, b, static_cast<R*>(nullptr)); }

    // sums[q] = the pairwise sum over blocks lo .. lo + count - 1 of their
    // near values q (pairwise_sum(), compensated.h).
    void run_range(int64_t lo, int64_t count, R* sums)
    {
        if (count <= segment_blocks) {
            segment(lo, count);
            for (size_t q = 0; q < per_block_; ++q) sums[q] = pairwise_sum(&part_[q], count, static_cast<int64_t>(per_block_));
            return;
        }
        const int64_t half = count / 2;
        std::vector<R> right(per_block_, R(0.0));
        run_range(lo, half, sums);
        run_range(lo + half, count - half, right.data());
        for (size_t q = 0; q < per_block_; ++q) sums[q] += right[q];
    }

    void segment(int64_t lo, int64_t count)
    {
        const int64_t hi = lo + count;
        while (win_.end() < hi) {
            const polynomial::Block b = polynomial::next_block(y_, n_, h_, block_width, cap_, next_begin_);
            next_begin_ = b.end;
            win_.blocks.push_back(b);
        }
        win_.T.resize(win_.blocks.size() * win_.stride);
        win_.S.resize(win_.blocks.size() * win_.stride);
        win_.far.resize(win_.blocks.size());
        part_.assign(static_cast<size_t>(count) * per_block_, R(0.0));
        segment_lo_ = lo;
        if (interrupt_pending()) return;  // the caller raises it
        // Dynamic: a segment's blocks differ in size more than the whole
        // sample's halves do.
#pragma omp parallel for schedule(dynamic, 4) num_threads(n_threads_)
        for (int64_t B = lo; B < hi; ++B) block_moments(B);
        far_carry(lo, hi);
#pragma omp parallel num_threads(n_threads_)
        {
            R U[max_degree + 1], group[max_pair_terms];
#pragma omp for schedule(dynamic, 16)
            for (int64_t B = lo; B < hi; ++B) {
                if (interrupt_pending()) continue;  // the caller raises it
                near_block(B, &part_[static_cast<size_t>(B - lo) * per_block_], U, group);
            }
        }
        // The later blocks' near blocks start at first_ or later.
        win_.drop_before(first_);
    }

    // Phase 1: block B's Taylor and far moments.
    void block_moments(int64_t B)
    {
        const polynomial::Block& b = win_.block(B);
        const int d = d_, J = J_;
        const double* y = y_;
        // Chunks of 64 points summed plainly, the chunks with compensation.
        Accurate<R> t_total[max_degree + 1];
        R t_sum[max_degree + 1], e0[max_far_terms + 1], e1[max_far_terms + 1], f0[max_far_terms + 1],
            f1[max_far_terms + 1];
        for (int k = 0; k <= max_far_terms; ++k) e0[k] = e1[k] = f0[k] = f1[k] = 0.0;
        R e2 = 0.0, f2 = 0.0;
        R pw[max_degree + 1];
        // A large block's far moments from its Taylor moments (the series of
        // e^(-k t) and e^(k t)); a small block's point by point.
        const bool from_series = b.end - b.begin > series_block_size;
        for (int64_t from = b.begin; from < b.end; from += 64) {
            const int64_t to = std::min(b.end, from + 64);
            R tc[max_degree + 1], ce0[max_far_terms + 1], ce1[max_far_terms + 1], cf0[max_far_terms + 1],
                cf1[max_far_terms + 1];
            for (int a = 0; a <= d; ++a) tc[a] = 0.0;
            for (int k = 0; k <= J; ++k) ce0[k] = ce1[k] = cf0[k] = cf1[k] = 0.0;
            R ce2 = 0.0, cf2 = 0.0;
            for (int64_t j = from; j < to; ++j) {
                const R t = offset(y[j], b.centre);
                pw[0] = 1.0;
                for (int a = 1; a <= d; ++a) pw[a] = over(pw[a - 1] * t, a);
                for (int a = 0; a <= d; ++a) tc[a] += pw[a];
                if (from_series) continue;
                const R p1 = exp_of(-t), q1 = exp_of(t);
                R pk = 1.0, qk = 1.0;
                for (int k = 1; k <= J; ++k) {
                    pk *= p1;
                    qk *= q1;
                    ce0[k] += pk;
                    ce1[k] += t * pk;
                    cf0[k] += qk;
                    cf1[k] -= t * qk;
                }
                ce2 += t * t * p1;
                cf2 += t * t * q1;
            }
            for (int a = 0; a <= d; ++a) t_total[a].add(tc[a]);
            for (int k = 1; k <= J; ++k) {
                e0[k] += ce0[k];
                e1[k] += ce1[k];
                f0[k] += cf0[k];
                f1[k] += cf1[k];
            }
            e2 += ce2;
            f2 += cf2;
        }
        R* T = win_.t(B);
        R* S = win_.s(B);
        for (int a = 0; a <= d; ++a) {
            t_sum[a] = t_total[a].value();
            T[a] = t_sum[a];
            S[a] = (a & 1) ? -t_sum[a] : t_sum[a];
        }
        if (from_series) {
            // e^(-k t) = sum_a (-k)^a t^a/a!, t e^(-k t) = sum_a (-k)^a (a+1) t^(a+1)/(a+1)!,
            // t^2 e^(-t) = sum_a (-1)^a (a+2)(a+1) t^(a+2)/(a+2)! (and k -> -k for the sources).
            for (int k = 1; k <= J; ++k) {
                R sp0 = 0.0, sm0 = 0.0, sp1 = 0.0, sm1 = 0.0, kp = 1.0;
                for (int a = 0; a <= d; ++a, kp = kp * static_cast<double>(k)) {
                    const R even = (a & 1) ? -kp : kp;
                    sp0 += kp * t_sum[a];
                    sm0 += even * t_sum[a];
                    if (a < d) {
                        sp1 += kp * static_cast<double>(a + 1) * t_sum[a + 1];
                        sm1 += even * static_cast<double>(a + 1) * t_sum[a + 1];
                    }
                }
                e0[k] = sm0;
                e1[k] = sm1;
                f0[k] = sp0;
                f1[k] = -sp1;
            }
            e2 = f2 = 0.0;
            for (int a = 0; a + 2 <= d; ++a) {
                const R c = ((a + 2.0) * (a + 1.0)) * t_sum[a + 2];
                f2 += c;
                e2 += (a & 1) ? -c : c;
            }
        }
        FarMoments<R>& fm = win_.far_of(B);
        for (int k = 1; k <= J; ++k) {
            fm.E0[k] = e0[k];
            fm.E1[k] = e1[k];
            fm.F0[k] = f0[k];
            fm.F1[k] = f1[k];
        }
        fm.E2 = e2;
        fm.F2 = f2;
    }

    // Phase 2 (in block order): the carry of the far sources, the far sums
    // of each block, and the first block near each block.
    void far_carry(int64_t lo, int64_t hi)
    {
        const int J = J_;
        R z[max_far_terms + 1];
        // z[k] = e^(-k x) for x >= 0 (0 where it underflows, in double-double
        // beyond 700); false when all are 0.
        auto powers = [&](const R& x) {
            const R z1 = exp_of(-x);
            if (!(dd::to_double(z1) > 0.0)) return false;
            z[1] = z1;
            for (int k = 2; k <= J; ++k) z[k] = z[k - 1] * z1;
            return true;
        };
        first_near_.assign(static_cast<size_t>(hi - lo), 0);
        R* C0 = C0_;
        R* C1 = C1_;
        for (int64_t B = lo; B < hi; ++B) {
            if ((B & 4095) == 0 && interrupt_pending()) break;
            const polynomial::Block& b = win_.block(B);
            if (B > 0) {
                const R delta = offset(b.centre, win_.block(B - 1).centre);
                if (powers(delta)) {
                    C2_ = z[1] * (C2_ + 2.0 * delta * C1[1] + delta * delta * C0[1]);
                    for (int k = 1; k <= J; ++k) {
                        C1[k] = z[k] * (C1[k] + delta * C0[k]);
                        C0[k] = z[k] * C0[k];
                    }
                } else {
                    C2_ = 0.0;
                    for (int k = 1; k <= J; ++k) C0[k] = C1[k] = 0.0;
                }
            }
            while (first_ < B && !(y_[b.begin] - y_[win_.block(first_).end - 1] <= limit_)) {
                const R D = offset(b.centre, win_.block(first_).centre);
                const FarMoments<R>& fa = win_.far_of(first_);
                if (powers(D)) {
                    C2_ += z[1] * (D * D * fa.F0[1] + 2.0 * D * fa.F1[1] + fa.F2);
                    for (int k = 1; k <= J; ++k) {
                        C0[k] += z[k] * fa.F0[k];
                        C1[k] += z[k] * (D * fa.F0[k] + fa.F1[k]);
                    }
                }
                ++first_;
            }
            first_near_[static_cast<size_t>(B - lo)] = first_;
            const FarMoments<R>& fb = win_.far_of(B);
            for (int k = 1; k <= J; ++k) {
                S0_[k].add(C0[k] * fb.E0[k]);
                S1_[k].add(C1[k] * fb.E0[k] + C0[k] * fb.E1[k]);
            }
            for (size_t p = 0; p < np_; ++p) {
                R v = 0.0;
                for (int k = plans_[p].J; k >= 1; --k)
                    v += plans_[p].a[k] * (C0[k] * fb.E0[k]) + plans_[p].b[k] * (C1[k] * fb.E0[k] + C0[k] * fb.E1[k]);
                far_abs_[p] += std::fabs(dd::to_double(v));
            }
            S2_.add(C2_ * fb.E0[1] + 2.0 * C1[1] * fb.E1[1] + C0[1] * fb.E2);
        }
    }

    // Phase 3: the near pairs of block B with itself and the earlier near
    // blocks: the near totals, their absolute values, the pairs weighted for
    // the rounding bound, and the pairs, into acc.
    void near_block(int64_t B, R* acc, R* U, R* group)
    {
        const std::vector<TermPlan>& plans = plans_;
        const size_t np = np_;
        const double* y = y_;
        const polynomial::Block& b = win_.block(B);
        const int64_t nbp = b.end - b.begin;
        const R* TB = win_.t(B);
        // Pairs in the rounding bound: a block's expansion runs over all
        // n^2 ordered pairs with the diagonal, its direct sum over n(n-1)/2.
        double pairs = 0.5 * static_cast<double>(nbp) * static_cast<double>(nbp);
        // Inside B.
        if (nbp <= direct_block_size) {
            pairs = 0.5 * static_cast<double>(nbp) * static_cast<double>(nbp - 1);
            add_weights(plans, 0, pairs, acc);
            for (size_t p = 0; p < np; ++p) group[p] = 0.0;
            for (int64_t i = b.begin; i < b.end; ++i)
                for (int64_t j = i + 1; j < b.end; ++j) add_direct(plans, offset(y[j], y[i]), group);
            for (size_t p = 0; p < np; ++p) {
                acc[p] += group[p];
                acc[np + p] += std::fabs(dd::to_double(group[p]));
            }
        } else {
            pair_moments(moments_of_pair_, TB, win_.s(B), R(0.0), U, d_);
            add_weights(plans, 0, pairs, acc);
            for (size_t p = 0; p < np; ++p) {
                const double* g0 = &plans[p].deriv[0];
                R s = 0.0;
                for (int k = plans[p].degree; k >= 1; --k) s += g0[k] * U[k];
                // Ordered pairs with the diagonal (V_0 = n^2) less the
                // diagonal, halved.
                const double off_diagonal = static_cast<double>(nbp) * static_cast<double>(nbp - 1);
                const R v = 0.5 * (R(g0[0]) * off_diagonal + s);
                acc[p] += v;
                acc[np + p] += std::fabs(dd::to_double(v));
            }
        }
        // With the earlier near blocks.
        for (int64_t A = first_near_[static_cast<size_t>(B - segment_lo_)]; A < B; ++A) {
            const polynomial::Block& a = win_.block(A);
            const int64_t na = a.end - a.begin;
            const double these = static_cast<double>(na) * static_cast<double>(nbp);
            pairs += these;
            const R D = offset(b.centre, a.centre);
            const int g = grid_index(dd::to_double(D));
            add_weights(plans, g, these, acc);
            if (na * nbp <= direct_pair_limit) {
                for (size_t p = 0; p < np; ++p) group[p] = 0.0;
                for (int64_t i = a.begin; i < a.end; ++i)
                    for (int64_t j = b.begin; j < b.end; ++j) add_direct(plans, offset(y[j], y[i]), group);
                for (size_t p = 0; p < np; ++p) {
                    acc[p] += group[p];
                    acc[np + p] += std::fabs(dd::to_double(group[p]));
                }
                continue;
            }
            pair_moments(moments_of_pair_, TB, win_.s(A), D - g * grid_step, U, d_);
            for (size_t p = 0; p < np; ++p) {
                const double* gd = &plans[p].deriv[static_cast<size_t>(g) * row];
                R s = 0.0;
                for (int k = plans[p].degree; k >= 0; --k) s += gd[k] * U[k];
                acc[p] += s;
                acc[np + p] += std::fabs(dd::to_double(s));
            }
        }
        acc[4 * np] = pairs;
    }
};

template <class R>
void sum_pairs(const double* y, int64_t n, double h, const std::vector<TermPlan>& plans, int n_threads,
               Totals* out)
{
    const size_t np = plans.size();
    int J = 0;
    for (size_t p = 0; p < np; ++p) J = std::max(J, plans[p].J);
    out->total.assign(np, 0.0);
    out->near_abs.assign(np, 0.0);
    out->near_abs_weight.assign(np, 0.0);
    out->near_slope_weight.assign(np, 0.0);
    out->far_abs.assign(np, 0.0);
    out->far_s0.assign(static_cast<size_t>(J) + 1, 0.0);
    out->far_s1.assign(static_cast<size_t>(J) + 1, 0.0);
    if (n < 2) return;
    LogisticPass<R> pass(y, n, h, plans, n_threads, out);
    pass.run();
}

int max_degree_of(const std::vector<TermPlan>& plans)
{
    int d = 0;
    for (size_t p = 0; p < plans.size(); ++p) d = std::max(d, plans[p].degree);
    return d;
}

} // namespace

bool is_logistic_kernel(const char* kernel) { return std::strcmp(kernel, "logistic") == 0; }

bool logistic_pair_sums(const double* sorted, int64_t n, double h, const PairTerm* terms, int count,
                        int trimmed, int threads, bool precise, double* totals, double* bounds, double* abs_lower)
{
    if (trimmed != no_trimming || count < 1 || count > max_pair_terms || !(h > 0.0) || !std::isfinite(1.0 / h))
        return false;
    std::vector<TermPlan> plans(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        if (!plan_term(terms[k], &plans[k])) return false;
    Totals t;
    if (precise)
        sum_pairs<DoubleDouble>(sorted, n, h, plans, thread_count(threads), &t);
    else
        sum_pairs<double>(sorted, n, h, plans, thread_count(threads), &t);

    // The precise pass's rounding: the double pass's analysis with every
    // operation (and e^x) at most double_double_unit off.
    const double ur = precise ? double_double_unit : unit_roundoff;
    const int64_t cap = block_cap(n);
    const double nn = static_cast<double>(n), log_n = std::log2(nn + 1.0);
    const double steps = nn / static_cast<double>(cap) + 2.0;  // carry steps beyond 2u/w
    for (int k = 0; k < count; ++k) {
        const TermPlan& p = plans[k];
        const double gamma = (64.0 + 6.0 * p.degree + 2.0 * log_n + 24.0) * ur;
        double near_bound = t.near_pairs * p.taylor_pair + gamma * t.near_abs_weight[k]
                            + 3.0 * ur * (reach + 2.0 * block_width + 1.0) * t.near_slope_weight[k];
        double far_round = 0.0, series0 = 0.0, series1 = 0.0, far_coef = 0.0;
        const int dm = moment_degree(max_degree_of(plans));
        const double rho = 0.5 * block_width;
        for (int j = 1; j <= p.J; ++j) {
            const double alpha = std::fabs(p.a[j]) + std::fabs(p.b[j]) * block_width, beta = std::fabs(p.b[j]);
            // A carry step costs 2j + 2 roundings at rate j (z_j = z_1^j, one
            // product, one sum); there are at most 2u/w + n/B + 2 of them.
            const double slope = (4.0 * j + 4.0) / block_width + 3.0 * j;
            // A block's far moments from the series of e^(-/+ j t) (|t| <= rho):
            // truncation relative to e^(-j u) (tau0) and, for u e^(-j u), an
            // absolute tau1 e^(-j u); the series cancel by at most e^(2 j rho).
            const double grow = std::exp(2.0 * j * rho);
            const double tau0 = 2.0 * std::exp((dm + 1) * std::log(j * rho) - log_factorial(dm + 1)) * grow;
            const double tau1 = 2.0 * rho * std::exp(dm * std::log(j * rho) - log_factorial(dm)) * grow;
            const double weight = std::exp(-(j - 1) * reach);
            series0 += weight * (std::fabs(p.a[j]) * tau0 + std::fabs(p.b[j]) * tau1);
            series1 += weight * std::fabs(p.b[j]) * tau0;
            const double A = (2.0 * j + 2.0) * steps + 2.0 * log_n + 180.0 + 2.0 * p.J + slope * block_width
                             + grow * (3.0 * dm + 140.0);
            const double s2 = j == 1 ? t.far_s2_1 : std::exp(-(j - 1) * reach) * t.far_s2_1;
            far_round += alpha * A * t.far_s0[j] + (alpha * slope + beta * A) * t.far_s1[j] + beta * slope * s2;
            far_coef += std::fabs(p.a[j]) * t.far_s0[j] + std::fabs(p.b[j]) * t.far_s1[j];
        }
        far_round *= ur;
        const double far_tail = (p.tail0 + series0) * t.far_s0_1 + (p.tail1 + series1) * t.far_s1_1;
        if (precise) {
            // The coefficients are doubles: l_m and L^(k)(D_g) within 3 u
            // (the table's u, the factorials in long double, the last
            // rounding), a_k and b_k within 2 u.
            near_bound += 3.0 * unit_roundoff * t.near_abs_weight[k];
            far_round += 2.0 * unit_roundoff * far_coef;
            // Factors e^(-x) dropped beyond x = 700: pairs at u > 700, each
            // |L(u)| <= 2 (|a_1| + |b_1| u) e^(-u); and parts that underflow,
            // 2^-1074 an operation against coefficients of at most `largest`.
            double largest = std::fabs(p.a[1]) + std::fabs(p.b[1]);
            for (size_t i = 0; i < p.deriv.size(); ++i) largest = std::max(largest, std::fabs(p.deriv[i]));
            for (int j = 1; j <= p.J; ++j) largest = std::max(largest, std::fabs(p.a[j]) + std::fabs(p.b[j]));
            far_round += nn * nn * (2.0 * (std::fabs(p.a[1]) + 701.0 * std::fabs(p.b[1])) * std::exp(-700.0)
                                    + std::ldexp(largest, -1000));
        }
        // The computed envelopes carry their own rounding: a margin.
        double bound = (near_bound + far_round + far_tail) * (1.0 + 1e-6);
        totals[k] = t.total[k];
        // The precise total is rounded once to a double.
        if (precise) bound += 0.5 * unit_roundoff * std::fabs(totals[k]);
        if (bounds != nullptr) bounds[k] = 2.0 * bound;
        // Each group's |total| is at most the sum of |L| over its pairs plus
        // its share of the bound; the sums of |.| carry a relative rounding
        // far below 1e-9.
        if (abs_lower != nullptr)
            abs_lower[k] = std::max(0.0, 2.0 * ((t.near_abs[k] + t.far_abs[k]) * (1.0 - 1e-9) - bound));
    }
    return true;
}
