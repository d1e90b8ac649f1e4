# Bandwidth selection, criterion curves and the oversmoothing bandwidth,
# checked against naive R computations from the formulas.

# r-th derivative of the N(0, s^2) density, by R's symbolic D().
gauss_deriv <- function(m, s = 1) {
  e <- substitute(exp(-x^2 / (2 * s^2)) / (s * sqrt(2 * pi)), list(s = s))
  for (k in seq_len(m)) e <- D(e, "x")
  function(x) eval(e, list(x = x))
}

# UCV(h) = R(K^(r))/(n h^(2r+1))
#        + (-1)^r/(n(n-1) h^(2r+1)) sum_{i != j} [(K^(r) * K^(r))(u_ij) - 2 K^(2r)(u_ij)]
# for the Gaussian kernel; K^(r) * K^(r) = (K * K)^(2r), and K * K is the
# N(0, 2) density.
naive_ucv <- function(x, r) {
  roughness <- integrate(function(v) gauss_deriv(r)(v)^2, -Inf, Inf)$value
  conv <- gauss_deriv(2 * r, sqrt(2))
  k2r <- gauss_deriv(2 * r)
  n <- length(x)
  d <- outer(x, x, "-")
  d <- d[row(d) != col(d)]
  function(h) vapply(h, function(b) {
    u <- d / b
    roughness / (n * b^(2 * r + 1)) + (-1)^r * sum(conv(u) - 2 * k2r(u)) / (n * (n - 1) * b^(2 * r + 1))
  }, numeric(1))
}

# Global minimum over a fine grid, polished by optimize().
brute_force_min <- function(f, lower, upper, points = 400) {
  h <- exp(seq(log(lower), log(upper), length.out = points))
  k <- which.min(f(h))
  stats::optimize(f, h[c(max(1, k - 1), min(points, k + 1))], tol = 1e-12)$minimum
}

set.seed(11)
x50 <- c(rnorm(30), rnorm(20, 3, 0.5))
eruptions <- faithful$eruptions

test_that("UCV selection agrees with the brute-force minimum of the naive criterion", {
  for (r in 0:1) {
    sel <- bw_cv(x50, "ucv", deriv.order = r, threads = 2)
    ref <- brute_force_min(naive_ucv(x50, r), attr(sel, "lower"), attr(sel, "upper"))
    expect_equal(as.numeric(sel), ref, tolerance = 1e-5, label = sprintf("r = %d", r))
    expect_equal(attr(sel, "value"), naive_ucv(x50, r)(as.numeric(sel)), tolerance = 1e-10)
  }
})

test_that("the oversmoothing bandwidth is the constant of the triweight bound times sd(x)", {
  for (r in 0:2) {
    roughness <- integrate(function(v) gauss_deriv(r)(v)^2, -Inf, Inf, rel.tol = 1e-13)$value
    n <- length(x50)
    expected <- (243 * (2 * r + 1) * roughness / (35 * n))^(1 / (2 * r + 5)) * sd(x50)
    expect_equal(bw_oversmooth(x50, deriv.order = r), expected, tolerance = 1e-12)
  }
  # The Epanechnikov kernel: mu2 = 1/5, R(K) = 3/5.
  expect_equal(bw_oversmooth(x50, kernel = "epanechnikov"),
               (243 * 0.6 / (35 * 0.04 * 50))^(1 / 5) * sd(x50), tolerance = 1e-12)
})

test_that("the grid search returns the global minimum among several local ones", {
  # Two wells in log h: a deep narrow one at 0.15 and a shallow broad one at 0.6.
  f <- function(h, progress = FALSE)
    -1.2 * exp(-(log(h / 0.15))^2 / 0.02) - exp(-(log(h / 0.6))^2 / 0.05)
  found <- lumora:::grid_search(f, 0.1, 1, n.grid = 20, tol = 1e-8)
  expect_equal(found$bw, 0.15, tolerance = 1e-6)
  expect_true(is.na(found$end))
  # A single optimisation over the whole interval lands in the other well,
  # so the fixture tells the two strategies apart.
  expect_equal(optimize(f, c(0.1, 1))$minimum, 0.6, tolerance = 1e-4)
})

test_that("a minimum at an end of the interval is reported", {
  expect_warning(sel <- bw_cv(x50, lower = 0.01, upper = 0.05, threads = 2),
                 "minimum of the UCV criterion occurred at the upper end of the interval")
  curve <- attr(sel, "curve")
  expect_true(sel <= 0.05 && sel >= curve$h[nrow(curve) - 1])
  expect_warning(bw_cv(x50, lower = 3, upper = 10, threads = 2), "occurred at the lower end")
})

test_that("a selection holds the curve and the settings, and gives its number", {
  sel <- bw_cv(x50, "ucv", deriv.order = 1, threads = 2)
  expect_s3_class(sel, "lumora_bw")
  expect_true(is.double(sel) && length(sel) == 1L)
  expect_true(all(c("value", "curve", "minima", "method", "kernel", "deriv.order", "n",
                    "lower", "upper", "call", "data.name") %in% names(attributes(sel))))
  h_os <- bw_oversmooth(x50, deriv.order = 1)
  expect_identical(attr(sel, "upper"), 2 * h_os)
  expect_identical(attr(sel, "lower"), h_os / 50)
  curve <- attr(sel, "curve")
  # 20 bandwidths per factor of 10 over a factor of 100, ends included.
  expect_identical(nrow(curve), 41L)
  expect_equal(curve$h, exp(seq(log(h_os / 50), log(2 * h_os), length.out = 41)), tolerance = 1e-14)
  expect_equal(curve$value, cv_curve(x50, curve$h, deriv.order = 1, threads = 1)$value,
               tolerance = 1e-12)
  expect_true(attr(sel, "value") <= min(curve$value))
  expect_identical(as.numeric(sel), as.vector(unclass(sel), "double"))
  expect_identical(attr(sel, "data.name"), "x50")
  expect_identical(attr(sel, "n"), 50L)
  # The biased criteria search up to the oversmoothing bandwidth only.
  bcv <- suppressWarnings(bw_cv(x50, "bcv1", threads = 2))
  expect_identical(c(attr(bcv, "lower"), attr(bcv, "upper")), c(1 / 50, 1) * bw_oversmooth(x50))
  # n.grid replaces the density.
  expect_identical(nrow(attr(bw_cv(x50, n.grid = 9, threads = 1), "curve")), 9L)
  expect_identical(nrow(attr(bw_cv(x50, grid.density = 5, threads = 1), "curve")), 11L)
})

test_that("every criterion can be minimised and the thread count does not matter", {
  for (method in c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")) {
    one <- suppressWarnings(bw_cv(x50, method, deriv.order = 1, threads = 1))
    two <- suppressWarnings(bw_cv(x50, method, deriv.order = 1, threads = 2))
    expect_true(is.finite(one) && one >= attr(one, "lower") && one <= attr(one, "upper"), label = method)
    expect_equal(as.numeric(one), as.numeric(two), tolerance = 1e-5, label = method)
    # The value reported is the criterion at the bandwidth reported.
    expect_equal(attr(one, "value"), cv_curve(x50, one, method, 1, threads = 1)$value,
                 tolerance = 1e-12, label = method)
  }
})

test_that("cv_curve gives the single-bandwidth criteria in the order of h", {
  h <- c(0.5, 0.2, 0.35)
  cv <- cv_curve(x50, h, "mcv", deriv.order = 1, threads = 2)
  expect_s3_class(cv, "lumora_cv")
  expect_identical(cv$h, h)
  expect_equal(cv$value, vapply(h, function(b) h_crit("MCV", b, "gaussian", 1L, x50), 0),
               tolerance = 1e-12)
  expect_equal(cv_curve(x50, h, "UCV", threads = 1)$value, naive_ucv(x50, 0)(h), tolerance = 1e-10)
})

test_that("a long grid evaluated in pieces gives the values of one call", {
  h <- seq(0.1, 1, length.out = 7)
  whole <- lumora:::criterion_values("ucv", h, "gaussian", 0L, x50, 1L)
  pieces <- lumora:::criterion_values("ucv", h, "gaussian", 0L, x50, 1L, chunk_pairs = 2500)
  expect_identical(pieces, whole)
  expect_identical(lumora:::criterion_values("ucv", h, "gaussian", 0L, x50, 1L, chunk_pairs = 1), whole)
})

test_that("print and plot show a selection and a curve", {
  sel <- suppressWarnings(bw_cv(eruptions, deriv.order = 1, threads = 2))
  expect_output(print(sel), "UCV bandwidth for the first derivative of the density")
  expect_output(print(sel), "eruptions \\(272 obs\\.\\)")
  cv <- cv_curve(eruptions, c(0.1, 0.2), threads = 1)
  expect_output(print(cv), "smallest value .* at h = 0.1")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(sel), sel)
  expect_identical(plot(cv), cv)
})

test_that("a fourth-order kernel's default interval comes from its normal-scale AMISE optimum", {
  set.seed(1)
  x <- rnorm(300, sd = 2)
  s <- sd(x)
  # R(f^(r+4)) of N(0, s^2) by integrate() on the derivative from D(), and
  # the AMISE of the Silverman kernel (mu4 = -24) minimised numerically.
  for (r in 0:1) {
    f <- quote(exp(-u^2 / (2 * s^2)) / (s * sqrt(2 * pi)))
    for (i in seq_len(r + 4)) f <- D(f, "u")
    roughness <- integrate(function(u) eval(f, list(u = u, s = s))^2, -Inf, Inf, rel.tol = 1e-10)$value
    rk <- kernel_constants("silverman", r)[["R"]]
    amise <- function(h) rk / (300 * h^(2 * r + 1)) + h^8 * 24^2 / factorial(4)^2 * roughness
    best <- optimize(function(lh) amise(exp(lh)), log(c(0.01, 10)), tol = 1e-10)$minimum
    expect_equal(lumora:::interval_reference(x, r, "silverman"), exp(best), tolerance = 1e-6)
  }
  # bw_cv() needs no interval for it, and finds the minimum a wide one finds.
  h <- bw_cv(x, kernel = "silverman", threads = 2)
  expect_equal(as.numeric(h), as.numeric(bw_cv(x, kernel = "silverman", lower = 0.05, upper = 10, threads = 2)),
               tolerance = 1e-4)
  expect_error(bw_oversmooth(x, kernel = "silverman"), "zero second moment")
})
