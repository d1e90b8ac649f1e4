// Double-double arithmetic for the Gaussian terms (see gauss_accurate.h;
// the arithmetic is sums/double_double.h's, about 106 bits).
#include "sums/gauss_accurate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/threads.h"
#include "sums/double_double.h"

const double gauss_inverse_root_two = 0.70710678118654752440;

namespace {

// 1/sqrt(2) to double-double accuracy.
const DoubleDouble inverse_root_two(0.70710678118654757, -4.8336466567264567e-17);

// Largest |z| whose term can be a double (exp(-z^2/2) >= the least
// subnormal needs z^2/2 < 745; He_m(z) <= z^m adds at most 44 log 40).
const double accurate_reach = 42.0;

const double unit_roundoff = 1.1102230246251565e-16;

// G_m(d / s * f) for the exact difference d = a - b of two doubles: the
// argument and He_m in double-double, exp(-z^2/2) from its double-double
// exponent (exp of the high part times 1 - low part), so that the term is
// within a few units of its own size wherever He_m cancels.
inline double double_double_term(double a, double b, double s, const DoubleDouble& f, int m)
{
    DoubleDouble z = dd::two_sum(a, -b) / s;
    if (f.hi != 1.0 || f.lo != 0.0) z = z * f;
    const DoubleDouble half_square = z * z * 0.5;
    const double e = std::exp(-half_square.hi) * (1.0 - half_square.lo);
    if (m == 0) return e;
    DoubleDouble previous(1.0), current = z; // He_0, He_1
    for (int k = 1; k < m; ++k) {
        const DoubleDouble next = z * current - previous * static_cast<double>(k);
        previous = current;
        current = next;
    }
    return dd::to_double(current) * e;
}

// G_m(d / s * f) in double, with its rounding envelope; where that allows
// an error above tol/4 of the term, in double-double.
inline double accurate_term(double a, double b, double s, const DoubleDouble& f, int m, double tol)
{
    const double z = (a - b) / s * f.hi;
    // Invariant: at = G_k, above = G_(k+1), below = G_(k-1).
    double below = 0.0, at = std::exp(-0.5 * z * z), above = z * at;
    for (int k = 1; k <= m; ++k) {
        const double next = z * above - k * at;
        below = at;
        at = above;
        above = next;
    }
    const double g = at;
    const double envelope = gauss_rounding_envelope(g, below, above, m, z);
    if ((m + 16.0) * unit_roundoff * envelope <= 0.25 * tol * std::fabs(g)) return g;
    return double_double_term(a, b, s, f, m);
}

DoubleDouble factor_of(double f)
{
    return f == gauss_inverse_root_two ? inverse_root_two : DoubleDouble(f);
}

} // namespace

void gauss_accurate_pair_sums(const double* sorted, int64_t n, const GaussTerm* terms,
                              const double* factor, int count, GaussTrim trim, double tol,
                              int threads, double* out, const double* w)
{
    DoubleDouble f[4];
    double reach_x = 0.0; // skip pairs beyond every term's reach
    for (int k = 0; k < count; ++k) {
        f[k] = factor_of(factor[k]);
        reach_x = std::max(reach_x, accurate_reach * terms[k].scale * factor[k]);
    }
    const double pairs = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
    const int pieces = pair_piece_count(pairs * count);
    std::vector<DoubleDouble> piece_sums(static_cast<size_t>(pieces) * 4);
    const int team = thread_count_for(threads, 4.0 * pairs * count);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int c = 0; c < pieces; ++c) {
        if (interrupt_pending()) continue;
        DoubleDouble* sums = &piece_sums[static_cast<size_t>(c) * 4];
        const IndexRange share = pair_share(n, c, pieces);
        InterruptPoll poll;
        for (int64_t i = share.begin; i < share.end; ++i) {
            int64_t j = i + 1;
            if (w != nullptr) {
                // Row i: sum_j w_j G in double-double, then times w_i.
                DoubleDouble row[4];
                for (; j < n && sorted[j] - sorted[i] <= reach_x; ++j)
                    for (int k = 0; k < count; ++k) {
                        if (k == trim.term && !((sorted[j] - sorted[i]) / trim.h > trim.threshold)) continue;
                        const double v = accurate_term(sorted[j], sorted[i], terms[k].scale, f[k], terms[k].order, tol);
                        row[k] += dd::two_prod(v, w[j]);
                    }
                for (int k = 0; k < count; ++k) sums[k] += row[k] * w[i];
                if (poll.stop(4 * (j - i) * count)) break;
                continue;
            }
            for (; j < n && sorted[j] - sorted[i] <= reach_x; ++j)
                for (int k = 0; k < count; ++k) {
                    if (k == trim.term && !((sorted[j] - sorted[i]) / trim.h > trim.threshold)) continue;
                    const double v = accurate_term(sorted[j], sorted[i], terms[k].scale, f[k], terms[k].order, tol);
                    sums[k] += v;
                }
            if (poll.stop(4 * (j - i) * count)) break;
        }
    }
    for (int k = 0; k < count; ++k) {
        DoubleDouble total;
        for (int c = 0; c < pieces; ++c) total += piece_sums[static_cast<size_t>(c) * 4 + k];
        out[k] = dd::to_double(total);
    }
}

double gauss_accurate_term(double a, double b, double scale, int order, double tol)
{
    return accurate_term(a, b, scale, DoubleDouble(1.0), order, tol);
}

void AccurateSum::add(double v)
{
    const DoubleDouble s = DoubleDouble(hi, lo) + v;
    hi = s.hi;
    lo = s.lo;
}
