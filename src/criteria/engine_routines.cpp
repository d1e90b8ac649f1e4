#include <Rcpp.h>

#include <cmath>
#include <string>

#include "base/arguments.h"
#include "base/threads.h"
#include "criteria/cv_ccv_mcv_tcv_scv.h"
#include "criteria/cv_curve.h"
#include "criteria/cv_ucv_bcv.h"
#include "criteria/engine_routines.h"
#include "kernels/kernels.h"
#include "sums/engine.h"
#include "sums/exact_pairs.h"

namespace {

typedef double (*CriterionValue)(double h, const std::string& name, int r, double n, const PairSumSource& sums);

struct ValueRow {
    const char* name;
    CriterionValue value;
};

const ValueRow value_table[] = {
    {"UCV", ucv_value}, {"BCV1", bcv1_value}, {"BCV2", bcv2_value},
    {"CCV", ccv_value}, {"MCV", mcv_value},   {"TCV", tcv_value},
};

void check_tolerance(double tol)
{
    if (!(tol > 0.0) || !(tol < 1.0)) Rcpp::stop("The tolerance must lie in (0, 1).");
}

// One weight per observation, or nullptr for NULL.
const double* weight_values(SEXP weights, R_xlen_t n)
{
    if (Rf_isNull(weights)) return nullptr;
    if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != n)
        Rcpp::stop("The weights must be a double vector with one weight per observation.");
    return REAL(weights);
}

// How the criteria see a weighted sample. With weights w (sum 1) the
// criteria are the unweighted formulas with the sample size n and the pair
// sums S = scale S_w + diagonal L(0): for importance weights n is Kish's
// effective size 1/sum w^2 and scale = n^2, so that S/(n (n - 1)) =
// S_w/(1 - sum w^2); for counts c (w = c/N) n = N, scale = N^2 and
// diagonal = sum c (c - 1), the pairs of the repeats, so that S is the
// pair sum of the sample with every point repeated c times.
struct CriterionWeights {
    const double* w;
    double n;
    double scale;
    double diagonal;
};

CriterionWeights criterion_weights(SEXP weights, R_xlen_t n)
{
    if (Rf_isNull(weights)) return {nullptr, static_cast<double>(n), 1.0, 0.0};
    const Rcpp::List list(weights);
    const CriterionWeights out = {weight_values(list["w"], n), Rcpp::as<double>(list["n"]),
                                  Rcpp::as<double>(list["scale"]), Rcpp::as<double>(list["diagonal"])};
    if (!(out.n > 1.0) || !std::isfinite(out.scale) || !(out.diagonal >= 0.0))
        Rcpp::stop("The weights' summary is not valid.");
    return out;
}

// The sum the criteria take from the weighted pair sums S_w: scale S_w +
// diagonal L(0), L(0) read off the pair of a two-point sample at 0 (so that
// a trimmed term leaves it out, as it does the tied pairs of a sample).
void pair_sums_for_criteria(const CriterionWeights& weights, double h, const KernelRow& row,
                            const PairTerm* terms, int count, int trimmed, double threshold,
                            double* totals)
{
    double at_zero[max_pair_terms] = {0.0, 0.0, 0.0, 0.0};
    if (weights.diagonal > 0.0) {
        const double zeros[2] = {0.0, 0.0};
        pair_sums(zeros, 2, h, row, terms, count, trimmed, threshold, 1, at_zero);
    }
    for (int k = 0; k < count; ++k)
        totals[k] = weights.scale * totals[k] + 0.5 * weights.diagonal * at_zero[k];
}

// The pilot bandwidth of SCV for a weighted sample: g = 0.9266 s n^(-2/13)
// with the weighted standard deviation s^2 = n/(n - 1) sum w_i (x_i - m)^2
// (m = sum w_i x_i), the standard deviation of the repeated sample for counts.
double weighted_scv_pilot(const Rcpp::NumericVector& x, const CriterionWeights& weights)
{
    const R_xlen_t n = x.size();
    double mean = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) mean += weights.w[i] * x[i];
    double squares = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) squares += weights.w[i] * (x[i] - mean) * (x[i] - mean);
    const double s = std::sqrt(squares * weights.n / (weights.n - 1.0));
    return (s * 0.9266) * std::pow(weights.n, -0.15384615384615385);
}

} // namespace

Rcpp::NumericVector Cpp_criterion_curve(Rcpp::CharacterVector method, Rcpp::NumericVector h,
                                        Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x,
                                        int threads, Rcpp::CharacterVector algorithm, double tol,
                                        SEXP weights)
{
    const char* const unsupported = "Method not supported.";
    const std::string method_name = first_name(method, unsupported);
    const std::string name = first_name(kernel, empty_kernel_message);
    const SumAlgorithm how = parse_sum_algorithm(first_name(algorithm, "No algorithm given."));
    check_tolerance(tol);
    const int n = sample_size(x);
    resolve_kernel_row(name); // unknown names raise here
    const CriterionWeights weighted = criterion_weights(weights, n);

    CriterionValue value = nullptr;
    for (const ValueRow& row : value_table)
        if (method_name == row.name) value = row.value;
    const bool scv = method_name == "SCV";
    if (value == nullptr && !scv) Rcpp::stop(unsupported);
    if (scv && name != "gaussian") Rcpp::stop("SCV supports only kernel = \"gaussian\".");
    const double g = !scv ? 0.0 : weighted.w != nullptr ? weighted_scv_pilot(x, weighted) : scv_pilot(x);

    PreparedSample sample(x.begin(), n);
    const SumMethod sum_method = {how, tol, threads};
    const R_xlen_t m = h.size();
    Rcpp::NumericVector result(m);
    Rcpp::LogicalVector fast(m);
    for (R_xlen_t i = 0; i < m; ++i) {
        bool all_fast = true;
        if (scv) {
            result[i] = scv_value(h[i], g, name, r, weighted.n, [&](const ScvScales& scales) {
                bool used;
                const double S = engine_scv_sum(sample, scales, sum_method, &used, weighted.w);
                all_fast = all_fast && used;
                if (weighted.w == nullptr) return S;
                // The diagonal: the pair (0, 0) of the repeats, counted once per unordered pair.
                const double zeros[2] = {0.0, 0.0};
                const double at_zero = weighted.diagonal > 0.0 ? scv_exact_sum(zeros, 2, scales, 1) : 0.0;
                return weighted.scale * S + 0.5 * weighted.diagonal * at_zero;
            });
        } else {
            const PairSumSource sums = [&](double hh, const KernelRow& row, const PairTerm* terms, int count,
                                           int trimmed, double threshold, double* totals) {
                const SumRequest request = {&sample, hh, name.c_str(), row, terms, count, trimmed, threshold,
                                            sum_method, weighted.w};
                SumReport report;
                const bool ok = engine_pair_sums(request, totals, &report);
                all_fast = all_fast && report.fast;
                if (ok && weighted.w != nullptr)
                    pair_sums_for_criteria(weighted, hh, row, terms, count, trimmed, threshold, totals);
                return ok;
            };
            result[i] = value(h[i], name, r, weighted.n, sums);
        }
        fast[i] = all_fast;
        if (interrupt_pending()) stop_if_interrupted();
    }
    result.attr("fast") = fast;
    return result;
}

Rcpp::List Cpp_pair_sums(Rcpp::NumericVector x, double h, Rcpp::CharacterVector kernel,
                         Rcpp::CharacterVector kinds, Rcpp::IntegerVector orders, int trimmed,
                         double threshold, int threads, Rcpp::CharacterVector algorithm, double tol,
                         SEXP weights)
{
    const std::string name = first_name(kernel, empty_kernel_message);
    const SumAlgorithm how = parse_sum_algorithm(first_name(algorithm, "No algorithm given."));
    check_tolerance(tol);
    const int n = sample_size(x);
    const KernelRow row = resolve_kernel_row(name);
    const int count = static_cast<int>(kinds.size());
    if (count < 1 || count > max_pair_terms || orders.size() != count)
        Rcpp::stop("Give 1 to 4 terms: as many kinds as orders.");
    if (trimmed < 0 || trimmed > count) Rcpp::stop("'trimmed' must be 0 or a term number.");
    PairTerm terms[max_pair_terms];
    for (int k = 0; k < count; ++k) {
        const std::string kind = native_text(STRING_ELT(kinds, k));
        if (kind != "derivative" && kind != "convolution")
            Rcpp::stop("A term's kind is \"derivative\" or \"convolution\".");
        if (orders[k] == NA_INTEGER) Rcpp::stop("The orders must not be missing.");
        terms[k].kind = kind == "derivative" ? derivative_term : convolution_term;
        terms[k].order = orders[k];
    }
    PreparedSample sample(x.begin(), n);
    double totals[max_pair_terms];
    const SumRequest request = {&sample, h, name.c_str(), row, terms, count, trimmed - 1, threshold,
                                {how, tol, threads}, weight_values(weights, n)};
    SumReport report;
    if (!engine_pair_sums(request, totals, &report))
        for (int k = 0; k < count; ++k) totals[k] = R_NaN;
    Rcpp::NumericVector sums(totals, totals + count), bound(report.bound, report.bound + count),
        lower(report.abs_lower, report.abs_lower + count);
    return Rcpp::List::create(Rcpp::Named("sums") = sums, Rcpp::Named("bound") = bound,
                              Rcpp::Named("abs_lower") = lower, Rcpp::Named("fast") = report.fast,
                              Rcpp::Named("route") = report.fast ? (report.double_double ? "fast, double-double" : "fast")
                                                                 : "exact");
}
