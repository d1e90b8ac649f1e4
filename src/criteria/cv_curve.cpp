#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/arguments.h"
#include "base/threads.h"
#include "criteria/cv_ccv_mcv_tcv_scv.h"
#include "criteria/cv_curve.h"
#include "criteria/cv_ucv_bcv.h"
#include "criteria/evaluate.h"

namespace {

typedef Rcpp::NumericVector (*Criterion)(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads);

struct MethodRow {
    const char* name;
    Criterion criterion;
};

// The six criteria with the common argument list; "SCV" is handled apart
// because of its pilot bandwidth.
const MethodRow method_table[] = {
    {"UCV", Cpp_h_ucv}, {"BCV1", Cpp_h_bcv_1}, {"BCV2", Cpp_h_bcv_2},
    {"CCV", Cpp_h_ccv}, {"MCV", Cpp_h_mcv},    {"TCV", Cpp_h_tcv},
};

} // namespace

// Pilot bandwidth of SCV: g = 0.9266 s n^(-2/13), s the sample standard deviation.
double scv_pilot(const Rcpp::NumericVector& x)
{
    const int n = sample_size(x);
    const double* xs = x.begin();
    // Four partial sums each: the additions overlap instead of waiting on
    // one another (at n = 10^7 one chain of additions took two reads of
    // the sample's time).
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) sums[k] += xs[i + k];
    for (; i < n; ++i) sums[0] += xs[i];
    const double mean = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / static_cast<double>(n);
    double parts[4] = {0.0, 0.0, 0.0, 0.0};
    i = 0;
    for (; i + 4 <= n; i += 4)
        for (int k = 0; k < 4; ++k) parts[k] += (xs[i + k] - mean) * (xs[i + k] - mean);
    for (; i < n; ++i) parts[0] += (xs[i] - mean) * (xs[i] - mean);
    const double squares = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    const double s = std::sqrt(squares / static_cast<double>(n - 1));
    return (s * 0.9266) * std::pow(static_cast<double>(n), -0.15384615384615385);
}

SEXP Cpp_plot_cv(Rcpp::CharacterVector method, SEXP grid, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const char* const unsupported = "Method not supported.";
    const std::string name = first_name(method, unsupported);
    Criterion criterion = NULL;
    const bool scv = name == "SCV";
    for (size_t k = 0; k < sizeof(method_table) / sizeof(method_table[0]); ++k)
        if (name == method_table[k].name) criterion = method_table[k].criterion;
    if (criterion == NULL && !scv) Rcpp::stop(unsupported);

    const double g = scv ? scv_pilot(x) : 0.0;

    // Results are indexed by int lengths and dimensions; a longer grid is
    // refused rather than wrapped.
    if (Rf_xlength(grid) > INT_MAX)
        Rcpp::stop("The bandwidth grid is too long: at most 2147483647 bandwidths are supported.");

    if (Rf_isMatrix(grid)) {
        Rcpp::NumericMatrix h(grid);
        const int nrow = h.nrow(), ncol = h.ncol();
        Rcpp::NumericMatrix result = zero_matrix(nrow, ncol);
        for (int i = 0; i < nrow; ++i)
            for (int j = 0; j < ncol; ++j) {
                if (interrupt_pending()) stop_if_interrupted();
                result(i, j) = scv ? Cpp_h_scv(h(i, j), g, kernel, r, x, threads)[0]
                                   : criterion(h(i, j), kernel, r, x, threads)[0];
            }
        return result;
    }

    Rcpp::NumericVector h(grid);
    const int length = static_cast<int>(h.size());
    Rcpp::NumericVector result = zero_vector(length);
    for (int i = 0; i < length; ++i) {
        // Between grid points too: a small sample makes many short calls.
        if (interrupt_pending()) stop_if_interrupted();
        result[i] = scv ? Cpp_h_scv(h[i], g, kernel, r, x, threads)[0]
                        : criterion(h[i], kernel, r, x, threads)[0];
    }
    return result;
}
