/* AVX2 versions of the Gaussian block functions of blocks.h: four points per
   vector, one SLEEF exp (Sleef_expd4_u10avx2, error within 1 ulp) per point
   and scale. Only this file is compiled for AVX2, by the pragma, so the rest
   of the library stays portable; blocks.cpp calls it only after checking the
   processor. The target has no "fma": the compiler then cannot contract
   a * b + c, and each product and sum rounds as in the scalar formulas. */
#ifdef LUMORA_HAVE_SLEEF

#pragma GCC target("avx2")
#include <immintrin.h>
#include <sleef.h>

#include "kernels/block_terms.h"

/* The points p[0 .. min(left, 4)), and in *live the lanes that hold one;
   a short tail is read by a masked load, never past its end. */
static __m256d load_points(const double* p, int64_t left, __m256d* live)
{
    if (left >= 4) {
        *live = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        return _mm256_loadu_pd(p);
    }
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_set_epi64x(3, 2, 1, 0));
    *live = _mm256_castsi256_pd(mask);
    return _mm256_maskload_pd(p, mask);
}

/* Q_n(u) = 2^n He_2n(u / sqrt 2) from z = u^2:
   Q_k = (z - 8k + 6) Q_{k-1} - 8 (k-1)(2k-3) Q_{k-2}. */
static __m256d quorvel4(int n, __m256d z)
{
    const __m256d one = _mm256_set1_pd(1.0);
    if (n == 0) return one;
    __m256d q_prev = one;
    __m256d q = _mm256_sub_pd(z, _mm256_set1_pd(2.0));
    for (int k = 1; k < n; ++k) {
        const double kk = k + 1.0;
        const __m256d a = _mm256_add_pd(_mm256_sub_pd(z, _mm256_set1_pd(8.0 * kk)), _mm256_set1_pd(6.0));
        const __m256d b = _mm256_set1_pd(8.0 * (kk - 1.0) * (2.0 * kk - 3.0));
        const __m256d q_next = _mm256_sub_pd(_mm256_mul_pd(a, q), _mm256_mul_pd(b, q_prev));
        q_prev = q;
        q = q_next;
    }
    return q;
}

/* He_n(u) by He_{k+1} = u He_k - k He_{k-1}. */
static __m256d hermite4(int n, __m256d u)
{
    const __m256d one = _mm256_set1_pd(1.0);
    if (n == 0) return one;
    __m256d he_prev = one;
    __m256d he = u;
    for (int k = 1; k < n; ++k) {
        const __m256d he_next = _mm256_sub_pd(_mm256_mul_pd(u, he), _mm256_mul_pd(_mm256_set1_pd((double)k), he_prev));
        he_prev = he;
        he = he_next;
    }
    return he;
}

/* Lanes in ascending order, summed pairwise. */
static double lane_sum(__m256d v)
{
    double lane[4];
    _mm256_storeu_pd(lane, v);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

void gaussian_block_sums_avx2(const double* xs, int64_t m, double xi, double h,
                              const BlockTerms* terms, double* sums)
{
    GaussianPlan plan;
    gaussian_plan(terms, &plan);
    if (plan.n_conv + plan.n_deriv == 0) return;

    __m256d acc[LUMORA_MAX_BLOCK_TERMS];
    for (int k = 0; k < LUMORA_MAX_BLOCK_TERMS; ++k) acc[k] = _mm256_setzero_pd();
    const __m256d vxi = _mm256_set1_pd(xi);
    const __m256d vh = _mm256_set1_pd(h);
    const __m256d minus_quarter = _mm256_set1_pd(-0.25);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d threshold = _mm256_set1_pd(terms->threshold);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));

    for (int64_t j = 0; j < m; j += 4) {
        __m256d live;
        const __m256d x = load_points(xs + j, m - j, &live);
        const __m256d u = _mm256_div_pd(_mm256_sub_pd(x, vxi), vh);
        const __m256d z = _mm256_mul_pd(u, u);
        const __m256d e = Sleef_expd4_u10avx2(_mm256_mul_pd(z, minus_quarter));
        /* A trimmed term keeps the lanes with |u| > threshold (false for NaN). */
        const __m256d beyond = _mm256_and_pd(live, _mm256_cmp_pd(_mm256_and_pd(u, magnitude), threshold, _CMP_GT_OQ));

        for (int c = 0; c < plan.n_conv; ++c) {
            const int slot = plan.conv[c].slot;
            const __m256d keep = slot == terms->trimmed ? beyond : live;
            const __m256d v = _mm256_mul_pd(quorvel4(plan.conv[c].order, z), e);
            acc[slot] = _mm256_add_pd(acc[slot], _mm256_and_pd(v, keep));
        }

        /* One Hermite recurrence up to the highest derivative order. */
        __m256d he_prev = one, he = u;
        int degree = 1;
        for (int d = 0; d < plan.n_deriv; ++d) {
            const int slot = plan.deriv[d].slot;
            const int order = plan.deriv[d].order;
            while (degree < order) {
                const __m256d he_next = _mm256_sub_pd(_mm256_mul_pd(u, he),
                                                      _mm256_mul_pd(_mm256_set1_pd((double)degree), he_prev));
                he_prev = he;
                he = he_next;
                ++degree;
            }
            const __m256d he_d = order == 0 ? one : he;
            const __m256d keep = slot == terms->trimmed ? beyond : live;
            const __m256d v = _mm256_mul_pd(_mm256_mul_pd(he_d, e), e);
            acc[slot] = _mm256_add_pd(acc[slot], _mm256_and_pd(v, keep));
        }
    }

    for (int c = 0; c < plan.n_conv; ++c) sums[plan.conv[c].slot] += lane_sum(acc[plan.conv[c].slot]) * plan.conv[c].scale;
    for (int d = 0; d < plan.n_deriv; ++d) sums[plan.deriv[d].slot] += lane_sum(acc[plan.deriv[d].slot]) * plan.deriv[d].scale;
}

void gaussian_scv_sums_avx2(const double* xs, int64_t m, double xi,
                            const ScvScales* scales, double* sum)
{
    __m256d acc = _mm256_setzero_pd();
    const __m256d vxi = _mm256_set1_pd(xi);
    const __m256d minus_half = _mm256_set1_pd(-0.5);
    __m256d a[3], c[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = _mm256_set1_pd(scales->a[k]);
        c[k] = _mm256_set1_pd(scales->c[k]);
    }
    const int order = scales->order;

    for (int64_t j = 0; j < m; j += 4) {
        __m256d live;
        const __m256d x = load_points(xs + j, m - j, &live);
        const __m256d d = _mm256_sub_pd(x, vxi);
        __m256d t[3];
        for (int k = 0; k < 3; ++k) {
            const __m256d z = _mm256_div_pd(d, a[k]);
            if (order < 0) {
                t[k] = _mm256_setzero_pd();
            } else {
                const __m256d e = Sleef_expd4_u10avx2(_mm256_mul_pd(_mm256_mul_pd(z, z), minus_half));
                t[k] = _mm256_mul_pd(hermite4(order, z), e);
            }
            t[k] = _mm256_mul_pd(t[k], c[k]);
        }
        const __m256d pair = _mm256_add_pd(t[2], _mm256_sub_pd(t[0], t[1]));
        acc = _mm256_add_pd(acc, _mm256_and_pd(pair, live));
    }
    *sum += lane_sum(acc);
}

void gaussian_conv_values_avx2(const double* nodes, int64_t m, double x, int r, double* out)
{
    const __m256d vx = _mm256_set1_pd(x);
    const __m256d minus_quarter = _mm256_set1_pd(-0.25);
    const __m256d scale = _mm256_set1_pd(gaussian_conv_scale(r));
    int64_t j = 0;
    for (; j + 4 <= m; j += 4) {
        const __m256d v = _mm256_sub_pd(vx, _mm256_loadu_pd(nodes + j));
        const __m256d z = _mm256_mul_pd(v, v);
        const __m256d e = Sleef_expd4_u10avx2(_mm256_mul_pd(z, minus_quarter));
        _mm256_storeu_pd(out + j, _mm256_mul_pd(_mm256_mul_pd(quorvel4(r, z), e), scale));
    }
    if (j < m) {
        __m256d live;
        const __m256d v = _mm256_sub_pd(vx, load_points(nodes + j, m - j, &live));
        const __m256d z = _mm256_mul_pd(v, v);
        const __m256d e = Sleef_expd4_u10avx2(_mm256_mul_pd(z, minus_quarter));
        _mm256_maskstore_pd(out + j, _mm256_castpd_si256(live), _mm256_mul_pd(_mm256_mul_pd(quorvel4(r, z), e), scale));
    }
}

#else
/* Built without SLEEF: the scalar block functions of blocks.cpp serve. */
typedef int lumora_no_vector_exp;
#endif
