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
    z <- qnorm(0.95)
    if (r > 0) {
      expect_equal(ci$lower, ci$center - z * se, tolerance = 1e-10, label = what)
      expect_equal(ci$upper, ci$center + z * se, tolerance = 1e-10, label = what)
    } else {
      # The density's interval is symmetric on the square-root scale, with
      # the delta method's half-width; [0, 2 z se] where the centre is
      # within z se / 2 of 0.
      far <- ci$center > z * se / 2
      expect_true(any(far))
      if (bias == "robust") expect_true(any(!far))  # the point at 6, in the tail
      expect_equal((sqrt(ci$upper) + sqrt(ci$lower))[far] / 2, sqrt(ci$center[far]), label = what)
      expect_equal((sqrt(ci$upper) - sqrt(ci$lower))[far] / 2, z * se[far] / (2 * sqrt(ci$center[far])),
                   label = what)
      expect_equal(ci$lower[!far], numeric(sum(!far)), label = what)
      expect_equal(ci$upper[!far], 2 * z * se[!far], label = what)
    }
  }
})

test_that("robust intervals of a selected bandwidth use it at the coverage-optimal rate", {
  # A selected h (rate n^(-1/(2r+5))) becomes h n^(-r/((r+5)(2r+5))), rate
  # n^(-1/(r+5)); the estimate keeps h, and so do the intervals without bias
  # correction and those of a bandwidth given as a number.
  y <- c(-2, 0.5, 1, 3)
  w <- rexp(60)
  for (r in 0:2) for (weighted in c(FALSE, TRUE)) {
    fit <- ddensity(x60, deriv.order = r, weights = if (weighted) w, threads = 1)
    n <- if (weighted) sum(w)^2 / sum(w^2) else 60
    hc <- fit$bw * n^(-r / ((r + 5) * (2 * r + 5)))
    ci <- confint(fit, parm = y)
    terms <- naive_terms(y, x60, hc, r, "robust")
    wn <- if (weighted) w / sum(w) else rep(1 / 60, 60)
    what <- paste("r =", r, if (weighted) "weighted")
    expect_equal(attr(ci, "bw"), hc, tolerance = 1e-14, label = what)
    expect_equal(ci$center, colSums(wn * terms), tolerance = 1e-11, label = what)
    expect_equal(ci$estimate, predict(fit, y), tolerance = 1e-12, label = what)
    if (!weighted) expect_equal(ci$se, sqrt(apply(terms, 2, var) / 60), tolerance = 1e-10, label = what)
    expect_identical(attr(confint(fit, parm = y, bias = "none"), "bw"), fit$bw)
    given <- ddensity(x60, deriv.order = r, bw = fit$bw, weights = if (weighted) w, threads = 1)
    expect_identical(attr(confint(given, parm = y), "bw"), fit$bw)
  }
  # On a bounded support: the boundary kernels' intervals at h_c, the
  # estimate at h.
  xe <- rexp(80)
  fit <- ddensity(xe, deriv.order = 1, support = c(0, Inf), threads = 1)
  hc <- fit$bw * 80^(-1 / 42)
  p <- c(0, 0.3, 2)
  ci <- confint(fit, parm = p)
  at_hc <- confint(ddensity(xe, deriv.order = 1, bw = hc, support = c(0, Inf), threads = 1), parm = p)
  expect_equal(ci[c("center", "se", "lower", "upper")], at_hc[c("center", "se", "lower", "upper")],
               tolerance = 1e-12)
  expect_equal(ci$estimate, predict(fit, p), tolerance = 1e-12)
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
    list(quote(feature_map(x60, progress = NA)), "'progress'"),
    list(quote(feature_map(x60, weights = rep(-1, 60))), "'weights' must not be negative"),
    list(quote(confint(ddensity(rexp(50), bw = 0.3, support = c(0, Inf)), parm = -1)),
         "outside the support"),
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

test_that("weighted intervals: the sandwich variance, its unbiasing factor, and the special cases", {
  set.seed(12)
  w <- rexp(60)
  wn <- w / sum(w)
  y <- c(-3, 0.4, 1, 2.2, 6)
  for (r in 0:2) {
    fit <- ddensity(x60, deriv.order = r, bw = 0.8, weights = w, threads = 1)
    ci <- confint(fit, parm = y)
    terms <- naive_terms(y, x60, 0.8, r, "robust")
    m1 <- colSums(wn * terms)
    s2 <- sum(wn^2)
    s3 <- sum(wn^3)
    v <- colSums(wn^2 * sweep(terms, 2, m1)^2) * s2 / (s2 - 2 * s3 + s2^2)
    expect_equal(ci$center, m1, tolerance = 1e-11)
    expect_equal(ci$se, sqrt(v), tolerance = 1e-10)
  }
  # The factor makes sum w^2 (T - m1)^2 unbiased for sum w^2 Var(T) with
  # fixed weights: simulated terms of variance 1.
  wf <- c(0.5, 0.2, 0.15, 0.1, 0.05)
  sims <- matrix(rnorm(5 * 40000), 5)
  m1 <- colSums(wf * sims)
  v <- lumora:::term_covariance(list(pooled = FALSE, w = wf), m1, m1, NULL, colSums(wf^2 * sims),
                                colSums(wf^2 * sims), colSums(wf^2 * sims^2))
  expect_equal(mean(v), sum(wf^2), tolerance = 0.02)
  # Equal weights through the weighted formula give the unweighted variance.
  h <- 0.7
  equal <- lumora:::inference_sample(x60, rep(1 / 60, 60), 60, frequency = FALSE)
  plain <- lumora:::inference_sample(x60)
  for (r in 0:2) {
    a <- lumora:::inference_sums(y, equal, h, r, "robust", 1L)
    b <- lumora:::inference_sums(y, plain, h, r, "robust", 1L)
    expect_equal(a$se, b$se, tolerance = 1e-12)
    expect_equal(a$center, b$center, tolerance = 1e-12)
  }
  expect_identical(confint(ddensity(x60, bw = h, weights = rep(3, 60), threads = 1)),
                   confint(ddensity(x60, bw = h, threads = 1)))
})

test_that("counts give the replicated sample's intervals, modes and feature map", {
  set.seed(13)
  x <- round(c(rnorm(150, -1.5, 0.5), rnorm(150, 1.5, 0.5)), 1)
  tab <- table(x)
  values <- as.numeric(names(tab))
  counts <- as.vector(tab)
  full <- rep(values, counts)
  for (r in 0:1) {
    by_count <- ddensity(values, deriv.order = r, bw = 0.4, weights = counts, frequency = TRUE, threads = 1)
    replicated <- ddensity(full, deriv.order = r, bw = 0.4, threads = 1)
    for (type in c("pointwise", "uniform"))
      expect_equal(confint(by_count, type = type), confint(replicated, type = type), tolerance = 1e-10)
  }
  expect_equal(modes(by_count), modes(replicated), tolerance = 1e-8)
  m_count <- feature_map(values, bw = c(0.1, 0.4), n = 61, weights = counts, frequency = TRUE, threads = 1)
  m_full <- feature_map(full, bw = c(0.1, 0.4), n = 61, threads = 1)
  expect_equal(m_count$map, m_full$map)
  expect_equal(m_count$ess, m_full$ess, tolerance = 1e-10)
  expect_output(print(m_count), "counts, n = 300")
  # Sampling weights: the sparse rule counts Kish's effective size.
  w <- rep(c(1, 3), 150)
  m_w <- feature_map(x, bw = 0.3, n = 21, weights = w, threads = 1)
  n_eff <- 1 / sum((w / sum(w))^2)
  f0 <- predict(ddensity(x, bw = 0.3, weights = w, n = 2, threads = 1), m_w$x)
  expect_equal(drop(m_w$ess), n_eff * 0.3 * sqrt(2 * pi) * f0, tolerance = 1e-10)
})

# The boundary kernel of order r on [lo, hi] from its moment conditions,
# with the truncated normal moments by integrate().
naive_boundary_kernel <- function(lo, hi, r) {
  size <- r + 2
  moment <- function(k) integrate(function(u) u^k * dnorm(u), max(lo, -40), min(hi, 40),
                                  rel.tol = 1e-12, subdivisions = 500)$value
  M <- outer(0:(size - 1), 0:(size - 1), Vectorize(function(j, k) moment(j + k)))
  rhs <- numeric(size)
  rhs[r + 1] <- (-1)^r * factorial(r)
  coef <- solve(M, rhs)
  function(u) dnorm(u) * drop(outer(u, 0:(size - 1), "^") %*% coef)
}

test_that("bounded support: centre and standard error of the boundary kernels' terms", {
  set.seed(4)
  x <- rexp(80)
  h <- 0.4
  y <- c(0, 0.1, 0.4, 1.2, 5)
  for (r in 0:2) for (bias in c("none", "robust")) {
    fit <- ddensity(x, deriv.order = r, bw = h, support = c(0, Inf), threads = 1)
    ci <- confint(fit, parm = y, bias = bias)
    center <- se <- numeric(length(y))
    for (i in seq_along(y)) {
      B <- naive_boundary_kernel(-Inf, y[i] / h, r)
      L <- B
      if (bias == "robust") {
        # The corrected kernel: B minus beta times the order r + 2 kernel.
        mu <- integrate(function(u) u^(r + 2) * B(u), -40, y[i] / h, rel.tol = 1e-12)$value
        B2 <- naive_boundary_kernel(-Inf, y[i] / h, r + 2)
        L <- function(u) B(u) - (-1)^r * mu / factorial(r + 2) * B2(u)
      }
      terms <- L((y[i] - x) / h) / h^(r + 1)
      center[i] <- mean(terms)
      se[i] <- sd(terms) / sqrt(length(x))
    }
    scale <- if (r == 0) fit$mass else 1
    what <- paste("r =", r, bias)
    expect_equal(ci$center, center / scale, tolerance = 1e-9, label = what)
    expect_equal(ci$se, se / scale, tolerance = 1e-9, label = what)
    expect_equal(ci$estimate, predict(fit, y), label = what)
  }
  expect_error(confint(fit, parm = c(1, -0.5)), "1 point\\(s\\) outside the support \\[0, Inf\\)")
})

test_that("kappa0 of the process itself: the stationary value inside, larger at a boundary", {
  # An evenly spread sample: away from its ends the process is stationary.
  x <- seq(0, 10, length.out = 20001)
  sample <- lumora:::inference_sample(x)
  # The closed form leaves out the squared mean m^2 of the terms' variance
  # a - m^2, a = f R(L) / h^(2r+1): the correlation's curvature and kappa0^2
  # grow by a / (a - m^2); m = f = 0.1 for the density, 0 for its slope.
  for (case in list(list(r = 0L, bias = "none", m = 0.1), list(r = 1L, bias = "robust", m = 0))) {
    y <- seq(3, 7, by = 0.01)
    s <- lumora:::inference_sums(y, sample, 0.3, case$r, case$bias, 1L, kappa = TRUE)
    a <- 0.1 * lumora:::combination_roughness(lumora:::band_kernel(case$r, case$bias)) / 0.3^(2 * case$r + 1)
    expect_equal(sum(s$kappa), lumora:::tube_kappa0(4, 0.3, case$r, case$bias) * sqrt(a / (a - case$m^2)),
                 tolerance = 2e-3)
  }
  # Near an end the boundary kernels change with the point: the path on the
  # sphere is longer than the stationary one over the same range.
  near <- lumora:::inference_sums(seq(0, 1, by = 0.01), sample, 0.3, 0L, "robust", 1L,
                                  support = c(0, Inf), kappa = TRUE)
  expect_gt(sum(near$kappa), 1.2 * lumora:::tube_kappa0(1, 0.3, 0L, "robust"))
})

test_that("modes on a bounded support: the end as a mode or an antimode", {
  set.seed(9)
  f1 <- ddensity(rexp(1000), deriv.order = 1, support = c(0, Inf), threads = 1)
  m <- modes(f1)
  expect_equal(m$location[m$boundary], 0)
  expect_equal(m$type[m$boundary], "mode")
  expect_true(m$significant[m$boundary])
  expect_equal(sum(m$significant & m$type == "mode"), 1)
  expect_true(is.na(m$lower[m$boundary]))
  # A density rising from 0 at the lower end: an antimode there, and the
  # interior mode.
  b1 <- ddensity(rbeta(2000, 2, 5), deriv.order = 1, support = c(0, 1), threads = 1)
  mb <- modes(b1)
  expect_equal(mb$type[mb$location == 0], "antimode")
  top <- mb[mb$significant & mb$type == "mode", ]
  expect_equal(nrow(top), 1)
  expect_equal(top$location, 0.2, tolerance = 0.25)
  expect_false(top$boundary)
  # A grid that stops short of the end has no boundary rows.
  expect_false(any(modes(ddensity(rexp(500), deriv.order = 1, support = c(0, Inf), from = 0.5,
                                  threads = 1))$boundary))
  # Weighted and bounded: the density column is the weighted estimate's.
  x <- rexp(400)
  fw <- ddensity(x, weights = runif(400), support = c(0, Inf), threads = 1)
  mw <- modes(fw)
  expect_equal(mw$density, predict(fw, mw$location), tolerance = 1e-10)
})
