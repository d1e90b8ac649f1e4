// Oversmoothing reference bandwidth
//   h_OS = (243 (2r+1) R(K^(r)) / (35 mu2(K)^2))^(1/(2r+5)) n^(-1/(2r+5)).
#include <Rcpp.h>

#include <cmath>
#include <string>

#include "base/arguments.h"
#include "criteria/reference.h"
#include "kernels/kernels.h"

double Cpp_hos(Rcpp::CharacterVector kernel, int r, int n)
{
    // Exactly one name: Rcpp's conversion refuses any other length.
    Rcpp::as<std::string>(kernel);
    const std::string name = native_text(STRING_ELT(kernel, 0));
    const double R = A3_kMr(name.c_str(), r);
    const double mu2 = A2_kM(name.c_str());

    // 2r + 5 and 243 (2r + 1) in double: exact wherever they fit an int, and
    // free of overflow for extreme orders.
    const double e = 1 / (2.0 * r + 5);
    const double q = (243 * (2.0 * r + 1) * R) / (mu2 * mu2 * 35);
    return std::pow(q, e) * std::pow(static_cast<double>(n), -e);
}
