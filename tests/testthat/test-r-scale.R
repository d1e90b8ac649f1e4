# Bandwidth scale against stats::density(), and the kernel names the R
# functions share with it.

# density()'s names of the kernels it has in common with this package.
density_kernels <- c("gaussian", "epanechnikov", "rectangular", "triangular", "biweight",
                     "optcosine")

test_that("density()'s kernel names mean the same kernels; abbreviations complete", {
  u <- seq(-1.2, 1.2, by = 0.1)
  expect_identical(lumora:::check_kernel("rectangular"), "uniform")
  expect_identical(lumora:::check_kernel("rect"), "uniform")
  expect_identical(lumora:::check_kernel("optcosine"), "optcosine")
  expect_identical(lumora:::check_kernel("opt"), "optcosine")
  for (r in 0:2) {
    expect_identical(kernel_eval(u, "rectangular", r, threads = 1), kernel_eval(u, "uniform", r, threads = 1))
    expect_identical(kernel_selfconv(u, "rectangular", r, threads = 1),
                     kernel_selfconv(u, "uniform", r, threads = 1))
  }
  expect_identical(kernel_constants("rectangular"), kernel_constants("uniform"))
  # optcosine is (pi/4) cos(pi x / 2) on [-1, 1], the native "cosine"
  expect_equal(kernel_eval(u, "optcosine", threads = 1), ifelse(abs(u) <= 1, pi / 4 * cos(pi * u / 2), 0),
               tolerance = 1e-15)
  expect_identical(kernel_eval(u, "optcosine", 1, threads = 1),
                   .Call("_lumora_Cpp_kernel_deriv", "cosine", u, 1L, 1L, PACKAGE = "lumora"))
  x <- c(0.1, 0.5, 0.7, 1.3, 2.2, 2.4)
  expect_identical(as.numeric(bw_cv(x, kernel = "rectangular", lower = 0.5, upper = 3, threads = 1)),
                   as.numeric(bw_cv(x, kernel = "uniform", lower = 0.5, upper = 3, threads = 1)))
  expect_identical(ddensity(x, bw = 0.7, kernel = "optcosine", threads = 1)$y,
                   .Call("_lumora_Cpp_kdde", ddensity(x, bw = 0.7, threads = 1)$x, x, 0.7, "cosine", 0L, 1L,
                         PACKAGE = "lumora"))
})

test_that("\"cosine\" is refused in every R function, with the reason and the name to use", {
  x <- c(0.1, 0.5, 0.7, 1.3, 2.2, 2.4)
  calls <- alist(kernel_eval(0, "cosine"), kernel_selfconv(0, "cos"), kernel_constants("cosine"),
                 bw_oversmooth(x, kernel = "cosine"), bw_cv(x, kernel = "cosine"),
                 cv_curve(x, h = 1, kernel = "cosine"), ddensity(x, bw = 1, kernel = "cosine"),
                 bw_to_density(1, "cosine"), bw_from_density(1, "cosine"))
  for (call in calls) {
    err <- tryCatch(eval(call), error = identity)
    expect_s3_class(err, "error")
    msg <- conditionMessage(err)
    expect_match(msg, "(1 + cos(pi x))/2", fixed = TRUE, label = deparse(call))
    expect_match(msg, "write kernel = \"optcosine\"", fixed = TRUE, label = deparse(call))
  }
})

test_that("the conversion factor is the kernel's standard deviation sqrt(mu2(K))", {
  # mu2 integrated from the kernel itself; the closed forms as a second reference
  closed <- c(gaussian = 1, epanechnikov = 1 / sqrt(5), rectangular = 1 / sqrt(3),
              triangular = 1 / sqrt(6), biweight = 1 / sqrt(7), optcosine = sqrt(1 - 8 / pi^2))
  for (k in density_kernels) {
    lim <- if (k == "gaussian") Inf else 1
    mu2 <- integrate(function(u) u^2 * kernel_eval(u, k, threads = 1), -lim, lim, rel.tol = 1e-12)$value
    expect_equal(bw_to_density(1, k), sqrt(mu2), tolerance = 1e-10, label = k)
    expect_equal(bw_to_density(1, k), closed[[k]], tolerance = 1e-15, label = k)
  }
  h <- c(0.2, 1, 30)
  for (k in c(density_kernels, "triweight", "tricube", "logistic", "pow(1.5,2.5)")) {
    expect_equal(bw_from_density(bw_to_density(h, k), k), h, tolerance = 1e-15, label = k)
    expect_equal(bw_to_density(h, k), h * sqrt(kernel_constants(k)[["mu2"]]), tolerance = 1e-15)
  }
})

test_that("at the converted bandwidth stats::density() computes the same estimate", {
  # density() bins the data linearly on n points from lo = from - 4 bw to
  # up = to + 4 bw, (up - lo)/(n - 1) apart, convolves by FFT with the kernel
  # at lags k 2(up - lo)/(2n - 1) (its original coordinates, the only ones
  # before R 4.4), and interpolates linearly to its output grid. So at the
  # bin points it gives K_bw(c d) = K_{bw/c}(d) / c for the distance d, with
  # c = (2n - 2)/(2n - 1): the estimate at bandwidth h/c, divided by c. Data
  # placed on the bin points are binned exactly, and the two agree to
  # rounding.
  h <- 0.8
  n <- 512
  c <- (2 * n - 2) / (2 * n - 1)
  old_coords <- if ("old.coords" %in% names(formals(stats:::density.default))) list(old.coords = TRUE)
  for (k in density_kernels) {
    bw <- bw_to_density(h, k)
    bins <- seq(-4 * bw, 1 + 4 * bw, length.out = n)
    inside <- which(bins >= 0 & bins <= 1)
    x <- bins[inside[c(1, 2, 2, 5, 9, 20, 21, 40, 41, 42, length(inside))]]
    d <- do.call(stats::density, c(list(x, bw = bw, kernel = k, from = 0, to = 1, n = n), old_coords))
    exact <- predict(ddensity(x, bw = h / c, kernel = k, n = 2, threads = 1), bins) / c
    expect_equal(d$y, approx(bins, exact, d$x)$y, tolerance = 1e-13, label = k)
    # Without the conversion the estimates differ, except for the Gaussian.
    if (k != "gaussian") {
      d_same_number <- stats::density(x, bw = h, kernel = k, from = 0, to = 1, n = n)
      expect_gt(max(abs(d_same_number$y - d$y)), 0.05)
    }
  }
})

test_that("a selection converts with its own kernel; mismatches and bad values are refused", {
  x <- faithful$eruptions[1:60]
  sel <- bw_cv(x, kernel = "epanechnikov", threads = 1)
  expect_equal(bw_to_density(sel), as.numeric(sel) / sqrt(5), tolerance = 1e-15)
  expect_equal(bw_to_density(sel, "epa"), bw_to_density(sel))
  expect_error(bw_to_density(sel, "gaussian"), "'h' was selected for kernel \"epanechnikov\", not \"gaussian\"")
  expect_error(bw_to_density(0.5), "argument 'kernel' is missing")
  expect_error(bw_from_density(0.5), "argument 'kernel' is missing")
  expect_error(bw_to_density(1, "silverman"), "\"silverman\" has a zero second moment .* no stats::density\\(\\) scale")
  for (bad in list(0, -1, NA, Inf, numeric(), "1", list(1)))
    expect_error(bw_to_density(bad, "gaussian"), "'h' must be positive finite bandwidths")
  expect_error(bw_from_density(-1, "gaussian"), "'bw' must be positive finite bandwidths")
  expect_error(bw_from_density(1e308, "optcosine"), "the converted bandwidth overflows")
  expect_identical(bw_to_density(c(a = 1, b = 2), "gaussian"), c(1, 2))
})
