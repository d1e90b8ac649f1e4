// Block functions of the kernel rows (see blocks.h): the scalar versions and
// the run-time choice of the AVX2 versions of blocks_avx2.c.
#include <cmath>

#include "kernels/blocks.h"
#include "kernels/convolutions.h"
#include "kernels/derivatives.h"

namespace {

// Points per stack block of the generic functions: u is formed once per
// block, then each term runs over the block with no allocation.
const int block_points = 256;

#if defined(LUMORA_HAVE_SLEEF) && (defined(__x86_64__) || defined(__i386__))
#define LUMORA_VECTOR_EXP 1
#endif

// Decided once when the library is loaded: SLEEF's AVX2 exp runs FMA
// instructions, so both features are required (the library's check also
// covers the operating system's support for the AVX registers).
bool detect_vector_exp()
{
#ifdef LUMORA_VECTOR_EXP
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

const bool use_vector_exp = detect_vector_exp();

} // namespace

bool vector_exp_in_use()
{
    return use_vector_exp;
}

void generic_block_sums(const double* xs, int64_t m, double xi, double h,
                        const BlockTerms* terms, double* sums)
{
    double u[block_points];
    for (int64_t j0 = 0; j0 < m; j0 += block_points) {
        const int len = m - j0 < block_points ? static_cast<int>(m - j0) : block_points;
        for (int j = 0; j < len; ++j) u[j] = (xs[j0 + j] - xi) / h;
        for (int k = 0; k < terms->count; ++k) {
            const KernelFunction f = terms->f[k];
            const int order = terms->order[k];
            double s = 0.0;
            if (k == terms->trimmed) {
                const double threshold = terms->threshold;
                // NaN fails the comparison, so a NaN u adds no trimmed term.
                for (int j = 0; j < len; ++j)
                    if (std::fabs(u[j]) > threshold) s += f(u[j], order);
            } else {
                for (int j = 0; j < len; ++j) s += f(u[j], order);
            }
            sums[k] += s;
        }
    }
}

void generic_conv_values(KernelFunction f, const double* nodes, int64_t m, double x, int r,
                         double* out)
{
    for (int64_t k = 0; k < m; ++k) out[k] = f(x - nodes[k], r);
}

void gaussian_block_sums(const double* xs, int64_t m, double xi, double h,
                         const BlockTerms* terms, double* sums)
{
#ifdef LUMORA_VECTOR_EXP
    if (use_vector_exp) {
        gaussian_block_sums_avx2(xs, m, xi, h, terms, sums);
        return;
    }
#endif
    GaussianPlan plan;
    gaussian_plan(terms, &plan);
    double acc[LUMORA_MAX_BLOCK_TERMS] = {0.0, 0.0, 0.0, 0.0};
    for (int64_t j = 0; j < m; ++j) {
        const double u = (xs[j] - xi) / h;
        const double z = u * u;
        const double e = std::exp(z * -0.25);
        const bool beyond = std::fabs(u) > terms->threshold;
        for (int c = 0; c < plan.n_conv; ++c) {
            const int slot = plan.conv[c].slot;
            if (slot == terms->trimmed && !beyond) continue;
            acc[slot] += quorvel_polynomial(plan.conv[c].order, u) * e;
        }
        // One Hermite recurrence up to the highest derivative order.
        double he_prev = 1.0, he = u;
        int degree = 1;
        for (int d = 0; d < plan.n_deriv; ++d) {
            const int slot = plan.deriv[d].slot;
            const int order = plan.deriv[d].order;
            while (degree < order) {
                const double he_next = u * he - degree * he_prev;
                he_prev = he;
                he = he_next;
                ++degree;
            }
            if (slot == terms->trimmed && !beyond) continue;
            acc[slot] += ((order == 0 ? 1.0 : he) * e) * e;
        }
    }
    for (int c = 0; c < plan.n_conv; ++c) sums[plan.conv[c].slot] += acc[plan.conv[c].slot] * plan.conv[c].scale;
    for (int d = 0; d < plan.n_deriv; ++d) sums[plan.deriv[d].slot] += acc[plan.deriv[d].slot] * plan.deriv[d].scale;
}

void gaussian_conv_values(KernelFunction, const double* nodes, int64_t m, double x, int r, double* out)
{
    if (r < 0) {
        for (int64_t k = 0; k < m; ++k) out[k] = 0.0;
        return;
    }
#ifdef LUMORA_VECTOR_EXP
    if (use_vector_exp) {
        gaussian_conv_values_avx2(nodes, m, x, r, out);
        return;
    }
#endif
    const double scale = gaussian_conv_scale(r);
    for (int64_t k = 0; k < m; ++k) {
        const double v = x - nodes[k];
        const double z = v * v;
        out[k] = (quorvel_polynomial(r, v) * std::exp(z * -0.25)) * scale;
    }
}

void gaussian_scv_sums(const double* xs, int64_t m, double xi, const ScvScales* scales, double* sum)
{
#ifdef LUMORA_VECTOR_EXP
    if (use_vector_exp) {
        gaussian_scv_sums_avx2(xs, m, xi, scales, sum);
        return;
    }
#endif
    const int order = scales->order;
    double acc = 0.0;
    for (int64_t j = 0; j < m; ++j) {
        const double d = xs[j] - xi;
        double t[3];
        for (int k = 0; k < 3; ++k) {
            const double z = d / scales->a[k];
            const double v = order < 0 ? 0.0 : hermite_polynomial(order, z) * std::exp(z * z * -0.5);
            t[k] = v * scales->c[k];
        }
        acc += t[2] + (t[0] - t[1]);
    }
    *sum += acc;
}
