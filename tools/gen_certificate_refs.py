#!/usr/bin/env python3
"""Generate tests/testthat/fixtures/certificate_refs.csv: 60-digit references
for Gaussian kernel sums where terms cancel (a term near a zero of the
Hermite polynomial He_m, all other observations far away) and for ordinary
samples, against which the fast sums' certificates and the accurate
fallback are tested (tests/testthat/test-certificates.R).

Each row is one sum:
  estimate: the estimate of f^(r) at one point,
            (1 / (n h^(r+1))) sum_i K^(r)((y - x_i) / h),
            K^(r)(u) = (-1)^r He_r(u) exp(-u^2/2) / sqrt(2 pi);
  pair:     sum_{i != j} L((x_j - x_i) / h), L = K^(m) ("derivative") or
            the self-convolution of K^(c), C_c(u) = 2^-c G_2c(u / sqrt 2) /
            (2 sqrt pi) with G_k(z) = He_k(z) exp(-z^2/2) ("convolution").
Columns: the sample as an R expression, h and the point as exact
hexadecimal doubles, the order, the reference value, the sum of |terms|
and the sum of the terms' rounding envelopes (1 + z^2/4)|G_k(z)| +
|z| |G_(k+1)(z)| / 4 + sqrt(k) |G_(k-1)(z)| (in the same units): the size
against which the double-precision loops' rounding is stated.

The samples are drawn by R (Rscript must be on the path) and read back as
exact doubles; every argument z is formed exactly from those doubles, so
the references are the sums in exact arithmetic of the sample as stored.
Run from the package root:  python3 tools/gen_certificate_refs.py
"""
import csv
import subprocess

import mpmath as mp

mp.mp.dps = 60

# (case, kind, order, term, sample expression, h expression, point expression)
# `term` is "derivative" or "convolution" for pair sums, "" for estimates.
CASES = [
    ("cauchy_far_point", "estimate", 2, "", "{set.seed(1); rt(1e4, 1)}",
     "10 * IQR(x) / 1.349", "min(x) - h"),
    ("he4_root_point", "estimate", 4, "", "c(0, 1000, 2000)", "1", "sqrt(3 + sqrt(6))"),
    ("he6_root_point", "estimate", 6, "", "c(0, 30, 40)", "0.5", "0.5 * 0.6167065901925942"),
    ("he3_root_point", "estimate", 3, "", "c(-7, 0, 30)", "1", "sqrt(3)"),
    ("normal_r0", "estimate", 0, "", "{set.seed(2); rnorm(300)}", "0.3", "0.1"),
    ("normal_r1", "estimate", 1, "", "{set.seed(2); rnorm(300)}", "0.3", "-1.7"),
    ("normal_r2", "estimate", 2, "", "{set.seed(2); rnorm(300)}", "0.3", "2.2"),
    ("pair_he4_root", "pair", 4, "derivative", "c(0, sqrt(3 - sqrt(6)))", "1", "NA"),
    ("pair_he2_root_far", "pair", 2, "derivative", "c(0, 1 + 2^-30, 100)", "1", "NA"),
    ("pair_conv_root", "pair", 1, "convolution", "c(0, sqrt(2), 60)", "1", "NA"),
    ("pair_normal_d4", "pair", 4, "derivative", "{set.seed(4); rnorm(400)}", "0.2", "NA"),
    ("pair_normal_c2", "pair", 2, "convolution", "{set.seed(4); rnorm(400)}", "0.2", "NA"),
]


def r_doubles(expr):
    """The doubles of an R expression (x, h and the point are in scope)."""
    out = subprocess.run(["Rscript", "-e", expr], check=True, capture_output=True, text=True).stdout
    return [float.fromhex(v) for v in out.split()]


def hermite_all(k, z):
    """He_0 .. He_k at z."""
    he = [mp.mpf(1), z]
    for j in range(1, k):
        he.append(z * he[j] - j * he[j - 1])
    return he[: k + 1]


def g_terms(k, z):
    """G_k(z), and its rounding envelope."""
    he = hermite_all(k + 1, z)
    e = mp.exp(-z * z / 2)
    g = [h * e for h in he]
    below = mp.sqrt(k) * abs(g[k - 1]) if k > 0 else 0
    return g[k], (1 + z * z / 4) * abs(g[k]) + abs(z) * abs(g[k + 1]) / 4 + below


def main():
    rows = []
    for case, kind, order, term, sample, h_expr, point_expr in CASES:
        dump = ("x <- %s; h <- %s; p <- %s; cat(sprintf('%%a', c(h, p, x)), sep = '\\n')"
                % (sample, h_expr, point_expr))
        if point_expr == "NA":
            dump = dump.replace("p <- NA", "p <- 0")
        values = r_doubles(dump)
        h, p, x = values[0], values[1], values[2:]
        mh = mp.mpf(h)
        total = absolute = envelope = mp.mpf(0)
        if kind == "estimate":
            c = (-1) ** order / (mp.sqrt(2 * mp.pi) * len(x) * mh ** (order + 1))
            for xi in x:
                g, env = g_terms(order, (mp.mpf(p) - mp.mpf(xi)) / mh)
                total += g
                absolute += abs(g)
                envelope += env
        else:
            if term == "derivative":
                c, scale, k = 1 / mp.sqrt(2 * mp.pi), mh, order
            else:
                c, scale, k = mp.mpf(2) ** (-order) / (2 * mp.sqrt(mp.pi)), mh * mp.sqrt(2), 2 * order
            for i in range(len(x)):
                for j in range(i + 1, len(x)):
                    g, env = g_terms(k, (mp.mpf(x[j]) - mp.mpf(x[i])) / scale)
                    total += g
                    absolute += abs(g)
                    envelope += env
            c = 2 * c  # both orders of each pair
        rows.append([case, kind, term, order, sample, h.hex(), p.hex() if kind == "estimate" else "NA",
                     mp.nstr(c * total, 25), mp.nstr(abs(c) * absolute, 25), mp.nstr(abs(c) * envelope, 25)])
        print(case, mp.nstr(c * total, 12))
    with open("tests/testthat/fixtures/certificate_refs.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["case", "kind", "term", "order", "sample", "h", "point", "reference", "abs_sum", "envelope"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
