#!/usr/bin/env python3
"""Generate tests/testthat/fixtures/kernel_refs.csv: high-precision reference
values of kernel derivatives K^(r)(x), self-convolutions C_r(d) and
roughnesses R(K^(r)) for the logistic kernel and members of the power family
K(x) = c (1 - |x|^s)^t on [-1, 1].

Every value is computed with mpmath at 50 significant digits (the printed
values carry 20).  Methods, each independent of the library's own:

  logistic K^(r):  sigma (1 - sigma) P_r(sigma) with the exact integer
                   coefficients of P_r, at 60 digits (checked against
                   mpmath's numerical differentiation for low orders).
  logistic C_r:    d = 0: (-1)^r |B_(2r+2)|; d < 1: the Fourier integral
                   (1/pi) int t^(2r) (pi t / sinh(pi t))^2 cos(t d) dt by
                   tanh-sinh quadrature; d >= 1: the series
                   sum_m m^(2r+1) (m d - 2r - 2) exp(-m d) (= C_0^(2r)); both
                   methods agree at d = 1 and d = 3 (checked).
  power K^(r):     the product-rule expansion sum_j g_j x^(s j - r)
                   (1 - x^s)^(t - j), in 60-digit arithmetic, checked against
                   mpmath's numerical differentiation for low orders; at
                   x = 0 and x = 1 the limit, from the term of lowest exponent.
  power R(K^(r)):  tanh-sinh quadrature of the squared derivative on (0, 1/2]
                   and, in the distance y = 1 - x, on [1/2, 1), doubled.
  power C_r(d):    tanh-sinh quadrature of K^(r)(u) K^(r)(d - u) over the
                   pieces between the singular points d - 1, 0, d, 1, each
                   halved and written in the distance from its nearer end so
                   that no singular factor loses digits.

Where the true value is infinite the row holds Inf or -Inf, decided from the
exponents: a derivative term x^e (1 - x^s)^f behaves like x^e at 0 and like
(s (1 - x))^f at 1; a product of two such factors meeting at a point is
integrable there iff the exponents add up to more than -1.

Columns: what (deriv, conv, rough), kernel, r, x, value, scale.  The scale
is the yardstick of the test: max |K^(r)| over the support for a bounded
derivative, R(K^(r)) = |C_r(0)| for a convolution with finite roughness
(|C_r(d)| <= R by Cauchy-Schwarz); 0 means "compare relatively".

Run from the repository root (needs mpmath):  python3 tools/gen_kernel_refs.py
"""

import csv
import os
import sys

import mpmath as mp

OUT = os.path.join("tests", "testthat", "fixtures", "kernel_refs.csv")
DPS = 50
mp.mp.dps = DPS + 10

rows = []
TOL = mp.mpf(10) ** -30  # exponents this close to a bound are on it


def fmt(v):
    if v == mp.inf:
        return "Inf"
    if v == -mp.inf:
        return "-Inf"
    return mp.nstr(mp.mpf(v), 20, min_fixed=-1, max_fixed=-1) if v != 0 else "0"


def add(what, kernel, r, x, value, scale):
    rows.append([what, kernel, r, repr(float(x)), fmt(value), fmt(scale)])


# ---------------------------------------------------------------- logistic
LOG_MAX = 20


def sigma_coefs(max_order):
    c = [[1]]
    for r in range(max_order):
        prev = c[-1] + [0]
        c.append([(j + 1) * (prev[j] - (prev[j - 1] if j > 0 else 0)) for j in range(r + 2)])
    return c


SIG = sigma_coefs(LOG_MAX)


def logis_deriv(x, r):
    x = mp.mpf(x)
    s = 1 / (1 + mp.exp(-x))
    return s * (1 - s) * mp.fsum(SIG[r][k] * s ** k for k in range(r + 1))


def logis_conv_fourier(d, r):
    d = mp.mpf(d)
    f = lambda t: t ** (2 * r) * (mp.pi * t / mp.sinh(mp.pi * t)) ** 2 * mp.cos(t * d) if t != 0 else (1 if r == 0 else 0)
    pts = [0] + [mp.mpf(k) / 2 for k in range(1, 161)]
    return (-1) ** r * mp.quad(f, pts) / mp.pi


def logis_conv_series(d, r):
    with mp.workdps(DPS + 80):
        d = mp.mpf(d)
        total = mp.mpf(0)
        m = 1
        while True:
            term = mp.mpf(m) ** (2 * r + 1) * (m * d - 2 * r - 2) * mp.exp(-m * d)
            total += term
            if m * d > 2 * r + 2 and abs(term) < mp.mpf(10) ** (-(DPS + 20)) * abs(total):
                break
            m += 1
        return total


def logistic():
    for r in range(0, 4):  # the closed form against numerical differentiation
        for x in (0.3, 2.0):
            assert abs(logis_deriv(x, r) - mp.diff(lambda u: 1 / (4 * mp.cosh(u / 2) ** 2), x, r)) < mp.mpf(10) ** -40
    xs = [0.0, 1e-3, 0.25, -0.25, 0.5, 1.0, -1.0, 1.7, 2.9, 3.0, 3.1, 4.3, 10.0, 28.0, 35.0]
    grid = [mp.mpf(i) / 100 for i in range(0, 1201)]
    for r in range(LOG_MAX + 1):
        scale = max(abs(logis_deriv(u, r)) for u in grid)
        for x in xs:
            add("deriv", "logistic", r, x, logis_deriv(x, r), scale)
    ds = [0.0, 0.0037, 0.25, 0.5, 1.0, 2.001, 3.0, 7.3, 10.0, 15.99, 16.0, 16.01, 20.0, 28.0, 35.0, 45.0]
    for r in range(LOG_MAX + 1):
        R = abs(mp.bernoulli(2 * r + 2))
        add("rough", "logistic", r, 0, R, R)
        for d in (1.0, 3.0):
            a, b = logis_conv_fourier(d, r), logis_conv_series(d, r)
            assert abs(a - b) < mp.mpf(10) ** -45 * R, (r, d, a, b)
        for d in ds:
            if d == 0:
                v = (-1) ** r * R
            elif d < 1:
                v = logis_conv_fourier(d, r)
            else:
                v = logis_conv_series(d, r)
            add("conv", "logistic", r, d, v, R)
        print("logistic r =", r, file=sys.stderr)


# ---------------------------------------------------------------- power family
class Power:
    def __init__(self, s, t):
        self.s = mp.mpf(str(s))  # the decimal the name states
        self.t = mp.mpf(str(t))
        self.name = "pow(%s,%s)" % (s, t)
        self.c = self.s / (2 * mp.beta(1 / self.s, self.t + 1))
        # g[k][j]: K^(k)(x) = sum_j g[k][j] x^(s j - k) (1 - x^s)^(t - j), x > 0
        self.g = [[self.c]]
        for k in range(16):
            cur = self.g[-1]
            nxt = [mp.mpf(0)] * (k + 2)
            for j, gj in enumerate(cur):
                nxt[j] += (self.s * j - k) * gj
                nxt[j + 1] -= (self.t - j) * gj * self.s
            self.g.append(nxt)

    def terms(self, r):
        big = max(abs(v) for v in self.g[r]) if self.g[r] else 0
        return [(j, v) for j, v in enumerate(self.g[r]) if abs(v) > mp.mpf(10) ** -40 * big]

    def deriv_ab(self, a, b, r):
        """K^(r) at |x| = a with 1 - |x| = b given separately, 0 < a < 1."""
        u = -mp.expm1(self.s * (mp.log(a) if a <= 0.5 else mp.log1p(-b)))
        return mp.fsum(v * a ** (self.s * j - r) * u ** (self.t - j) for j, v in self.terms(r))

    def deriv(self, x, r):
        x = mp.mpf(x)
        a = abs(x)
        sign = -1 if (x < 0 and r % 2) else 1
        if a > 1 or not self.terms(r):
            return mp.mpf(0)
        if a == 0:
            if r % 2:
                return mp.mpf(0)
            return self.limit0(r)
        if a == 1:
            return sign * self.limit1(r)
        return sign * self.deriv_ab(a, 1 - a, r)

    def low0(self, r):
        """Lowest x-exponent at 0 and its coefficient (u -> 1 there)."""
        ts = self.terms(r)
        if not ts:
            return None
        j, v = min(ts, key=lambda jv: self.s * jv[0] - r)
        return self.s * j - r, v

    def low1(self, r):
        """Lowest exponent of (1 - x) at 1 and its coefficient's sign."""
        ts = self.terms(r)
        if not ts:
            return None
        j, v = min(ts, key=lambda jv: self.t - jv[0])
        return self.t - j, v

    def limit0(self, r):
        e, v = self.low0(r)
        if e < -1e-30:
            return mp.inf if v > 0 else -mp.inf
        return mp.fsum(v for j, v in self.terms(r) if abs(self.s * j - r) < 1e-30)


    def limit1(self, r):
        f, v = self.low1(r)
        if f < -1e-30:
            return mp.inf if v > 0 else -mp.inf
        return mp.fsum(v for j, v in self.terms(r) if abs(self.t - j) < 1e-30)

    def rough(self, r):
        e, _ = self.low0(r)
        f, _ = self.low1(r)
        if 2 * e + 1 <= TOL or 2 * f + 1 <= TOL:
            return mp.inf
        g0 = lambda a: self.deriv_ab(a, 1 - a, r) ** 2
        g1 = lambda b: self.deriv_ab(1 - b, b, r) ** 2
        return 2 * (mp.quad(g0, [0, 0.25, 0.5]) + mp.quad(g1, [0, 0.25, 0.5]))

    def factor(self, c0, sgn, v, r):
        """K^(r)(c0 + sgn v), v > 0 small or not, computed without losing the
        distance to the singular points 0 and +-1."""
        if c0 == 0:
            a, b, neg = v, 1 - v, sgn < 0
        elif abs(c0) == 1:
            a, b, neg = 1 - v, v, c0 < 0
        else:
            x = c0 + sgn * v
            if abs(x) >= 1:
                return mp.mpf(0)
            a, b, neg = abs(x), 1 - abs(x), x < 0
        val = self.deriv_ab(a, b, r)
        return -val if (neg and r % 2) else val

    def conv(self, d, r):
        d = mp.mpf(d)
        cuts = sorted(set([d - 1, 1] + ([mp.mpf(0)] if d < 1 else []) + ([d] if 0 < d < 1 else [])))
        total = mp.mpf(0)
        for p, q in zip(cuts[:-1], cuts[1:]):
            m = (p + q) / 2
            # left half: u = p + v; right half: u = q - v
            for end, sgn in ((p, 1), (q, -1)):
                f = lambda v: self.factor(end, sgn, v, r) * self.factor(d - end, -sgn, v, r)
                total += mp.quad(f, [0, (q - p) / 4, (q - p) / 2])
        return total

    def conv_infinite(self, d, r):
        """Sign of the infinity of C_r(d), 0 if finite, None if undefined."""
        e, g0 = self.low0(r)
        f, g1 = self.low1(r)
        d = mp.mpf(d)
        if d == 0:
            return (-1) ** r if (2 * e + 1 <= TOL or 2 * f + 1 <= TOL) else 0
        signs = set()
        if d == 1 and e + f + 1 <= TOL:
            signs.add(mp.sign(g0 * g1))
        if e <= -1 + TOL and d < 1:
            if r % 2:
                return None
            signs.add(mp.sign(g0 * self.deriv(d, r)))
        if f <= -1 + TOL and d != 1:  # at d = 1 the pair above decides
            signs.add(mp.sign(g1 * self.deriv(d - 1, r)))
        signs.discard(0)
        if len(signs) > 1:
            return None
        return signs.pop() if signs else 0


POWERS = [(2, 1), (2, 3), (3, 3), (2, 2.5), (2, 0.5), (1.5, 3.7), (0.7, 1.5)]
POW_ORDERS = [0, 1, 2, 3, 4, 5, 6, 8, 12, 16]
POW_X = [0.0, 0.1234, -0.3, 0.5, 0.77771, 0.9991, 1.0, -1.0]
POW_D = [0.0, 0.0123, 0.3, 0.5, 0.77771, 1.0, 1.3, 1.9123]


def power():
    for s, t in POWERS:
        k = Power(s, t)
        for r in (0, 1, 2, 3):  # the expansion against numerical differentiation
            x = mp.mpf("0.4321")
            fd = mp.diff(lambda u: k.c * (1 - u ** k.s) ** k.t, x, r)
            assert abs(fd - k.deriv(x, r)) < mp.mpf(10) ** -30 * max(1, abs(fd)), (s, t, r)
        for r in POW_ORDERS:
            grid = [mp.mpf(i) / 400 for i in range(1, 400)]
            bounded = k.low0(r) is None or (k.low0(r)[0] >= 0 and k.low1(r)[0] >= 0)
            scale = max(abs(k.deriv(u, r)) for u in grid + [0, 1]) if bounded else 0
            for x in POW_X:
                add("deriv", k.name, r, x, k.deriv(x, r), scale)
            R = k.rough(r) if k.terms(r) else mp.mpf(0)
            add("rough", k.name, r, 0, R, R if R != mp.inf else 0)
            for d in POW_D:
                sgn = k.conv_infinite(d, r) if k.terms(r) else 0
                if sgn is None:
                    continue  # the integral does not exist
                if sgn != 0:
                    add("conv", k.name, r, d, sgn * mp.inf, 0)
                else:
                    add("conv", k.name, r, d, k.conv(d, r) if k.terms(r) else 0, R if R != mp.inf else 0)
            print(k.name, "r =", r, file=sys.stderr)


def main():
    logistic()
    power()
    with open(OUT, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["what", "kernel", "r", "x", "value", "scale"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
