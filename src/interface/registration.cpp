// The .Call routines of the library. Each wrapper converts its arguments
// with Rcpp, calls one function with argument i as parameter i, wraps the
// result, and turns any C++ exception into an R error (BEGIN_RCPP/END_RCPP).
#include <Rcpp.h>

#include "base/threads.h"
#include "criteria/criteria.h"
#include "interface/registration.h"
#include "kernels/kernels.h"
#include "sums/sample_scale.h"
#include "sums/sample_sort.h"

// Sets the pattern most wrappers here follow: declare the result holder, open an RNG scope, wrap
// the SEXP arguments, call the function of the same name without the _lumora_ prefix, and return.
// A change to the argument list has to be made here, in the declaration and in the count of the
// CALLDEF table together, since R checks a .Call against that count; this one is registered with
// 2.
extern "C" SEXP _lumora_Cpp_kernel_constants(SEXP kernelSEXP, SEXP rSEXP)
{
    // Opens a try block that END_RCPP closes. An exception thus unwinds the C++ stack, running
    // destructors, before R's error jump leaves the routine; a direct Rf_error from inside would
    // skip those destructors.
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    // Declared after rcpp_result_gen on purpose. Destructors run in reverse order, so the scope
    // writes the RNG state back, which can allocate and trigger R's garbage collector, while
    // rcpp_result_gen still protects the result.
    Rcpp::RNGScope rcpp_rngScope_gen;
    // An input_parameter only holds the SEXP; the conversion to the C++ type takes place when the
    // variable is passed to the function below. An argument of the wrong type therefore throws
    // there, still inside the try block.
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    // Conversion to int demands a vector of length one: r = c(0, 1) raises an R error instead of
    // using the first element.
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_kernel_constants(kernel, r));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_hos(SEXP kernelSEXP, SEXP rSEXP, SEXP nSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    // A double from R is coerced to int here, and NA passes the conversion as R's integer NA, the
    // smallest int, without an exception. The wrapper does not filter it.
    Rcpp::traits::input_parameter<int>::type n(nSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_hos(kernel, r, n));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_kernel_deriv(SEXP kernelSEXP, SEXP xSEXP, SEXP rSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    // A double vector is wrapped without a copy, so x shares memory with the caller's R object and
    // writing to it would change that object. An integer vector is coerced to a new double vector
    // first.
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    // The arguments go by position. r and threads are both int, so exchanging them would still
    // compile and only show up in the results.
    rcpp_result_gen = Rcpp::wrap(Cpp_kernel_deriv(kernel, x, r, threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_omp_threads(SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // The request is passed on as given, with no range check in this wrapper; zero or a negative
    // number reaches Cpp_omp_threads unchanged.
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_omp_threads(threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_kernel_conv(SEXP kernelSEXP, SEXP xSEXP, SEXP rSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    // Same argument order as the derivative routine above, so the two wrappers differ only in the
    // function called. Keep them in step when the list changes.
    rcpp_result_gen = Rcpp::wrap(Cpp_kernel_conv(kernel, x, r, threads));
    return rcpp_result_gen;
    END_RCPP
}

// The six criteria with the common argument list (h, kernel, r, x, threads).
#define LUMORA_CRITERION_ROUTINE(routine, function)                                              \
    extern "C" SEXP routine(SEXP hSEXP, SEXP kernelSEXP, SEXP rSEXP, SEXP xSEXP, SEXP threadsSEXP) \
    {                                                                                            \
        BEGIN_RCPP                                                                               \
        Rcpp::RObject rcpp_result_gen;                                                           \
        Rcpp::RNGScope rcpp_rngScope_gen;                                                        \
        Rcpp::traits::input_parameter<double>::type h(hSEXP);                                    \
        Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);           \
        Rcpp::traits::input_parameter<int>::type r(rSEXP);                                       \
        Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);                       \
        Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);                           \
        rcpp_result_gen = Rcpp::wrap(function(h, kernel, r, x, threads));                        \
        return rcpp_result_gen;                                                                  \
        END_RCPP                                                                                 \
    }

// Each use expands to a complete function definition, so no semicolon follows. A function added
// here must accept exactly (h, kernel, r, x, threads) and needs its own declaration and a CALLDEF
// entry with count 5.
LUMORA_CRITERION_ROUTINE(_lumora_Cpp_h_ucv, Cpp_h_ucv)
LUMORA_CRITERION_ROUTINE(_lumora_Cpp_h_bcv_1, Cpp_h_bcv_1)
LUMORA_CRITERION_ROUTINE(_lumora_Cpp_h_bcv_2, Cpp_h_bcv_2)
LUMORA_CRITERION_ROUTINE(_lumora_Cpp_h_ccv, Cpp_h_ccv)
LUMORA_CRITERION_ROUTINE(_lumora_Cpp_h_mcv, Cpp_h_mcv)
LUMORA_CRITERION_ROUTINE(_lumora_Cpp_h_tcv, Cpp_h_tcv)

extern "C" SEXP _lumora_Cpp_h_scv(SEXP hSEXP, SEXP gSEXP, SEXP kernelSEXP, SEXP rSEXP, SEXP xSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    // The second bandwidth-like argument g is why this routine cannot use the macro above. It is a
    // double next to h, so the compiler would not notice the two being swapped; the order h, g
    // must match Cpp_h_scv and the R call.
    Rcpp::traits::input_parameter<double>::type g(gSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_h_scv(h, g, kernel, r, x, threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_plot_cv(SEXP methodSEXP, SEXP gridSEXP, SEXP kernelSEXP, SEXP rSEXP, SEXP xSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type method(methodSEXP);
    // Kept as a raw SEXP: no coercion and no type check happens here, so Cpp_plot_cv receives
    // whatever object R passed, NULL included.
    Rcpp::traits::input_parameter<SEXP>::type grid(gridSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_plot_cv(method, grid, kernel, r, x, threads));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_conv2conv(SEXP pointsSEXP, SEXP aSEXP, SEXP bSEXP, SEXP kernelASEXP, SEXP kernelBSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // Also handed over unconverted, so the called function sees the original R type and
    // attributes.
    Rcpp::traits::input_parameter<SEXP>::type points(pointsSEXP);
    Rcpp::traits::input_parameter<int>::type a(aSEXP);
    Rcpp::traits::input_parameter<int>::type b(bSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernelA(kernelASEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernelB(kernelBSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    // a pairs with kernelA and b with kernelB by position only. The two ints and the two character
    // vectors are interchangeable to the compiler, so a reordering on one side would silently mix
    // up the pairs.
    rcpp_result_gen = Rcpp::wrap(Cpp_conv2conv(points, a, b, kernelA, kernelB, threads));
    return rcpp_result_gen;
    END_RCPP
}
extern "C" SEXP _lumora_Cpp_kdde(SEXP pointsSEXP, SEXP xSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP rSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // points and x have the same type, so their order is not checked by the compiler: points
    // first, then x, as in the longer kdde routines below.
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type points(pointsSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_kdde(points, x, h, kernel, r, threads));
    return rcpp_result_gen;
    END_RCPP
}

// Thread count of the R functions' default (see default_thread_count()).
extern "C" SEXP _lumora_Cpp_default_threads()
{
    // No RNG scope or result holder is needed: no arguments are converted, and nothing that could
    // allocate runs between wrapping the value and returning it.
    BEGIN_RCPP
    return Rcpp::wrap(default_thread_count());
    END_RCPP
}

// Threads a loop of `work` kernel evaluations gets for a request (see
// thread_count_for()); no region is started.
extern "C" SEXP _lumora_Cpp_thread_count_for(SEXP threadsSEXP, SEXP workSEXP)
{
    BEGIN_RCPP
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    // A double, because a count of evaluations soon exceeds the int range: 100000 points times
    // 100000 observations is 1e10, while an int ends at 2147483647.
    Rcpp::traits::input_parameter<double>::type work(workSEXP);
    return Rcpp::wrap(thread_count_for(threads, work));
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_kdde_fast_method(SEXP kernelSEXP, SEXP rSEXP)
{
    BEGIN_RCPP
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    return Rcpp::wrap(Cpp_kdde_fast_method(kernel, r));
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_kdde_orders(SEXP pointsSEXP, SEXP xSEXP, SEXP hSEXP, SEXP ordersSEXP,
                                        SEXP threadsSEXP, SEXP algorithmSEXP, SEXP tolSEXP, SEXP weightsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type points(pointsSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    // A vector of orders, where the neighbouring routines take a single int r. R numbers such as
    // c(0, 2) arrive as doubles and are coerced to integers, dropping any fraction.
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type orders(ordersSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type algorithm(algorithmSEXP);
    Rcpp::traits::input_parameter<double>::type tol(tolSEXP);
    // weightsSEXP skips the input_parameter step and is passed on as it came, so this wrapper
    // checks neither its type nor its length.
    rcpp_result_gen = Rcpp::wrap(Cpp_kdde_orders(points, x, h, orders, threads, algorithm, tol, weightsSEXP));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_kdde_engine(SEXP pointsSEXP, SEXP xSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP rSEXP,
                                        SEXP threadsSEXP, SEXP algorithmSEXP, SEXP tolSEXP, SEXP weightsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type points(pointsSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type algorithm(algorithmSEXP);
    Rcpp::traits::input_parameter<double>::type tol(tolSEXP);
    // The list is that of the orders routine with kernel and a single r in place of the orders
    // vector. The weights again go through as a raw SEXP.
    rcpp_result_gen = Rcpp::wrap(Cpp_kdde_engine(points, x, h, kernel, r, threads, algorithm, tol, weightsSEXP));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_criterion_curve(SEXP methodSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP rSEXP, SEXP xSEXP,
                                            SEXP threadsSEXP, SEXP algorithmSEXP, SEXP tolSEXP, SEXP weightsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type method(methodSEXP);
    // Here h is a vector, unlike the scalar h of the single-criterion routines: h = c(0.1, 0.2,
    // 0.3) is accepted here but would raise an error there.
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    Rcpp::traits::input_parameter<int>::type r(rSEXP);
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type algorithm(algorithmSEXP);
    Rcpp::traits::input_parameter<double>::type tol(tolSEXP);
    rcpp_result_gen = Rcpp::wrap(Cpp_criterion_curve(method, h, kernel, r, x, threads, algorithm, tol, weightsSEXP));
    return rcpp_result_gen;
    END_RCPP
}

extern "C" SEXP _lumora_Cpp_pair_sums(SEXP xSEXP, SEXP hSEXP, SEXP kernelSEXP, SEXP kindsSEXP, SEXP ordersSEXP,
                                      SEXP trimmedSEXP, SEXP thresholdSEXP, SEXP threadsSEXP,
                                      SEXP algorithmSEXP, SEXP tolSEXP, SEXP weightsSEXP)
{
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    Rcpp::traits::input_parameter<Rcpp::NumericVector>::type x(xSEXP);
    Rcpp::traits::input_parameter<double>::type h(hSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kernel(kernelSEXP);
    // The kinds are strings in this routine, whereas Cpp_polynomial_pair_sums takes them as the
    // integers 1 and 0. A call cannot be moved from one to the other without translating them.
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type kinds(kindsSEXP);
    Rcpp::traits::input_parameter<Rcpp::IntegerVector>::type orders(ordersSEXP);
    Rcpp::traits::input_parameter<int>::type trimmed(trimmedSEXP);
    Rcpp::traits::input_parameter<double>::type threshold(thresholdSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    Rcpp::traits::input_parameter<Rcpp::CharacterVector>::type algorithm(algorithmSEXP);
    Rcpp::traits::input_parameter<double>::type tol(tolSEXP);
    // Eleven arguments must agree in order with Cpp_pair_sums. trimmed and threads are both int,
    // and h, threshold and tol all double, so a swap within either group compiles.
    rcpp_result_gen = Rcpp::wrap(Cpp_pair_sums(x, h, kernel, kinds, orders, trimmed, threshold, threads, algorithm, tol, weightsSEXP));
    return rcpp_result_gen;
    END_RCPP
}

// c(sd, e): the sample standard deviation of finite x as sd 2^e.
extern "C" SEXP _lumora_Cpp_scaled_sd(SEXP xSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP);
    double sd = 0.0;
    int e = 0;
    // The result comes back as a fraction and a power of two, so a deviation beyond the range of a
    // double can still be expressed. For example, sd = 0.75 with e = 3 stands for 6.
    sample_scaled_sd(x.begin(), x.size(), &sd, &e);
    stop_if_interrupted();
    // NaN is replaced by NA_REAL because R tells the two apart, although is.na() is true for both.
    // The int e is stored as a double, since the vector has one element type.
    return Rcpp::NumericVector::create(std::isnan(sd) ? NA_REAL : sd, e); // NA as sd() for n < 2
    END_RCPP
}

// c(any NaN or NA, min, max of the other values) of x.
extern "C" SEXP _lumora_Cpp_sample_range(SEXP xSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP);
    bool has_nan = false;
    double lo = 0.0, hi = 0.0;
    sample_range(x.begin(), x.size(), &has_nan, &lo, &hi);
    stop_if_interrupted();
    // The flag becomes 1 or 0 so that it fits the numeric vector: x = c(2, NA, 5) gives c(1, 2,
    // 5). If sample_range writes no limits, lo and hi keep their initial 0.
    return Rcpp::NumericVector::create(has_nan ? 1.0 : 0.0, lo, hi);
    END_RCPP
}

// The order statistics of ranks k (1-based, ascending, within 1..n) of a
// finite sample, by selection (no sort).
extern "C" SEXP _lumora_Cpp_order_statistics(SEXP xSEXP, SEXP ranksSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP);
    // Ranks are read as doubles, so positions in a long vector, beyond the int range, can be
    // given; a double holds whole numbers exactly up to 2^53.
    Rcpp::NumericVector ranks(ranksSEXP);
    const int count = static_cast<int>(ranks.size());
    std::vector<int64_t> zero_based(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        // Written as a negated condition so that a NaN rank, for which every comparison is false,
        // is rejected too. Equal neighbours fail the strict test, so c(2, 2) stops, and with an
        // empty sample no rank can satisfy both bounds.
        if (!(ranks[j] >= 1 && ranks[j] <= x.size() && (j == 0 || ranks[j] > ranks[j - 1])))
            Rcpp::stop("The ranks must ascend within 1..length(x).");
        // From R's 1-based rank to a 0-based position: for a sample of 5, ranks 1, 3, 5 become 0,
        // 2, 4. The check above keeps the result within 0..n-1.
        zero_based[j] = static_cast<int64_t>(ranks[j]) - 1;
    }
    Rcpp::NumericVector out(count);
    // out has one slot per rank, in the order of the ranks. x may share memory with the caller's
    // vector, so the selection must not rearrange it in place.
    sample_order_statistics(x.begin(), x.size(), zero_based.data(), count, out.begin());
    stop_if_interrupted();
    return out;
    END_RCPP
}

// x 2^k for a long vector (the values only, no attributes).
extern "C" SEXP _lumora_Cpp_times_pow2(SEXP xSEXP, SEXP kSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP);
    Rcpp::traits::input_parameter<int>::type k(kSEXP);
    // The storage is left unset to save a pass over a long vector, so scale_by_pow2 has to write
    // all x.size() elements; a skipped one would reach R as arbitrary memory.
    Rcpp::NumericVector out(Rcpp::no_init(x.size()));
    scale_by_pow2(x.begin(), x.size(), k, out.begin());
    stop_if_interrupted();
    return out;
    END_RCPP
}

// A sorted copy of a sample without NaN, on up to `threads` threads.
extern "C" SEXP _lumora_Cpp_sort_sample(SEXP xSEXP, SEXP threadsSEXP)
{
    BEGIN_RCPP
    Rcpp::NumericVector x(xSEXP);
    Rcpp::traits::input_parameter<int>::type threads(threadsSEXP);
    const int64_t n = x.size();
    // The values only, no attributes; the sort reads x and writes here.
    Rcpp::NumericVector sorted(Rcpp::no_init(static_cast<R_xlen_t>(n)));
    // The sort reports a NaN through its return value instead of throwing. The flag is kept, not
    // acted on at once, so that the interrupt check below comes first.
    const bool no_nan = sort_sample(x.begin(), sorted.begin(), n, threads);
    stop_if_interrupted();
    // Raised before sorted is returned, so R never receives a vector whose order is not
    // established; the exception also releases the copy.
    if (!no_nan) Rcpp::stop("The sample to sort holds NA or NaN.");
    return sorted;
    END_RCPP
}
