/*
 * Evaluates the unbiased and the two biased cross-validation criteria at one bandwidth, and
 * supplies the helpers that the other criteria share. A Cpp_ routine checks the sample length,
 * reads the kernel name and passes a source of pair sums to its _value function, which returns a
 * plain double that is then wrapped for R. Both biased variants run through one function and
 * differ only in the pair term they hand to it.
 */
#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <string>

#include "base/arguments.h"
#include "criteria/cv_ucv_bcv.h"
#include "criteria/evaluate.h"
#include "kernels/kernels.h"
#include "sums/exact_pairs.h"

int sample_size(const Rcpp::NumericVector& x)
{
    // The length has to be tested before the cast, since a long vector's size would not survive
    // conversion to int.
    if (x.size() > INT_MAX)
        Rcpp::stop("The sample is too long: at most 2147483647 observations are supported.");
    return static_cast<int>(x.size());
}

Rcpp::NumericVector criterion_result(double value)
{
    Rcpp::NumericVector result = zero_vector(1);
    result[0] = value;
    return result;
}

PairSumSource exact_pair_sums(const double* x, int n, int threads)
{
    // The closure borrows x and does not copy the sample, so the source must not be used after the
    // vector behind x is gone.
    return [x, n, threads](double h, const KernelRow& row, const PairTerm* terms, int count,
                           int trimmed, double threshold, double* totals) {
        return pair_sums(x, n, h, row, terms, count, trimmed, threshold, threads, totals);
    };
}

// UCV(h) = R(K^(r))/(n h^(2r+1))
//        + (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} [C_r(u_ij) - 2 K^(2r)(u_ij)].
double ucv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);

    // S[0] receives the convolution sum and S[1] the derivative sum. The order 2r is formed in 64
    // bits so that a large r cannot wrap.
    const PairTerm terms[2] = {{convolution_term, r}, {derivative_term, 2 * int64_t(r)}};
    double S[2];
    if (!sums(h, row, terms, 2, no_trimming, 0.0, S)) return R_NaN;

    const double m = n - 1.0;
    const double A = S[0] / m;
    const double B = S[1] / m;
    const double D = n * std::pow(h, 2.0 * r + 1.0);
    const double R = A3_kMr(name.c_str(), r);
    // The sign applies to the pair sums only, never to R. For r = 1 the value is (R - (A - 2B))/(n
    // h^3).
    return (A - 2.0 * B) * (order_sign(r) / D) + R / D;
}

Rcpp::NumericVector Cpp_h_ucv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(ucv_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

// BCV(h) = R(K^(r))/(n h^(2r+1)) + (mu2^2/4) (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} L(u_ij),
// L = C_(r+2) for the first variant, L = K^(2r+4) for the second.
static double biased_cv(double h, const std::string& name, const PairTerm& term, int r, double n,
                        const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);
    double S;
    // A single term and a single double stand in for the arrays of length 1 that the source
    // expects.
    if (!sums(h, row, &term, 1, no_trimming, 0.0, &S)) return R_NaN;

    const double A = S / (n - 1.0);
    const double D = n * std::pow(h, 2.0 * r + 1.0);
    const double R = A3_kMr(name.c_str(), r);
    const double mu2 = A2_kM(name.c_str());
    // The pair sum estimates the bias part and is weighted by mu2^2/4; for mu2 = 1 and r = 0 the
    // value is (A/4 + R)/(n h).
    return ((0.25 * mu2 * mu2 * order_sign(r)) / D) * A + R / D;
}

double bcv1_value(double h, const std::string& name, int r, double n, const PairSumSource& sums)
{
    // Only the order of the term is raised by 2. biased_cv still gets the plain r for the power of
    // h, the sign and R.
    const PairTerm term = {convolution_term, int64_t(r) + 2};
    return biased_cv(h, name, term, r, n, sums);
}

double bcv2_value(double h, const std::string& name, int r, double n, const PairSumSource& sums)
{
    // For r = 0 this is the fourth derivative of the kernel, for r = 1 the sixth.
    const PairTerm term = {derivative_term, 2 * int64_t(r) + 4};
    return biased_cv(h, name, term, r, n, sums);
}

Rcpp::NumericVector Cpp_h_bcv_1(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(bcv1_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

Rcpp::NumericVector Cpp_h_bcv_2(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(bcv2_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}
