#!/usr/bin/env python3
"""Generate src/kernels/tricube_conv_coefs.h.

The tricube kernel is K(x) = (70/81) (1 - |x|^3)^3 on [-1, 1] and 0 outside.
On x >= 0 it equals p(x) = (70/81) (1 - x^3)^3, on x < 0 it equals
q(x) = (70/81) (1 + x^3)^3.  Its r-th derivative (r = 0..9) is taken piece by
piece (p^(r) on x >= 0, q^(r) on x < 0), with no point masses at the jumps.

For each r this script computes, in exact rational arithmetic, the
self-convolution

    C_r(x) = int K^(r)(u) K^(r)(x - u) du,

which is even, vanishes for |x| >= 2, and is a polynomial in x on each of
(0, 1] and (1, 2).  For x in (0, 1] the overlap [x - 1, 1] is split at u = 0
and u = x:

    [x-1, 0]:  q^(r)(u) p^(r)(x - u)
    [0,   x]:  p^(r)(u) p^(r)(x - u)
    [x,   1]:  p^(r)(u) q^(r)(x - u)

and for x in (1, 2) the single interval [x - 1, 1] carries
p^(r)(u) p^(r)(x - u).  The expanded coefficients in powers of x are written
to the header as correctly rounded doubles.

Run from the repository root:  python3 tools/gen_tricube_conv.py
"""

import os
import sys
from fractions import Fraction as F

NORDER = 10          # orders r = 0..9; K^(r) == 0 for r >= 10
DEGREE = 19          # highest power of x for r = 0
OUT_PATH = os.path.join("src", "kernels", "tricube_conv_coefs.h")

# ---------------------------------------------------------------------------
# Univariate polynomials: list of Fractions, index = power.
# ---------------------------------------------------------------------------


def upoly_mul(a, b):
    out = [F(0)] * (len(a) + len(b) - 1)
    for i, ai in enumerate(a):
        if ai == 0:
            continue
        for j, bj in enumerate(b):
            out[i + j] += ai * bj
    return out


def upoly_pow(a, n):
    out = [F(1)]
    for _ in range(n):
        out = upoly_mul(out, a)
    return out


def upoly_deriv(a, r=1):
    for _ in range(r):
        a = [k * a[k] for k in range(1, len(a))] or [F(0)]
    return a


def upoly_eval(a, x):
    acc = F(0)
    for c in reversed(a):
        acc = acc * x + c
    return acc


def upoly_trim(a):
    a = list(a)
    while len(a) > 1 and a[-1] == 0:
        a.pop()
    return a


# ---------------------------------------------------------------------------
# Bivariate polynomials in (u, x): dict {(i, j): coef} for u^i x^j.
# ---------------------------------------------------------------------------


def bpoly_add(a, b, sign=1):
    out = dict(a)
    for k, v in b.items():
        out[k] = out.get(k, F(0)) + sign * v
    return {k: v for k, v in out.items() if v != 0}


def bpoly_mul(a, b):
    out = {}
    for (i1, j1), v1 in a.items():
        for (i2, j2), v2 in b.items():
            k = (i1 + i2, j1 + j2)
            out[k] = out.get(k, F(0)) + v1 * v2
    return {k: v for k, v in out.items() if v != 0}


def bpoly_in_u(a):
    """Univariate polynomial a(u) as a bivariate one."""
    return {(i, 0): c for i, c in enumerate(a) if c != 0}


def bpoly_in_x_minus_u(a):
    """Univariate polynomial a(t) evaluated at t = x - u, expanded."""
    t = {(0, 1): F(1), (1, 0): F(-1)}
    out = {}
    power = {(0, 0): F(1)}
    for c in a:
        if c != 0:
            out = bpoly_add(out, {k: c * v for k, v in power.items()})
        power = bpoly_mul(power, t)
    return out


def bpoly_antideriv_u(a):
    return {(i + 1, j): v / (i + 1) for (i, j), v in a.items()}


def bpoly_subst_u(a, ux):
    """Substitute u = ux(x) (univariate in x); returns univariate in x."""
    maxi = max((i for i, _ in a), default=0)
    powers = [[F(1)]]
    for _ in range(maxi):
        powers.append(upoly_mul(powers[-1], ux))
    out = [F(0)]
    for (i, j), v in a.items():
        term = [F(0)] * j + [v * c for c in powers[i]]
        if len(term) > len(out):
            out += [F(0)] * (len(term) - len(out))
        for k, c in enumerate(term):
            out[k] += c
    return upoly_trim(out)


def upoly_sub(a, b):
    n = max(len(a), len(b))
    a = a + [F(0)] * (n - len(a))
    b = b + [F(0)] * (n - len(b))
    return upoly_trim([ai - bi for ai, bi in zip(a, b)])


def upoly_addl(a, b):
    return upoly_sub(a, [-c for c in b])


def integrate(integrand, lo, hi):
    """int_{lo(x)}^{hi(x)} integrand(u, x) du as a polynomial in x."""
    anti = bpoly_antideriv_u(integrand)
    return upoly_sub(bpoly_subst_u(anti, hi), bpoly_subst_u(anti, lo))


# ---------------------------------------------------------------------------
# Kernel pieces and their convolutions.
# ---------------------------------------------------------------------------

SCALE = F(70, 81)
P = [SCALE * c for c in upoly_pow([F(1), F(0), F(0), F(-1)], 3)]  # x >= 0
Q = [SCALE * c for c in upoly_pow([F(1), F(0), F(0), F(1)], 3)]   # x < 0

X = [F(0), F(1)]
XM1 = [F(-1), F(1)]
ZERO = [F(0)]
ONE = [F(1)]


def conv_pieces(r):
    pr = upoly_deriv(P, r)
    qr = upoly_deriv(Q, r)
    p_u, q_u = bpoly_in_u(pr), bpoly_in_u(qr)
    p_xu, q_xu = bpoly_in_x_minus_u(pr), bpoly_in_x_minus_u(qr)

    inner = integrate(bpoly_mul(q_u, p_xu), XM1, ZERO)
    inner = upoly_addl(inner, integrate(bpoly_mul(p_u, p_xu), ZERO, X))
    inner = upoly_addl(inner, integrate(bpoly_mul(p_u, q_xu), X, ONE))

    outer = integrate(bpoly_mul(p_u, p_xu), XM1, ONE)
    return inner, outer, pr, qr


def parse_poly(terms):
    out = [F(0)] * (max(k for k, _ in terms) + 1)
    for k, c in terms:
        out[k] = F(c)
    return out


EXPECT_INNER_0 = parse_poly([
    (0, "175/247"), (2, "-210/187"), (4, "980/729"), (6, "-350/117"),
    (7, "2905/729"), (8, "-245/99"), (9, "70/81"), (10, "-1085/6561"),
    (13, "1295/312741"), (16, "-35/625482"), (19, "245/101015343"),
])
EXPECT_OUTER_0 = parse_poly([
    (0, "22400/20007"), (1, "-15680/6561"), (2, "7840/1683"),
    (3, "-2800/351"), (4, "21560/2187"), (5, "-980/99"), (6, "2870/351"),
    (7, "-11305/2187"), (8, "245/99"), (9, "-70/81"), (10, "1085/6561"),
    (13, "-665/312741"), (16, "35/625482"), (19, "-245/303046029"),
])
EXPECT_AT_0 = [F(s) for s in (
    "175/247", "-420/187", "7840/243", "-28000/13", "4076800/11",
    "-1944320000/81", "689920000", "-9834496000", "196689920000/3",
    "-196689920000")]
EXPECT_AT_1 = [F(s) for s in (
    "7060445/46622466", "1585570/1772199", "-647360/104247", "4953200/34749",
    "2195200/891", "-62720000/81", "-232064000/9", "2458624000/3",
    "49172480000/3", "98344960000")]


def self_check(r, inner, outer, pr, qr):
    if r == 0:
        assert inner == EXPECT_INNER_0, "r=0 inner piece mismatch"
        assert outer == EXPECT_OUTER_0, "r=0 outer piece mismatch"
    c0 = upoly_eval(inner, F(0))
    c1 = upoly_eval(inner, F(1))
    assert c0 == EXPECT_AT_0[r], "C_%d(0) = %s" % (r, c0)
    assert c1 == EXPECT_AT_1[r], "C_%d(1) = %s" % (r, c1)
    assert upoly_eval(outer, F(1)) == c1, "discontinuity at x=1, r=%d" % r
    assert upoly_eval(outer, F(2)) == 0, "C_%d(2) != 0" % r
    # C_r(0) = (-1)^r int_{-1}^{1} (K^(r))^2
    sq_p = [F(0)] + [c / (k + 1) for k, c in enumerate(upoly_mul(pr, pr))]
    sq_q = [F(0)] + [c / (k + 1) for k, c in enumerate(upoly_mul(qr, qr))]
    energy = upoly_eval(sq_p, F(1)) - upoly_eval(sq_q, F(-1))
    assert c0 == (-1) ** r * energy, "C_%d(0) vs energy" % r
    deg = DEGREE - 2 * r
    assert len(inner) - 1 == deg, "inner degree %d, r=%d" % (len(inner) - 1, r)
    assert len(outer) - 1 == deg, "outer degree %d, r=%d" % (len(outer) - 1, r)


def fmt_double(c):
    s = repr(float(c))          # correctly rounded, round-trip exact
    assert float(s) == float(c)
    return s


def emit_array(lines, name, pieces):
    lines.append("static const double %s[%d][%d] = {" %
                 (name, NORDER, DEGREE + 1))
    for r, poly in enumerate(pieces):
        padded = poly + [F(0)] * (DEGREE + 1 - len(poly))
        lines.append("  { /* r = %d */" % r)
        for k, c in enumerate(padded):
            sep = "," if k < DEGREE else ""
            if c == 0:
                lines.append("    0.0%s" % sep)
            else:
                lines.append("    %s%s  /* x^%d: %s */" %
                             (fmt_double(c), sep, k, c))
        lines.append("  }%s" % ("," if r < NORDER - 1 else ""))
    lines.append("};")
    lines.append("")


def main():
    inners, outers = [], []
    for r in range(NORDER):
        inner, outer, pr, qr = conv_pieces(r)
        self_check(r, inner, outer, pr, qr)
        inners.append(inner)
        outers.append(outer)

    lines = [
        "/* Generated by tools/gen_tricube_conv.py -- do not edit by hand. */",
        "",
        "/*",
        " * Self-convolution of the r-th derivative of the tricube kernel",
        " * K(x) = (70/81) (1 - |x|^3)^3 on [-1, 1]:",
        " *",
        " *   C_r(x) = int K^(r)(u) K^(r)(x - u) du,   r = 0..9.",
        " *",
        " * C_r is even and zero for |x| >= 2.  Row r of tricube_conv_inner",
        " * holds the coefficients of x^k (index k) of C_r on (0, 1];",
        " * row r of tricube_conv_outer those on (1, 2).  For negative x use",
        " * C_r(-x) = C_r(x).  Row r has degree 19 - 2r; higher entries are 0.",
        " * Each value is the exact rational rounded to the nearest double.",
        " *",
        " * Exact reference values:",
    ]
    for r in range(NORDER):
        lines.append(" *   C_%d(0) = %s,  C_%d(1) = %s" %
                     (r, EXPECT_AT_0[r], r, EXPECT_AT_1[r]))
    lines += [
        " */",
        "",
        "#ifndef LUMORA_TRICUBE_CONV_COEFS_H",
        "#define LUMORA_TRICUBE_CONV_COEFS_H",
        "",
        "static const int tricube_conv_norder = %d;" % NORDER,
        "static const int tricube_conv_degree = %d;" % DEGREE,
        "",
    ]
    emit_array(lines, "tricube_conv_inner", inners)
    emit_array(lines, "tricube_conv_outer", outers)
    lines.append("#endif /* LUMORA_TRICUBE_CONV_COEFS_H */")

    os.makedirs(os.path.dirname(OUT_PATH), exist_ok=True)
    with open(OUT_PATH, "w", newline="\n") as fh:
        fh.write("\n".join(lines) + "\n")
    sys.stdout.write("wrote %s\n" % OUT_PATH)


if __name__ == "__main__":
    main()
