# Estimates on a bounded support: the boundary kernel against a naive R
# computation with moments from integrate(), the mass of the density
# estimate by integrate(), the interior against the ordinary estimate, and
# the refusals of bad supports.

# The boundary-kernel estimate of f^(r)(y) written out: moments of phi over
# the range of u = (y - x)/h on the support by integrate(), the
# coefficients by solve(), the kernel summed over the sample.
naive_boundary <- function(y, x, h, r, support) {
  vapply(y, function(p) {
    # phi vanishes in double precision beyond 40.
    lo <- max((p - support[2]) / h, -40)
    hi <- min((p - support[1]) / h, 40)
    mom <- vapply(0:(2 * r + 2), function(m)
      integrate(function(u) u^m * dnorm(u), lo, hi, rel.tol = 1e-11, abs.tol = 1e-13)$value, 0)
    M <- outer(0:(r + 1), 0:(r + 1), function(j, k) mom[j + k + 1])
    rhs <- numeric(r + 2)
    rhs[r + 1] <- (-1)^r * factorial(r)
    coef <- solve(M, rhs)
    u <- (p - x) / h
    sum(dnorm(u) * outer(u, 0:(r + 1), `^`) %*% coef) / (length(x) * h^(r + 1))
  }, 0)
}

set.seed(11)
x_beta <- rbeta(60, 2, 5)
x_exp <- rexp(80)

# The integral of a bounded estimate over the data's reach within the
# support, split at the reach of the correction, where the estimate
# switches rule (integrate() then sees smooth pieces).
estimated_mass <- function(f, case) {
  ends <- c(max(case$support[1], min(case$x) - 12 * case$bw),
            min(case$support[2], max(case$x) + 12 * case$bw))
  cuts <- sort(unique(c(ends, pmin(pmax(case$support + c(1, -1) * 12 * case$bw, ends[1]), ends[2]))))
  sum(vapply(seq_len(length(cuts) - 1), function(i)
    integrate(function(y) predict(f, y), cuts[i], cuts[i + 1], rel.tol = 1e-11,
              subdivisions = 2000L)$value, 0))
}

test_that("near the ends the estimate is the boundary-kernel sum (r = 0, 1, 2)", {
  h <- 0.08
  y <- c(0, 0.02, 0.1, 0.3, 0.95, 0.999, 1)
  for (r in 0:2) {
    f <- ddensity(x_beta, deriv.order = r, bw = h, support = c(0, 1), algorithm = "exact")
    want <- naive_boundary(y, x_beta, h, r, c(0, 1))
    if (r == 0) want <- pmax(want, 0) / f$mass
    expect_equal(predict(f, y), want, tolerance = 1e-9, info = paste("r =", r))
  }
  # One open end: the half-line's moments.
  f1 <- ddensity(x_exp, deriv.order = 1, bw = 0.3, support = c(0, Inf))
  expect_equal(predict(f1, c(0, 0.2, 1)), naive_boundary(c(0, 0.2, 1), x_exp, 0.3, 1, c(0, Inf)),
               tolerance = 1e-9)
  # A point past the correction's reach takes the ordinary kernel, which is
  # the boundary kernel there (the formula's limit).
  expect_equal(predict(f1, 5), naive_boundary(5, x_exp, 0.3, 1, c(0, Inf)), tolerance = 1e-9)
})

test_that("the clipped density estimate has mass 1 over the support", {
  cases <- list(list(x = x_beta, bw = 0.03, support = c(0, 1)),
                list(x = x_beta, bw = 0.2, support = c(0, 1)),
                list(x = x_exp, bw = 0.15, support = c(0, Inf)),
                list(x = -x_exp, bw = 0.5, support = c(-Inf, 0)),
                list(x = x_beta, bw = 0.05, support = c(-0.05, 1.2)))
  for (case in cases) {
    f <- ddensity(case$x, bw = case$bw, support = case$support)
    expect_lt(abs(estimated_mass(f, case) - 1), 1e-6)
  }
  # The small bandwidth leaves the unclipped estimate negative near 0: the
  # clipped one is 0 at some points inside the support.
  f <- ddensity(x_beta, bw = 0.03, support = c(0, 1), n = 2000)
  expect_true(any(f$y[f$x < 0.2] == 0))
  expect_false(any(f$y < 0))
})

test_that("away from the ends the estimate is the ordinary one; outside the support it is 0", {
  x <- x_exp + 1
  y_far <- c(2.5, 3, 4)
  for (r in 0:2) {
    f <- ddensity(x, deriv.order = r, bw = 0.1, support = c(0.5, Inf), algorithm = "exact")
    plain <- ddensity(x, deriv.order = r, bw = 0.1, algorithm = "exact")
    scale <- if (r == 0) 1 / f$mass else 1
    expect_identical(predict(f, y_far), predict(plain, y_far) * scale)
    expect_identical(predict(f, c(-3, 0.49, NA)), c(0, 0, NA))
    expect_equal(predict(f, f$x), f$y)
  }
  # The default grid stops at the end of the support, and only there.
  f <- ddensity(x, bw = 0.1, support = c(0.9, Inf))
  expect_equal(range(f$x), c(0.9, max(x) + 0.3))
  expect_equal(range(ddensity(x, bw = 0.1, support = c(0, Inf))$x), range(x) + c(-0.3, 0.3))
  expect_match(capture.output(print(f)), "support \\[0.9, Inf\\)", all = FALSE)
})

test_that("the fast sums give the corrected estimate of the exact ones", {
  set.seed(3)
  x <- rexp(30000)
  y <- c(0, 0.01, 0.05, 0.2, 3)
  for (r in 0:1) {
    exact <- ddensity(x, deriv.order = r, bw = 0.05, support = c(0, Inf), algorithm = "exact", n = 50)
    fast <- ddensity(x, deriv.order = r, bw = 0.05, support = c(0, Inf), algorithm = "fast", n = 50)
    expect_equal(fast$y, exact$y, tolerance = 1e-9)
  }
})

test_that("bad supports, data outside them and other kernels are refused", {
  x <- c(0, 0.5, 1, 2)
  bad <- list(list(1, "two numbers"), list(c(0, 1, 2), "two numbers"), list("a", "two numbers"),
              list(c(NA, 1), "neither NA nor NaN"), list(c(0, NaN), "neither NA nor NaN"),
              list(c(1, 0), "lower < upper"), list(c(0, 0), "lower < upper"),
              list(c(Inf, Inf), "lower < upper"), list(c(-Inf, -Inf), "lower < upper"),
              list(c(0.1, Inf), "1 value\\(s\\) outside the support \\[0.1, Inf\\] \\(1 below"),
              list(c(-Inf, 1.5), "1 value\\(s\\) outside.*0 below, 1 above"))
  callers <- list(ddensity = function(s) ddensity(x, bw = 1, support = s),
                  bw_pi = function(s) bw_pi(x, support = s),
                  bw_ns = function(s) bw_ns(x, support = s),
                  bw_oversmooth = function(s) bw_oversmooth(x, support = s),
                  bw_cv = function(s) bw_cv(x, support = s),
                  cv_curve = function(s) cv_curve(x, h = 1, support = s),
                  bw_compare = function(s) bw_compare(x, support = s),
                  feature_map = function(s) feature_map(x, bw = 1, n = 5, support = s, threads = 1))
  for (name in names(callers)) for (case in bad)
    expect_error(callers[[name]](case[[1]]), case[[2]], info = name)
  expect_error(ddensity(x, bw = 1, kernel = "epanechnikov", support = c(0, Inf)),
               "needs kernel = \"gaussian\"")
  # Observations on the ends are inside.
  expect_silent(ddensity(x, bw = 1, support = c(0, 2)))
})

test_that("the selectors choose on the sample reflected at a near end", {
  set.seed(7)
  x <- rexp(300)
  h <- bw_pi(x, support = c(0, Inf))
  # The mirrored problem gives the same bandwidth, and so does a shift.
  expect_equal(as.double(bw_pi(-x, support = c(-Inf, 0))), as.double(h), tolerance = 1e-12)
  expect_equal(as.double(bw_pi(x + 5, support = c(5, Inf))), as.double(h), tolerance = 1e-10)
  expect_identical(attr(h, "n"), 300L)
  expect_identical(attr(h, "support"), c(0, Inf))
  expect_match(capture.output(print(h)), "support: \\[0, Inf\\)", all = FALSE)
  # The copies share the normal reference, whose scale is that of the
  # sample reflected at the end: without estimated functionals the plug-in
  # is the normal-scale bandwidth of that scale for the n observations given.
  mirrored <- c(x, -x)
  expect_equal(as.double(bw_pi(x, nstage = 0, support = c(0, Inf))),
               min(sd(mirrored), IQR(mirrored) / 1.349) * (4 / (3 * 300))^(1 / 5), tolerance = 1e-12)
  # With two near ends the smaller of the two reflections' scales.
  u <- runif(200)
  both <- vapply(list(c(u, -u), c(u, 2 - u)), function(m) min(sd(m), IQR(m) / 1.349), 0)
  expect_equal(as.double(bw_pi(u, nstage = 0, support = c(0, 1))), min(both) * (4 / (3 * 200))^(1 / 5),
               tolerance = 1e-12)
  # The reflection removes the jump at 0 that drives the ordinary plug-in
  # far below the interior's optimal bandwidth (about 0.29 here).
  expect_gt(h, 1.6 * bw_pi(x))
  # A far end is not reflected.
  expect_equal(as.double(bw_pi(x, support = c(-100, Inf))), as.double(bw_pi(x)))
  cv <- bw_cv(x, "ucv", support = c(0, Inf))
  expect_equal(as.double(bw_cv(-x, "ucv", support = c(-Inf, 0))), as.double(cv), tolerance = 1e-8)
  expect_identical(cv_curve(x, h = c(0.1, 0.2), support = c(0, Inf))$n, 300L)
})

test_that("the feature map on a bounded support studentises confint()'s corrected estimate", {
  set.seed(5)
  x <- rexp(150)
  support <- c(0, Inf)
  m <- feature_map(x, bw = c(0.25, 0.6), n = 7, from = 0, to = 1.5, simultaneous = FALSE,
                   support = support, threads = 1)
  expect_identical(m$support, support)
  for (k in 1:2) {
    h <- m$bw[k]
    ci <- confint(ddensity(x, deriv.order = 1, bw = h, support = support, threads = 1), parm = m$x,
                  bias = "none", threads = 1)
    expect_equal(m$statistic[k, ], ci$center / ci$se, tolerance = 1e-10)
    # The same statistic written out: the boundary-kernel terms T_i, their
    # mean and its standard error sd(T) / sqrt(n).
    terms <- vapply(x, function(xi) naive_boundary(m$x, xi, h, 1, support), m$x)
    expect_equal(m$statistic[k, ], rowMeans(terms) / (apply(terms, 1, sd) / sqrt(length(x))),
                 tolerance = 1e-8)
    z <- stats::qnorm(0.975)
    expected <- ifelse(m$statistic[k, ] > z, "increasing", ifelse(m$statistic[k, ] < -z, "decreasing",
                                                                  "not significant"))
    expect_equal(m$map[k, m$map[k, ] != "sparse"], expected[m$map[k, ] != "sparse"])
  }
  # At the end the corrected map sees the density fall; the map on the whole
  # line sees its estimate rise from the mass it spreads below 0.
  big <- rexp(1000)
  end <- function(...) feature_map(big, bw = 0.6, n = 5, from = 0, to = 1, threads = 1, ...)$map[1, 1]
  expect_equal(end(support = support), "decreasing")
  expect_equal(end(), "increasing")
  # The simultaneous band and the default bandwidths with the support.
  band <- feature_map(x, n = 31, support = support, threads = 1)
  expect_equal(band$selected, as.double(bw_pi(x, 1, method = "ste", support = support, threads = 1)))
  expect_true(all(band$critical >= z))
  expect_match(capture.output(print(band)), "support \\[0, Inf\\)", all = FALSE)
  expect_error(feature_map(x, from = -1, to = 1, support = support, threads = 1),
               "'from' and 'to' must lie within the support \\[0, Inf\\)")
  expect_error(feature_map(x - 1, support = support, threads = 1), "outside the support")
})

# ---- Weights on a bounded support ---------------------------------------------
# Reflected points carry the weights of their originals (see
# reflected_sample()); the corrected estimate takes the weighted sums.

set.seed(17)
wb_x <- rbeta(50, 2, 5)
wb_c <- sample(1:4, 50, replace = TRUE)
wb_rx <- rep(wb_x, wb_c)

test_that("the weighted corrected estimate is the weighted boundary-kernel sum", {
  w <- rexp(length(x_beta))
  h <- 0.08
  y <- c(0, 0.03, 0.3, 0.97, 1)
  for (r in 0:2) {
    f <- ddensity(x_beta, deriv.order = r, bw = h, support = c(0, 1), weights = w, algorithm = "exact")
    # naive_boundary() of the sample with every point weighted: the mean
    # over the points becomes the weighted sum.
    want <- vapply(y, function(p) {
      terms <- vapply(seq_along(x_beta), function(i) naive_boundary(p, x_beta[i], h, r, c(0, 1)), 0)
      sum(w / sum(w) * terms)
    }, 0)
    if (r == 0) want <- pmax(want, 0) / f$mass
    expect_equal(predict(f, y), want, tolerance = 1e-9, info = paste("r =", r))
  }
})

test_that("equal weights give exactly the unweighted bounded results, counts the repeated sample's", {
  s <- c(0, 1)
  eq <- rep(3.5, length(wb_x))
  for (r in 0:1) {
    expect_identical(ddensity(wb_x, deriv.order = r, bw = 0.1, support = s, weights = eq)$y,
                     ddensity(wb_x, deriv.order = r, bw = 0.1, support = s)$y)
    a <- ddensity(wb_x, deriv.order = r, bw = 0.1, support = s, weights = wb_c, frequency = TRUE, n = 64)
    b <- ddensity(wb_rx, deriv.order = r, bw = 0.1, support = s, n = 64)
    expect_equal(a$y, b$y, tolerance = 1e-12, info = paste("r =", r))
    expect_equal(predict(a, c(0, 0.01, 0.5)), predict(b, c(0, 0.01, 0.5)), tolerance = 1e-12)
  }
  selections <- list(
    pi = function(...) bw_pi(..., support = s),
    ste = function(...) bw_pi(..., method = "ste", support = s),
    ucv = function(...) suppressWarnings(bw_cv(..., support = s)),
    scv = function(...) suppressWarnings(bw_cv(..., method = "scv", support = s)),
    curve = function(...) cv_curve(..., h = c(0.05, 0.2), support = s)$value)
  for (name in names(selections)) {
    sel <- selections[[name]]
    expect_identical(as.double(sel(wb_x, weights = eq)), as.double(sel(wb_x)), info = name)
    expect_equal(as.double(sel(wb_x, weights = wb_c, frequency = TRUE)), as.double(sel(wb_rx)),
                 tolerance = 1e-8, info = name)
  }
  # The record is of the sample given, not of the reflected one.
  h <- bw_pi(wb_x, weights = wb_c, frequency = TRUE, support = s)
  expect_identical(attr(h, "n"), 50L)
  expect_equal(attr(h, "weights")$n.eff, sum(wb_c))
  expect_match(format(h), "counts, n = ", fixed = TRUE)
})

test_that("the weighted clipped density has mass 1 over the support", {
  set.seed(19)
  w <- exp(rnorm(80, 0, 1.5))
  cases <- list(list(x = x_exp, bw = 0.15, support = c(0, Inf)),
                list(x = x_beta, bw = 0.03, support = c(0, 1)),
                list(x = x_beta, bw = 0.2, support = c(0, 1)))
  for (case in cases) {
    wc <- w[seq_along(case$x)]
    f <- ddensity(case$x, bw = case$bw, support = case$support, weights = wc)
    expect_lt(abs(estimated_mass(f, case) - 1), 1e-6)
    # Not the unweighted estimate.
    expect_gt(max(abs(f$y - ddensity(case$x, bw = case$bw, support = case$support)$y)), 1e-3)
  }
})

test_that("with weights, data outside the support and other kernels are still refused", {
  x <- c(0, 0.5, 1, 2)
  w <- c(1, 2, 3, 4)
  expect_error(ddensity(x, bw = 1, support = c(0.1, Inf), weights = w), "outside the support")
  expect_error(bw_cv(x, support = c(-Inf, 1.5), weights = w), "outside the support")
  expect_error(bw_pi(x, kernel = "biweight", support = c(0, Inf), weights = w), "needs kernel = \"gaussian\"")
  expect_error(ddensity(x, bw = 1, support = c(0, 2), weights = c(1, -1, 1, 1)), "negative")
  expect_error(bw_pi(x, support = c(0, 2), weights = c(1, 1.5, 1, 1), frequency = TRUE), "whole numbers")
})
