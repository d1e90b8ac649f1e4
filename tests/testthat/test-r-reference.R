# Normal-scale and plug-in bandwidths for f^(r), the comparison of all
# selectors, the bandwidth as a number, and the kernel-order checks.

# R(phi_sigma^(s)) by numerical integration.
normal_roughness <- function(s, sigma)
  integrate(function(y) (phi_deriv(s)(y / sigma) / sigma^(s + 1))^2, -Inf, Inf, rel.tol = 1e-12)$value

# Direct plug-in with nstage stages, from the formulas of Wand and Jones:
# g_m = [2 phi^(m)(0) / (-psi_(m+2) n)]^(1/(m+3)), the last psi normal.
naive_pi <- function(x, r, nstage, sigma, RK, mu2) {
  n <- length(x)
  top <- 2 * r + 4 + 2 * nstage
  psi <- (-1)^(top / 2) * factorial(top) / ((2 * sigma)^(top + 1) * factorial(top / 2) * sqrt(pi))
  for (m in rev(seq(2 * r + 4, by = 2, length.out = nstage))) {
    g <- (2 * phi_deriv(m)(0) / (-psi * n))^(1 / (m + 3))
    psi <- naive_psi(x, m, g)
  }
  ((2 * r + 1) * RK / (mu2^2 * (-1)^r * psi * n))^(1 / (2 * r + 5))
}

set.seed(21)
xs <- c(rnorm(60), rnorm(40, 2.5, 0.7))
sigma_robust <- min(sd(xs), IQR(xs) / 1.349)

# Kernel constants from integrate(): Epanechnikov K = 3/4 (1 - u^2).
epa_R <- c(integrate(function(u) (0.75 * (1 - u^2))^2, -1, 1)$value,
           integrate(function(u) (-1.5 * u)^2, -1, 1)$value)
epa_mu2 <- integrate(function(u) u^2 * 0.75 * (1 - u^2), -1, 1)$value

test_that("the normal-scale bandwidth is the AMISE optimum for a normal of the sample's scale", {
  n <- length(xs)
  for (r in 0:2) {
    rough <- normal_roughness(r + 2, sigma_robust)
    gauss_R <- integrate(function(u) phi_deriv(r)(u)^2, -Inf, Inf, rel.tol = 1e-12)$value
    expect_equal(as.numeric(bw_ns(xs, r)), ((2 * r + 1) * gauss_R / (rough * n))^(1 / (2 * r + 5)),
                 tolerance = 1e-9, label = sprintf("gaussian r = %d", r))
    expect_equal(as.numeric(bw_ns(xs, r, scale = "sd")), sd(xs) * (4 / ((2 * r + 3) * n))^(1 / (2 * r + 5)),
                 tolerance = 1e-12)
  }
  for (r in 0:1)
    expect_equal(as.numeric(bw_ns(xs, r, "epanechnikov")),
                 ((2 * r + 1) * epa_R[r + 1] / (epa_mu2^2 * normal_roughness(r + 2, sigma_robust) * n))^(1 / (2 * r + 5)),
                 tolerance = 1e-9, label = sprintf("epanechnikov r = %d", r))
  h <- bw_ns(xs, 1)
  expect_identical(attr(h, "method"), "ns")
  expect_identical(attr(h, "scale"), sigma_robust)
})

test_that("the naive sums' phi^(m) is R's symbolic derivative of the normal density", {
  e <- quote(exp(-u^2 / 2) / sqrt(2 * pi))
  u <- c(0, 0.3, -1.7, 2.9, 6.5, -40)
  for (m in 0:10) {
    expect_equal(phi_deriv(m)(u), eval(e, list(u = u)), tolerance = 1e-13, label = sprintf("m = %d", m))
    e <- D(e, "u")
  }
})

test_that("the functional estimates are the naive double sums", {
  for (m in c(4L, 6L, 8L)) for (g in c(0.2, 0.7))
    expect_equal(lumora:::psi_estimate(xs, m, g, 2L), naive_psi(xs, m, g), tolerance = 1e-10,
                 label = sprintf("m = %d, g = %g", m, g))
  # The routine sums over ordered pairs i != j.
  d <- outer(xs, xs, "-") / 0.3
  expect_equal(lumora:::pair_sum_raw(xs, 0.3, "gaussian", 4L, 1L),
               sum(phi_deriv(4)(d[row(d) != col(d)])), tolerance = 1e-11)
  expect_equal(lumora:::pair_sum_raw(xs, 0.3, "biweight", 0L, 2L),
               sum(kernel_eval(d[row(d) != col(d)], "biweight", threads = 1)), tolerance = 1e-12)
})

test_that("the plug-in bandwidth follows the formulas stage by stage", {
  for (r in 0:2) for (nstage in 0:3)
    expect_equal(as.numeric(bw_pi(xs, r, nstage = nstage, threads = 2)),
                 naive_pi(xs, r, nstage, sigma_robust,
                          integrate(function(u) phi_deriv(r)(u)^2, -Inf, Inf, rel.tol = 1e-12)$value, 1),
                 tolerance = 1e-8, label = sprintf("r = %d, nstage = %d", r, nstage))
  expect_equal(as.numeric(bw_pi(xs, 1, "epanechnikov", threads = 2)),
               naive_pi(xs, 1, 2, sigma_robust, epa_R[2], epa_mu2), tolerance = 1e-8)
  expect_identical(as.numeric(bw_pi(xs, 1, nstage = 0)), as.numeric(bw_ns(xs, 1)))
  h <- bw_pi(xs, 2, threads = 1)
  expect_identical(attr(h, "method"), "pi")
  expect_length(attr(h, "pilots"), 2L)
  expect_identical(as.numeric(h), as.numeric(bw_pi(xs, 2, threads = 2)))
})

test_that("normal-scale and plug-in bandwidths agree with ks, KernSmooth and bw.SJ", {
  skip_if_not_installed("ks")
  skip_if_not_installed("KernSmooth")
  for (r in 0:2)
    expect_equal(as.numeric(bw_ns(xs, r, scale = "sd")), ks::hns(xs, deriv.order = r), tolerance = 1e-6,
                 label = sprintf("hns r = %d", r))
  for (r in 1:2)
    expect_equal(as.numeric(bw_pi(xs, r, scale = "sd", threads = 2)),
                 ks::hpi(xs, deriv.order = r, binned = FALSE), tolerance = 1e-6,
                 label = sprintf("hpi r = %d", r))
  # r = 0: ks::hpi() is KernSmooth::dpik(), whose binned pilot sums are
  # truncated by default; untruncated it agrees.
  expect_equal(as.numeric(bw_pi(xs, threads = 2)),
               KernSmooth::dpik(xs, gridsize = 100000L, truncate = FALSE), tolerance = 1e-6)
  # bw.SJ divides the pair sums by n(n - 1) and rounds its constants.
  expect_equal(as.numeric(bw_pi(xs, threads = 2)), bw.SJ(xs, method = "dpi", nb = 100000L),
               tolerance = 5e-3)
})

test_that("a kernel of zero second moment or a sample without spread has no reference bandwidth", {
  expect_error(bw_ns(xs, kernel = "silverman"), "zero second moment")
  expect_error(bw_pi(xs, kernel = "silverman"), "zero second moment")
  expect_error(bw_ns(c(1, 1, 1)), "'x' has no spread")
  expect_error(bw_pi(xs, nstage = -1), "'nstage' must be a single whole number of at least 0")
})

test_that("a bandwidth is a number that carries its selection", {
  x <- faithful$eruptions
  h <- suppressWarnings(bw_cv(x, threads = 2))
  plain <- as.numeric(h)
  expect_identical(h * 2, plain * 2)
  expect_identical(2 / h, 2 / plain)
  expect_identical(log(h), log(plain))
  expect_identical(round(h, 2), round(plain, 2))
  expect_identical(h > 0.1, plain > 0.1)
  expect_identical(-h, -plain)
  expect_identical(max(h, 0), plain)
  expect_identical(c(h, 1), c(plain, 1))
  expect_identical(h[1], plain)
  expect_identical(density(x, bw = h)$y, density(x, bw = plain)$y)
  if (requireNamespace("KernSmooth", quietly = TRUE))
    expect_identical(KernSmooth::bkde(x, bandwidth = h)$y, KernSmooth::bkde(x, bandwidth = plain)$y)
  expect_length(format(h), 1L)
  expect_match(format(h), "^0\\.10[0-9]* \\(UCV, kernel \"gaussian\", density, n = 272\\)$")
  expect_output(print(summary(h)), "^0\\.10[0-9]* \\(UCV")
  expect_identical(length(capture.output(print(summary(h)))), 1L)
  expect_output(print(bw_pi(x)), "plug-in bandwidth for the density")
  expect_error(plot(bw_pi(x)), "no criterion curve")
  if (requireNamespace("ks", quietly = TRUE))
    expect_identical(ks::kde(x, h = h, eval.points = 1:5)$estimate,
                     ks::kde(x, h = plain, eval.points = 1:5)$estimate)
})

test_that("kernel and order pairs whose derivatives are not functions are refused", {
  refused <- list(
    list(quote(ddensity(xs, 2, bw = 0.5, kernel = "epanechnikov")), "order 1 .* derivative of order 2"),
    list(quote(ddensity(xs, 2, bw = 0.5, kernel = "optcosine")), "\"optcosine\" has bounded derivatives only up to order 1"),
    list(quote(ddensity(xs, 3, bw = 0.5, kernel = "biweight")), "\"biweight\" has bounded derivatives only up to order 2"),
    list(quote(ddensity(xs, 4, bw = 0.5, kernel = "triweight")), "up to order 3"),
    list(quote(ddensity(xs, 4, bw = 0.5, kernel = "tricube")), "up to order 3"),
    list(quote(ddensity(xs, 2, bw = 0.5, kernel = "pow(2,1.5)")), "up to order 1"),
    list(quote(ddensity(xs, 2, bw = 0.5, kernel = "pow(1,4)")), "up to order 1"),
    list(quote(bw_cv(xs, "ucv", 1, "epanechnikov")), "UCV criterion for deriv.order = 1 uses its derivative of order 2"),
    list(quote(bw_cv(xs, "ucv", 2, "biweight")), "order 4"),
    list(quote(bw_cv(xs, "bcv2", 0, "biweight")), "BCV2 criterion .* order 4"),
    list(quote(bw_cv(xs, "mcv", 1, "epanechnikov")), "MCV"),
    list(quote(bw_cv(xs, "bcv1", 0, "epanechnikov")), "BCV1 criterion for deriv.order = 0 uses its derivative of order 2"),
    list(quote(cv_curve(xs, 0.5, "ccv", 0, "triweight")), "CCV"),
    list(quote(bw_ns(xs, 1, "uniform")), "up to order 0"),
    list(quote(bw_pi(xs, 2, "epanechnikov")), "up to order 1"))
  for (case in refused) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_match(conditionMessage(err), "kernels that would do: \"gaussian\"")
  }
  # The smoothest sound pairs are accepted.
  expect_s3_class(ddensity(xs, 3, bw = 0.8, kernel = "triweight", threads = 1), "lumora_ddensity")
  expect_s3_class(ddensity(xs, 2, bw = 0.8, kernel = "pow(2,2.5)", threads = 1), "lumora_ddensity")
  expect_s3_class(cv_curve(xs, 0.5, "ucv", 1, "biweight", threads = 1), "lumora_cv")
  expect_s3_class(cv_curve(xs, 0.5, "ccv", 1, "pow(2,6)", threads = 1), "lumora_cv")
})

test_that("every selector runs side by side and by name in ddensity", {
  cmp <- bw_compare(xs, 1, threads = 2)
  expect_s3_class(cmp, "lumora_bw_compare")
  expect_identical(cmp$method, c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv", "os", "ns", "pi", "ste"))
  expect_identical(cmp$bw[cmp$method == "pi"], as.numeric(bw_pi(xs, 1, threads = 1)))
  expect_identical(cmp$bw[cmp$method == "ns"], as.numeric(bw_ns(xs, 1)))
  expect_identical(cmp$bw[cmp$method == "os"], bw_oversmooth(xs, 1))
  ucv <- suppressWarnings(bw_cv(xs, "ucv", 1, threads = 1))
  expect_equal(cmp$bw[1], as.numeric(ucv), tolerance = 1e-6)
  expect_equal(cmp$value[1], attr(ucv, "value"), tolerance = 1e-10)
  expect_identical(cmp$bw[cmp$method == "ste"], as.numeric(bw_pi(xs, 1, threads = 1, method = "ste")))
  expect_true(all(is.na(cmp$value[8:11])) && all(!is.na(cmp$value[1:7])))
  expect_true(all(cmp$minima[1:7] >= 1))
  expect_true(all(cmp$time >= 0))
  # Only the applicable selectors for a compact kernel.
  # Reliability from the simulation study: by order for the Gaussian kernel,
  # unknown for the rules it left out and for other kernels.
  expect_identical(cmp$reliable, c(TRUE, TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, NA, NA, TRUE, TRUE))
  expect_identical(bw_compare(xs, 2, methods = c("ucv", "pi", "ste", "ns"), threads = 1)$reliable,
                   c(FALSE, TRUE, TRUE, NA))
  expect_identical(bw_compare(xs, 3, methods = c("pi", "ste"), threads = 1)$reliable, c(NA, NA))
  bi <- bw_compare(xs, 1, "biweight", threads = 1)
  expect_identical(bi$method, c("ucv", "tcv", "os", "ns", "pi", "ste"))
  expect_true(all(is.na(bi$reliable)))
  expect_identical(bw_compare(xs, 0, "gaussian", methods = c("PI", "ns"), threads = 1)$method, c("pi", "ns"))
  expect_error(bw_compare(xs, methods = "nrd0"), "'methods' must name selectors")
  expect_output(print(cmp), "Bandwidths for the first derivative of the density")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(cmp), cmp)
  for (name in c("ste", "pi", "ns", "os")) {
    est <- ddensity(xs, 1, bw = name, threads = 1)
    expect_identical(est$bw, cmp$bw[cmp$method == name], label = name)
    expect_identical(est$bw.method, name)
  }
  # The default: the solve-the-equation plug-in for f and f', and for f''
  # from 2000 observations on; the direct one for f'' of smaller samples.
  expect_identical(ddensity(xs, 1, threads = 1)$bw, as.numeric(bw_pi(xs, 1, threads = 1, method = "ste")))
  expect_identical(ddensity(xs, 2, threads = 1)$bw, as.numeric(bw_pi(xs, 2, threads = 1)))
  expect_identical(ddensity(xs, 2, threads = 1)$bw.method, "pi")
  set.seed(12)
  large <- c(rnorm(1400), rnorm(600, 3, 0.3))
  f2 <- expect_silent(ddensity(large, 2, threads = 1))
  expect_identical(f2$bw.method, "ste")
  expect_identical(f2$bw, as.numeric(bw_pi(large, 2, threads = 1, method = "ste")))
  expect_identical(ddensity(large[-1], 2, threads = 1)$bw.method, "pi")
})
