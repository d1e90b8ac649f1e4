// Yardsticks for bench/pairs.R: hand-vectorised loops (AVX2, one SLEEF vector
// exp per pair and scale) that compute the same pair sums as the library's
// criteria, and the plain all-pairs loop of a compact kernel. Compiled by the
// benchmark with g++ -O3 -march=native -fopenmp ... -lsleef into a shared
// library and called through .C. Also measures SLEEF's exp error in ulps.
#include <immintrin.h>
#include <sleef.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

inline __m256d load_tail(const double* p, int64_t left, __m256d* live)
{
    if (left >= 4) {
        *live = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        return _mm256_loadu_pd(p);
    }
    const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_set_epi64x(3, 2, 1, 0));
    *live = _mm256_castsi256_pd(mask);
    return _mm256_maskload_pd(p, mask);
}

inline double hsum(__m256d v)
{
    double l[4];
    _mm256_storeu_pd(l, v);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

// Q_c(u) from z = u^2 and He_d(u), both by their three-term recurrences.
inline __m256d quorvel(int c, __m256d z)
{
    __m256d q_prev = _mm256_set1_pd(1.0);
    if (c == 0) return q_prev;
    __m256d q = _mm256_sub_pd(z, _mm256_set1_pd(2.0));
    for (int k = 1; k < c; ++k) {
        const double kk = k + 1.0;
        const __m256d next = _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(z, _mm256_set1_pd(8.0 * kk - 6.0)), q),
                                           _mm256_mul_pd(_mm256_set1_pd(8.0 * (kk - 1.0) * (2.0 * kk - 3.0)), q_prev));
        q_prev = q;
        q = next;
    }
    return q;
}

inline void hermite_step(__m256d u, int k, __m256d& prev, __m256d& cur)
{
    const __m256d next = _mm256_sub_pd(_mm256_mul_pd(u, cur), _mm256_mul_pd(_mm256_set1_pd(k), prev));
    prev = cur;
    cur = next;
}

// He_d for d = d0, d0 + 2, ... (count values) into out[].
inline void hermite_series(__m256d u, int d0, int count, __m256d* out)
{
    __m256d prev = _mm256_set1_pd(1.0), cur = u;
    int degree = 1;
    for (int t = 0; t < count; ++t) {
        const int d = d0 + 2 * t;
        while (degree < d) hermite_step(u, degree++, prev, cur);
        out[t] = d == 0 ? _mm256_set1_pd(1.0) : cur;
    }
}

const double inv_sqrt_pi_half = 0.5 / 1.7724538509055159;
const double inv_sqrt_2pi = 1.0 / 2.5066282746310002;

} // namespace

extern "C" {

// Pair sums S[L] = sum_{i<j} 2 L((x_j - x_i)/h) of a criterion, one thread.
// crit: 0 UCV (C_r, K^(2r)), 1 BCV1 (C_(r+2)), 2 BCV2 (K^(2r+4)),
// 3 CCV (C_r, K^(2r), K^(2r+2), K^(2r+4)), 4 MCV (C_r, K^(2r), K^(2r+2)),
// 5 TCV (C_r, K^(2r) where |u| > threshold).
void yard_pairs(const double* x, const int* n_, const double* h_, const int* r_, const int* crit_,
                const double* threshold_, double* out)
{
    const int64_t n = *n_;
    const double h = *h_;
    const int r = *r_, crit = *crit_;
    int conv = -1, d0 = 0, nd = 0;
    switch (crit) {
    case 0: conv = r; d0 = 2 * r; nd = 1; break;
    case 1: conv = r + 2; break;
    case 2: d0 = 2 * r + 4; nd = 1; break;
    case 3: conv = r; d0 = 2 * r; nd = 3; break;
    case 4: conv = r; d0 = 2 * r; nd = 2; break;
    case 5: conv = r; d0 = 2 * r; nd = 1; break;
    }
    const __m256d thr = _mm256_set1_pd(*threshold_);
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    __m256d acc_c = _mm256_setzero_pd();
    __m256d acc_d[3] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (int64_t i = 0; i < n; ++i) {
        const __m256d xi = _mm256_set1_pd(x[i]);
        const __m256d vh = _mm256_set1_pd(h);
        for (int64_t j = i + 1; j < n; j += 4) {
            __m256d live;
            const __m256d xj = load_tail(x + j, n - j, &live);
            const __m256d u = _mm256_div_pd(_mm256_sub_pd(xj, xi), vh);
            const __m256d z = _mm256_mul_pd(u, u);
            const __m256d e = Sleef_expd4_u10avx2(_mm256_mul_pd(z, _mm256_set1_pd(-0.25)));
            if (conv >= 0) acc_c = _mm256_add_pd(acc_c, _mm256_and_pd(live, _mm256_mul_pd(quorvel(conv, z), e)));
            if (nd > 0) {
                __m256d he[3];
                hermite_series(u, d0, nd, he);
                const __m256d e2 = _mm256_mul_pd(e, e);
                __m256d keep = live;
                if (crit == 5) keep = _mm256_and_pd(keep, _mm256_cmp_pd(_mm256_and_pd(u, abs_mask), thr, _CMP_GT_OQ));
                for (int t = 0; t < nd; ++t) acc_d[t] = _mm256_add_pd(acc_d[t], _mm256_and_pd(keep, _mm256_mul_pd(he[t], e2)));
            }
        }
    }
    int k = 0;
    if (conv >= 0) out[k++] = 2.0 * hsum(acc_c) * std::pow(4.0, -conv) * inv_sqrt_pi_half;
    for (int t = 0; t < nd; ++t) out[k++] = 2.0 * hsum(acc_d[t]) * inv_sqrt_2pi;  // even orders
}

// SCV pair sum sum_{i<j} [c3 p(d/a3) + (c1 p(d/a1) - c2 p(d/a2))], p(z) = He_2r(z) exp(-z^2/2):
// three exps per pair.
void yard_scv(const double* x, const int* n_, const double* a, const double* c, const int* r_, double* out)
{
    const int64_t n = *n_;
    const int m = 2 * *r_;
    __m256d acc = _mm256_setzero_pd();
    for (int64_t i = 0; i < n; ++i) {
        const __m256d xi = _mm256_set1_pd(x[i]);
        for (int64_t j = i + 1; j < n; j += 4) {
            __m256d live;
            const __m256d d = _mm256_sub_pd(load_tail(x + j, n - j, &live), xi);
            __m256d t[3];
            for (int k = 0; k < 3; ++k) {
                const __m256d z = _mm256_div_pd(d, _mm256_set1_pd(a[k]));
                __m256d he[1];
                hermite_series(z, m, 1, he);
                const __m256d e = Sleef_expd4_u10avx2(_mm256_mul_pd(_mm256_mul_pd(z, z), _mm256_set1_pd(-0.5)));
                t[k] = _mm256_mul_pd(_mm256_mul_pd(he[0], e), _mm256_set1_pd(c[k]));
            }
            acc = _mm256_add_pd(acc, _mm256_and_pd(live, _mm256_add_pd(t[2], _mm256_sub_pd(t[0], t[1]))));
        }
    }
    *out = hsum(acc);
}

// Per point x: 100001 evaluations of the Gaussian C_b(x - u_k) on the nodes
// u_k = k * 0.0002 - 10 and the dot product with ca (vector accumulators).
void yard_conv2conv(const double* points, const int* npoints, const double* ca, const int* b_, double* out)
{
    const int N = 100001;
    static double nodes[100004];
    for (int k = 0; k < N; ++k) nodes[k] = k * 0.0002 - 10.0;
    const int b = *b_;
    const __m256d scale = _mm256_set1_pd(std::pow(4.0, -b) * inv_sqrt_pi_half);
    for (int p = 0; p < *npoints; ++p) {
        const __m256d x = _mm256_set1_pd(points[p]);
        __m256d acc = _mm256_setzero_pd();
        for (int k = 0; k < N; k += 4) {
            __m256d live;
            const __m256d v = _mm256_sub_pd(x, load_tail(nodes + k, N - k, &live));
            const __m256d z = _mm256_mul_pd(v, v);
            const __m256d cb = _mm256_mul_pd(_mm256_mul_pd(quorvel(b, z), Sleef_expd4_u10avx2(_mm256_mul_pd(z, _mm256_set1_pd(-0.25)))), scale);
            acc = _mm256_add_pd(acc, _mm256_and_pd(live, _mm256_mul_pd(cb, load_tail(ca + k, N - k, &live))));
        }
        out[p] = hsum(acc) * 0.0002;
    }
}

// Error of Sleef_expd4_u10avx2 in ulps of the exact value, measured against
// long double expl at `count` points spread evenly over [lo, hi] (plus a
// deterministic jitter so that the points do not fall on a lattice).
void yard_exp_ulp(const double* lo, const double* hi, const int* count, double* max_ulp, double* mean_ulp,
                  double* worst_x)
{
    double worst = 0.0, total = 0.0, at = 0.0;
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    const int m = *count;
    for (int i = 0; i < m; i += 4) {
        double xs[4], ys[4];
        for (int k = 0; k < 4; ++k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double jitter = (state >> 11) * (1.0 / 9007199254740992.0);
            xs[k] = *lo + (*hi - *lo) * ((i + k + jitter) / m);
        }
        _mm256_storeu_pd(ys, Sleef_expd4_u10avx2(_mm256_loadu_pd(xs)));
        for (int k = 0; k < 4 && i + k < m; ++k) {
            const long double exact = expl(static_cast<long double>(xs[k]));
            if (exact == 0.0L) continue;
            // One ulp of the exact value: the spacing of doubles at its magnitude
            // (subnormal results have the fixed spacing 2^-1074).
            int e;
            frexpl(exact, &e);
            const long double ulp = e - 53 < -1074 ? std::ldexp(1.0L, -1074) : std::ldexp(1.0L, e - 53);
            const double err = static_cast<double>(fabsl(static_cast<long double>(ys[k]) - exact) / ulp);
            total += err;
            if (err > worst) {
                worst = err;
                at = xs[k];
            }
        }
    }
    *max_ulp = worst;
    *mean_ulp = total / m;
    *worst_x = at;
}

}
