# The power family K(x) = c (1 - |x|^s)^t on [-1, 1], named "pow(s,t)".

pow_name <- function(s, t) sprintf("pow(%s,%s)", format(s, digits = 17), format(t, digits = 17))

# c (1 - x^s)^t differentiated r times by R's D() on 0 < x < 1, with c from
# integrate(), extended to the line by the parity of K^(r).
pow_ref <- function(s, t, r) {
  cc <- 1 / integrate(function(x) (1 - abs(x)^s)^t, -1, 1, rel.tol = 1e-13)$value
  e <- substitute(cc * (1 - x^s)^t, list(cc = cc, s = s, t = t))
  for (k in seq_len(r)) e <- D(e, "x")
  function(x) {
    v <- vapply(abs(x), function(a) if (a >= 1) 0 else eval(e, list(x = a)), 0)
    ifelse(x < 0, (-1)^r, 1) * v
  }
}

# (f * f)(d) by integrate(), split at the kinks d - 1, 0, d, 1.
conv_ref <- function(f, d) {
  vapply(d, function(dd) {
    brk <- sort(unique(c(dd - 1, if (dd < 1) 0, if (dd > 0 && dd < 1) dd, 1)))
    sum(vapply(seq_len(length(brk) - 1), function(i)
      integrate(function(u) f(u) * f(dd - u), brk[i], brk[i + 1],
                rel.tol = 1e-11, abs.tol = 1e-14)$value, 0))
  }, 0)
}

test_that("derivatives agree with D() for integer and non-integer t", {
  x <- c(-0.93, -0.61, -0.35, -0.08, 0.02, 0.27, 0.5, 0.74, 0.97)
  cases <- list(
    list(s = 2, t = 3, r = 0:5),    # integer expansion, ends in a polynomial
    list(s = 3, t = 3, r = 0:4),
    list(s = 1.5, t = 2, r = 0:3),  # integer t, fractional powers of x
    list(s = 2, t = 10, r = c(1, 4)),
    list(s = 2, t = 11, r = c(1, 4)),  # above 10: general expansion
    list(s = 2, t = 2.5, r = 0:4),
    list(s = 2.7, t = 0.5, r = 0:3),
    list(s = 1, t = 4.2, r = c(0, 2, 5)))
  for (cs in cases) for (r in cs$r) {
    ref <- pow_ref(cs$s, cs$t, r)(x)
    got <- k_deriv(pow_name(cs$s, cs$t), x, as.integer(r))
    expect_equal(got, ref, tolerance = 1e-11, label = sprintf("pow(%g,%g) r=%d", cs$s, cs$t, r))
  }
})

test_that("x = 0, the support edges and orders outside 0..16", {
  # c (1 - 3x^3 + 3x^6 - x^9) has sixth derivative 2160 c at 0.
  cc <- 1 / integrate(function(x) (1 - abs(x)^3)^3, -1, 1, rel.tol = 1e-13)$value
  expect_equal(k_deriv("pow(3,3)", 0, 6L), 2160 * cc, tolerance = 1e-13)
  expect_identical(k_deriv("pow(2,3)", c(0, 0), c(1L)), c(0, 0))  # odd order at 0
  expect_identical(k_deriv("pow(2,3)", c(-1.0000001, 1.5, Inf), 0L), c(0, 0, 0))
  expect_identical(k_deriv("pow(2,1)", 0.3, 17L), 0)
  expect_identical(k_deriv("pow(2,1)", 0.3, -1L), 0)
  expect_identical(k_deriv("pow(2,1)", 0.3, 3L), 0)  # a vanishing derivative has no terms
  # Above a non-integer t the derivative is unbounded at the edge.
  expect_identical(abs(k_deriv("pow(2,0.5)", c(-1, 1), 1L)), c(Inf, Inf))
  expect_true(is.nan(k_deriv("pow(2,1)", NaN, 2L)))
})

test_that("the normalising constant makes K integrate to 1", {
  for (st in list(c(2, 3), c(1, 0), c(0.5, 2), c(3.5, 0.3), c(2, 10 + 1e-13))) {
    ref <- 1 / integrate(function(x) (1 - abs(x)^st[1])^st[2], -1, 1, rel.tol = 1e-13)$value
    expect_equal(k_constants(pow_name(st[1], st[2]), 0L)[["c"]], ref, tolerance = 1e-12)
  }
})

test_that("members of the family reproduce the named kernels", {
  x <- c(-1, -0.83, -0.4, -0.05, 0.05, 0.31, 0.66, 0.99, 1, 1.2)
  cases <- list(c("pow(2,1)", "epanechnikov", 3), c("pow(2,2)", "biweight", 5),
                c("pow(2,3)", "triweight", 7), c("pow(1,1)", "triangular", 2),
                c("pow(1,0)", "uniform", 1), c("pow(3,3)", "tricube", 10))
  for (cs in cases) for (r in 0:as.integer(cs[3])) {
    named <- k_deriv(cs[2], x, r)
    expect_equal(k_deriv(cs[1], x, r), named, tolerance = 1e-12,
                 label = sprintf("%s r=%d", cs[1], r))
  }
  # The convolution's exact polynomial pieces reproduce the closed forms; the
  # tricube's is a polynomial of degree 19 in expanded powers of x, whose
  # terms cancel towards |x| = 2 to about 1e-12 of C_r(0).
  d <- c(0, 0.3337, 0.9, 1, 1.4321, 1.9)
  for (cs in list(c("pow(2,1)", "epanechnikov", 2), c("pow(2,2)", "biweight", 4),
                  c("pow(2,3)", "triweight", 6), c("pow(3,3)", "tricube", 9))) for (r in 0:as.integer(cs[3])) {
    named <- k_conv(cs[2], d, r)
    tol <- if (cs[2] == "tricube") 2e-12 else 1e-13
    expect_lt(max(abs(k_conv(cs[1], d, r) - named)), tol * abs(named[1]),
              label = sprintf("%s r=%d", cs[1], r))
  }
})

test_that("the convolution agrees with integrate() at arbitrary points", {
  d <- c(0.00025, 0.1234567, 0.77771, 1, 1.33333, 1.89999)
  cases <- list(list(s = 2, t = 3, r = 0:2), list(s = 3, t = 3, r = 0:2),
                list(s = 2, t = 2.5, r = 0:1))
  for (cs in cases) for (r in cs$r) {
    f <- pow_ref(cs$s, cs$t, r)
    ref <- conv_ref(f, d)
    scale <- integrate(function(u) f(u)^2, -1, 1, rel.tol = 1e-12)$value
    got <- k_conv(pow_name(cs$s, cs$t), c(d, -d), as.integer(r))
    label <- sprintf("pow(%g,%g) r=%d", cs$s, cs$t, r)
    expect_lt(max(abs(got[seq_along(d)] - ref)), 1e-9 * scale, label = label)
    expect_identical(got[seq_along(d)], got[-seq_along(d)], label = label)  # even
    expect_equal(k_conv(pow_name(cs$s, cs$t), 0, as.integer(r)), (-1)^r * scale,
                 tolerance = 1e-10, label = label)
  }
})

test_that("the convolution ends at |x| = 2 and the lookup guards its index", {
  near <- k_conv("pow(2,3)", c(1.9995, 1.99999, 2, -2, 2.5), 0L)
  # C_0 of the triweight kernel is (2 - d)^7 times a polynomial near d = 2,
  # below 1e-23 at both points: 0 up to rounding of C_0(0).
  expect_lt(max(abs(near[1:2])), 1e-15 * k_conv("pow(2,3)", 0, 0L))
  expect_identical(near[3:5], c(0, 0, 0))
  expect_identical(k_conv("pow(2,3)", 0.5, 17L), 0)
  expect_identical(k_conv("pow(2,3)", 0.5, -1L), 0)
  out <- k_conv("pow(2,3)", c(NaN, NA, 0.5, -Inf), 1L)
  expect_true(is.nan(out[1]))
  expect_true(is.na(out[2]))
  expect_true(is.finite(out[3]))
  expect_identical(out[4], 0)
})

test_that("tables follow the most recently prepared s and t", {
  d <- c(0, 0.4, 1.3)
  first <- k_conv("pow(2,3)", d, 2L)
  expect_identical(k_conv("pow(2.0,3.0)", d, 2L), first)
  other <- k_conv("pow(2,4)", d, 2L)
  expect_false(isTRUE(all.equal(other, first)))
  k_conv("gaussian", d, 2L)
  expect_identical(k_conv("pow(2,3)", d, 2L), first)
  expect_identical(k_conv("pow(2,4)", d, 2L), other)
  # Two threads filling a table give the values one thread gives.
  k_deriv("pow(2,5)", 0, 0L)
  x <- seq(-2.1, 2.1, length.out = 101)
  two <- k_conv("pow(2,3.5)", x, 1L, threads = 2L)
  k_deriv("pow(2,5)", 0, 0L)
  expect_identical(k_conv("pow(2,3.5)", x, 1L, threads = 1L), two)
})

test_that("the name syntax", {
  syntax <- "Pow kernel must be written \"pow(s,t)\", e.g. \"pow(2,3)\"."
  range <- "Pow kernel requires s > 0 and t >= 0."
  cases <- data.frame(
    name = c("pow(2 ,3)", "pow(2)", "pow(a,b)", "pow(", "pow(0,1)", "pow(2,-1)",
             "pow(-1,2)", "pow(NaN,1)", "pow(2,nan)", "pow", "power", "Pow(2,3)"),
    message = c(syntax, syntax, syntax, syntax, range, range, range, range, range,
                "Unsupported kernel type: pow", "Unsupported kernel type: power",
                "Unsupported kernel type: Pow(2,3)"),
    stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    expect_error(k_deriv(cases$name[i], 0.5, 0L), cases$message[i], fixed = TRUE)
    expect_error(k_conv(cases$name[i], 0.5, 0L), cases$message[i], fixed = TRUE)
    expect_error(k_constants(cases$name[i], 0L), cases$message[i], fixed = TRUE)
  }
  x <- c(-0.5, 0.2, 0.7)
  ref <- k_deriv("pow(2,3)", x, 1L)
  for (name in c("pow(2,3)extra", "pow( 2, 3)", "pow(2, 3.0)", "pow(2e0,0.3e1)"))
    expect_identical(k_deriv(name, x, 1L), ref, label = name)
})

test_that("a huge t is not an integer expansion and does not overflow", {
  # c ~ sqrt(t / pi) for s = 2 and large t; K(0) = c, K vanishes elsewhere.
  for (t in c(3e9, 1e300)) {
    name <- pow_name(2, t)
    expect_equal(k_deriv(name, 0, 0L), sqrt(t / pi), tolerance = 1e-6, label = name)
    expect_identical(k_deriv(name, 0.5, 0L), 0)
    expect_equal(k_constants(name, 0L)[["c"]], sqrt(t / pi), tolerance = 1e-6, label = name)
  }
})
