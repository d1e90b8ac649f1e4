# The density-derivative estimate f^(r)(y) = 1/(n h^(r+1)) sum_i K^(r)((y - x_i)/h),
# checked against naive R sums with kernels written here.

# r-th derivative of a kernel given as an expression in x on its support,
# by R's symbolic D(); `compact` kernels are 0 outside [-1, 1].
kernel_fun <- function(expr, r, compact) {
  for (k in seq_len(r)) expr <- D(expr, "x")
  function(u) {
    v <- eval(expr, list(x = u))
    v <- rep_len(v, length(u))
    if (compact) v[abs(u) > 1] <- 0
    v
  }
}
kernel_expr <- list(
  gaussian = quote(exp(-x^2 / 2) / sqrt(2 * pi)),
  epanechnikov = quote(0.75 * (1 - x^2)),
  biweight = quote(15 / 16 * (1 - x^2)^2))

naive_estimate <- function(y, x, h, K)
  vapply(y, function(p) sum(K((p - x) / h)), numeric(1)) / (length(x) * h^(attr(K, "r") + 1))

with_order <- function(K, r) structure(K, r = r)

set.seed(5)
x40 <- round(rnorm(40, 2, 1.5), 3)
y <- seq(-2, 6, length.out = 33)

test_that("the estimate equals the naive kernel sum", {
  cases <- data.frame(kernel = c("gaussian", "gaussian", "gaussian", "epanechnikov",
                                 "epanechnikov", "biweight"),
                      r = c(0, 1, 2, 0, 1, 2), h = c(0.4, 0.5, 0.7, 0.8, 0.9, 1.1),
                      stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    kc <- cases[k, ]
    K <- with_order(kernel_fun(kernel_expr[[kc$kernel]], kc$r, kc$kernel != "gaussian"), kc$r)
    est <- ddensity(x40, deriv.order = kc$r, bw = kc$h, kernel = kc$kernel, threads = 2)
    expected <- naive_estimate(est$x, x40, kc$h, K)
    expect_equal(est$y, expected, tolerance = 1e-12, label = paste(kc$kernel, kc$r))
    expect_equal(predict(est, y), naive_estimate(y, x40, kc$h, K), tolerance = 1e-12,
                 label = paste(kc$kernel, kc$r))
  }
})

test_that("compact kernels see every observation within one bandwidth, the edges included", {
  # Integer data and h = 1: many differences sit exactly at |u| = 1, where
  # the uniform kernel (and the power kernel with t = 0) is not 0.
  xs <- c(0, 1, 1, 2, 3, 5, 8, 8, 9)
  pts <- c(-1, -0.5, 0, 0.5, 1, 2, 2.5, 4, 6, 7, 9, 10, 10.5)
  for (kernel in c("uniform", "pow(1,0)", "triangular", "epanechnikov", "triweight",
                   "tricube", "biweight", "optcosine", "pow(2,3)", "pow(1.5,2.5)")) {
    for (r in 0:1) {
      est <- .Call("_lumora_Cpp_kdde", pts, xs, 1, lumora:::native_kernel(kernel), r, 2L,
                   PACKAGE = "lumora")
      full <- vapply(pts, function(p) sum(kernel_eval(p - xs, kernel, r, threads = 1)), 0) /
        length(xs)
      expect_equal(est, full, tolerance = 1e-13, label = paste(kernel, r))
    }
  }
})

test_that("missing and infinite points, and non-finite samples", {
  est <- .Call("_lumora_Cpp_kdde", c(NA, NaN, Inf, -Inf, 1), c(0, 1, 2), 0.5, "gaussian", 1L, 1L,
               PACKAGE = "lumora")
  expect_identical(est[1:4], c(NA, NaN, 0, 0))
  expect_true(is.finite(est[5]))
  # A sample with a NaN cannot be sorted; the compact kernel then visits all
  # observations, as the full sum does.
  xs <- c(0, NaN, 0.5, 3)
  est <- .Call("_lumora_Cpp_kdde", c(0, 3), xs, 1, "epanechnikov", 0L, 1L, PACKAGE = "lumora")
  full <- vapply(c(0, 3), function(p) sum(kernel_eval(p - xs, "epanechnikov", threads = 1)), 0) / 4
  expect_equal(est, full, tolerance = 1e-14)
})

test_that("the routine is registered after the fourteen with six arguments", {
  calls <- getDLLRegisteredRoutines("lumora")$.Call
  expect_identical(names(calls)[15], "_lumora_Cpp_kdde")
  expect_identical(calls[["_lumora_Cpp_kdde"]]$numParameters, 6L)
  expect_error(.Call("_lumora_Cpp_kdde", 0, 1, 1, "foo", 0L, 1L, PACKAGE = "lumora"),
               "Unsupported kernel type: foo", fixed = TRUE)
})

test_that("the grid runs cut bandwidths past the data unless from, to and n are given", {
  est <- ddensity(x40, bw = 0.3, threads = 1)
  expect_length(est$x, 512)
  expect_equal(range(est$x), range(x40) + c(-3, 3) * 0.3)
  est <- ddensity(x40, bw = 0.3, n = 11, from = 0, to = 1, threads = 1)
  expect_equal(est$x, seq(0, 1, by = 0.1))
  expect_equal(range(ddensity(x40, bw = 0.3, cut = 0, threads = 1)$x), range(x40))
  # The estimate of the density integrates to about 1, its derivative to about 0.
  f0 <- ddensity(x40, bw = 0.5, n = 2001, cut = 6, threads = 2)
  expect_equal(sum(f0$y) * diff(f0$x[1:2]), 1, tolerance = 1e-4)
  f1 <- ddensity(x40, 1, bw = 0.5, n = 2001, cut = 6, threads = 2)
  expect_equal(sum(f1$y) * diff(f1$x[1:2]), 0, tolerance = 1e-6)
})

test_that("bw may be a number, a criterion name or a selection", {
  sel <- bw_cv(x40, "ucv", deriv.order = 1, threads = 2)
  by_name <- ddensity(x40, 1, bw = "UCV", threads = 2)
  by_object <- ddensity(x40, 1, bw = sel, threads = 2)
  by_number <- ddensity(x40, 1, bw = as.numeric(sel), threads = 2)
  expect_identical(by_name$bw, as.numeric(sel))
  expect_identical(by_name$bw.method, "ucv")
  expect_s3_class(by_name$selection, "lumora_bw")
  expect_identical(by_name$y, by_number$y)
  expect_identical(by_object$y, by_number$y)
  expect_true(is.na(by_number$bw.method))
  expect_null(by_number$selection)
  # Arguments for the selection pass through.
  expect_equal(attr(ddensity(x40, bw = "ucv", n.grid = 7, threads = 1)$selection, "curve")$h[7],
               2 * bw_oversmooth(x40))
  expect_warning(ddensity(x40, 0, bw = sel, threads = 1),
                 "'bw' was selected for deriv.order = 1 and kernel \"gaussian\"")
})

test_that("an estimate has the fields of density() and its methods work", {
  est <- ddensity(x40, deriv.order = 1, bw = 0.4, kernel = "biweight", n = 64, threads = 1)
  expect_s3_class(est, "lumora_ddensity")
  expect_true(all(c("x", "y", "bw", "n", "call", "data.name", "deriv.order", "kernel") %in% names(est)))
  expect_identical(est$n, 40L)
  expect_identical(est$data.name, "x40")
  expect_identical(est$kernel, "biweight")
  expect_identical(predict(est), est$y)
  expect_equal(predict(est, est$x[c(5, 9)]), est$y[c(5, 9)], tolerance = 1e-14)
  expect_identical(predict(est, c(1, NA))[2], NA_real_)
  expect_output(print(est), "Bandwidth 'bw' = 0.4")
  expect_output(print(est), "first derivative of the density; kernel \"biweight\"")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(est), est)
  expect_identical(lines(est, col = 2), est)
})
