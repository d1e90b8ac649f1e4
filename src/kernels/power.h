// The power family K(x) = c (1 - |x|^s)^t on [-1, 1], named "pow(s,t)".
#ifndef LUMORA_POWER_H
#define LUMORA_POWER_H

#include <vector>

// One term coef * |x|^x_exp * (1 - |x|^s)^u_exp of a derivative.
struct PowTerm {
    double coef;
    double x_exp;
    double u_exp;
};

const int pow_max_order = 16;

// State of the current power kernel; rebuilt only by prepare_pow_kernel, on
// the calling thread and outside parallel regions.
extern double pow_s;
extern double pow_t;
extern double pow_norm;
extern bool pow_t_integer;
extern std::vector<PowTerm> pow_terms[pow_max_order + 1];

// false (nothing changed) unless `name` begins with "pow("; otherwise parses
// and validates it, rebuilds the state when s or t changed, and returns true.
bool prepare_pow_kernel(const char* name);

// K^(r)(x) from the term tables; needs 0 <= r <= 16. At x = 0 (even r) and
// x = +-1 the limit, +-Inf where a term's exponent is negative there.
double pow_kernel_eval(double x, int r);

// R(K^(r)) of the current kernel for 0 <= r <= 16 (+Inf where it diverges).
double pow_roughness(int r);

extern "C" {
double pow_kernel(double x, int r);
double pow_kernel_conv(double x, int r);
}

#endif
