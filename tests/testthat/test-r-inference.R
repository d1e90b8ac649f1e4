# Confidence intervals, simultaneous bands, modes, inflections and feature
# maps, against computations from the definitions: the terms of the
# estimate written with R's D() on the Gaussian density, their sample
# variance, integrate() for the roughness constants and a simulated
# Gaussian process for the band's critical value.

gauss_deriv_fun <- function(j) {
  e <- quote(exp(-x^2 / 2) / sqrt(2 * pi))
  for (k in seq_len(j)) e <- D(e, "x")
  function(u) rep_len(eval(e, list(x = u)), length(u))
}
# L = phi^(r), or phi^(r) - phi^(r+2)/2 with the bias corrected.
band_fun <- function(r, bias) {
  base <- gauss_deriv_fun(r)
  if (bias == "none") return(base)
  top <- gauss_deriv_fun(r + 2)
  function(u) base(u) - top(u) / 2
}
# The terms T_i(y) = h^-(r+1) L((y - x_i)/h), one column per point.
naive_terms <- function(y, x, h, r, bias) {
  L <- band_fun(r, bias)
  vapply(y, function(p) L((p - x) / h) / h^(r + 1), numeric(length(x)))
}

set.seed(11)
x60 <- rnorm(60, 1, 2)

test_that("confint's centre and standard error are the mean and sample variance of the terms", {
  y <- c(-3, -0.5, 1, 2.2, 6)
  for (r in 0:3) for (bias in c("none", "robust")) {
    h <- 0.6 + 0.2 * r
    fit <- ddensity(x60, deriv.order = r, bw = h, threads = 1)
    ci <- confint(fit, parm = y, bias = bias, level = 0.9)
    terms <- naive_terms(y, x60, h, r, bias)
    se <- sqrt(apply(terms, 2, var) / length(x60))
    what <- paste("r =", r, bias)
    expect_equal(ci$center, colMeans(terms), tolerance = 1e-11, label = what)
    expect_equal(ci$se, se, tolerance = 1e-10, label = what)
    expect_equal(ci$estimate, predict(fit, y), tolerance = 1e-12, label = what)
    expect_equal(ci$lower, ci$center - qnorm(0.95) * se, tolerance = 1e-10, label = what)
    expect_equal(ci$upper, ci$center + qnorm(0.95) * se, tolerance = 1e-10, label = what)
  }
})

test_that("the fast sums of a large sample give the same intervals, on any scale", {
  set.seed(3)
  x <- c(rnorm(2000), rnorm(1000, 4, 0.5))
  y <- seq(-3, 6, length.out = 60)
  for (r in 0:2) {
    fit <- ddensity(x, deriv.order = r, bw = 0.3, n = 2, threads = 2)
    ci <- confint(fit, parm = y)
    terms <- naive_terms(y, x, 0.3, r, "robust")
    expect_equal(ci$center, colMeans(terms), tolerance = 1e-9, label = paste("r =", r))
    expect_equal(ci$se, sqrt(apply(terms, 2, var) / length(x)), tolerance = 1e-8, label = paste("r =", r))
    # The data in tiny units: every sum is formed on a rescaled sample.
    c <- 1e-30
    small <- confint(ddensity(x * c, deriv.order = r, bw = 0.3 * c, n = 2, threads = 2), parm = y * c)
    expect_equal(small$se * c^(r + 1), ci$se, tolerance = 1e-9)
    expect_equal(small$center * c^(r + 1), ci$center, tolerance = 1e-9)
  }
})

test_that("the roughness constants of the band kernels agree with integrate()", {
  for (r in 0:4) for (bias in c("none", "robust")) {
    a <- lumora:::band_kernel(r, bias)
    L <- band_fun(r, bias)
    dL <- if (bias == "none") gauss_deriv_fun(r + 1)
          else function(u) gauss_deriv_fun(r + 1)(u) - gauss_deriv_fun(r + 3)(u) / 2
    RL <- integrate(function(u) L(u)^2, -Inf, Inf, rel.tol = 1e-12)$value
    RdL <- integrate(function(u) dL(u)^2, -Inf, Inf, rel.tol = 1e-12)$value
    expect_equal(lumora:::combination_roughness(a), RL, tolerance = 1e-10)
    expect_equal(lumora:::tube_kappa0(3, 0.5, r, bias), 3 / 0.5 * sqrt(RdL / RL), tolerance = 1e-10)
  }
  # The closed form without bias correction: R(phi^(r+1)) / R(phi^(r)) = (2r+1)/2.
  expect_equal(lumora:::tube_kappa0(1, 1, 2L, "none"), sqrt(5 / 2))
})

test_that("the simultaneous critical value holds its level for a simulated stationary process", {
  # Z on 121 points over 12 bandwidths with the correlation (L*L)(d)/R(L)
  # of the band's process; P(max |Z| > c) is simulated.
  set.seed(7)
  for (case in list(list(r = 0L, bias = "none"), list(r = 1L, bias = "robust"))) {
    L <- band_fun(case$r, case$bias)
    t <- seq(0, 12, by = 0.1)
    corr_at <- vapply(seq(0, 12, by = 0.1), function(d)
      integrate(function(u) L(u) * L(u + d), -Inf, Inf, rel.tol = 1e-10)$value, 0)
    corr_at <- corr_at / corr_at[1]
    sigma <- matrix(corr_at[abs(outer(seq_along(t), seq_along(t), "-")) + 1], length(t))
    root <- chol(sigma + diag(1e-10, length(t)))
    z <- matrix(rnorm(6000 * length(t)), 6000) %*% root
    crit <- lumora:::tube_critical_value(0.95, lumora:::tube_kappa0(12, 1, case$r, case$bias))
    exceed <- mean(apply(abs(z), 1, max) > crit)
    expect_lt(abs(exceed - 0.05), 0.012)
    expect_gt(crit, qnorm(0.975))
  }
})

test_that("a uniform band is the pointwise one widened by its critical value", {
  fit <- ddensity(x60, deriv.order = 1, bw = 0.8, threads = 1)
  point <- confint(fit)
  band <- confint(fit, type = "uniform")
  kappa0 <- diff(range(fit$x)) / 0.8 * sqrt(lumora:::combination_roughness(c(0, 0, 1, 0, -0.5)) /
                                             lumora:::combination_roughness(c(0, 1, 0, -0.5)))
  crit <- attr(band, "critical")
  expect_equal(kappa0 / pi * exp(-crit^2 / 2) + 2 * pnorm(-crit), 0.05, tolerance = 1e-8)
  expect_equal(band$upper - band$center, crit * point$se)
  expect_equal(band$center, point$center)
})

test_that("modes and inflections of well separated normal components", {
  set.seed(21)
  x <- c(rnorm(600, -3, 0.5), rnorm(600, 3, 0.5))
  m <- modes(x, threads = 1)
  expect_equal(m$type, c("mode", "antimode", "mode"))
  expect_true(all(m$significant))
  expect_equal(m$location[c(1, 3)], c(-3, 3), tolerance = 0.15)
  expect_true(all(m$lower < m$location & m$location < m$upper))
  # The slope of the estimate vanishes at each location.
  f1 <- ddensity(x, deriv.order = 1, bw = attr(m, "bw"), n = 2, threads = 1)
  expect_lt(max(abs(predict(f1, m$location))), 1e-8)
  expect_equal(m$density, predict(ddensity(x, bw = attr(m, "density.bw"), n = 2), m$location))
  infl <- inflections(x, threads = 1)
  # From the left tail: convex, concave around the mode, convex in the valley.
  expect_equal(infl$type, rep(c("convex-to-concave", "concave-to-convex"), length.out = nrow(infl)))
  sig <- infl$location[infl$significant]
  expect_equal(length(sig), 4)
  expect_equal(sig, c(-3.5, -2.5, 2.5, 3.5), tolerance = 0.2)
})

test_that("a flat top gives one significant mode among its wiggles; ties and gaps are handled", {
  # Evenly spaced points: the estimate of f' is 0 to rounding inside, and
  # its sign changes there are rounding noise.
  flat <- seq(0, 1, length.out = 4000)
  m <- modes(flat, bw = 0.01, threads = 1)
  expect_gt(sum(m$type == "mode"), 1)
  expect_equal(sum(m$significant), 1)
  expect_equal(m$type[m$significant], "mode")
  # Tied values: one significant mode near 0.
  set.seed(5)
  tied <- round(rnorm(3000), 1)
  mt <- modes(tied, threads = 1)
  expect_equal(sum(mt$significant), 1)
  expect_lt(abs(mt$location[mt$significant]), 0.2)
  # Two clusters 40 bandwidths apart: the slope between them underflows to
  # exactly 0, and the antimode is the middle of that run.
  set.seed(6)
  gap <- c(rnorm(200, 0, 0.3), rnorm(200, 40, 0.3))
  fit <- ddensity(gap, deriv.order = 1, bw = 0.3, from = -3, to = 43, n = 461, threads = 1)
  mg <- modes(fit)
  expect_equal(mg$type, c("mode", "antimode", "mode"))
  expect_gt(mg$location[2], 10)
  expect_lt(mg$location[2], 30)
  expect_equal(mg$location[c(1, 3)], c(0, 40), tolerance = 0.2)
})

test_that("zeros on a grid and the crediting of significant sign changes", {
  lin <- function(p) 2.5 - p
  z <- lumora:::grid_zeros(1:4, lin(1:4), lin)
  expect_equal(z$location, 2.5, tolerance = 1e-9)
  expect_equal(z$from, 1)
  z <- lumora:::grid_zeros(1:5, c(1, 0, 0, 0, -1), function(p) stop("not called"))
  expect_equal(z$location, 3)
  z <- lumora:::grid_zeros(1:3, c(-1, 0, 1), function(p) stop("not called"))
  expect_equal(c(z$location, z$from), c(2, -1))
  expect_length(lumora:::grid_zeros(1:3, c(0, 0, 0), identity)$location, 0)
  # Signs: + + 0 - NA - 0 + on x = 1..8; zeros: mode 2.5, antimode 3.2,
  # mode 3.7, antimode 6.5.
  credited <- lumora:::credited_zeros(1:8, c(1, 1, 0, -1, NA, -1, 0, 1), c(2.5, 3.2, 3.7, 6.5),
                                      c(1, -1, 1, -1), c(0.2, 0, 0.5, 0))
  expect_equal(credited, c(FALSE, FALSE, TRUE, TRUE))
})

test_that("the feature map agrees with the uniform band and counts sparse points as defined", {
  set.seed(8)
  x <- c(rnorm(400, -2, 0.6), rnorm(400, 2, 0.6))
  m <- feature_map(x, bw = c(0.08, 0.5), n = 81, threads = 1)
  expect_equal(dim(m$map), c(2L, 81L))
  ess <- outer(m$bw, m$x, Vectorize(function(h, y) sum(dnorm((y - x) / h)) / dnorm(0)))
  expect_equal(m$ess, ess, tolerance = 1e-9)
  expect_equal(m$map == "sparse", ess < 5)
  # Where no point is sparse the row is the sign of the uniform band without
  # bias correction over the same grid.
  expect_false(any(m$map[2, ] == "sparse"))
  band <- confint(ddensity(x, deriv.order = 1, bw = 0.5, from = min(x), to = max(x), n = 81),
                  type = "uniform", bias = "none")
  expected <- ifelse(band$lower > 0, "increasing", ifelse(band$upper < 0, "decreasing", "not significant"))
  expect_equal(m$map[2, ], expected)
  expect_true(all(c("increasing", "decreasing") %in% m$map[2, ]))
  # Pointwise intervals find every simultaneous sign, and more.
  p <- feature_map(x, bw = c(0.08, 0.5), n = 81, simultaneous = FALSE, threads = 1)
  decided <- m$map %in% c("increasing", "decreasing")
  expect_equal(p$map[decided], m$map[decided])
  expect_gt(sum(p$map %in% c("increasing", "decreasing")), sum(decided))
  curv <- feature_map(x, deriv.order = 2, n = 41, threads = 1)
  expect_length(curv$bw, 30)
  expect_true(curv$selected > min(curv$bw) && curv$selected < max(curv$bw))
  expect_setequal(unique(as.vector(curv$map)), c("convex", "concave", "not significant", "sparse"))
})

test_that("bad arguments give clear errors", {
  fit <- ddensity(x60, bw = 0.5, threads = 1)
  epan <- ddensity(x60, bw = 1, kernel = "epanechnikov", threads = 1)
  f2 <- ddensity(x60, deriv.order = 2, bw = 1, threads = 1)
  level_error <- "'level' must be a single number strictly between 0 and 1"
  cases <- list(
    list(quote(confint(fit, level = 0)), level_error),
    list(quote(confint(fit, level = 1)), level_error),
    list(quote(confint(fit, level = NA)), level_error),
    list(quote(confint(fit, level = c(0.9, 0.95))), level_error),
    list(quote(confint(fit, level = "0.95")), level_error),
    list(quote(modes(x60, level = 95)), level_error),
    list(quote(feature_map(x60, level = -0.1)), level_error),
    list(quote(confint(fit, type = "band")), "'type' must be one of \"pointwise\", \"uniform\""),
    list(quote(confint(fit, bias = "jackknife")), "'bias' must be one of \"robust\", \"none\""),
    list(quote(confint(fit, parm = c(1, NA))), "'parm' must be a non-empty vector of finite points"),
    list(quote(confint(epan)), "kernel = \"gaussian\" only.*\"epanechnikov\""),
    list(quote(modes(epan)), "kernel = \"gaussian\" only"),
    list(quote(modes(x60, kernel = "biweight")), "kernel = \"gaussian\" only.*\"biweight\""),
    list(quote(feature_map(x60, kernel = "epanechnikov")), "kernel = \"gaussian\" only"),
    list(quote(modes(f2)), "order at most 1; this one is of order 2"),
    list(quote(modes(list(1, 2))), "'x' must be a numeric vector or an estimate"),
    list(quote(feature_map(x60, deriv.order = 3)), "'deriv.order' must be 1 \\(slopes\\) or 2"),
    list(quote(feature_map(x60, bw = c(0.1, -1))), "'bw' must be a non-empty vector of positive finite"),
    list(quote(feature_map(x60, bw = "ste")), "'bw' must be a non-empty vector of positive finite"),
    list(quote(feature_map(x60, n = 1)), "'n' must be a single whole number of at least 2"),
    list(quote(modes(x60, bw = "wide")), "'bw' must be a positive number, a bandwidth object, or one of"),
    list(quote(plot(fit, band = 2)), level_error),
    list(quote(confint(ddensity(x60, deriv.order = 11, bw = 3))), "deriv.order up to 10"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
})

test_that("without bias correction a zero's interval is centred on it; plots draw", {
  set.seed(21)
  x <- c(rnorm(300, -3, 0.5), rnorm(300, 3, 0.5))
  m <- modes(x, bias = "none", threads = 1)
  expect_equal((m$lower + m$upper) / 2, m$location, tolerance = 1e-9)
  # The half-width is z se(f'(m)) / |f''(m)| at the zero.
  h <- attr(m, "bw")
  ci <- confint(ddensity(x, deriv.order = 1, bw = h, n = 2), parm = m$location, bias = "none")
  slope <- predict(ddensity(x, deriv.order = 2, bw = h, n = 2), m$location)
  expect_equal((m$upper - m$lower) / 2, qnorm(0.975) * ci$se / abs(slope), tolerance = 1e-9)
  pdf(NULL)
  on.exit(dev.off())
  f <- ddensity(x, bw = h, threads = 1)
  expect_identical(plot(f, band = 0.9, modes = TRUE), f)
  expect_silent(plot(ddensity(x, deriv.order = 2, threads = 1), band = TRUE, modes = TRUE))
  expect_silent(plot(feature_map(x, n = 21, bw = c(0.2, 0.4), threads = 1)))
  expect_output(print(feature_map(x, n = 21, bw = c(0.2, 0.4), threads = 1)), "Share of locations")
})

test_that("weighted and bounded estimates are refused by the inference functions", {
  set.seed(4)
  x <- rexp(300)
  weighted <- ddensity(x, bw = 0.3, weights = runif(300), threads = 1)
  bounded <- ddensity(x, bw = 0.3, support = c(0, Inf), threads = 1)
  for (f in list(weighted, bounded)) {
    what <- if (is.null(f$support)) "weighted" else "bounded"
    expect_error(confint(f), sprintf("not available for .*%s", what))
    expect_error(modes(f), sprintf("not available for .*%s", what))
  }
  expect_error(modes(x, weights = runif(300)), "not available for a weighted estimate")
})
