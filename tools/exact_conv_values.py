"""Exact values of tricube self-convolutions C_m(u) = int K^(m)(v) K^(m)(u-v) dv
on the outer piece 1 <= u <= 2 (both arguments in [0, 1]), by rational
arithmetic, rounded to 17 significant digits. Output pasted into
tests/testthat/test-polynomial-sums.R."""
from fractions import Fraction as F
from math import comb

P = [F(0)] * 10  # 70/81 (1 - x^3)^3 on x >= 0
for i in range(4):
    P[3 * i] += F(70, 81) * comb(3, i) * (-1) ** i


def deriv(p):
    return [k * p[k] for k in range(1, len(p))]


def conv_outer(p, u):
    q = [F(0)] * len(p)  # p(u - v) in powers of v
    for k, c in enumerate(p):
        for l in range(k + 1):
            q[l] += c * comb(k, l) * u ** (k - l) * (-1) ** l
    prod = [F(0)] * (2 * len(p))
    for a, ca in enumerate(p):
        for b, cb in enumerate(q):
            prod[a + b] += ca * cb
    integral = lambda x: sum(c * x ** (k + 1) / (k + 1) for k, c in enumerate(prod))
    return integral(F(1)) - integral(u - 1)


for m in [0, 1, 2, 3]:
    pm = P
    for _ in range(m):
        pm = deriv(pm)
    for u in [F(12, 10), F(15, 10), F(19, 10), F(1999, 1000)]:
        print("%d, %s, %.17g," % (m, float(u), float(conv_outer(pm, u))))
