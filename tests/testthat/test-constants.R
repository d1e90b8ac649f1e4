# Kernel constants mu2 = int x^2 K, mu4 = int x^4 K and R = int (K^(r))^2.

# Each kernel on x > 0 (all are even); L is the end of the support.
ref_kernels <- list(
  gaussian = list(e = quote(exp(-x^2 / 2) / sqrt(2 * pi)), L = Inf, r = 0:4),
  silverman = list(e = quote(exp(-x / sqrt(2)) * sin(x / sqrt(2) + pi / 4) / 2), L = Inf, r = 0:5),
  epanechnikov = list(e = quote(3 / 4 * (1 - x^2)), L = 1, r = 0:3),
  uniform = list(e = quote(1 / 2 + 0 * x), L = 1, r = 0:1),
  triangular = list(e = quote(1 - x), L = 1, r = 0:2),
  triweight = list(e = quote(35 / 32 * (1 - x^2)^3), L = 1, r = 0:7),
  tricube = list(e = quote(70 / 81 * (1 - x^3)^3), L = 1, r = 0:10),
  biweight = list(e = quote(15 / 16 * (1 - x^2)^2), L = 1, r = 0:5),
  cosine = list(e = quote(pi / 4 * cos(pi * x / 2)), L = 1, r = 0:3),
  logistic = list(e = quote(exp(-x) / (1 + exp(-x))^2), L = Inf, r = 0:4))

# The r-th derivative of expression e by D(), as a vectorised function.
deriv_fun <- function(e, r) {
  for (k in seq_len(r)) e <- D(e, "x")
  function(x) rep_len(eval(e, list(x = x)), length(x))
}

# 2 int_0^L g(x) dx for an even integrand.
int2 <- function(g, L) 2 * integrate(g, 0, L, rel.tol = 1e-12, subdivisions = 1000L)$value

test_that("moments and roughness of the named kernels agree with integrate()", {
  for (name in names(ref_kernels)) {
    k <- ref_kernels[[name]]
    K <- deriv_fun(k$e, 0)
    for (r in k$r) {
      f <- deriv_fun(k$e, r)
      got <- k_constants(name, as.integer(r))
      expect_identical(names(got), c("c", "mu2", "mu4", "R"))
      expect_true(is.na(got[["c"]]))
      expect_equal(got[["R"]], int2(function(x) f(x)^2, k$L), tolerance = 1e-9,
                   label = sprintf("R(%s, r=%d)", name, r))
    }
    expect_equal(got[["mu2"]], int2(function(x) x^2 * K(x), k$L), tolerance = 1e-9, label = name)
    expect_equal(got[["mu4"]], int2(function(x) x^4 * K(x), k$L), tolerance = 1e-9, label = name)
  }
})

test_that("the logistic roughness is |B_(2r+2)| up to r = 20", {
  # |B_2n| = 2 (2n)! zeta(2n) / (2 pi)^(2n)
  n <- 1:21
  zeta <- vapply(2 * n, function(p) sum((1e5:1)^-p), 0)
  zeta[1] <- pi^2 / 6
  bern <- 2 * factorial(2 * n) * zeta / (2 * pi)^(2 * n)
  got <- vapply(0:20, function(r) k_constants("logistic", r)[["R"]], 0)
  expect_equal(got, bern, tolerance = 1e-13)
})

test_that("orders past a table, negative orders and the Silverman cycle", {
  R <- function(name, r) k_constants(name, as.integer(r))[["R"]]
  zero <- data.frame(
    name = c("epanechnikov", "uniform", "triangular", "triweight", "tricube", "biweight",
             "logistic", "pow(2,1)", "pow(2,1)", "pow(2,2.5)", "epanechnikov", "uniform",
             "logistic", "pow(2,3)", "pow(2,3)"),
    r = c(3, 1, 2, 7, 10, 5, 21, 3, 17, 17, -1, -1, -1, -1, -.Machine$integer.max),
    stringsAsFactors = FALSE)
  for (i in seq_len(nrow(zero)))
    expect_identical(R(zero$name[i], zero$r[i]), 0, label = paste(zero$name[i], zero$r[i]))
  for (r in 4:16) expect_identical(R("pow(2,1)", r), 0)

  big <- 3 * sqrt(2) / 16
  small <- sqrt(2) / 16
  expect_equal(vapply(0:11, function(r) R("silverman", r), 0),
               rep(c(big, small, small, big), 3), tolerance = 1e-15)
  expect_equal(vapply(c(-8, -4, -3, -2, -1), function(r) R("silverman", r), 0),
               c(big, big, 0, 0, 0), tolerance = 1e-15)
})

test_that("extreme orders of the Gaussian and cosine kernels", {
  R <- function(name, r) k_constants(name, as.integer(r))[["R"]]
  # (2r-1)!! / (2^(r+1) sqrt(pi)) as a naive product: finite up to r = 171.
  naive <- function(r) prod((2 * seq_len(r) - 1) / 2) / (2 * sqrt(pi))
  for (r in c(60, 149, 150, 171))
    expect_equal(R("gaussian", r), naive(r), tolerance = 1e-12, label = r)
  expect_identical(R("gaussian", 172), Inf)
  expect_identical(R("gaussian", .Machine$integer.max), Inf)
  # pi^(2r+2) / 2^(2r+4) = (pi/2)^(2r+2) / 4: finite up to r = 786.
  for (r in c(20, 309, 400, 786))
    expect_equal(R("cosine", r), exp((2 * r + 2) * log(pi / 2) - log(4)), tolerance = 1e-12, label = r)
  expect_identical(R("cosine", 787), Inf)
  expect_identical(R("cosine", .Machine$integer.max), Inf)
})

test_that("power-family constants agree with integrate()", {
  cases <- list(list(s = 2, t = 3, r = 0:6),        # integer t: exact term sums
                list(s = 2.5, t = 2, r = 0:2),
                list(s = 1, t = 0, r = 0:1),
                list(s = 2, t = 4.3, r = 0:4),      # non-integer t: quadrature
                list(s = 3, t = 2.5, r = 0:2),
                list(s = 1.5, t = 3.7, r = 0:1),
                list(s = 2, t = 10.5, r = c(3, 9)))
  for (cs in cases) {
    name <- sprintf("pow(%g,%g)", cs$s, cs$t)
    e <- substitute((1 - x^s)^t, list(s = cs$s, t = cs$t))
    cc <- 1 / int2(deriv_fun(e, 0), 1)
    e <- substitute(cc * E, list(cc = cc, E = e))
    K <- deriv_fun(e, 0)
    for (r in cs$r) {
      f <- deriv_fun(e, r)
      got <- k_constants(name, as.integer(r))
      expect_equal(got[["R"]], int2(function(x) f(x)^2, 1), tolerance = 1e-10,
                   label = sprintf("R(%s, r=%d)", name, r))
    }
    expect_equal(got[["c"]], cc, tolerance = 1e-12, label = name)
    expect_equal(got[["mu2"]], int2(function(x) x^2 * K(x), 1), tolerance = 1e-10, label = name)
    expect_equal(got[["mu4"]], int2(function(x) x^4 * K(x), 1), tolerance = 1e-10, label = name)
  }
})

test_that("a divergent roughness integral is +Inf", {
  # pow(1.5,2), r = 3: K''' holds x^(-1.5). pow(1.5,3.7), r = 2: x^(-0.5).
  # pow(2,2.5), r = 3: (1 - x^2)^(-0.5). pow(2,0.5), r = 1: (1 - x^2)^(-0.5).
  for (cs in list(c("pow(1.5,2)", 3), c("pow(1.5,3.7)", 2), c("pow(2,2.5)", 3),
                  c("pow(2,0.5)", 1), c("pow(2,2.5)", 16)))
    expect_identical(k_constants(cs[1], as.integer(cs[2]))[["R"]], Inf, label = cs[1])
  # Integrable singularities stay finite: x^(-0.3) and (1 - x^2)^(-0.4).
  expect_true(is.finite(k_constants("pow(0.7,1.5)", 1L)[["R"]]))
  expect_true(is.finite(k_constants("pow(2,0.6)", 1L)[["R"]]))
})

test_that("names: case, unknown names, the first element only", {
  expect_error(k_constants("Gaussian", 0L), "Unsupported kernel type: Gaussian", fixed = TRUE)
  expect_error(k_constants("", 0L), "Unsupported kernel type: ", fixed = TRUE)
  expect_identical(k_constants(c("biweight", "nonsense"), 1L), k_constants("biweight", 1L))
  expect_warning(expect_error(k_constants(character(0), 0L), "empty"), "subscript out of bounds")
})
