// Fast Gauss transform in one dimension: sums of G_m(z) = He_m(z) exp(-z^2/2)
// over the pairs of a sample, or over a sample at target points, with a
// certificate of their error. The derivation and the bound are written out
// in docs/fast-sums.md. Plain data in, plain data out: no R objects here.
#ifndef LUMORA_GAUSS_TRANSFORM_H
#define LUMORA_GAUSS_TRANSFORM_H

#include <cstdint>

// Highest order m the transform takes (K^(2r+4) for r = 20).
const int gauss_max_order = 44;

// One sum: G_order(d / scale), d a difference of two points.
struct GaussTerm {
    double scale;
    int order;
};

// A fast sum and its certificate: |value - exact| <= bound, where the
// truncation of the expansions and the skipped tail are bounded rigorously
// and the rounding is an estimate; abs_lower <= sum of |terms| (exact
// arithmetic). The sum is certified at tolerance tol when
// bound <= tol * abs_lower.
struct GaussSum {
    double value;
    double bound;
    double abs_lower;
};

// Trimming: term `term` (-1 for none) counts a pair only if
// (x_j - x_i) / h > threshold, with the same rounding as the exact loop.
// The trimmed term's abs_lower bounds the sum of |terms| over all pairs,
// trimmed or not: its error is certified relative to the whole term, as
// that of the whole term less the pairs within the threshold would be (a
// far threshold leaves a sum far smaller than the whole term's error).
struct GaussTrim {
    int term;
    double h;
    double threshold;
};

// out[k] = sum_{i<j} G_{m_k}((x_j - x_i) / s_k) over the sorted finite
// sample x[0..n) for the `count` (1 to 4) terms, with orders 0..gauss_max_order
// and positive finite scales. The accuracy aimed at is tol relative to the
// sum of |terms|. Returns false, leaving `out` untouched, when no plan
// applies or when the plan's estimated work (in units of one direct pair
// evaluation) exceeds `work_limit`; *work receives that estimate. With
// weights w (not null: non-negative, in the order of `sorted`) the sums are
// sum_{i<j} w_i w_j G_{m_k}(...), the moments carrying the weights, and the
// certificate is against sum_{i<j} w_i w_j |G_{m_k}(...)|; w null runs
// the unweighted loops, which read no weight.
bool gauss_pair_sums(const double* sorted, int64_t n, const GaussTerm* terms, int count,
                     GaussTrim trim, double tol, double work_limit, int threads,
                     GaussSum* out, double* work, const double* w = nullptr);

// The sums of gauss_pair_sums() without trimming or weights over a finite
// sample x[0..n) in any order within [lo, hi], from the cells of a grid
// summarised in one pass (no sort, no copy); the same certificate (the
// cells' radii from their points' extents). Returns false, `out`
// untouched, where the grid's table would not be small against the sample
// (a long tail), where the work exceeds `work_limit`, or on an interrupt
// (the caller raises it). The cells' pass runs in pieces fixed by n: the
// sums do not depend on `threads`.
bool gauss_cell_pair_sums(const double* x, int64_t n, double lo, double hi, const GaussTerm* terms,
                          int count, double tol, double work_limit, int threads, GaussSum* out,
                          double* work);

// value[k] = sum_i G_order((y[k] - x_i) / scale) for the finite sample
// x[0..n) (any order; `sorted` says whether it is ascending) at the finite
// targets y[0..m), with bound[k] and abs_lower[k] as in GaussSum where the
// fast sum is certified (bound <= tol abs_lower). Elsewhere value[k] is the
// accurate sum of gauss_accurate.h over the points within 42 scales, and
// bound[k] and abs_lower[k] are NaN. Polls for interrupts; the caller
// raises them (the outputs are then unfinished). With weights w (not null;
// then x must be sorted, w in its order) the sums are
// sum_i w_i G_order(...), certified against sum_i w_i |G_order(...)|.
// lo and hi are the sample's least and greatest values (the caller's check
// pass has them; an unsorted sample's cells are laid out from them).
void gauss_target_sums(const double* x, int64_t n, bool sorted, double lo, double hi, const double* y,
                       int64_t m, double scale, int order, double tol, int threads, double* value,
                       double* bound, double* abs_lower, const double* w = nullptr);

// The sums of gauss_target_sums() for `count` orders at once (at most
// gauss_max_orders_at_once) over a sorted sample: one grouping and one set
// of moments (with the longest series of the orders) for all of them.
// value, bound and abs_lower hold count blocks of m, order by order.
const int gauss_max_orders_at_once = 8;
void gauss_target_sums_orders(const double* sorted, int64_t n, const double* y, int64_t m, double scale,
                              const int* orders, int count, double tol, int threads, double* value,
                              double* bound, double* abs_lower, const double* w = nullptr);

#endif
