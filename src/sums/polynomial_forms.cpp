// The compact kernels' polynomial forms, their derivatives and
// convolutions, and the windows of pairs of each term (see
// polynomial_pairs.cpp for the method).
#include <cmath>
#include <vector>

#include "sums/polynomial_parts.h"
#include "sums/polynomial_sums.h"

namespace polynomial {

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

} // namespace polynomial

bool has_polynomial_form(const KernelRow& row)
{
    polynomial::Poly p;
    int max_order = 0;
    return polynomial::kernel_polynomial(row, &p, &max_order);
}
