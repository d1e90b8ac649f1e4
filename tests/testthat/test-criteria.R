# Reference kernels written from the kernels' definitions, independent of the
# library: Gaussian derivatives from the explicit Hermite sum, the Gaussian
# self-convolution from (phi^(m) * phi^(m)) = (phi * phi)^(2m), the N(0, 2)
# density differentiated 2m times; compact kernels from D() of their
# expression and integrate() of the product of derivatives.
hermite_ref <- function(n, x) {
  total <- 0
  for (m in 0:(n %/% 2))
    total <- total + (-1)^m * x^(n - 2 * m) / (factorial(m) * factorial(n - 2 * m) * 2^m)
  factorial(n) * total
}

gaussian_ref <- list(
  deriv = function(u, m) if (m < 0) 0 * u else (-1)^m * hermite_ref(m, u) * dnorm(u),
  conv = function(u, m) if (m < 0) 0 * u else
    2^(-(2 * m + 1) / 2) * hermite_ref(2 * m, u / sqrt(2)) * dnorm(u / sqrt(2)),
  mu2 = 1, mu4 = 3)

# A kernel given by a polynomial expression in x on [-1, 1] (0 outside).
compact_ref <- function(expr) {
  derivs <- list(expr)
  for (k in 1:12) derivs[[k + 1]] <- D(derivs[[k]], "x")
  vanishes <- vapply(derivs, function(e) is.numeric(e) && e == 0, logical(1))
  deriv <- function(u, m) {
    if (m < 0 || m > 12 || vanishes[m + 1]) return(0 * u)
    value <- eval(derivs[[m + 1]], list(x = u)) + 0 * u
    ifelse(abs(u) <= 1, value, 0)
  }
  # On the overlap of the two supports the integrand is one polynomial, which
  # the 21-point Gauss-Kronrod rule integrates exactly; a relative accuracy
  # check cannot succeed where the integral is 0, hence no stop on error.
  conv <- function(u, m) vapply(u, function(v) {
    if (m < 0 || m > 12 || vanishes[m + 1] || abs(v) >= 2) return(0)
    integrate(function(t) deriv(t, m) * deriv(v - t, m), max(-1, v - 1), min(1, v + 1),
              rel.tol = 1e-13, stop.on.error = FALSE)$value
  }, numeric(1))
  moment <- function(p) integrate(function(t) t^p * deriv(t, 0), -1, 1, rel.tol = 1e-13)$value
  list(deriv = deriv, conv = conv, mu2 = moment(2), mu4 = moment(4))
}

# pow(s, t): c (1 - |x|^s)^t, c = s / (2 B(1/s, t + 1)); for s = 2, |x|^s = x^2.
pow_expr <- function(t) parse(text = sprintf("%.17g * (1 - x^2)^%d", 2 / (2 * beta(1 / 2, t + 1)), t))[[1]]

reference_kernels <- list(
  gaussian = gaussian_ref,
  epanechnikov = compact_ref(quote(0.75 * (1 - x^2))),
  biweight = compact_ref(quote(15 / 16 * (1 - x^2)^2)),
  "pow(2,2)" = compact_ref(pow_expr(2)))

# The criteria as written mathematically, with sums over ordered pairs i != j.
criterion_ref <- function(method, h, kernel, r, x) {
  K <- reference_kernels[[kernel]]
  n <- length(x)
  d <- outer(x, x, "-")
  u <- d[row(d) != col(d)] / h
  s <- (-1)^r
  P <- h^(2 * r + 1)
  R <- s * K$conv(0, r)                  # C_r(0) = (-1)^r R(K^(r))
  base <- R / (n * P)
  pairs <- s / (n * (n - 1) * P)
  switch(method,
    UCV = base + pairs * sum(K$conv(u, r) - 2 * K$deriv(u, 2 * r)),
    BCV1 = base + K$mu2^2 / 4 * pairs * sum(K$conv(u, r + 2)),
    BCV2 = base + K$mu2^2 / 4 * pairs * sum(K$deriv(u, 2 * r + 4)),
    MCV = base + pairs * sum(K$conv(u, r) - K$deriv(u, 2 * r) - K$mu2 / 2 * K$deriv(u, 2 * r + 2)),
    TCV = base + pairs * sum(K$conv(u, r) - 2 * K$deriv(u, 2 * r) * (abs(u) > 1 / (n * P))),
    CCV = base + s / (n * (n - 1)) * sum(
      (K$conv(u, r) - K$deriv(u, 2 * r)) / P -
        K$mu2 / 2 * h^2 * K$deriv(u, 2 * r + 2) / h^(2 * r + 3) +
        (6 * K$mu2^2 - K$mu4) / 24 * h^4 * K$deriv(u, 2 * r + 4) / h^(2 * r + 5)))
}

# SCV with phi_a^(m)(d) = a^-(m+1) phi^(m)(d/a), over the pairs i < j.
scv_ref <- function(h, g, r, x) {
  n <- length(x)
  d <- outer(x, x, "-")
  d <- d[upper.tri(d)]
  phi_a <- function(a) a^(-(2 * r + 1)) * gaussian_ref$deriv(d / a, 2 * r)
  a1 <- sqrt(2 * h^2 + 2 * g^2); a2 <- sqrt(h^2 + 2 * g^2); a3 <- sqrt(2) * g
  (-1)^r * gaussian_ref$conv(0, r) / (n * h^(2 * r + 1)) +
    (-1)^r * 2 / (n * (n - 1)) * sum(phi_a(a1) - 2 * phi_a(a2) + phi_a(a3))
}

methods6 <- c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV")
samples <- list(
  x6 = c(-1.3, -0.41, 0.07, 0.52, 1.18, 2.9),
  x2 = c(0.3, 1.1),
  ties = c(0.2, 0.2, 0.9, 1.42, 1.42, -0.35))

test_that("every criterion matches its formula for each kernel, order, sample and thread request", {
  cases <- data.frame(
    kernel = c(rep("gaussian", 4), rep("epanechnikov", 3), rep("biweight", 2), rep("pow(2,2)", 3)),
    r = c(0, 1, 2, 3, 0, 1, 0, 1, 2, 0, 1, 1),
    sample = c("x6", "x6", "ties", "x2", "x6", "ties", "x2", "x6", "ties", "x6", "ties", "x2"),
    threads = c(1, 2, 0, 1, 2, 1, 0, 1, 2, 1, 2, 0),
    stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    x <- samples[[cs$sample]]
    h <- if (cs$kernel == "gaussian") 0.7 else 1.3
    for (method in methods6) {
      # The power kernel's self-convolution is interpolated in a table of
      # step 0.0005, good to about 1e-7 of the convolution's scale.
      tol <- if (cs$kernel == "pow(2,2)" && method != "BCV2") 1e-6 else 1e-12
      expect_equal(h_crit(method, h, cs$kernel, as.integer(cs$r), x, as.integer(cs$threads)),
                   criterion_ref(method, h, cs$kernel, cs$r, x), tolerance = tol,
                   info = paste(method, cs$kernel, cs$r, cs$sample, cs$threads))
    }
  }
})

test_that("SCV matches its formula", {
  cases <- data.frame(r = c(0, 1, 2, 1), sample = c("x6", "ties", "x2", "x6"),
                      h = c(0.6, 0.9, 1, 0.35), g = c(0.8, 0.5, 1, 1.2),
                      threads = c(1, 2, 0, 2), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    x <- samples[[cs$sample]]
    expect_equal(h_scv(cs$h, cs$g, "gaussian", as.integer(cs$r), x, as.integer(cs$threads)),
                 scv_ref(cs$h, cs$g, cs$r, x),
                 tolerance = 1e-12, info = paste(cs$r, cs$sample))
  }
})

test_that("samples of one or no observation give NaN", {
  for (x in list(2.5, numeric(0))) {
    for (method in methods6) expect_true(is.nan(h_crit(method, 0.8, "gaussian", 1L, x)), info = method)
    expect_true(is.nan(h_scv(0.8, 0.6, "gaussian", 1L, x)))
  }
})

test_that("TCV trims only pairs within the threshold", {
  # Every scaled difference exceeds 1/(n h) = 0.25: TCV is UCV, bit for bit.
  x <- c(0, 1.7, 3.1, 5)
  for (kernel in c("gaussian", "epanechnikov"))
    expect_identical(h_crit("TCV", 1, kernel, 0L, x), h_crit("UCV", 1, kernel, 0L, x))
  # A tied pair (u = 0) keeps its convolution term and loses its derivative term.
  tied <- c(0.4, 0.4)
  K <- reference_kernels$gaussian
  R <- K$conv(0, 0)
  expect_equal(h_crit("TCV", 1, "gaussian", 0L, tied), R / 2 + 2 * K$conv(0, 0) / 2, tolerance = 1e-14)
  expect_equal(h_crit("UCV", 1, "gaussian", 0L, tied),
               R / 2 + 2 * (K$conv(0, 0) - 2 * K$deriv(0, 0)) / 2, tolerance = 1e-14)
})

test_that("Epanechnikov BCV2 for r = 1 is R(K')/(n h^3)", {
  x <- samples$x6
  expect_equal(h_crit("BCV2", 0.9, "epanechnikov", 1L, x), 1.5 / (6 * 0.9^3), tolerance = 1e-15)
})

test_that("kernel names are checked before any work", {
  x <- samples$x6
  for (method in methods6)
    expect_error(h_crit(method, 1, "Gaussian", 0L, x), "Unsupported kernel type: Gaussian", fixed = TRUE)
  expect_error(h_crit("CCV", 1, c("nope", "gaussian"), 0L, x), "Unsupported kernel type: nope", fixed = TRUE)
  expect_error(expect_warning(h_crit("UCV", 1, character(0), 0L, x),
                              "subscript out of bounds (index 0 >= vector size 0)", fixed = TRUE),
               "No kernel name given: the kernel vector is empty.", fixed = TRUE)
  scv_message <- "h.scv currently supports only kernel = \"gaussian\"."
  for (kernel in c("epanechnikov", "pow(2,2)", "Gaussian"))
    expect_error(h_scv(1, 1, kernel, 0L, x), scv_message, fixed = TRUE)
})

test_that("orders beyond the int range give NaN; far negative ones act as negative orders", {
  x <- samples$x6
  big <- .Machine$integer.max
  for (method in methods6)
    expect_true(is.nan(h_crit(method, 0.9, "epanechnikov", big, x)), info = method)
  expect_true(is.nan(h_crit("BCV1", 0.9, "epanechnikov", big - 1L, x)))
  expect_true(is.nan(h_scv(0.9, 0.7, "gaussian", big, x)))
  # 2r below the int range is passed as order -1: as for r = -3, every order
  # is negative, every kernel term and R(K^(r)) are 0, and so is the value.
  for (method in methods6) {
    expect_identical(h_crit(method, 1, "epanechnikov", -big, x), 0, info = method)
    expect_identical(h_crit(method, 1, "epanechnikov", -3L, x), 0, info = method)
  }
})
