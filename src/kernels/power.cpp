// The power family K(x) = c (1 - |x|^s)^t on [-1, 1], c = s / (2 B(1/s, t+1)).
//
// Derivatives of order 0..16 are expanded once per (s, t) into sums of terms
// coef * |x|^x_exp * (1 - |x|^s)^u_exp; self-convolutions are tabulated on a
// grid of step 0.0005 over [0, 2] on first use and interpolated linearly.
#include <Rcpp.h>
#include <Rmath.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "interface/threads.h"
#include "kernels/kernels.h"

double pow_s = -1;
double pow_t = -1;
double pow_norm = 0;
bool pow_t_integer = false;
std::vector<PowTerm> pow_terms[pow_max_order + 1];

namespace {

const int conv_grid_last = 4000;  // nodes 0 .. 4000 at d = 2 i / 4000

std::vector<double> pow_conv_table[pow_max_order + 1];
std::atomic<unsigned char> pow_conv_ready[pow_max_order + 1];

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

// Table entry at d: C_r(d) = int f(u) f(d - u) du over the overlap [d-1, 1] of
// the supports, split at the kinks d-1, 0, d, 1 of the two factors; each piece
// is halved and each half gets the 16-point Gauss-Legendre rule.
double conv_node(double d, int r)
{
    if (d >= 2) return 0;
    double cut[4];
    int n_cut = 0;
    cut[n_cut++] = d - 1;
    if (d < 1) cut[n_cut++] = 0;
    if (d > 0 && d < 1) cut[n_cut++] = d;
    cut[n_cut++] = 1;

    double total = 0;
    for (int piece = 0; piece + 1 < n_cut; ++piece) {
        const double p = cut[piece];
        const double q = cut[piece + 1];
        const double mid = 0.5 * (p + q);
        const double h = (q - p) / 4;
        const double centre[2] = {0.5 * (p + mid), 0.5 * (mid + q)};
        for (int half = 0; half < 2; ++half) {
            const double e = centre[half];
            double sum = 0;
            for (int j = 0; j < 8; ++j) {
                const double lo = e - gl16_node[j] * h;
                const double hi = e + gl16_node[j] * h;
                sum += gl16_weight[j] * (pow_kernel_eval(lo, r) * pow_kernel_eval(d - lo, r) +
                                           pow_kernel_eval(hi, r) * pow_kernel_eval(d - hi, r));
            }
            total += sum * h;
        }
    }
    return total;
}

void fill_conv_table(int r)
{
    std::vector<double>& table = pow_conv_table[r];
    table.assign(conv_grid_last + 1, 0.0);
    for (int i = 0; i <= conv_grid_last; ++i) table[i] = conv_node(2.0 * i / conv_grid_last, r);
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

    for (int k = 0; k <= pow_max_order; ++k) {
        pow_terms[k].clear();
        pow_conv_ready[k].store(0, std::memory_order_seq_cst);
    }
    if (pow_t_integer)
        expand_integer(s, c, static_cast<int>(m));
    else
        expand_general(s, t, c);

    pow_s = s;
    pow_t = t;
    return true;
}

double pow_kernel_eval(double x, int r)
{
    const double a = std::fabs(x);
    if (a > 1) return 0;
    if (std::isnan(x)) return x;

    double u;
    if (x == 0) {
        if (r % 2 != 0) return 0;
        u = 1 - std::pow(0.0, pow_s);
    } else {
        u = 1 - std::pow(a, pow_s);
    }

    double sum = 0;
    const std::vector<PowTerm>& terms = pow_terms[r];
    for (size_t p = 0; p < terms.size(); ++p) {
        const PowTerm& term = terms[p];
        double X = 1;
        if (term.x_exp != 0) {
            if (x == 0) continue;
            X = std::pow(a, term.x_exp);
        }
        if (term.u_exp > 0) {
            if (u <= 0) continue;
            sum += X * term.coef * std::pow(u, term.u_exp);
        } else if (term.u_exp == 0) {
            sum += X * term.coef;
        } else {
            sum += X * term.coef * std::pow(u, term.u_exp);
        }
    }
    // K^(r) has the parity of r.
    if (x < 0 && r % 2 != 0) sum = -sum;
    return sum;
}

double pow_kernel(double x, int r)
{
    if (r < 0 || r > pow_max_order) return 0;
    return pow_kernel_eval(x, r);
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
                    fill_conv_table(r);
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

    const std::vector<double>& T = pow_conv_table[r];
    const double y = a * conv_grid_last * 0.5;
    int i = static_cast<int>(y);
    if (i > conv_grid_last - 1) i = conv_grid_last - 1;
    return T[i] + (T[i + 1] - T[i]) * (y - i);
}
