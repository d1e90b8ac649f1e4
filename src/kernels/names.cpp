/*
 * Turns a kernel name into a row of function pointers plus a compact-support flag. The three
 * public resolvers share one lookup, so they accept the same names and fail alike. A fixed name
 * only selects a row, while a power name also sets the shared parameters its functions read.
 */
#include <Rcpp.h>

#include <cstring>

#include "kernels/kernels.h"

namespace {

// Reads name.size() bytes of both arguments, so fixed must be at least that long; the switch on
// length ensures it.
bool same_bytes(const std::string& name, const char* fixed)
{
    return std::memcmp(name.data(), fixed, name.size()) == 0;
}

// The ten fixed names are matched by length first and then byte for byte;
// "logistic" comes after them, the power form last.
KernelRow resolve(const std::string& name)
{
    const BlockSums sums = generic_block_sums;
    const ConvValues values = generic_conv_values;
    // Fields are positional: derivative, convolution, block sums, convolution values, compact.
    // Only the Gaussian has its own block functions.
    const KernelRow gaussian = {gaussian_kernel, gaussian_kernel_conv, gaussian_block_sums, gaussian_conv_values, false};
    const KernelRow biweight = {biweight_kernel, biweight_kernel_conv, sums, values, true};
    const KernelRow epanechnikov = {epanechnikov_kernel, epanechnikov_kernel_conv, sums, values, true};
    const KernelRow triangular = {triangular_kernel, triangular_kernel_conv, sums, values, true};
    const KernelRow uniform = {uniform_kernel, uniform_kernel_conv, sums, values, true};
    const KernelRow tricube = {tricube_kernel, tricube_kernel_conv, sums, values, true};
    const KernelRow triweight = {triweight_kernel, triweight_kernel_conv, sums, values, true};
    const KernelRow silverman = {silverman_kernel, silverman_kernel_conv, sums, values, false};
    const KernelRow cosine = {cosine_kernel, cosine_kernel_conv, sums, values, true};
    const KernelRow logistic = {logistic_kernel, logistic_kernel_conv, sums, values, false};
    const KernelRow power = {pow_kernel, pow_kernel_conv, sums, values, true};

    switch (name.size()) {
    case 8:
        if (same_bytes(name, "gaussian")) return gaussian;
        if (same_bytes(name, "biweight")) return biweight;
        break;
    case 12:
        if (same_bytes(name, "epanechnikov")) return epanechnikov;
        break;
    case 10:
        if (same_bytes(name, "triangular")) return triangular;
        break;
    case 7:
        if (same_bytes(name, "uniform")) return uniform;
        if (same_bytes(name, "tricube")) return tricube;
        break;
    case 9:
        if (same_bytes(name, "triweight")) return triweight;
        if (same_bytes(name, "silverman")) return silverman;
        break;
    case 6:
        if (same_bytes(name, "cosine")) return cosine;
        break;
    }
    // "logistic" has 8 letters, so it fails both comparisons in case 8 and reaches this test
    // through the break.
    if (name == "logistic") return logistic;
    // Rows for "pow(2,3)" and "pow(3,2)" hold identical pointers, so resolving the second changes
    // what the first computes. A malformed "pow(" name raises its own error inside this call.
    if (prepare_pow_kernel(name.c_str())) return power;
    Rcpp::stop("Unsupported kernel type: " + name);
}

} // namespace

KernelFunction resolve_kernel(const std::string& name)
{
    return resolve(name).derivative;
}

KernelFunction resolve_kernel_conv(const std::string& name)
{
    return resolve(name).convolution;
}

KernelRow resolve_kernel_row(const std::string& name)
{
    return resolve(name);
}
