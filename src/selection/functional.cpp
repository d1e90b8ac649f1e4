/*
 * Passes a sample, bandwidth and kernel derivative order from R to the exact pair loop as a single
 * untrimmed term, and returns the total, or NaN when the loop reports failure.
 */
#include <Rcpp.h>

#include <cstdint>
#include <string>

#include "interface/registration.h"
#include "kernels/kernels.h"
#include "selection/cv_ucv_bcv.h"
#include "selection/functional.h"

Rcpp::NumericVector Cpp_pair_sum(Rcpp::NumericVector x, double h, Rcpp::CharacterVector kernel,
                                 int m, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    const KernelRow row = resolve_kernel_row(name);
    const PairTerm term = {derivative_term, int64_t(m)};
    // Left unset here: S is read only after pair_sums() returns true.
    double S;
    // pair_sums() counts every unordered pair twice, so S is the sum over i != j.
    if (!pair_sums(x.begin(), n, h, row, &term, 1, no_trimming, 0.0, threads, &S))
        return criterion_result(R_NaN);
    // No division by n or by powers of h is applied here to the raw sum.
    return criterion_result(S);
}
