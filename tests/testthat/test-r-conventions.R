# R conventions: data frames of results, the density() scale in print(), and
# the power family's normalising constant for the named kernels.

test_that("as.data.frame() gives the estimate, the curve and the bandwidth", {
  x <- c(-1.2, -0.3, 0.1, 0.4, 1.7, 2.2)
  f <- ddensity(x, deriv.order = 1, bw = 0.5, n = 7, threads = 1)
  expect_identical(as.data.frame(f), data.frame(x = f$x, y = f$y))
  cv <- cv_curve(x, c(0.3, 0.6), "ucv", threads = 1)
  expect_identical(as.data.frame(cv), data.frame(h = c(0.3, 0.6), value = cv$value))
  h <- bw_ns(x, kernel = "epanechnikov")
  d <- as.data.frame(h)
  expect_identical(names(d), c("method", "kernel", "deriv.order", "n", "bw", "bw_density"))
  expect_equal(d$bw_density, as.numeric(h) / sqrt(5), tolerance = 1e-15)
  expect_true(is.na(as.data.frame(bw_ns(x, kernel = "tricube"))$bw_density))
})

test_that("a bandwidth of a compact kernel prints its density() equivalent", {
  x <- c(-1.2, -0.3, 0.1, 0.4, 1.7, 2.2)
  out <- capture.output(print(bw_ns(x, kernel = "epanechnikov")))
  expect_true(any(grepl(sprintf("bw = %s there", format(as.numeric(bw_ns(x, kernel = "epanechnikov")) / sqrt(5),
                                                        digits = getOption("digits") - 3L)),
                        out, fixed = TRUE)))
  expect_false(any(grepl("density\\(", capture.output(print(bw_ns(x))))))
  expect_true(any(grepl("rectangular", capture.output(print(bw_ns(x, kernel = "uniform"))))))
})

test_that("the named members of the power family report its constant c", {
  # c = s / (2 B(1/s, t + 1)), from the definition.
  family <- list(uniform = c(1, 0), triangular = c(1, 1), epanechnikov = c(2, 1),
                 biweight = c(2, 2), triweight = c(2, 3), tricube = c(3, 3))
  for (k in names(family)) {
    st <- family[[k]]
    expect_equal(kernel_constants(k)[["c"]], st[1] / (2 * beta(1 / st[1], st[2] + 1)),
                 tolerance = 1e-14, info = k)
  }
  expect_true(is.na(kernel_constants("gaussian")[["c"]]))
  expect_true(is.na(kernel_constants("logistic")[["c"]]))
})

test_that("a single local minimum is printed in the singular", {
  h <- bw_cv(c(-1.9, -1.1, -0.6, -0.2, 0.3, 0.5, 1.2, 2.1), "ucv", threads = 1)
  out <- capture.output(print(h))
  k <- nrow(attr(h, "minima"))
  expect_true(any(grepl(if (k == 1) "1 local minimum," else sprintf("%d local minima,", k), out)))
})
