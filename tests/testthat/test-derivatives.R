# r-th derivatives of the ten named kernels, checked against R's symbolic
# differentiation of each kernel's expression.

# r-th symbolic derivative of an expression in x, as a vectorised function.
sym_deriv <- function(expr, r) {
  for (i in seq_len(r)) expr <- D(expr, "x")
  function(x) rep_len(eval(expr, list(x = x)), length(x))
}

# Relative error; near a zero of K^(r), the error relative to a tenth of the
# largest value of the case (the rounding there is that of the large terms).
rel_err <- function(got, ref) abs(got - ref) / pmax(abs(ref), 0.1 * max(abs(ref)))

compact_grid <- c(-1, -0.999, -0.8, -0.55, -0.3, -0.1, -1e-3, 1e-3, 0.1, 0.3, 0.55, 0.8, 0.999, 1)
line_grid <- c(-7, -3.2, -1.7, -0.8, -0.2, 0.05, 0.4, 1.1, 2.5, 4.3, 9)

# Each kernel: its expression on x > 0 and on x < 0, the orders checked and
# the grid (x = 0 itself is checked separately: derivatives may jump there).
deriv_cases <- list(
  gaussian = list(pos = quote(exp(-x^2 / 2) / sqrt(2 * pi)), r = 0:9, grid = line_grid),
  silverman = list(pos = quote(exp(-x / sqrt(2)) * sin(x / sqrt(2) + pi / 4) / 2),
                   neg = quote(exp(x / sqrt(2)) * sin(-x / sqrt(2) + pi / 4) / 2),
                   r = 0:8, grid = line_grid),
  epanechnikov = list(pos = quote(3 / 4 * (1 - x^2)), r = 0:2, grid = compact_grid),
  uniform = list(pos = quote(1 / 2 + 0 * x), r = 0, grid = compact_grid),
  triangular = list(pos = quote(1 - x), neg = quote(1 + x), r = 0:1, grid = compact_grid),
  biweight = list(pos = quote(15 / 16 * (1 - x^2)^2), r = 0:4, grid = compact_grid),
  triweight = list(pos = quote(35 / 32 * (1 - x^2)^3), r = 0:6, grid = compact_grid),
  tricube = list(pos = quote(70 / 81 * (1 - x^3)^3), neg = quote(70 / 81 * (1 + x^3)^3),
                 r = 0:9, grid = compact_grid),
  cosine = list(pos = quote(pi / 4 * cos(pi * x / 2)), r = 0:12, grid = compact_grid),
  logistic = list(pos = quote(exp(-x) / (1 + exp(-x))^2), neg = quote(exp(x) / (1 + exp(x))^2),
                  r = 0:6, grid = line_grid)
)

test_that("every kernel derivative matches symbolic differentiation", {
  for (kernel in names(deriv_cases)) {
    case <- deriv_cases[[kernel]]
    neg <- if (is.null(case$neg)) case$pos else case$neg
    x <- case$grid
    for (r in case$r) {
      ref <- ifelse(x > 0, sym_deriv(case$pos, r)(x), sym_deriv(neg, r)(x))
      # The symbolic logistic derivatives of order 5 and 6 carry rounding
      # errors of their own near 0, of up to 3e-12.
      tol <- if (kernel == "logistic" && r >= 5) 1e-11 else 1e-13
      expect_lt(max(rel_err(k_deriv(kernel, x, r), ref)), tol,
                label = sprintf("%s r = %d: error", kernel, r))
    }
  }
})

test_that("high logistic orders match the exponential series and numerical differentiation", {
  # For x > 0, K(x) = sum_n (-1)^(n+1) n exp(-n x), so
  # K^(r)(x) = (-1)^r sum_n (-1)^(n+1) n^(r+1) exp(-n x).
  series <- function(x, r) {
    n <- 1:400
    sapply(x, function(xi) (-1)^r * sum((-1)^(n + 1) * n^(r + 1) * exp(-n * xi)))
  }
  x <- c(3, 4.5, 7, 12, 20, 30, 39)
  for (r in c(10, 15, 20)) {
    got <- k_deriv("logistic", c(x, -x), r)
    ref <- series(x, r)
    expect_lt(max(abs(got / c(ref, (-1)^r * ref) - 1)), 1e-11, label = sprintf("series r = %d", r))
  }
  # Around the peak, where the series converges slowly: the Fourier inversion
  # K^(r)(x) = (1/pi) int_0^Inf t^r phi(t) cos(t x + r pi/2) dt with the
  # characteristic function phi(t) = pi t / sinh(pi t) of the logistic law.
  fourier <- function(x, r) sapply(x, function(xi) {
    f <- function(t) ifelse(t == 0, r == 0, pi * t / sinh(pi * t)) * t^r * cos(t * xi + r * pi / 2)
    integrate(f, 0, 45, rel.tol = 1e-12, subdivisions = 1000L)$value / pi
  })
  x <- c(-2.3, -0.9, -0.35, 0, 0.2, 0.7, 1.4, 2.6)
  # Tolerances relative to the largest value: the Horner sum of the large
  # alternating coefficients loses digits near 0 as the order grows.
  for (case in list(c(12, 5e-12), c(16, 2e-10), c(20, 5e-8))) {
    got <- k_deriv("logistic", x, case[1])
    expect_lt(max(abs(got - fourier(x, case[1]))) / max(abs(got)), case[2],
              label = sprintf("Fourier r = %d", case[1]))
  }
  # The five-point difference quotient of order 11 gives order 12.
  h <- 1e-3
  k11 <- function(u) k_deriv("logistic", u, 11L)
  num <- (8 * (k11(x + h) - k11(x - h)) - (k11(x + 2 * h) - k11(x - 2 * h))) / (12 * h)
  got <- k_deriv("logistic", x, 12L)
  expect_lt(max(abs(got - num)) / max(abs(got)), 2e-9)
})

test_that("derivatives have the parity (-1)^r", {
  x <- c(0.07, 0.33, 0.5, 0.81, 1, 1.6, 3.7)
  for (kernel in names(deriv_cases)) {
    for (r in deriv_cases[[kernel]]$r) {
      expect_equal(k_deriv(kernel, -x, r), (-1)^r * k_deriv(kernel, x, r), tolerance = 1e-15,
                   label = sprintf("%s r = %d at -x", kernel, r))
    }
  }
})

test_that("the values at x = 0 follow the conventions of each kernel", {
  expect_equal(k_deriv("gaussian", 0, 2L), -1 / sqrt(2 * pi), tolerance = 1e-15)
  expect_identical(sapply(0:2, function(r) k_deriv("epanechnikov", 0, r)), c(0.75, 0, -1.5))
  # Triangular slope jumps from 1 to -1: the midpoint is taken.
  expect_identical(k_deriv("triangular", c(-1e-300, 0, 1e-300), 1L), c(1, 0, -1))
  # Tricube odd orders take the right-hand side (the x >= 0 expression).
  for (r in c(1L, 3L, 5L, 7L, 9L)) {
    right <- sym_deriv(deriv_cases$tricube$pos, r)(0)
    expect_equal(k_deriv("tricube", 0, r), right, tolerance = 1e-15, label = sprintf("tricube r = %d", r))
  }
  expect_equal(k_deriv("tricube", 0, 3L), -140 / 9, tolerance = 1e-15)
  expect_identical(k_deriv("tricube", 0, 9L), -313600)
  # Silverman odd orders at 0 also take the right-hand values.
  expect_equal(sapply(c(1, 3, 5, 7), function(r) k_deriv("silverman", 0, r)), c(0, 0.5, 0, -0.5),
               tolerance = 1e-15)
  expect_identical(k_deriv("logistic", 0, 0L), 0.25)
  # Odd logistic orders vanish at 0 up to the rounding of the polynomial.
  grid <- seq(-5, 5, by = 0.01)
  for (r in seq(1L, 19L, by = 2L)) {
    scale <- max(abs(k_deriv("logistic", grid, r)))
    expect_lt(abs(k_deriv("logistic", 0, r)), 1e-7 * scale, label = sprintf("logistic r = %d", r))
  }
})

test_that("compact kernels keep the inner value at the edges and vanish just beyond", {
  expect_identical(k_deriv("epanechnikov", c(1, -1), 1L), c(-1.5, 1.5))
  expect_identical(k_deriv("biweight", c(1, -1), 2L), c(7.5, 7.5))
  expect_identical(k_deriv("triweight", c(1, -1), 4L), c(-315, -315))
  expect_equal(k_deriv("tricube", c(1, -1), 3L), c(-140, 140), tolerance = 1e-15)
  expect_identical(k_deriv("triweight", c(-1, -0.4, 0, 0.7, 1), 6L), rep(-787.5, 5))
  beyond <- c(-5, -1 - 2^-52, 1 + 2^-52, 1.5, Inf, -Inf)
  for (kernel in c("epanechnikov", "uniform", "triangular", "biweight", "triweight", "tricube", "cosine")) {
    for (r in deriv_cases[[kernel]]$r) {
      expect_identical(k_deriv(kernel, beyond, r), rep(0, length(beyond)),
                       label = sprintf("%s r = %d beyond the support", kernel, r))
    }
  }
})

test_that("orders above the highest and negative orders give 0", {
  x <- c(-0.6, 0, 0.25, 0.9)
  above <- c(epanechnikov = 3, uniform = 1, triangular = 2, biweight = 5, triweight = 7,
             tricube = 10, logistic = 21)
  for (kernel in names(above)) {
    for (r in above[[kernel]] + c(0, 1, 40)) {
      expect_identical(k_deriv(kernel, x, r), rep(0, 4), label = sprintf("%s r = %d", kernel, r))
    }
  }
  # A negative order has no meaning: 0 for every kernel, including those
  # without a highest order (and for Silverman even at multiples of 8).
  for (kernel in names(deriv_cases)) {
    for (r in c(-1L, -2L, -8L, -.Machine$integer.max)) {
      expect_identical(k_deriv(kernel, x, r), rep(0, 4), label = sprintf("%s r = %d", kernel, r))
    }
  }
})

test_that("Silverman derivatives have period 8 and change sign after 4", {
  x <- c(-3.1, -0.4, 0, 0.6, 2.2, 8)
  for (r in 0:7) {
    expect_identical(k_deriv("silverman", x, r + 8L), k_deriv("silverman", x, r))
    expect_identical(k_deriv("silverman", x, r + 4L), -k_deriv("silverman", x, r))
  }
})

test_that("one and two threads give identical derivatives", {
  x <- seq(-4, 4, length.out = 301)
  for (kernel in names(deriv_cases)) {
    r <- max(deriv_cases[[kernel]]$r)
    expect_identical(k_deriv(kernel, x, r, 2L), k_deriv(kernel, x, r, 1L), label = kernel)
  }
})
