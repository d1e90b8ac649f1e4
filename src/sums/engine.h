// The one place that chooses how a pair sum or a kernel sum is computed:
// the exact loops of the library, or a fast method where one applies (the
// fast Gauss transform for the Gaussian kernel; exact sorted sums for the
// compact polynomial kernels, the cosine and the Silverman kernels; Taylor
// and exponential sums for the logistic kernel), with a certified error.
#ifndef LUMORA_ENGINE_H
#define LUMORA_ENGINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "sums/pair_terms.h"

// "exact": the exact loops; "fast": the fast method wherever one applies
// (the exact loops otherwise, and wherever the error cannot be certified);
// "auto": the fast method where it applies and its estimated work is below
// that of the exact loop.
enum SumAlgorithm { sum_exact, sum_fast, sum_auto };

// Parses "exact", "fast" or "auto"; anything else raises an R error.
SumAlgorithm parse_sum_algorithm(const std::string& name);

// A sample prepared once for many sums: the caller's order (the exact loops
// visit it, as the library's routines do) and, on first need, an ascending
// copy (none is made when the sample is already ascending).
class PreparedSample {
public:
    PreparedSample(const double* x, int64_t n);
    const double* original() const { return x_; }
    int64_t size() const { return n_; }
    bool finite() const { return finite_; }
    // The ascending sample; only for a finite sample. A copy is sorted on
    // up to `threads` threads (sort_sample(), which polls for interrupts:
    // the caller raises them).
    const double* sorted(int threads = 1);
    // The weights w (one per observation, in the caller's order) in the
    // order of sorted(): the pairs (x_i, w_i) are sorted together (ties in
    // their original order), and sorted() then returns that copy of x.
    const double* sorted_weights(const double* w);
    bool is_sorted() const { return ascending_; }
    // Whether sorted() is at hand without a sort.
    bool sorted_ready() const { return ascending_ || copy_ready_; }
    // The least and greatest value of a finite sample.
    double lo() const { return lo_; }
    double hi() const { return hi_; }

private:
    const double* x_;
    int64_t n_;
    bool finite_;
    bool ascending_;
    double lo_, hi_;
    std::unique_ptr<double[]> copy_;
    bool copy_ready_ = false;
    std::vector<double> weights_copy_;
};

// What a sum did: fast[k] says whether term k came from the fast method;
// then |total_k - exact_k| <= bound[k] <= tol * abs_lower[k], abs_lower[k]
// a lower bound of sum_{i != j} |L_k(u_ij)|. For the exact loops and for the
// sorted polynomial sums (exact but for rounding, far below tol: see
// polynomial_pairs.cpp) bound is 0 and abs_lower is NaN (not computed).
struct SumReport {
    bool fast;
    bool double_double = false;  // the fast sums' second, double-double pass (logistic kernel)
    double bound[max_pair_terms];
    double abs_lower[max_pair_terms];
};

// How the sums of a routine are computed; the same for all of its sums.
struct SumMethod {
    SumAlgorithm algorithm;
    double tol;  // relative tolerance of a fast sum, in (0, 1)
    int threads; // the request of thread_count()
};

// One sum over a prepared sample: the terms L_k of the kernel `row` at the
// bandwidth h (for the kernel sums, the one derivative K^(r)), with the
// trimming of pair_sums(). `weights`: one weight per observation of the
// sample in its original order, or nullptr for the unweighted sums; a
// weighted pair sum is sum_{i != j} w_i w_j L(u_ij), a weighted kernel sum
// sum_i w_i K^(r)((y - x_i)/h).
struct SumRequest {
    PreparedSample* sample;
    double h;
    const char* kernel; // the kernel's name: the Gauss transform takes "gaussian"
    KernelRow row;
    const PairTerm* terms;
    int count;
    int trimmed;      // the term counted only where |u| > threshold; no_trimming for none
    double threshold;
    SumMethod method;
    const double* weights;
};

// totals[k] = sum_{i != j} L_k(u_ij), with the conventions of pair_sums()
// (every L even, `trimmed`/`threshold` as there); with weights,
// sum_{i != j} w_i w_j L_k(u_ij): for the Gaussian kernel (non-negative
// weights) through the transform with weighted moments, certified against
// sum_{i != j} w_i w_j |L_k(u_ij)| as the unweighted sums are against
// sum |L_k| (else summed accurately), for a compact polynomial kernel from
// the weighted sorted sums (exact as the unweighted ones), otherwise from
// the exact weighted loop (the report says exact). Returns false when
// pair_sums() would (an order above INT_MAX).
bool engine_pair_sums(const SumRequest& request, double* totals, SumReport* report);

// The pair sum of smoothed cross-validation,
// sum_{i<j} [t_3 + (t_1 - t_2)], t_k = c_k He_m(d/a_k) exp(-(d/a_k)^2/2),
// through the fast Gauss transform when it applies, else the exact loop;
// with `weights` (see SumRequest), sum_{i<j} w_i w_j [...] the same way
// (the transform with weighted moments, or the exact weighted loop).
double engine_scv_sum(PreparedSample& sample, const ScvScales& scales, const SumMethod& method, bool* fast,
                      const double* weights = nullptr);

// Kernel sums for the estimate: out[k] = sum_i K^(r)((y_k - x_i)/h) for the
// finite targets y_k (others are left untouched), K^(r) the request's one
// term (a derivative of order r), through the fast Gauss transform, or the
// logistic kernel's Taylor and exponential sums, when they apply and (for
// "auto") are cheaper; every target whose error is not certified is summed
// exactly. Returns false (out untouched) when the exact
// loop is to be used for all targets.
bool engine_kernel_sums(const SumRequest& request, const double* y, int64_t m, double* out);

// Whether engine_kernel_sums() has a fast method for K^(r) of this kernel
// (which "auto" takes for large sums); otherwise every estimate is an exact loop.
bool kernel_sums_have_fast_method(const KernelRow& row, const char* kernel, int r);

// Gaussian kernel sums of several derivative orders at the finite targets
// y[0..m): out[c m + k] = sum_i w_i K^(orders[c])((y_k - x_i)/h) (w_i = 1
// without weights), all orders from one grouping of the sample, by the
// fast Gauss transform (uncertified targets summed accurately). Returns
// false (out untouched) where that does not apply or (for "auto") is not
// cheaper; the caller then sums order by order.
bool engine_gauss_sums_orders(PreparedSample& sample, double h, const int* orders, int count,
                              const SumMethod& method, const double* weights, const double* y,
                              int64_t m, double* out);

#endif
