// The power family K(x) = c (1 - |x|^s)^t on [-1, 1], c = s / (2 B(1/s, t+1)).
//
// Derivatives of order 0..16 are expanded once per (s, t) into sums of terms
// coef * |x|^x_exp * (1 - |x|^s)^u_exp. Self-convolutions are represented on
// first use, per order, by Chebyshev series on pieces of [0, 2]:
//   - s and t whole numbers (t <= 10): K is a polynomial in |x| on [0, 1], so
//     C_r is a polynomial on [0, 1] and on [1, 2]; on each of 32 pieces of
//     [0, 2] it is interpolated at as many Chebyshev points as its degree
//     needs, from values that Gauss-Legendre quadrature integrates exactly:
//     no interpolation error, and the coefficients left out of the
//     evaluation add up to less than 1e-17 of max |C_r|.
//   - otherwise C_r is analytic except at d = 0, 1, 2, where it behaves like
//     a power of the distance. Each of the four stretches between them is cut
//     into the geometric pieces 2^-(k+1) <= distance <= 2^-k, k = 1 .. 20, on
//     which a power of the distance is analytic well beyond the piece (the
//     Chebyshev series of degree 17 then converges past 1e-13), and the
//     values come from tanh-sinh quadrature, which integrates the algebraic
//     singularities of K^(r) at 0 and +-1 at the ends of its intervals.
//     Closer than 2^-21 to 0, 1 or 2 the same quadrature is run per call.
// Where C_r is infinite the analysis of the exponents at 0 and 1 says so and
// the signed infinity is returned; where the integral does not exist (an odd
// order whose derivative is not integrable at 0) the result is NaN.
#include <Rcpp.h>
#include <Rmath.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "base/threads.h"
#include "kernels/kernels.h"

double pow_s = -1;
double pow_t = -1;
double pow_norm = 0;
bool pow_t_integer = false;
std::vector<PowTerm> pow_terms[pow_max_order + 1];

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// K is a polynomial in |x| (whole s, whole t <= 10): exact convolution pieces.
bool pow_polynomial = false;

// Graded pieces of the non-polynomial representation.
const int graded_levels = 20;    // distances 2^-21 .. 2^-1 from the singular point
const int graded_points = 18;    // Chebyshev points per piece
const double graded_near = 1.0 / (1 << 21);

// Convolution table of each order: the Chebyshev coefficients of every piece,
// piece after piece, pow_conv_points[r] apart. Polynomial case: the
// poly_pieces pieces of [0, 2], of which the first pow_conv_terms[r]
// coefficients are evaluated. Graded case: 4 stretches x graded_levels
// pieces x graded_points coefficients.
const int poly_pieces = 32;
std::vector<double> pow_conv_table[pow_max_order + 1];
int pow_conv_points[pow_max_order + 1];
int pow_conv_terms[pow_max_order + 1];
std::atomic<unsigned char> pow_conv_ready[pow_max_order + 1];

// ---------------------------------------------------------------------------
// Derivative values with the distances to 0 and to 1 kept exact.

// sum_p coef_p a^(x_exp_p) u^(u_exp_p) at 0 < a < 1, with b = 1 - a supplied
// separately (exact where a is close to 1) and u = 1 - a^s formed from
// whichever of a and b keeps its digits.
double terms_at(double a, double b, int r)
{
    double u = -1;  // formed on first need: the integer expansion has no u
    double sum = 0;
    const std::vector<PowTerm>& terms = pow_terms[r];
    for (size_t p = 0; p < terms.size(); ++p) {
        const PowTerm& term = terms[p];
        double v = term.coef;
        if (term.x_exp != 0) v *= std::pow(a, term.x_exp);
        if (term.u_exp != 0) {
            if (u < 0) u = -std::expm1(pow_s * (a <= 0.5 ? std::log(a) : std::log1p(-b)));
            v *= std::pow(u, term.u_exp);
        }
        sum += v;
    }
    return sum;
}

// The term that dominates at x -> 0 (lowest x_exp) and at |x| -> 1 (lowest
// u_exp); the exponents of the stored terms are distinct in the general
// expansion, and in the integer expansion every u_exp is 0.
struct Leading {
    double exp0, coef0;  // K^(r)(x) ~ coef0 x^exp0 as x -> 0+
    double exp1, coef1;  // K^(r)(x) ~ coef1 s^exp1 (1 - x)^exp1 as x -> 1-
};

Leading pow_lead[pow_max_order + 1];

Leading find_leading_terms(int r)
{
    Leading lead = {inf, 0, inf, 0};
    const std::vector<PowTerm>& terms = pow_terms[r];
    for (size_t p = 0; p < terms.size(); ++p) {
        if (terms[p].x_exp < lead.exp0) {
            lead.exp0 = terms[p].x_exp;
            lead.coef0 = terms[p].coef;
        }
        if (terms[p].u_exp < lead.exp1) {
            lead.exp1 = terms[p].u_exp;
            lead.coef1 = terms[p].coef;
        }
    }
    return lead;
}

const Leading& leading_terms(int r) { return pow_lead[r]; }

double sign_of(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// K^(r)(0+): the limit from the right, by the terms that do not vanish there.
double limit_at_zero(int r)
{
    const Leading& lead = leading_terms(r);
    if (lead.exp0 < 0) return sign_of(lead.coef0) * inf;
    double sum = 0;
    for (size_t p = 0; p < pow_terms[r].size(); ++p)
        if (pow_terms[r][p].x_exp == 0) sum += pow_terms[r][p].coef;
    return sum;
}

// K^(r)(1-): the limit from the left.
double limit_at_one(int r)
{
    const Leading& lead = leading_terms(r);
    if (lead.exp1 < 0) return sign_of(lead.coef1) * inf;
    double sum = 0;
    for (size_t p = 0; p < pow_terms[r].size(); ++p)
        if (pow_terms[r][p].u_exp == 0) sum += pow_terms[r][p].coef;
    return sum;
}

// A point x = base + off with base in {-1, 0, 1, 2} exact and off carrying the
// small part, so that |x| (near 0) and 1 - |x| (near +-1) keep their digits.
double eval_point(double base, double off, int r)
{
    double a, b;
    bool negative;
    if (base == 0) {
        a = std::fabs(off);
        b = 1 - a;
        negative = off < 0;
    } else if (base == 1 || base == -1) {
        const double inward = (base > 0) ? -off : off;  // distance from the edge into the support
        if (inward < 0) return 0;
        a = 1 - inward;
        b = inward;
        negative = base < 0;
    } else {
        const double x = base + off;
        a = std::fabs(x);
        b = 1 - a;
        negative = x < 0;
    }
    if (!(a <= 1)) return 0;
    double v;
    if (a == 0) v = (r % 2 != 0) ? 0 : limit_at_zero(r);
    else if (b == 0) v = limit_at_one(r);
    else v = terms_at(a, b, r);
    return (negative && r % 2 != 0) ? -v : v;
}

// ---------------------------------------------------------------------------
// Quadrature.

// P_n(x) and P_n'(x) by the three-term recurrence (|x| < 1).
void legendre(int n, double x, double& p, double& dp)
{
    double p0 = 1, p1 = x;
    for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
    }
    p = p1;
    dp = n * (x * p1 - p0) / (x * x - 1);
}

// n-point Gauss-Legendre rule on [-1, 1], nodes ascending, by Newton's method
// on P_n from the classical first guesses.
void gauss_legendre(int n, std::vector<double>& node, std::vector<double>& weight)
{
    node.assign(n, 0.0);
    weight.assign(n, 0.0);
    for (int i = 0; i < (n + 1) / 2; ++i) {
        double x = std::cos(3.141592653589793 * (i + 0.75) / (n + 0.5));
        double p, dp;
        for (int it = 0; it < 100; ++it) {
            legendre(n, x, p, dp);
            const double step = p / dp;
            x -= step;
            if (std::fabs(step) < 1e-16) break;
        }
        legendre(n, x, p, dp);
        node[i] = -x;
        node[n - 1 - i] = x;
        weight[i] = weight[n - 1 - i] = 2 / ((1 - x * x) * dp * dp);
    }
}

// Tanh-sinh rule for a half-piece: int_0^L g(v) dv with the nodes given as
// fractions of L measured from the singular end (v = L frac) and from the
// other end (L - v = L cofrac), both exact for nodes near either end. The
// step 1/8 and the range |tau| <= 6.1 reach nodes within 1e-300 of the ends,
// so that even a singularity like v^-0.95 leaves no visible mass out.
struct TanhSinh {
    std::vector<double> frac, cofrac, weight;
};

const TanhSinh& tanh_sinh_rule()
{
    static const TanhSinh rule = [] {
        TanhSinh q;
        const double pi = 3.141592653589793;
        const double h = 0.125;
        for (int k = -49; k <= 49; ++k) {
            const double tau = k * h;
            const double sh = pi * std::sinh(tau);
            const double e = std::exp(-std::fabs(sh));
            // frac = 1 / (1 + exp(sh)), cofrac = 1 / (1 + exp(-sh))
            const double small = e / (1 + e);
            const double large = 1 / (1 + e);
            const double w = h * 0.5 * pi * std::cosh(tau) * small * large * 2;
            if (w == 0 || small < 1e-290) continue;
            q.frac.push_back(sh > 0 ? small : large);
            q.cofrac.push_back(sh > 0 ? large : small);
            q.weight.push_back(w);
        }
        return q;
    }();
    return rule;
}

// C_r(d) with d = d0 + off, d0 in {0, 1, 2}, by quadrature over the pieces of
// [d - 1, 1] between the points d - 1, 0, d, 1 where a factor is singular.
// Every piece is halved; each half is integrated in the distance v from its
// outer end, both factors being points of the form base + off.
// With gl_node (polynomial case) each piece gets that Gauss-Legendre rule.
double conv_quadrature(double d0, double off, int r, const std::vector<double>* gl_node,
                       const std::vector<double>* gl_weight)
{
    struct End {
        double base, off;  // the point base + off
    };
    // The break points, in increasing order: d - 1, 0 (if d < 1), d (if 0 < d < 1), 1.
    const double d = d0 + off;
    End cut[4];
    int n_cut = 0;
    cut[n_cut++] = End{d0 - 1, off};
    if (d < 1) cut[n_cut++] = End{0, 0};
    if (d > 0 && d < 1) cut[n_cut++] = End{d0, off};
    cut[n_cut++] = End{1, 0};

    double total = 0;
    for (int piece = 0; piece + 1 < n_cut; ++piece) {
        const End p = cut[piece];
        const End q = cut[piece + 1];
        const double width = (q.base - p.base) + (q.off - p.off);
        if (!(width > 0)) continue;
        if (gl_node != nullptr) {
            const double half = width / 2;
            double sum = 0;
            for (size_t j = 0; j < gl_node->size(); ++j) {
                const double v = half * (1 + (*gl_node)[j]);  // distance from p
                const double f1 = eval_point(p.base, p.off + v, r);
                const double f2 = eval_point(d0 - p.base, (off - p.off) - v, r);
                sum += (*gl_weight)[j] * f1 * f2;
            }
            total += half * sum;
            continue;
        }
        const TanhSinh& rule = tanh_sinh_rule();
        const double half = width / 2;
        for (int side = 0; side < 2; ++side) {
            // side 0: u = p + v; side 1: u = q - v; v in [0, half].
            const End e = side == 0 ? p : q;
            const double dir = side == 0 ? 1 : -1;
            double sum = 0;
            for (size_t j = 0; j < rule.weight.size(); ++j) {
                const double v = half * rule.frac[j];
                const double f1 = eval_point(e.base, e.off + dir * v, r);
                const double f2 = eval_point(d0 - e.base, (off - e.off) - dir * v, r);
                const double g = f1 * f2;
                // A product that overflows lies within 1e-290 of a singular
                // end, where an integrable singularity holds no visible mass.
                if (g != 0 && std::isfinite(g)) sum += rule.weight[j] * g;
            }
            total += half * sum;
        }
    }
    return total;
}

// ---------------------------------------------------------------------------
// Where C_r is infinite or undefined.

// 0 where C_r(d) is finite, +-Inf where it is infinite, NaN where the integral
// does not exist. With K^(r) ~ coef0 x^exp0 at 0 and ~ coef1 (1-x)^exp1 at 1:
// two singular factors meeting at a point are integrable there iff their
// exponents add up to more than -1 (d = 0: 0 with 0, 1 with -1; d = 1: 0 with
// 1), a single one iff its exponent exceeds -1, and then its infinity takes
// the sign of the other factor's value there.
double conv_infinity(double d, int r)
{
    if (pow_terms[r].empty()) return 0;
    const Leading& lead = leading_terms(r);
    const double parity = (r % 2 != 0) ? -1.0 : 1.0;
    if (d == 0) return (2 * lead.exp0 + 1 <= 0 || 2 * lead.exp1 + 1 <= 0) ? parity * inf : 0;
    bool diverges = false;
    double sign = 0;
    bool undefined = false;
    auto join = [&](double s) {
        diverges = true;
        if (s == 0 || (sign != 0 && s != sign)) undefined = true;
        sign = s;
    };
    if (d == 1 && lead.exp0 + lead.exp1 + 1 <= 0) join(sign_of(lead.coef0 * lead.coef1));
    if (lead.exp0 <= -1 && d < 1) {
        // Both sides of u = 0 (and of u = d): of opposite signs for odd r.
        if (r % 2 != 0) return nan_value;
        join(sign_of(lead.coef0) * sign_of(eval_point(0, d, r)));
    }
    // At d = 1 the edge of one factor meets the centre of the other: the
    // pair above decides.
    if (lead.exp1 <= -1 && d != 1) join(sign_of(lead.coef1) * sign_of(eval_point(0, d - 1, r)));
    if (!diverges) return 0;
    return undefined ? nan_value : sign * inf;
}

// Does some d in (0, 2) have an infinite or undefined C_r? Then no table is
// built and every call decides from the exponents.
bool conv_singular_everywhere(int r)
{
    const Leading& lead = leading_terms(r);
    return !pow_terms[r].empty() && (lead.exp0 <= -1 || lead.exp1 <= -1);
}

// ---------------------------------------------------------------------------
// Chebyshev series.

// Coefficients of the degree n-1 interpolant through f at the n Chebyshev
// points cos(pi (j + 1/2) / n), j = 0 .. n-1 (values given in that order).
void chebyshev_coefficients(const double* f, int n, double* c)
{
    const double pi = 3.141592653589793;
    for (int k = 0; k < n; ++k) {
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += f[j] * std::cos(pi * k * (j + 0.5) / n);
        c[k] = (k == 0 ? 1.0 : 2.0) * sum / n;
    }
}

inline double clenshaw(const double* c, int n, double xi)
{
    double b1 = 0, b2 = 0;
    const double x2 = 2 * xi;
    for (int k = n - 1; k >= 1; --k) {
        const double b0 = c[k] + x2 * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return c[0] + xi * b1 - b2;
}

inline double chebyshev_point(int j, int n)
{
    return std::cos(3.141592653589793 * (j + 0.5) / n);
}

// Stretch m of [0, 2]: its singular point d0 and the direction away from it.
const double stretch_origin[4] = {0, 1, 1, 2};
const double stretch_dir[4] = {1, -1, 1, -1};

void fill_pow_conv_table(int r)
{
    std::vector<double>& table = pow_conv_table[r];
    if (pow_terms[r].empty()) {
        pow_conv_points[r] = 0;
        table.clear();
        return;
    }
    if (pow_polynomial) {
        // Degree of K^(r) in |x|: the highest exponent; C_r has degree 2 deg + 1
        // on [0, 1] and on [1, 2], and so on each of their sub-pieces, where n
        // Chebyshev points represent it exactly. On a piece 1/16 wide the
        // coefficients fall fast: the trailing ones whose absolute values add
        // up to less than 1e-17 of max |C_r| are left out of the evaluation
        // (|T_k| <= 1 bounds what they could contribute).
        int degree = 0;
        for (size_t p = 0; p < pow_terms[r].size(); ++p)
            if (pow_terms[r][p].x_exp > degree) degree = static_cast<int>(pow_terms[r][p].x_exp);
        const int n = 2 * degree + 2;
        std::vector<double> node, weight, values(n);
        gauss_legendre(degree + 1, node, weight);  // exact for degree 2 deg + 1
        pow_conv_points[r] = n;
        table.assign(poly_pieces * n, 0.0);
        const double width = 2.0 / poly_pieces;
        for (int piece = 0; piece < poly_pieces; ++piece) {
            for (int j = 0; j < n; ++j) {
                // d = piece width + (1 + xi) width / 2, as an offset from the
                // nearer whole number (the quadrature's anchor).
                const double d = width * (piece + 0.5 * (1 + chebyshev_point(j, n)));
                const double d0 = std::floor(d + 0.5);
                values[j] = conv_quadrature(d0, d - d0, r, &node, &weight);
            }
            chebyshev_coefficients(values.data(), n, &table[piece * n]);
        }
        const double scale = std::fabs(conv_quadrature(0, 0, r, &node, &weight));  // |C_r(0)| = max |C_r|
        int used = 1;
        for (int piece = 0; piece < poly_pieces; ++piece) {
            double tail = 0;
            int m = n;
            while (m > 1 && tail + std::fabs(table[piece * n + m - 1]) <= 1e-17 * scale)
                tail += std::fabs(table[piece * n + --m]);
            if (m > used) used = m;
        }
        pow_conv_terms[r] = used;
        return;
    }
    if (conv_singular_everywhere(r)) {
        pow_conv_points[r] = 0;
        table.clear();
        return;
    }
    const int n = graded_points;
    pow_conv_points[r] = n;
    table.assign(4 * graded_levels * n, 0.0);
    std::vector<double> values(n);
    for (int m = 0; m < 4; ++m)
        for (int k = 1; k <= graded_levels; ++k) {
            // distance in [2^-(k+1), 2^-k]
            const double lo = std::ldexp(1.0, -(k + 1));
            for (int j = 0; j < n; ++j) {
                const double dist = lo * (1.5 + 0.5 * chebyshev_point(j, n));
                values[j] = conv_quadrature(stretch_origin[m], stretch_dir[m] * dist, r, nullptr, nullptr);
            }
            chebyshev_coefficients(values.data(), n, &table[((m * graded_levels) + (k - 1)) * n]);
        }
}

// ---------------------------------------------------------------------------
// Expansions of the derivatives.

// (1 - y)^n = sum_i (-1)^i C(n, i) y^i with y = x^s, differentiated term by
// term: the k-th derivative of x^(i s) is (i s)(i s - 1)...(i s - k + 1) x^(i s - k).
void expand_integer(double s, double c, int n)
{
    for (int i = 0; i <= n; ++i) {
        double a = Rf_choose(n, i) * c;
        if (i % 2 == 1) a = -a;
        if (a == 0) continue;
        const double e = i * s;
        pow_terms[0].push_back(PowTerm{a, e, 0});
        double P = 1;
        for (int k = 1; k <= pow_max_order; ++k) {
            P = P * (e - (k - 1));
            if (P * a != 0) pow_terms[k].push_back(PowTerm{P * a, e - k, 0});
        }
    }
}

// Order k is sum_j g_k[j] x^(s j - k) (1 - x^s)^(t - j); the product rule
// d/dx [x^p (1 - x^s)^q] = p x^(p-1) (1 - x^s)^q - s q x^(p+s-1) (1 - x^s)^(q-1)
// carries g_k into g_(k+1).
void expand_general(double s, double t, double c)
{
    std::vector<double> g(1, c);
    std::vector<double> next;
    for (int k = 0; k <= pow_max_order; ++k) {
        for (int j = 0; j <= k; ++j)
            if (g[j] != 0) pow_terms[k].push_back(PowTerm{g[j], s * j - k, t - j});
        next.assign(k + 2, 0.0);
        for (int j = 0; j <= k; ++j) {
            next[j] += (s * j - k) * g[j];
            next[j + 1] -= (t - j) * g[j] * s;
        }
        g.swap(next);
    }
}

} // namespace

bool prepare_pow_kernel(const char* name)
{
    if (std::strncmp(name, "pow(", 4) != 0) return false;

    double s = 0, t = 0;
    if (std::sscanf(name, "pow(%lf,%lf)", &s, &t) != 2)
        Rcpp::stop("Pow kernel must be written \"pow(s,t)\", e.g. \"pow(2,3)\".");
    if (!(s > 0) || !(t >= 0)) Rcpp::stop("Pow kernel requires s > 0 and t >= 0.");
    if (s == pow_s && t == pow_t) return true;

    // Until the rebuild is complete the state belongs to no (s, t), so that a
    // memory failure part-way leaves a state the next call rebuilds.
    pow_s = -1;
    pow_t = -1;
    const double c = s / (Rf_beta(1 / s, t + 1) * 2);
    pow_norm = c;

    // t rounded half up, kept in floating point: a huge t must not reach an int.
    const double m = std::trunc(t + 0.5);
    pow_t_integer = std::fabs(t - m) < 1e-12 && m <= 10;
    pow_polynomial = pow_t_integer && s == std::trunc(s) && s <= 64;

    for (int k = 0; k <= pow_max_order; ++k) {
        pow_terms[k].clear();
        pow_conv_ready[k].store(0, std::memory_order_seq_cst);
    }
    if (pow_t_integer)
        expand_integer(s, c, static_cast<int>(m));
    else
        expand_general(s, t, c);

    for (int k = 0; k <= pow_max_order; ++k) pow_lead[k] = find_leading_terms(k);
    tanh_sinh_rule();  // built here, on the calling thread, not inside a parallel loop
    pow_s = s;
    pow_t = t;
    return true;
}

double pow_kernel_eval(double x, int r)
{
    const double a = std::fabs(x);
    if (a > 1) return 0;
    if (std::isnan(x)) return x;
    // K^(r) has the parity of r; at 0 an odd order is 0 (the midpoint of the
    // one-sided values), an even one the limit; at +-1 the inner limit.
    if (a == 0) return (r % 2 != 0) ? 0 : limit_at_zero(r);
    const double v = (a == 1) ? limit_at_one(r) : terms_at(a, 1 - a, r);
    return (x < 0 && r % 2 != 0) ? -v : v;
}

double pow_kernel(double x, int r)
{
    if (r < 0 || r > pow_max_order) return 0;
    return pow_kernel_eval(x, r);
}

// R(K^(r)) of the current kernel, 0 <= r <= 16, from the term expansion:
// the square integrates term by term as Beta functions,
//   int_0^1 x^a (1 - x^s)^b dx = B((a + 1) / s, b + 1) / s,
// and diverges at 0 (at 1) once the lowest x-exponent (u-exponent) e has
// 2e + 1 <= 0.
double pow_roughness(int r)
{
    const std::vector<PowTerm>& terms = pow_terms[r];
    if (terms.empty()) return 0;
    const Leading lead = leading_terms(r);
    if (2 * lead.exp0 + 1 <= 0 || 2 * lead.exp1 + 1 <= 0) return R_PosInf;
    double sum = 0;
    for (size_t p = 0; p < terms.size(); ++p)
        for (size_t q = 0; q < terms.size(); ++q) {
            const double a = terms[p].x_exp + terms[q].x_exp;
            const double b = terms[p].u_exp + terms[q].u_exp;
            const double integral = (b == 0) ? 1 / (a + 1) : Rf_beta((a + 1) / pow_s, b + 1) / pow_s;
            sum += terms[p].coef * terms[q].coef * integral;
        }
    return 2 * sum;
}

double pow_kernel_conv(double x, int r)
{
    if (r < 0 || r > pow_max_order) return 0;
    const double a = std::fabs(x);
    if (a >= 2) return 0;
    if (std::isnan(a)) return x;  // no table index can be formed from NaN

    if (pow_conv_ready[r].load(std::memory_order_acquire) == 0) {
        bool failed = false;
#pragma omp critical(lumora_pow_conv_table)
        {
            if (pow_conv_ready[r].load(std::memory_order_acquire) == 0) {
                try {
                    fill_pow_conv_table(r);
                    pow_conv_ready[r].store(1, std::memory_order_release);
                } catch (const std::bad_alloc&) {
                    // Thrown inside a parallel region: note it for the calling
                    // thread and leave the flag clear so a later call refills.
                    note_table_fill_failure();
                    failed = true;
                }
            }
        }
        if (failed) return NAN;
    }

    const int n = pow_conv_points[r];
    if (n == 0 && pow_terms[r].empty()) return 0;
    const double* table = pow_conv_table[r].data();
    if (pow_polynomial) {
        const double y = a * (poly_pieces / 2);
        int piece = static_cast<int>(y);
        if (piece > poly_pieces - 1) piece = poly_pieces - 1;
        return clenshaw(table + piece * n, pow_conv_terms[r], 2 * (y - piece) - 1);
    }
    const double infinity = conv_infinity(a, r);
    if (infinity != 0) return infinity;  // +-Inf or NaN
    // The stretch of a, its singular point and the distance from it.
    const int m = a < 0.5 ? 0 : (a < 1 ? 1 : (a < 1.5 ? 2 : 3));
    const double dist = (a - stretch_origin[m]) * stretch_dir[m];
    if (a == 0) return ((r % 2 != 0) ? -1 : 1) * pow_roughness(r);
    // Next to a singular point, and wherever a factor is singular (no table):
    // the quadrature itself.
    if (dist < graded_near || n == 0)
        return conv_quadrature(stretch_origin[m], stretch_dir[m] * dist, r, nullptr, nullptr);
    int e;
    std::frexp(dist, &e);  // dist in [2^(e-1), 2^e)
    int k = -e;
    if (k < 1) k = 1;      // dist = 1/2 closes piece 1
    const double xi = std::ldexp(dist, k + 2) - 3;
    return clenshaw(table + ((m * graded_levels) + (k - 1)) * n, n, xi);
}
