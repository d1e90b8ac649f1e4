// Kernel sums at target points use blocks of the sample as the pair sums do
// (polynomial_pairs.cpp; here of width 1/16 and at most 128 points): for
// u_i = (point - y_i)/h in (0, 1] the sum of P_r(u_i), at u_i = 0 the
// library's value, on [-1, 0) (-1)^r P_r(-u_i), with the three ranges found
// by binary search with the same tests; whole blocks by their moments,
// blocks met in part point by point. With weights every term carries its
// w_i: in the blocks' moments and in the points summed one by one.
#include "sums/polynomial_sums.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/threads.h"
#include "sums/polynomial_parts.h"

using namespace polynomial;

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
double range_sum(const double* y, const double* w, double point, double h, const SampleBlocks& sb,
                 int64_t lo, int64_t hi, const Poly& q, const double* qd, double sigma)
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
            if (w == nullptr)
                for (int64_t i = a; i < e; ++i) sum += horner(qd, d, sigma * ((point - y[i]) / h));
            else
                for (int64_t i = a; i < e; ++i) sum += w[i] * horner(qd, d, sigma * ((point - y[i]) / h));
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
                            double h, const KernelRow& row, int r, int threads, double* out,
                            const double* w)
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
            const double wj = w == nullptr ? 1.0 : w[j];
            for (int a = 0; a <= q.degree; ++a) sb.T[static_cast<size_t>(B) * stride + a] += wj * pw[a];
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
        const double left = range_sum(sorted, w, point, h, sb, lo, z0, q, qd, 1.0);
        const double right = range_sum(sorted, w, point, h, sb, z1, hi, q, qd, -1.0);
        double tied = static_cast<double>(z1 - z0);
        if (w != nullptr) {
            tied = 0.0;
            for (int64_t i = z0; i < z1; ++i) tied += w[i];
        }
        out[k] = left + tied * at_zero + sign * right;
    }
    return true;
}
