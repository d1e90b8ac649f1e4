# Self-convolution C_m of the m-th derivative of a kernel that is a polynomial
# expression on [-1, 1]: integrate() over the overlap of the supports, where
# the integrand is one polynomial (integrated exactly by Gauss-Kronrod).
self_conv_ref <- function(expr, m) {
  d <- expr
  for (k in seq_len(m)) d <- D(d, "x")
  f <- function(t) ifelse(abs(t) <= 1, eval(d, list(x = t)) + 0 * t, 0)
  function(u) vapply(u, function(v) {
    if (abs(v) >= 2) return(0)
    integrate(function(t) f(t) * f(v - t), max(-1, v - 1), min(1, v + 1),
              rel.tol = 1e-13, stop.on.error = FALSE)$value
  }, numeric(1))
}

test_that("two Gaussian convolutions give the N(0, 4) density", {
  x <- c(0, 1, -2.5, 4, 7)
  difference <- conv2conv(x, 0L, 0L, "gaussian", "gaussian") - exp(-x^2 / 8) / (2 * sqrt(2 * pi))
  expect_lt(max(abs(difference)), 1e-13)
})

test_that("an Epanechnikov and a biweight convolution agree with a double integral", {
  ca <- self_conv_ref(quote(0.75 * (1 - x^2)), 0)
  cb <- self_conv_ref(quote(15 / 16 * (1 - x^2)^2), 1)
  # Between the kinks at -2, 0, x - 2, x, x + 2 and 2 the integrand is a
  # polynomial, so integrating piece by piece is exact up to rounding.
  outer_ref <- function(x) {
    cuts <- sort(unique(c(-2, 0, x - 2, x, x + 2, 2)))
    cuts <- cuts[cuts >= max(-2, x - 2) & cuts <= min(2, x + 2)]
    sum(vapply(seq_len(length(cuts) - 1), function(k)
      integrate(function(u) ca(u) * cb(x - u), cuts[k], cuts[k + 1],
                rel.tol = 1e-13, stop.on.error = FALSE)$value, numeric(1)))
  }
  x <- c(0, 0.37, -1.2, 2.6, 3.95, 1.00003)
  # Both convolutions have two continuous derivatives, so each kink costs the
  # rectangle rule of step 2e-4 an error of order step^4, about 1e-15; what is
  # left is the rounding of a sum of 100001 products.
  difference <- conv2conv(x, 0L, 1L, "epanechnikov", "biweight") - vapply(x, outer_ref, numeric(1))
  expect_lt(max(abs(difference)), 1e-12)
})

test_that("the result has the points' shape and only their dim", {
  x <- matrix(c(0.1, -0.7, 1.5, 2.2), 2, 2, dimnames = list(c("a", "b"), c("c", "d")))
  result <- conv2conv(x, 1L, 0L, "gaussian", "epanechnikov")
  expect_identical(attributes(result), list(dim = c(2L, 2L)))
  expect_identical(as.vector(result), conv2conv(as.vector(x), 1L, 0L, "gaussian", "epanechnikov"))
  expect_null(attributes(conv2conv(c(a = 1, b = 2), 0L, 0L, "gaussian", "gaussian")))
  expect_identical(conv2conv(1:3, 0L, 0L, "gaussian", "biweight"), conv2conv(c(1, 2, 3), 0L, 0L, "gaussian", "biweight"))
  expect_identical(conv2conv(c(TRUE, FALSE), 0L, 0L, "gaussian", "biweight"), conv2conv(c(1, 0), 0L, 0L, "gaussian", "biweight"))
  expect_identical(conv2conv(numeric(0), 0L, 0L, "gaussian", "gaussian"), numeric(0))
  expect_identical(conv2conv(matrix(numeric(0), 0, 3), 0L, 0L, "gaussian", "gaussian"), matrix(numeric(0), 0, 3))
})

test_that("points that are not numeric give NULL, but bad kernel names fail first", {
  for (points in list("1", list(1, 2), factor("a"), NULL))
    expect_null(expect_silent(conv2conv(points, 0L, 0L, "gaussian", "gaussian")))
  expect_error(conv2conv(numeric(0), 0L, 0L, "nope", "gaussian"), "Unsupported kernel type: nope", fixed = TRUE)
  expect_error(conv2conv("1", 0L, 0L, "gaussian", "nope"), "Unsupported kernel type: nope", fixed = TRUE)
})

test_that("the thread request does not change the result", {
  x <- c(-0.3, 0.9, 1.7)
  expect_identical(conv2conv(x, 1L, 1L, "epanechnikov", "gaussian", 1L),
                   conv2conv(x, 1L, 1L, "epanechnikov", "gaussian", 2L))
})
