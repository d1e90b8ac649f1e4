// Test routines of the sums layer: the polynomial and exponential sums from
// R on a sorted finite sample, with the a-priori error bounds of the pair
// sums; the Gaussian pair sums of an unsorted sample by its cells.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/arguments.h"
#include "base/threads.h"
#include "interface/test_routines.h"
#include "kernels/kernels.h"
#include "sums/exponential_sums.h"
#include "sums/gauss_transform.h"
#include "sums/logistic_sums.h"
#include "sums/polynomial_sums.h"

namespace {

// Raises an R error unless x is finite and ascending and h is a positive finite number. Ties are
// allowed and an empty sample passes: {1, 1, 2} is accepted, {2, 1} stops at i = 1.
void check_sorted_sample(const Rcpp::NumericVector& x, double h)
{
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        // Finiteness comes first because a NaN makes the order comparison below false and would
        // pass as sorted.
        if (!std::isfinite(x[i])) Rcpp::stop("The sample must be finite.");
        if (i > 0 && x[i] < x[i - 1]) Rcpp::stop("The sample must be sorted.");
    }
    // Written as !(h > 0) so that a NaN h is rejected too; h <= 0 would be false for it. The
    // second test catches infinity.
    if (!(h > 0) || !std::isfinite(h)) Rcpp::stop("h must be positive and finite.");
}

} // namespace

// Turns the parallel vectors kinds and orders into PairTerm records, lets pair_sums_with_bound()
// fill two stack arrays, and copies the used part of each into R vectors. Totals and bounds keep
// the order of the terms, so result[k] and bound[k] belong to kinds[k] and orders[k].
Rcpp::NumericVector Cpp_polynomial_pair_sums(Rcpp::NumericVector x_sorted, double h,
                                             Rcpp::CharacterVector kernel, Rcpp::IntegerVector kinds,
                                             Rcpp::IntegerVector orders, int trimmed, double threshold,
                                             int threads)
{
    check_sorted_sample(x_sorted, h);
    const int count = static_cast<int>(kinds.size());
    // This must precede the loop below: terms, totals and bounds have room for max_pair_terms
    // entries, and orders is read at each index of kinds.
    if (count < 1 || count > max_pair_terms || orders.size() != count)
        Rcpp::stop("1 to 4 terms expected, with one order each.");
    // With two terms the accepted values are -1, 0 and 1; the index is 0-based, unlike R's own.
    if (trimmed < -1 || trimmed >= count) Rcpp::stop("trimmed must be -1 or a term index.");
    PairTerm terms[max_pair_terms];
    // Only a kind of exactly 1 selects the convolution; any other value gives the derivative.
    // Entries from count onwards stay unset and are not read here.
    for (int k = 0; k < count; ++k)
        terms[k] = PairTerm{kinds[k] == 1 ? convolution_term : derivative_term, int64_t(orders[k])};
    const KernelRow row = resolve_kernel_row(first_name(kernel, empty_kernel_message));
    double totals[max_pair_terms], bounds[max_pair_terms];
    // On false the arrays are not read, and the empty vector tells the caller that no sums were
    // made. That differs from a bad argument, which raises an error.
    if (!pair_sums_with_bound(x_sorted.begin(), x_sorted.size(), h, row, terms, count, trimmed, threshold,
                              threads, totals, bounds))
        return Rcpp::NumericVector(0);
    // The pointer pair is a range to copy, so the result does not refer to the stack arrays after
    // the return.
    Rcpp::NumericVector result(totals, totals + count);
    result.attr("bound") = Rcpp::NumericVector(bounds, bounds + count);
    return result;
}

// Evaluates one sum per point for a single order r, with no error bound attached. The routine
// writes straight into the R vector that is returned, so out[i] answers points[i].
Rcpp::NumericVector Cpp_polynomial_kernel_sums(Rcpp::NumericVector x_sorted, Rcpp::NumericVector points,
                                               double h, Rcpp::CharacterVector kernel, int r, int threads)
{
    check_sorted_sample(x_sorted, h);
    const KernelRow row = resolve_kernel_row(first_name(kernel, empty_kernel_message));
    // Allocated at full length before the call because the routine receives only a pointer and
    // cannot resize it.
    Rcpp::NumericVector out(points.size());
    if (!polynomial_kernel_sums(x_sorted.begin(), x_sorted.size(), points.begin(), points.size(), h, row, r,
                                threads, out.begin()))
        return Rcpp::NumericVector(0);
    return out;
}

extern "C" SEXP _lumora_Cpp_polynomial_pair_sums(SEXP xSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP kindsSEXP,
                                                 SEXP ordersSEXP, SEXP trimmedSEXP, SEXP thresholdSEXP,
                                                 SEXP threadsSEXP)
{
    // BEGIN_RCPP and END_RCPP enclose the body in a try block that turns C++ exceptions,
    // Rcpp::stop included, into R errors after the destructors have run. No exception may leave a
    // function called from C.
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    // Declared after the result holder and so destroyed before it: the result is still protected
    // from the garbage collector while the scope writes back the random number state, which can
    // allocate.
    Rcpp::RNGScope rcpp_rngScope_gen;
    // A double vector is wrapped without a copy, so x shares memory with the caller's R object and
    // must not be written to. Other numeric types are converted into a new vector.
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type kinds(kindsSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type orders(ordersSEXP);
    Rcpp::traits::input_parameter<int>::type trimmed(trimmedSEXP);
    Rcpp::traits::input_parameter<double>::type threshold(thresholdSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_polynomial_pair_sums(x, h, kernel, kinds, orders, trimmed, threshold, threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_polynomial_kernel_sums(SEXP xSEXP, SEXP pointsSEXP, SEXP hSEXP, SEXP kernelSEXP,
                                                   SEXP rSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type points(pointsSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_polynomial_kernel_sums(x, points, h, kernel, r, threads));
    return rcpp_result_gen;
    END_RCPP
}

// Follows the same path as the polynomial version, but takes optional weights and passes the
// kernel by name instead of as a resolved row. No term can be trimmed from here.
Rcpp::NumericVector Cpp_exponential_pair_sums(Rcpp::NumericVector x_sorted, double h,
                                              Rcpp::CharacterVector kernel, Rcpp::IntegerVector kinds,
                                              Rcpp::IntegerVector orders, SEXP weights, int threads)
{
    check_sorted_sample(x_sorted, h);
    const int count = static_cast<int>(kinds.size());
    if (count < 1 || count > max_pair_terms || orders.size() != count)
        Rcpp::stop("1 to 4 terms expected, with one order each.");
    PairTerm terms[max_pair_terms];
    for (int k = 0; k < count; ++k)
        terms[k] = PairTerm{kinds[k] == 1 ? convolution_term : derivative_term, int64_t(orders[k])};
    // Stays null when weights is NULL, which is how the unweighted case reaches the routine.
    const double* w = nullptr;
    // Declared outside the if because w points into it. If the weights had to be converted, for
    // example from integer, this object alone keeps the new vector alive during the call.
    Rcpp::NumericVector wv;
    if (!Rf_isNull(weights)) {
        wv = Rcpp::NumericVector(weights);
        // The weights are matched to the sorted sample by position, so they must have been
        // permuted together with it.
        if (wv.size() != x_sorted.size()) Rcpp::stop("One weight per observation expected.");
        w = wv.begin();
    }
    // Kept in a named string so that the pointer from c_str() stays valid for the whole call
    // below.
    const std::string name = first_name(kernel, empty_kernel_message);
    double totals[max_pair_terms], bounds[max_pair_terms];
    if (!exponential_pair_sums_with_bound(x_sorted.begin(), w, x_sorted.size(), h, name.c_str(), terms, count,
                                          no_trimming, threads, totals, bounds))
        return Rcpp::NumericVector(0);
    Rcpp::NumericVector result(totals, totals + count);
    result.attr("bound") = Rcpp::NumericVector(bounds, bounds + count);
    return result;
}

extern "C" SEXP _lumora_Cpp_exponential_pair_sums(SEXP xSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP kindsSEXP,
                                                  SEXP ordersSEXP, SEXP weightsSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type kinds(kindsSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type orders(ordersSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    // The weights go in as the raw SEXP so that the function itself can tell NULL from a vector.
    rcpp_result_gen = Rcpp::wrap(Cpp_exponential_pair_sums(x, h, kernel, kinds, orders, weightsSEXP, threads));
    return rcpp_result_gen;
    END_RCPP
}

// Needs no kernel argument since the kernel is fixed. Beside the bounds it collects a third array,
// lower, which is returned as abs_lower; all three are indexed by term.
Rcpp::NumericVector Cpp_logistic_pair_sums(Rcpp::NumericVector x_sorted, double h, Rcpp::IntegerVector kinds,
                                           Rcpp::IntegerVector orders, int threads, bool precise)
{
    check_sorted_sample(x_sorted, h);
    const int count = static_cast<int>(kinds.size());
    if (count < 1 || count > max_pair_terms || orders.size() != count)
        Rcpp::stop("1 to 4 terms expected, with one order each.");
    PairTerm terms[max_pair_terms];
    for (int k = 0; k < count; ++k)
        terms[k] = PairTerm{kinds[k] == 1 ? convolution_term : derivative_term, int64_t(orders[k])};
    double totals[max_pair_terms], bounds[max_pair_terms], lower[max_pair_terms];
    if (!logistic_pair_sums(x_sorted.begin(), x_sorted.size(), h, terms, count, no_trimming, threads, precise,
                            totals, bounds, lower))
        return Rcpp::NumericVector(0);
    Rcpp::NumericVector result(totals, totals + count);
    result.attr("bound") = Rcpp::NumericVector(bounds, bounds + count);
    result.attr("abs_lower") = Rcpp::NumericVector(lower, lower + count);
    return result;
}

extern "C" SEXP _lumora_Cpp_logistic_pair_sums(SEXP xSEXP, SEXP hSEXP, SEXP kindsSEXP, SEXP ordersSEXP,
                                               SEXP threadsSEXP, SEXP preciseSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type kinds(kindsSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type orders(ordersSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    Rcpp::traits::input_parameter<bool>::type precise(preciseSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_logistic_pair_sums(x, h, kinds, orders, threads, precise));
    return rcpp_result_gen;
    END_RCPP
}

// The logistic kernel's sums at the targets y (logistic_target_sums()): the
// sample x ascending (sorted = TRUE) or in any order (grouped by cells),
// weights w or NULL; the values with attributes "bound" and "abs_lower"
// (NaN where the target was summed exactly), or a length-0 vector where
// the routine declines.
extern "C" SEXP _lumora_Cpp_logistic_target_sums(SEXP xSEXP, SEXP wSEXP, SEXP sortedSEXP, SEXP ySEXP, SEXP hSEXP,
                                                 SEXP rSEXP, SEXP tolSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP), y(ySEXP);
    const bool sorted = Rcpp::as<bool>(sortedSEXP);
    const double h = Rcpp::as<double>(hSEXP), tol = Rcpp::as<double>(tolSEXP);
    const int r = Rcpp::as<int>(rSEXP), threads = Rcpp::as<int>(threadsSEXP);
    // The order is checked only when the caller claims it. An unsorted sample skips this and gets
    // its finiteness test in the loop below.
    if (sorted) check_sorted_sample(x, h);
    const bool weighted = !Rf_isNull(wSEXP);
    // Integer weights are refused, not converted, because REAL() below needs a double vector. With
    // three observations, c(1, 1, 1) passes and c(1L, 1L, 1L) stops.
    if (weighted && (TYPEOF(wSEXP) != REALSXP || Rf_xlength(wSEXP) != x.size()))
        Rcpp::stop("One weight per observation expected.");
    const double* w = weighted ? REAL(wSEXP) : nullptr;
    // Starting from the reversed infinite range lets the first observation set both ends: {3, 1,
    // 2} ends with lo = 1 and hi = 3. An empty sample leaves lo above hi.
    double lo = INFINITY, hi = -INFINITY;
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) Rcpp::stop("The sample must be finite.");
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    for (R_xlen_t k = 0; k < y.size(); ++k)
        if (!std::isfinite(y[k])) Rcpp::stop("The targets must be finite.");
    const int64_t m = y.size();
    Rcpp::NumericVector value(m), bound(m), lower(m);
    // The thread request is resolved here by thread_count(), whereas the pair sums above pass
    // theirs on as given.
    if (!logistic_target_sums(x.begin(), w, x.size(), sorted, lo, hi, y.begin(), m, h, r, tol,
                              thread_count(threads), value.begin(), bound.begin(), lower.begin()))
        return Rcpp::NumericVector(0);
    stop_if_interrupted();
    value.attr("bound") = bound;
    value.attr("abs_lower") = lower;
    return value;
    END_RCPP
}

// Reads its arguments directly, finds the range of the sample in one pass and hands both to
// gauss_cell_pair_sums(). The order of x does not matter, so there is no sortedness check.
extern "C" SEXP _lumora_Cpp_gauss_cell_pair_sums(SEXP xSEXP, SEXP scalesSEXP, SEXP ordersSEXP, SEXP tolSEXP,
                                                 SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP);
    Rcpp::NumericVector scales(scalesSEXP);
    Rcpp::IntegerVector orders(ordersSEXP);
    const double tol = Rcpp::as<double>(tolSEXP);
    const int threads = Rcpp::as<int>(threadsSEXP);
    const int count = static_cast<int>(scales.size());
    // The literal 4 must agree with the sizes of terms and sums below.
    if (count < 1 || count > 4 || orders.size() != count) Rcpp::stop("1 to 4 terms expected, with one order each.");
    // Required before the next line, which reads x[0] to start the range.
    if (x.size() < 1) Rcpp::stop("The sample must not be empty.");
    double lo = x[0], hi = x[0];
    for (R_xlen_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) Rcpp::stop("The sample must be finite.");
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    GaussTerm terms[4];
    for (int k = 0; k < count; ++k) terms[k] = GaussTerm{scales[k], orders[k]};
    GaussSum sums[4];
    double work;
    // The infinite argument lifts the limit on work, so a refusal is not due to cost. The routine
    // also writes to work, which is not reported to R.
    if (!gauss_cell_pair_sums(x.begin(), x.size(), lo, hi, terms, count, tol,
                              std::numeric_limits<double>::infinity(), threads, sums, &work))
        return R_NilValue;
    // Splits the array of records into one vector per field, the layout R can use; element k of
    // each belongs to scales[k] and orders[k].
    Rcpp::NumericVector value(count), bound(count), abs_lower(count);
    for (int k = 0; k < count; ++k) {
        value[k] = sums[k].value;
        bound[k] = sums[k].bound;
        abs_lower[k] = sums[k].abs_lower;
    }
    return Rcpp::List::create(Rcpp::Named("value") = value, Rcpp::Named("bound") = bound,
                              Rcpp::Named("abs_lower") = abs_lower);
    END_RCPP
}
