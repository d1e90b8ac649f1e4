# The search of bw_cv(): fixtures on which a plain search (a coarse grid and
# one local refinement) misses the global minimum of the criterion within
# the interval, ties, the end-of-interval warning and units.

# The plain search: 20 log-spaced bandwidths from h_OS/10 to the criterion's
# upper end, optimize() between the neighbours of the best grid point.
plain_search <- function(x, method, r, kernel, lower, upper) {
  f <- function(h) cv_curve(x, h, method, r, kernel, threads = 1)$value
  grid <- exp(seq(log(lower), log(upper), length.out = 20))
  k <- which.min(f(grid))
  found <- optimize(function(lh) f(exp(lh)), log(grid[c(max(1, k - 1), min(20, k + 1))]), tol = 1e-5)
  c(h = exp(found$minimum), value = found$objective)
}

# The smallest value of the criterion on a dense log-spaced scan.
dense_scan <- function(x, method, r, kernel, lower, upper, points = 3000) {
  h <- exp(seq(log(lower), log(upper), length.out = points))
  v <- cv_curve(x, h, method, r, kernel, threads = 2)$value
  c(h = h[which.min(v)], value = min(v))
}

set.seed(3)
claw_index <- sample(0:5, 100, TRUE, prob = c(0.5, rep(0.1, 5)))
claw100 <- ifelse(claw_index == 0, rnorm(100), rnorm(100, (claw_index - 1) / 2 - 1, 0.1))

set.seed(6)
invisible(rnorm(120))
lognormal120 <- rlnorm(120)

search_fixtures <- list(
  list(name = "biweight UCV r = 1, claw sample", x = claw100, method = "ucv", r = 1L, kernel = "biweight"),
  list(name = "Epanechnikov UCV r = 0, eruptions", x = faithful$eruptions, method = "ucv", r = 0L,
       kernel = "epanechnikov"),
  list(name = "Gaussian TCV r = 2, lognormal sample", x = lognormal120, method = "tcv", r = 2L,
       kernel = "gaussian"))

test_that("the search finds the global minimum where a plain search does not", {
  for (fx in search_fixtures) {
    h <- suppressWarnings(bw_cv(fx$x, fx$method, fx$r, fx$kernel, threads = 2, minimum = "global"))
    lower <- attr(h, "lower")
    upper <- attr(h, "upper")
    dense <- dense_scan(fx$x, fx$method, fx$r, fx$kernel, lower, upper)
    # Not above the dense scan's minimum (the refinement may find lower).
    expect_lte(attr(h, "value"), dense[["value"]] + 1e-9 * abs(dense[["value"]]), label = fx$name)
    expect_equal(as.numeric(h), dense[["h"]], tolerance = 0.01, label = fx$name)
    expect_equal(attr(h, "value"), cv_curve(fx$x, h, fx$method, fx$r, fx$kernel, threads = 1)$value,
                 tolerance = 1e-12, label = fx$name)
    # The fixture defeats the plain search on the interval it used.
    h_os <- bw_oversmooth(fx$x, fx$r, fx$kernel)
    plain <- plain_search(fx$x, fx$method, fx$r, fx$kernel, h_os / 10, upper)
    scan_plain <- dense_scan(fx$x, fx$method, fx$r, fx$kernel, h_os / 10, upper)
    expect_gt(plain[["value"]], scan_plain[["value"]] + 1e-3 * abs(scan_plain[["value"]]),
              label = fx$name)
  }
})

test_that("the local minima are kept and comparable ones are printed", {
  h <- suppressWarnings(bw_cv(claw100, "ucv", 1, "biweight", threads = 2, minimum = "global"))
  minima <- attr(h, "minima")
  expect_gt(nrow(minima), 1L)
  expect_identical(names(minima), c("h", "value", "refined"))
  expect_false(is.unsorted(minima$h))
  expect_identical(min(minima$value), attr(h, "value"))
  # Every refined minimum is the criterion at its bandwidth.
  refined <- minima[minima$refined, ]
  expect_equal(refined$value, cv_curve(claw100, refined$h, "ucv", 1, "biweight", threads = 1)$value,
               tolerance = 1e-12)
  near <- lumora:::comparable_minima(h)
  if (nrow(near)) expect_output(print(h), sprintf("note: %d other local minima are comparable", nrow(near)))
  # A criterion with a single minimum prints no such note.
  single <- bw_cv(claw100, "ucv", 0, threads = 1, lower = 0.1, upper = 1)
  expect_identical(nrow(attr(single, "minima")), 1L)
  expect_failure(expect_output(print(single), "comparable"))
})

test_that("the grid search refines every local minimum and decides the end from the refined result", {
  # Two wells, the lower one narrow and between grid points.
  f <- function(h, progress = FALSE)
    -exp(-(log(h / 0.6))^2 / 0.05) - 1.3 * exp(-(log(h / 0.2))^2 / 0.001)
  found <- lumora:::grid_search(f, 0.1, 1, n.grid = 12, tol = 1e-8)
  expect_equal(found$bw, 0.2, tolerance = 1e-6)
  expect_identical(nrow(found$minima), 2L)
  # The grid minimum is the lower end, the refined one lies inside.
  g <- function(h, progress = FALSE) (log(h) - log(0.105))^2
  inside <- lumora:::grid_search(g, 0.1, 1, n.grid = 5, tol = 1e-8)
  expect_equal(inside$bw, 0.105, tolerance = 1e-6)
  expect_true(is.na(inside$end))
  at_end <- lumora:::grid_search(function(h, progress = FALSE) h, 0.1, 1, n.grid = 5, tol = 1e-8)
  expect_identical(at_end$end, "lower")
})

test_that("ties that drive the criterion to -Inf are told apart and reported", {
  waiting <- faithful$waiting
  # The criterion is c / h with c < 0 far below the data's resolution of 1.
  tiny <- cv_curve(waiting, c(1e-3, 1e-4), threads = 1)$value
  expect_true(all(tiny < 0))
  expect_equal(tiny[2] / tiny[1], 10, tolerance = 1e-9)
  expect_warning(h <- bw_cv(waiting, threads = 2),
                 "'x' has [0-9]+ tied pairs \\(rounded data\\), which make the UCV criterion fall without bound.*use bw_pi\\(\\)")
  expect_true(attr(h, "falls"))
  expect_gt(h, 1)
  expect_gt(h, attr(h, "lower"))
  # Eruptions: rounded to 3 digits; the fall is cut off and the minimum for
  # f' lies well inside the interval.
  expect_warning(e1 <- bw_cv(faithful$eruptions, deriv.order = 1, threads = 2), "fall is cut off")
  h_os <- bw_oversmooth(faithful$eruptions, deriv.order = 1)
  expect_gt(e1 / h_os, 0.15)
  expect_lt(e1 / h_os, 0.25)
  # TCV trims tied pairs: no fall. Nor without ties.
  expect_false(attr(suppressWarnings(bw_cv(waiting, "tcv", threads = 2)), "falls"))
  expect_silent(bw_cv(claw100, threads = 2))
})

test_that("every criterion gives c h for the data c x", {
  set.seed(8)
  x <- c(rnorm(40), rnorm(20, 3, 0.5))
  for (method in c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")) for (r in 0:2) {
    one <- suppressWarnings(bw_cv(x, method, r, threads = 1))
    big <- suppressWarnings(bw_cv(x * 1000, method, r, threads = 1))
    expect_equal(big / 1000, as.numeric(one), tolerance = 1e-6, label = sprintf("%s r = %d", method, r))
  }
  # TCV on the sample divided by its sd, converted back.
  s <- sd(x)
  expect_equal(cv_curve(x, 0.3, "tcv", 1, threads = 1)$value,
               h_crit("TCV", 0.3 / s, "gaussian", 1L, x / s) / s^3, tolerance = 1e-12)
})

test_that("a noise minimum far below the optimum is kept in the minima but not returned", {
  # A mixture with a narrow component, n = 2000, f'': the UCV criterion's
  # global minimum lies near 0.084 (a tenth of the oversmoothing bandwidth),
  # but the estimate of f'' there has an integrated squared error 7 times
  # the best one; the ISE-optimal bandwidth is near 0.31, where the
  # criterion has its other local minimum.
  set.seed(1)
  x <- c(rnorm(1400), rnorm(600, 3, 0.5))
  f2 <- function(y) 0.7 * dnorm(y) * (y^2 - 1) + 0.3 * dnorm(y, 3, 0.5) * (((y - 3) / 0.5)^2 - 1) / 0.25
  ise <- function(h) {
    f <- ddensity(x, 2, bw = h, n = 2000, from = -5, to = 7, threads = 2)
    sum((f$y - f2(f$x))^2) * diff(f$x[1:2])
  }
  expect_silent(h <- bw_cv(x, "ucv", 2, threads = 2))
  expect_warning(global <- bw_cv(x, "ucv", 2, threads = 2, minimum = "global"),
                 "below half the plug-in bandwidth.*use bw_pi")
  expect_lt(global / bw_oversmooth(x, 2), 0.1)
  # The noise minimum is kept (at its grid bandwidth: only the returned one
  # is refined).
  expect_lt(abs(log(global / min(attr(h, "minima")$h))), log(10) / 20)
  expect_gt(ise(global), 5 * ise(h))
  expect_lt(ise(h), 1.1 * optimize(ise, c(0.1, 0.8))$objective)
})

test_that("a bracket with more break points than one scan resolves is searched at its lowest piece", {
  # log(rivers), TCV for f' with the biweight kernel: about 2000 break points
  # (pair distances and trimming thresholds) lie next to the grid minimum,
  # with jumps a sixth of the well there; a scan of 33 points between the
  # grid neighbours stops in a higher piece.
  x <- log(rivers)
  h <- bw_cv(x, "tcv", 1, "biweight", threads = 2)
  dense <- dense_scan(x, "tcv", 1L, "biweight", attr(h, "lower"), attr(h, "upper"))
  expect_lte(attr(h, "value"), dense[["value"]] + 1e-9 * abs(dense[["value"]]))
  expect_equal(as.numeric(h), dense[["h"]], tolerance = 0.01)
  expect_equal(attr(h, "value"), cv_curve(x, h, "tcv", 1, "biweight", threads = 1)$value,
               tolerance = 1e-12)
})

test_that("the minimum of a smooth criterion is located past the noise of its values", {
  # A flat well in t = log h (curvature 0.02, as UCV's at n = 2e4) with an
  # error of 1e-13 of the value in every evaluation, as fast sums give:
  # golden section stops within tol = 1e-5 of the minimum, the final Newton
  # step on differences over a wide spacing lands within 1e-9 of it.
  t_min <- log(0.15)
  well <- function(h) {
    t <- log(h) - t_min
    -0.3 + 0.01 * t^2 + 0.002 * t^3
  }
  clean <- function(h, progress = FALSE) well(h)
  noisy <- function(h, progress = FALSE) well(h) * (1 + 1e-13 * sin(1e9 * h))
  for (f in list(clean, noisy)) {
    found <- lumora:::grid_search(f, 0.003, 0.6, n.grid = 47, tol = 1e-5, noise = 1e-12)
    expect_equal(found$bw, 0.15, tolerance = 1e-9)
    expect_identical(found$value, f(found$bw))
  }
})

test_that("a break point within rounding of a piece's end does not stop the search", {
  # precip (rounded to 0.1 inch): with the biweight kernel MCV has a break
  # point that rounds onto a knot, which once gave optimize() an empty piece.
  x <- unname(precip)
  h <- suppressWarnings(bw_cv(x, "mcv", 0, "biweight", threads = 2))
  expect_true(is.finite(h))
  expect_equal(attr(h, "value"), cv_curve(x, h, "mcv", 0, "biweight", threads = 1)$value,
               tolerance = 1e-12)
})

test_that("rounded data: every piece between repeated distances is visited", {
  # faithful$waiting is whole minutes: its 37000 pair distances take 50
  # values, so the biweight UCV criterion is smooth between whole h (and
  # half-whole, for the convolution term) and jumps by thousands of pairs
  # there. Its wells are about a grid step wide; the lowest (near 7.72)
  # shows no local minimum on the grid, whose refinement stopped at 6.82.
  x <- faithful$waiting
  h <- suppressWarnings(bw_cv(x, "ucv", 0, "biweight", threads = 2))
  dense <- dense_scan(x, "ucv", 0L, "biweight", 1.1, attr(h, "upper"), points = 6000)
  expect_lte(attr(h, "value"), dense[["value"]] + 1e-9 * abs(dense[["value"]]))
  expect_equal(as.numeric(h), dense[["h"]], tolerance = 0.005)
})

test_that("TCV for odd r stays above its lower bound where the threshold passes He_2r's largest root", {
  # Zeros of He_2, He_6 and He_10.
  expect_equal(lumora:::hermite_largest_root(2L), 1, tolerance = 1e-12)
  expect_equal(lumora:::hermite_largest_root(6L), 3.324257433552119, tolerance = 1e-12)
  expect_equal(lumora:::hermite_largest_root(10L), 4.859462828332312, tolerance = 1e-12)
  set.seed(12)
  samples <- list(normal = rnorm(300), t3 = rt(300, 3), ties = round(rnorm(300), 1))
  for (name in names(samples)) {
    x <- samples[[name]]
    for (r in c(1L, 3L)) {
      bound <- lumora:::criterion_lower_bound("tcv", "gaussian", r, sort(x))
      # tau = 1 / (n (h/s)^(2r+1)) equals the root at h_root.
      h_root <- sd(x) * (length(x) * lumora:::hermite_largest_root(2L * r))^(-1 / (2 * r + 1))
      h <- h_root * exp(seq(-4, -1e-6, length.out = 60))
      v <- cv_curve(x, h, "tcv", r, algorithm = "exact", threads = 1)$value
      b <- vapply(h, function(a) bound(a, a), 0)
      expect_true(all(v >= b), info = sprintf("%s r = %d", name, r))
      expect_identical(bound(h[1], h_root * 1.001), -Inf)
    }
  }
  expect_null(lumora:::criterion_lower_bound("tcv", "gaussian", 2L, sort(rnorm(50))))
  expect_null(lumora:::criterion_lower_bound("tcv", "biweight", 1L, sort(rnorm(50))))
  expect_null(lumora:::criterion_lower_bound("ucv", "gaussian", 1L, sort(rnorm(50))))
})

test_that("a well that the criterion's lower bound excludes is not refined", {
  # The global well at h = 0.15 and a narrow one at h = 0.01 (value 1 on the
  # grid, a steep rise to its right) that a lower bound of 0.5 keeps out.
  f <- function(h, progress = FALSE)
    -0.3 + 0.01 * (log(h) - log(0.15))^2 + ifelse(h < 0.02, 1.5 + 1e4 * (h - 0.01)^2 - 0.5 * exp(-((h - 0.01) / 0.002)^2), 0)
  calls <- 0
  counted <- function(h, progress = FALSE) {
    calls <<- calls + length(h)
    f(h)
  }
  without <- lumora:::grid_search(counted, 0.003, 0.6, n.grid = 47, tol = 1e-5)
  calls_without <- calls
  calls <- 0
  with <- lumora:::grid_search(counted, 0.003, 0.6, n.grid = 47, tol = 1e-5,
                               bound_below = function(a, b) if (b < 0.02) 0.5 else -Inf)
  expect_equal(with$bw, without$bw)
  expect_equal(with$bw, 0.15, tolerance = 1e-6)
  expect_lt(calls, calls_without)
  expect_identical(sum(with$minima$refined), sum(without$minima$refined) - 1L)
})
