/*
 * Evaluates four cross-validation criteria for a kernel derivative of order r at one bandwidth h.
 * Each Cpp_ routine takes the sample size and kernel name from its R arguments and wraps the
 * sample in a source of pair sums; the matching _value function requests the sums it needs from
 * that source and combines them with kernel constants. The _value functions see the data only
 * through the source, so the same formulas also serve Cpp_criterion_curve, which supplies engine
 * sums and, for a weighted sample, an n that need not be a whole number.
 */
#include <Rcpp.h>

#include <cmath>
#include <string>

#include "base/arguments.h"
#include "criteria/cv_ccv_mcv_tcv_scv.h"
#include "criteria/cv_ucv_bcv.h"
#include "kernels/kernels.h"
#include "sums/exact_pairs.h"

// Every total of these criteria enters as S/(n-1).
static void divide_by_pairs_per_point(double* S, int count, double n)
{
    // The other factor 1/n is applied by the callers together with the power of h. For n = 5 a
    // total of 8 becomes 2 here, and dividing by n h^(2r+1) later completes 1/(n(n-1)).
    const double m = n - 1.0;
    for (int k = 0; k < count; ++k) S[k] = S[k] / m;
}

// CCV(h) = R(K^(r))/(n h^(2r+1))
//        + (-1)^r/(n(n-1)) sum_{i != j} [ (C_r - K^(2r))(u_ij)/h^(2r+1)
//                                         - (mu2/2) h^2 K^(2r+2)(u_ij)/h^(2r+3)
//                                         + ((6 mu2^2 - mu4)/24) h^4 K^(2r+4)(u_ij)/h^(2r+5) ].
double ccv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);

    // Widened before doubling, because 2r + 4 would overflow an int for large r.
    const int64_t r2 = 2 * int64_t(r);
    // The order of this list fixes the order of the totals: S[0] belongs to the convolution, S[1]
    // to S[3] to the derivatives of order 2r, 2r + 2 and 2r + 4.
    const PairTerm terms[4] = {{convolution_term, r}, {derivative_term, r2}, {derivative_term, r2 + 2},
                               {derivative_term, r2 + 4}};
    double S[4];
    // A false return means that an order could not be formed; S is then not read and the criterion
    // is NaN.
    if (!sums(h, row, terms, 4, no_trimming, 0.0, S)) return R_NaN;
    divide_by_pairs_per_point(S, 4, n);
    const double C = S[0], E0 = S[1], E2 = S[2], E4 = S[3];

    const double R = A3_kMr(name.c_str(), r);
    const double mu2 = A2_kM(name.c_str());
    const double mu4 = A5_kM(name.c_str());
    const double sigma = order_sign(r);
    const double nd = n;
    const double P1 = std::pow(h, 2.0 * r + 1.0);
    const double P3 = std::pow(h, 2.0 * r + 3.0);
    const double P5 = std::pow(h, 2.0 * r + 5.0);
    const double h4 = h * h * h * h;

    // The three parts share the scale 1/(n h^(2r+1)), since h^2/P3 and h^4/P5 both reduce to 1/P1.
    // With r = 1, sigma is -1 and T1 becomes (R - (C - E0))/(n h^3).
    const double T1 = ((C - E0) * sigma + R) * (1.0 / (nd * P1));
    const double T2 = E2 * (-sigma / (nd * P3)) * ((0.5 * mu2) * h * h);
    const double T3 = (h4 / 24.0) * (6.0 * mu2 * mu2 - mu4) * ((sigma / (nd * P5)) * E4);
    return T1 + T2 + T3;
}

Rcpp::NumericVector Cpp_h_ccv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(ccv_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

// MCV(h) = R(K^(r))/(n h^(2r+1))
//        + (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} [C_r - K^(2r) - (mu2/2) K^(2r+2)](u_ij).
double mcv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);

    const int64_t r2 = 2 * int64_t(r);
    // These are the first three terms of CCV. MCV equals CCV without its h^4 correction, so the
    // K^(2r+4) sum is not needed.
    const PairTerm terms[3] = {{convolution_term, r}, {derivative_term, r2}, {derivative_term, r2 + 2}};
    double S[3];
    if (!sums(h, row, terms, 3, no_trimming, 0.0, S)) return R_NaN;
    divide_by_pairs_per_point(S, 3, n);
    const double C = S[0], B = S[1], A = S[2];

    const double R = A3_kMr(name.c_str(), r);
    const double mu2 = A2_kM(name.c_str());
    const double D = n * std::pow(h, 2.0 * r + 1.0);
    return R / D + ((C - B) - (0.5 * mu2) * A) * (order_sign(r) / D);
}

Rcpp::NumericVector Cpp_h_mcv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(mcv_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

// TCV(h) = R(K^(r))/(n h^(2r+1))
//        + (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} [C_r(u_ij) - 2 K^(2r)(u_ij) 1(|u_ij| > tau)],
// tau = 1/(n h^(2r+1)).
double tcv_value(double h, const std::string& name, int r, double n, const PairSumSource& sums)
{
    const KernelRow row = resolve_kernel_row(name);

    const double D = n * std::pow(h, 2.0 * r + 1.0);
    // The cut-off is in units of u = (x_i - x_j)/h, not of the data. For n = 100, h = 0.5 and r =
    // 0, D is 50 and tau is 0.02.
    const double tau = 1.0 / D;
    const PairTerm terms[2] = {{convolution_term, r}, {derivative_term, 2 * int64_t(r)}};
    double S[2];
    // The argument 1 is the index of the trimmed term: only the K^(2r) sum drops the pairs with
    // |u| <= tau, while the convolution sum keeps them all.
    if (!sums(h, row, terms, 2, 1, tau, S)) return R_NaN;
    divide_by_pairs_per_point(S, 2, n);
    const double B = S[0], A = S[1];

    const double R = A3_kMr(name.c_str(), r);
    // tau is already 1/D, so it doubles as the factor that scales the pair sums.
    const double sign_over_D = r % 2 == 0 ? tau : -tau;
    return (B - 2.0 * A) * sign_over_D + R / D;
}

Rcpp::NumericVector Cpp_h_tcv(double h, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const int n = sample_size(x);
    const std::string name = first_name(kernel, empty_kernel_message);
    return criterion_result(tcv_value(h, name, r, n, exact_pair_sums(x.begin(), n, threads)));
}

// SCV(h; g) = R(phi^(r))/(n h^(2r+1))
//   + (-1)^r 2/(n(n-1)) sum_{i<j} [phi_a1^(2r) - 2 phi_a2^(2r) + phi_a3^(2r)](x_j - x_i),
// phi_a^(m)(d) = phi^(m)(d/a)/a^(m+1), a1 = sqrt(2h^2 + 2g^2), a2 = sqrt(h^2 + 2g^2), a3 = sqrt(2) g.
double scv_value(double h, double g, const std::string& name, int r, double n, const ScvSumSource& pair_sum)
{
    const double exponent = 2.0 * r + 1.0;
    // The scales of the three normal densities. For h = 3 and g = 4 they are sqrt(50), sqrt(41)
    // and sqrt(32); with g > 0 the last stays positive even when h is 0.
    const double a1 = std::sqrt((g * g + h * h) * 2.0);
    const double a2 = std::sqrt((g + g) * g + h * h);
    const double a3 = 1.4142135623730951 * g;
    const double w1 = 1.0 / std::pow(a1, exponent);
    const double w2 = 1.0 / std::pow(a2, exponent);
    const double w3 = 1.0 / std::pow(a3, exponent);
    int m;
    // Checked before the pair loop, so an order that cannot be formed costs no pass over the
    // sample.
    if (!kernel_order(2 * int64_t(r), &m)) return R_NaN;

    // Per pair t = phi^(m)(d/a3) w3 + (phi^(m)(d/a1) w1 - phi^(m)(d/a2) 2 w2), with
    // phi^(m)(z) = (-1)^m He_m(z) exp(-z^2/2) / sqrt(2 pi): the constants and
    // weights become one factor per scale, applied to He_m(z) exp(-z^2/2).
    const double sign_over_root = (m & 1 ? -1.0 : 1.0) / 2.5066282746310002;
    // The middle weight is doubled but not negated, because the pair sum itself subtracts the
    // second scale.
    const ScvScales scales = {{a1, a2, a3},
                              {sign_over_root * w1, sign_over_root * (2.0 * w2), sign_over_root * w3},
                              m};
    const double S = pair_sum(scales);

    const double R = A3_kMr(name.c_str(), r);
    const double nd = n;
    // The source visits each unordered pair once, hence the 2. For n = 5 the factor is 2/20 = 0.1.
    // The product (n-1)n is formed in double, where it cannot overflow as an int would.
    return ((2.0 / ((nd - 1.0) * nd)) * order_sign(r)) * S + R / (std::pow(h, exponent) * nd);
}

Rcpp::NumericVector Cpp_h_scv(double h, double g, Rcpp::CharacterVector kernel, int r, Rcpp::NumericVector x, int threads)
{
    const std::string name = first_name(kernel, empty_kernel_message);
    // scv_value relies on the closed form for convolutions of normal densities and does not check
    // the name itself, so every caller has to reject other kernels first.
    if (name != "gaussian") Rcpp::stop("h.scv currently supports only kernel = \"gaussian\".");
    const int n = sample_size(x);
    const double* xs = x.begin();
    // The lambda holds a bare pointer into x, which stays valid because scv_value finishes before
    // x goes out of scope.
    return criterion_result(scv_value(h, g, name, r, n, [xs, n, threads](const ScvScales& scales) {
        return scv_exact_sum(xs, n, scales, threads);
    }));
}
