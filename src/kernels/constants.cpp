// Kernel constants: the moments mu2(K) = int x^2 K, mu4(K) = int x^4 K and the
// roughness R(K^(r)) = int (K^(r))^2, as closed forms or exact tables for the
// named kernels and Beta-function expressions or exact term sums (power.cpp)
// for the power family.
#include <Rcpp.h>
#include <Rmath.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/arguments.h"
#include "kernels/kernels.h"

namespace {

const double sqrt_pi = 1.7724538509055159;
const double pi = 3.141592653589793;

// R(K^(r)) of the polynomial kernels: integrals of the squared derivative over
// the open polynomial pieces of the support.
const double epanechnikov_R[] = {3.0 / 5, 3.0 / 2, 9.0 / 2};
const double triweight_R[] = {350.0 / 429, 35.0 / 11, 35.0, 1575.0 / 2, 33075.0,
                              826875.0 / 2, 2480625.0 / 2};
const double tricube_R[] = {175.0 / 247,       420.0 / 187,           7840.0 / 243,
                            28000.0 / 13,      4076800.0 / 11,        1944320000.0 / 81,
                            689920000.0,       9834496000.0,          196689920000.0 / 3,
                            196689920000.0};
const double biweight_R[] = {5.0 / 7, 15.0 / 7, 45.0 / 2, 675.0 / 2, 2025.0 / 2};

// Logistic: R(K^(r)) = |B_(2r+2)|, Bernoulli numbers B_2 .. B_42.
const double logistic_R[] = {
    1.0 / 6,
    1.0 / 30,
    1.0 / 42,
    1.0 / 30,
    5.0 / 66,
    691.0 / 2730,
    7.0 / 6,
    3617.0 / 510,
    43867.0 / 798,
    174611.0 / 330,
    854513.0 / 138,
    236364091.0 / 2730,
    8553103.0 / 6,
    23749461029.0 / 870,
    8615841276005.0 / 14322,
    7709321041217.0 / 510,
    2577687858367.0 / 6,
    13711655205088.334,  // 26315271553053477373 / 1919190, one ulp above nearest
    2929993913841559.0 / 6,
    1.9296579341940068e+16,  // 261082718496449122051 / 13530
    8.416930475736827e+17,   // 1520097643918070802691 / 1806, one ulp above nearest
};

template <int N>
double table_entry(const double (&table)[N], int r)
{
    return (r >= 0 && r < N) ? table[r] : 0.0;
}

// (2r - 1)!! / (2^(r+1) sqrt(pi)), formed as sqrt(pi) (2r-1)(2r-3)...3 over
// pi 2^(r+1). The factors are doubles so that no order overflows an int. When
// the product overflows (r above about 150, where the ratio itself is still as
// small as 1e261) the ratio (2r)! / (r! 2^(2r+1) sqrt(pi)) is taken through
// log-gamma instead, which is +Inf only where R itself exceeds the doubles.
double gaussian_roughness(int r)
{
    double a = sqrt_pi;
    for (double k = 2.0 * r - 1; k > 1; k -= 2) {
        a *= k;
        if (std::isinf(a))
            return std::exp(std::lgamma(2.0 * r + 1) - std::lgamma(r + 1.0) - (2.0 * r + 1) * M_LN2 -
                            0.5 * std::log(pi));
    }
    return a / (pi * std::pow(2.0, r + 1.0));
}

// pi^(2r+2) / 2^(2r+4), as pi ((pi^(2r+1) / 2^(2r+2)) / 4) with exponents
// formed in double. Where a power leaves the doubles (|r| above about 300)
// the same value is taken as ((pi/2)^(r+1) / 2)^2, which overflows only where
// R itself does.
double cosine_roughness(int r)
{
    const double p = std::pow(pi, 2.0 * r + 1);
    const double q = std::pow(2.0, 2.0 * r + 2);
    if (std::isinf(p) || std::isinf(q) || p == 0 || q == 0) {
        const double half = std::pow(pi / 2, r + 1.0) * 0.5;
        return half * half;
    }
    return pi * ((p / q) * 0.25);
}

} // namespace

double A2_kM(const char* name)
{
    if (prepare_pow_kernel(name)) return Rf_beta(3 / pow_s, pow_t + 1) / Rf_beta(1 / pow_s, pow_t + 1);
    if (std::strcmp(name, "gaussian") == 0) return 1;
    if (std::strcmp(name, "silverman") == 0) return 0;
    if (std::strcmp(name, "epanechnikov") == 0) return 1.0 / 5;
    if (std::strcmp(name, "uniform") == 0) return 1.0 / 3;
    if (std::strcmp(name, "triangular") == 0) return 1.0 / 6;
    if (std::strcmp(name, "triweight") == 0) return 1.0 / 9;
    if (std::strcmp(name, "tricube") == 0) return 35.0 / 243;
    if (std::strcmp(name, "biweight") == 0) return 1.0 / 7;
    if (std::strcmp(name, "cosine") == 0) return 0.18943053086129777;  // (pi^2 - 8) / pi^2
    if (std::strcmp(name, "logistic") == 0) return 3.289868133696453;  // pi^2 / 3
    return 0;
}

double A5_kM(const char* name)
{
    if (prepare_pow_kernel(name)) return Rf_beta(5 / pow_s, pow_t + 1) / Rf_beta(1 / pow_s, pow_t + 1);
    if (std::strcmp(name, "gaussian") == 0) return 3;
    if (std::strcmp(name, "silverman") == 0) return -24;
    if (std::strcmp(name, "epanechnikov") == 0) return 3.0 / 35;
    if (std::strcmp(name, "uniform") == 0) return 1.0 / 5;
    if (std::strcmp(name, "triangular") == 0) return 1.0 / 15;
    if (std::strcmp(name, "triweight") == 0) return 1.0 / 33;
    if (std::strcmp(name, "tricube") == 0) return 1.0 / 22;
    if (std::strcmp(name, "biweight") == 0) return 1.0 / 21;
    if (std::strcmp(name, "cosine") == 0) return 0.07872037096657178;  // (pi^4 - 48 pi^2 + 384) / pi^4
    if (std::strcmp(name, "logistic") == 0) return 45.4575758158678;   // 7 pi^4 / 15
    return 0;
}

double A3_kMr(const char* name, int r)
{
    if (prepare_pow_kernel(name)) {
        if (static_cast<unsigned>(r) > static_cast<unsigned>(pow_max_order)) return 0;
        if (r == 0) {
            const double b = Rf_beta(1 / pow_s, pow_t + 1);
            return pow_s * Rf_beta(1 / pow_s, 2 * pow_t + 1) / (2 * (b * b));
        }
        return pow_roughness(r);
    }
    if (std::strcmp(name, "gaussian") == 0) return gaussian_roughness(r);
    if (std::strcmp(name, "silverman") == 0) {
        // K^(r+4) = -K^(r): the roughness has period 4 in r.
        switch (r % 4) {
        case 0:
        case 3:
            return 0.26516504294495535;  // 3 sqrt(2) / 16
        case 1:
        case 2:
            return 0.08838834764831845;  // sqrt(2) / 16
        default:
            return 0;
        }
    }
    if (std::strcmp(name, "epanechnikov") == 0) return table_entry(epanechnikov_R, r);
    if (std::strcmp(name, "uniform") == 0) return r == 0 ? 0.5 : 0;
    if (std::strcmp(name, "triangular") == 0) return r == 0 ? 2.0 / 3 : (r == 1 ? 2 : 0);
    if (std::strcmp(name, "triweight") == 0) return table_entry(triweight_R, r);
    if (std::strcmp(name, "tricube") == 0) return table_entry(tricube_R, r);
    if (std::strcmp(name, "biweight") == 0) return table_entry(biweight_R, r);
    if (std::strcmp(name, "cosine") == 0) return cosine_roughness(r);
    if (std::strcmp(name, "logistic") == 0) return table_entry(logistic_R, r);
    Rcpp::stop(std::string("Unsupported kernel type: ") + name);
}

Rcpp::NumericVector Cpp_kernel_constants(Rcpp::CharacterVector kernel, int r)
{
    const std::string name = first_name(kernel, empty_kernel_message);
    const char* k = name.c_str();
    const double R = A3_kMr(k, r);
    const double mu2 = A2_kM(k);
    const double mu4 = A5_kM(k);
    const double c = prepare_pow_kernel(k) ? pow_norm : NA_REAL;
    return Rcpp::NumericVector::create(Rcpp::Named("c") = c, Rcpp::Named("mu2") = mu2,
                                       Rcpp::Named("mu4") = mu4, Rcpp::Named("R") = R);
}
