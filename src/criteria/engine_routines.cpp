#include <Rcpp.h>

#include <string>

#include "base/arguments.h"
#include "base/threads.h"
#include "criteria/cv_ccv_mcv_tcv_scv.h"
#include "criteria/cv_curve.h"
#include "criteria/cv_ucv_bcv.h"
#include "criteria/engine_routines.h"
#include "kernels/kernels.h"
#include "sums/engine.h"

namespace {

typedef double (*CriterionValue)(double h, const std::string& name, int r, int n, const PairSumSource& sums);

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

} // namespace

Rcpp::NumericVector Cpp_criterion_curve(Rcpp::CharacterVector method, Rcpp::NumericVector h,
                                        Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x,
                                        int threads, Rcpp::CharacterVector algorithm, double tol)
{
    const char* const unsupported = "Method not supported.";
    const std::string method_name = first_name(method, unsupported);
    const std::string name = first_name(kernel, empty_kernel_message);
    const SumAlgorithm how = parse_sum_algorithm(first_name(algorithm, "No algorithm given."));
    check_tolerance(tol);
    const int n = sample_size(x);
    resolve_kernel_row(name); // unknown names raise here

    CriterionValue value = nullptr;
    for (const ValueRow& row : value_table)
        if (method_name == row.name) value = row.value;
    const bool scv = method_name == "SCV";
    if (value == nullptr && !scv) Rcpp::stop(unsupported);
    if (scv && name != "gaussian") Rcpp::stop("SCV supports only kernel = \"gaussian\".");
    const double g = scv ? scv_pilot(x) : 0.0;

    PreparedSample sample(x.begin(), n);
    const SumMethod sum_method = {how, tol, threads};
    const R_xlen_t m = h.size();
    Rcpp::NumericVector result(m);
    Rcpp::LogicalVector fast(m);
    for (R_xlen_t i = 0; i < m; ++i) {
        bool all_fast = true;
        if (scv) {
            result[i] = scv_value(h[i], g, name, r, n, [&](const ScvScales& scales) {
                bool used;
                const double S = engine_scv_sum(sample, scales, sum_method, &used);
                all_fast = all_fast && used;
                return S;
            });
        } else {
            const PairSumSource sums = [&](double hh, const KernelRow& row, const PairTerm* terms, int count,
                                           int trimmed, double threshold, double* totals) {
                const SumRequest request = {&sample, hh, name.c_str(), row, terms, count, trimmed, threshold,
                                            sum_method};
                SumReport report;
                const bool ok = engine_pair_sums(request, totals, &report);
                all_fast = all_fast && report.fast;
                return ok;
            };
            result[i] = value(h[i], name, r, n, sums);
        }
        fast[i] = all_fast;
        if (interrupt_pending()) stop_if_interrupted();
    }
    result.attr("fast") = fast;
    return result;
}

Rcpp::List Cpp_pair_sums(Rcpp::NumericVector x, double h, Rcpp::CharacterVector kernel,
                         Rcpp::CharacterVector kinds, Rcpp::IntegerVector orders, int trimmed,
                         double threshold, int threads, Rcpp::CharacterVector algorithm, double tol)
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
                                {how, tol, threads}};
    SumReport report;
    if (!engine_pair_sums(request, totals, &report))
        for (int k = 0; k < count; ++k) totals[k] = R_NaN;
    Rcpp::NumericVector sums(totals, totals + count), bound(report.bound, report.bound + count),
        lower(report.abs_lower, report.abs_lower + count);
    return Rcpp::List::create(Rcpp::Named("sums") = sums, Rcpp::Named("bound") = bound,
                              Rcpp::Named("abs_lower") = lower, Rcpp::Named("fast") = report.fast);
}
