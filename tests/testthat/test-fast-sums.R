# The fast Gauss transform against exact sums: plain R sums written from the
# formulas, and the library's exact loops. Every fast sum must lie within
# tol times the sum of the absolute values of its terms; a trimmed sum
# within tol times that of the whole term, over all pairs, trimmed or not.

fast_pair_sums <- function(x, h, kinds, orders, algorithm = "fast", trimmed = 0L, threshold = 0,
                           threads = 2L, tol = 1e-12)
  call_routine("_lumora_Cpp_pair_sums", x, h, "gaussian", kinds, as.integer(orders),
               as.integer(trimmed), threshold, threads, algorithm, tol, NULL)

# He_m(z) exp(-z^2/2), by the three-term recurrence.
hermite_gauss <- function(z, m) {
  prev <- rep(1, length(z)); cur <- z
  if (m == 0) return(exp(-z^2 / 2))
  if (m > 1) for (k in 1:(m - 1)) { nxt <- z * cur - k * prev; prev <- cur; cur <- nxt }
  cur * exp(-z^2 / 2)
}

# L(u) from the formulas: K^(d)(u) = (-1)^d He_d(u) phi(u) and
# C_c(u) = 2^-c He_2c(u/sqrt 2) exp(-u^2/4) / (2 sqrt(pi)).
gauss_term <- function(u, kind, order) {
  if (kind == "derivative") (-1)^order * hermite_gauss(u, order) / sqrt(2 * pi)
  else 2^-order * hermite_gauss(u / sqrt(2), 2 * order) / (2 * sqrt(pi))
}

# The pairs' u = (x_i - x_j)/h, i != j, as one vector.
pair_u <- function(x, h) {
  d <- outer(x, x, "-") / h
  d[row(d) != col(d)]
}

fixtures <- local({
  set.seed(20)
  n <- 500
  list(normal = rnorm(n),
       t3 = rt(n, df = 3),
       ties = round(c(rnorm(n / 2, -2, 0.3), rnorm(n / 2, 1.5, 0.05)), 2),
       extreme = c(rnorm(n - 4), -1e6, 3e5, 1e6, 1e6 + 1e-3))
})

test_that("fast Gaussian pair sums lie within tol times the sum of |terms| of the exact sums", {
  tol <- 1e-12
  for (name in names(fixtures)) {
    x <- fixtures[[name]]
    s <- stats::sd(x[abs(x) < 100])
    for (h in c(1e-3, 0.1, 1, 3) * s) {
      u <- pair_u(x, h)
      for (m in seq(0, 12, by = 2)) {
        kinds <- c("derivative", "convolution")
        orders <- c(m, m / 2)
        fast <- fast_pair_sums(x, h, kinds, orders)
        exact <- fast_pair_sums(x, h, kinds, orders, algorithm = "exact")
        expect_true(fast$fast, info = sprintf("%s h=%g m=%d", name, h, m))
        for (k in 1:2) {
          terms <- gauss_term(u, kinds[k], orders[k])
          abs_sum <- sum(abs(terms))
          info <- sprintf("%s h=%g %s %d", name, h, kinds[k], orders[k])
          # the certificate: a valid lower bound of sum |L|, and bound <= tol * it
          expect_lte(fast$abs_lower[k], abs_sum * (1 + 1e-12), label = info)
          expect_lte(fast$bound[k], tol * fast$abs_lower[k], label = info)
          expect_lte(abs(fast$sums[k] - sum(terms)), tol * abs_sum, label = info)
          expect_lte(abs(fast$sums[k] - exact$sums[k]), tol * abs_sum, label = info)
        }
      }
    }
  }
})

test_that("odd orders and non-Gaussian kernels take the exact loop", {
  x <- fixtures$normal
  odd <- fast_pair_sums(x, 0.3, "derivative", 3L)
  expect_false(odd$fast)
  expect_identical(odd$sums, fast_pair_sums(x, 0.3, "derivative", 3L, algorithm = "exact")$sums)
  # A kernel without a fast method (a power kernel with a fractional
  # exponent), and the logistic kernel's odd orders (its even ones have the
  # sums of test-logistic-sums.R).
  other <- call_routine("_lumora_Cpp_pair_sums", x, 0.3, "pow(1.5,2)", "derivative", 0L, 0L, 0, 1L,
                        "fast", 1e-12, NULL)
  expect_false(other$fast)
  odd_logistic <- call_routine("_lumora_Cpp_pair_sums", x, 0.3, "logistic", "derivative", 1L, 0L, 0, 1L,
                               "fast", 1e-12, NULL)
  expect_false(odd_logistic$fast)
})

test_that("the trimmed sum counts exactly the pairs beyond the threshold", {
  # One pair more or less is far beyond the error allowed.
  tol <- 1e-12
  for (name in c("normal", "ties", "extreme")) {
    x <- fixtures[[name]]
    for (h in c(0.01, 0.2)) {
      u <- pair_u(x, h)
      au <- abs(u)
      for (m in c(0, 4)) {
        whole <- gauss_term(u, "derivative", m)
        abs_whole <- sum(abs(whole))
        for (threshold in c(0, 1e-4, 0.3, 3, 12, 60)) {
          fast <- fast_pair_sums(x, h, c("convolution", "derivative"), c(m / 2, m), trimmed = 2L,
                                 threshold = threshold)
          terms <- whole[au > threshold]
          info <- sprintf("%s h=%g threshold=%g m=%d", name, h, threshold, m)
          expect_true(fast$fast, info = info)
          expect_lte(abs(fast$sums[2] - sum(terms)), tol * abs_whole, label = info)
        }
      }
    }
  }
})

test_that("trimmed sums hold their bound where the near pairs or the far tail are summed by series", {
  # Enough points a box for the series: a small threshold takes the near
  # pairs' Taylor series at 0 (the tight cluster makes them most of the
  # pairs), a far one (4 to 39 scales) the short reach and the series
  # sized for the whole term's error, or none at all where every pair
  # beyond it adds less than that (12 scales). On the lattice many
  # differences lie within rounding of the threshold (5 h = 10 steps).
  tol <- 1e-12
  set.seed(21)
  samples <- list(normal = sort(rnorm(2000)),
                  cluster = sort(c(rnorm(1000, 0, 0.01), rnorm(1000, 3, 1))),
                  lattice = sort(round(rnorm(2000), 2)))
  for (name in names(samples)) {
    x <- samples[[name]]
    for (h in c(0.02, 0.2)) {
      u <- pair_u(x, h)
      au <- abs(u)
      for (m in c(0, 2, 4)) {
        whole <- gauss_term(u, "derivative", m)
        abs_whole <- sum(abs(whole))
        for (threshold in c(2e-5, 0.01, 0.2, 5, 7, 9, 12)) {
          fast <- fast_pair_sums(x, h, c("convolution", "derivative"), c(m / 2, m), trimmed = 2L,
                                 threshold = threshold, tol = tol)
          terms <- whole[au > threshold]
          info <- sprintf("%s h=%g threshold=%g m=%d", name, h, threshold, m)
          expect_true(fast$fast, info = info)
          expect_lte(fast$abs_lower[2], abs_whole * (1 + 1e-12), label = info)
          expect_lte(fast$bound[2], tol * fast$abs_lower[2], label = info)
          expect_lte(abs(fast$sums[2] - sum(terms)), tol * abs_whole, label = info)
        }
      }
    }
  }
})

test_that("a trimmed term's near pairs hold their bound by every route: lags, pair by pair, prefix sums, sliding sums", {
  # Thresholds 2e-5 to 0.1 scales take the near pairs' Taylor series with
  # 2, 4, 6, 8 and 10 powers. Sparse near pairs of a box with itself go by
  # lags in vector lanes with two powers (the normal sample at 2e-5 and
  # 1e-4), else pair by pair (4 and 6 powers, and without AVX2); dense
  # ones by prefix sums (the tight cluster: with two and four powers a
  # box's own pairs by the lean walk where the processor has AVX2, whose
  # ring grows with the box: the 1200 tied values take a ring of 2048),
  # and windows longer than the ring by sliding sums (the 1200 tied values
  # with six powers, whose prefix sums keep a ring of 1024, and the 4100
  # tied values of upper_wide). The prefix sums walk a box's lower and
  # upper halves as two chains: a cluster whose ties lie in its upper half
  # gives the upper chain (started by bisection) a window beyond the ring
  # while the lower one's fits (upper_ties for the ring of 1024,
  # upper_wide for the lean walk's longest). The near pairs' series is
  # sized for a share of the whole term's allowance on an estimate of
  # their number: at 3e-4 scales two powers where each near term's own
  # allowance would want four (m = 4 too), at 5e-7 scales z^0 alone (the
  # lags count the pairs without their squares); where ties make the near
  # pairs far more than estimated (the tied samples at 1e-3, m = 2) the
  # certificate fails for two powers and the sum is planned again with
  # four. On the lattice whose step is the threshold (1e-4 h) or a third
  # of it (3e-4 h) the differences at one and three steps lie within
  # rounding of the threshold, where the lags take the exact test. The
  # whole term's lower bound comes from cells of the sorted sample, except
  # where the sample's magnitude makes the cells' edges too coarse (values
  # near 1e9) or where the cells would be too many (a long tail), which
  # take the pass of two pointers.
  tol <- 1e-12
  set.seed(22)
  samples <- list(normal = sort(rnorm(1500)),
                  cluster = sort(c(rnorm(800, 0, 1e-5), rnorm(700))),
                  tied = sort(c(rep(0.25, 1200), rnorm(300))),
                  upper_ties = sort(c(rnorm(500, 0, 1e-5), rep(2e-5, 1100), rnorm(300))),
                  offset = sort(1e9 + rnorm(1500)),
                  tail = sort(c(rnorm(1400), 10^seq(3, 8, length.out = 100))),
                  lattice = sort(round(rnorm(1500) / 2e-5) * 2e-5),
                  upper_wide = sort(c(rnorm(300, 0, 1e-5), rep(2e-5, 4100), rnorm(100))))
  cases <- rbind(expand.grid(name = setdiff(names(samples), c("lattice", "upper_wide")),
                             threshold = c(2e-5, 1e-3, 0.01, 0.03, 0.1), m = c(0, 2), stringsAsFactors = FALSE),
                 expand.grid(name = c("normal", "cluster", "lattice"), threshold = c(5e-7, 1e-4, 3e-4),
                             m = c(0, 2, 4), stringsAsFactors = FALSE),
                 expand.grid(name = "upper_wide", threshold = c(2e-5, 0.01), m = 2, stringsAsFactors = FALSE))
  h <- 0.2
  # Each sample's pairs once (upper_wide has 20 million).
  u_of <- lapply(samples, pair_u, h = h)
  for (i in seq_len(nrow(cases))) {
    x <- samples[[cases$name[i]]]
    m <- cases$m[i]
    u <- u_of[[cases$name[i]]]
    whole <- gauss_term(u, "derivative", m)
    terms <- whole[abs(u) > cases$threshold[i]]
    fast <- fast_pair_sums(x, h, c("convolution", "derivative"), c(m / 2, m), trimmed = 2L,
                           threshold = cases$threshold[i], tol = tol)
    info <- sprintf("%s threshold=%g m=%d", cases$name[i], cases$threshold[i], m)
    expect_true(fast$fast, info = info)
    expect_lte(fast$abs_lower[2], sum(abs(whole)) * (1 + 1e-12), label = info)
    expect_lte(fast$bound[2], tol * fast$abs_lower[2], label = info)
    expect_lte(abs(fast$sums[2] - sum(terms)), tol * sum(abs(whole)), label = info)
    one <- fast_pair_sums(x, h, c("convolution", "derivative"), c(m / 2, m), trimmed = 2L,
                          threshold = cases$threshold[i], tol = tol, threads = 1L)
    expect_identical(one$sums, fast$sums, info = info)
  }
})

test_that("every criterion through the engine agrees with the library's exact routine", {
  set.seed(5)
  x <- sort(c(rnorm(1500), rt(500, 3)))
  g <- 0.9266 * sd(x) * length(x)^(-2 / 13)
  for (method in c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV", "SCV")) {
    for (r in 0:2) {
      h <- c(0.03, 0.3, 1)
      fast <- call_routine("_lumora_Cpp_criterion_curve", method, h, "gaussian", r, x, 2L,
                           "fast", 1e-12, NULL)
      exact <- if (method == "SCV") vapply(h, function(b) h_scv(b, g, "gaussian", r, x), 0)
               else vapply(h, function(b) h_crit(method, b, "gaussian", r, x), 0)
      info <- sprintf("%s r=%d", method, r)
      expect_true(all(attr(fast, "fast")), info = info)
      expect_equal(as.vector(fast), exact, tolerance = 1e-9, info = info)
    }
  }
})

test_that("the exact algorithm of the engine gives the library's exact values", {
  x <- fixtures$t3
  exact <- call_routine("_lumora_Cpp_criterion_curve", "CCV", c(0.1, 0.5), "gaussian", 1L, x, 1L,
                        "exact", 1e-12, NULL)
  expect_false(any(attr(exact, "fast")))
  expect_identical(as.vector(exact), c(h_crit("CCV", 0.1, "gaussian", 1L, x),
                                       h_crit("CCV", 0.5, "gaussian", 1L, x)))
})

test_that("fast sums do not depend on the thread count", {
  x <- fixtures$t3
  one <- fast_pair_sums(x, 0.05, c("derivative", "convolution"), c(4, 1), threads = 1L)
  two <- fast_pair_sums(x, 0.05, c("derivative", "convolution"), c(4, 1), threads = 2L)
  expect_identical(one$sums, two$sums)
  y <- seq(-5, 5, length.out = 40)
  expect_identical(call_routine("_lumora_Cpp_kdde_engine", y, x, 0.2, "gaussian", 1L, 1L, "fast", 1e-12, NULL),
                   call_routine("_lumora_Cpp_kdde_engine", y, x, 0.2, "gaussian", 1L, 2L, "fast", 1e-12, NULL))
})

test_that("the fast estimate lies within tol of the exact one at every point", {
  tol <- 1e-12
  y <- c(seq(-8, 8, length.out = 61), NA, NaN, Inf, -Inf)
  for (name in names(fixtures)) {
    x <- fixtures[[name]]
    for (sorted in c(FALSE, TRUE)) {
      xs <- if (sorted) sort(x) else x
      for (h in c(0.01, 0.3, 2)) {
        for (r in 0:3) {
          fast <- call_routine("_lumora_Cpp_kdde_engine", y, xs, h, "gaussian", r, 2L, "fast", tol, NULL)
          exact <- call_routine("_lumora_Cpp_kdde", y, xs, h, "gaussian", r, 2L)
          info <- sprintf("%s sorted=%s h=%g r=%d", name, sorted, h, r)
          expect_identical(fast[62:65], exact[62:65], info = info)
          u <- outer(y[1:61], x, "-") / h
          abs_sum <- rowSums(abs(hermite_gauss(u, r))) / sqrt(2 * pi) / (length(x) * h^(r + 1))
          expect_true(all(abs(fast[1:61] - exact[1:61]) <= tol * abs_sum), info = info)
        }
      }
    }
  }
})

test_that("several orders at once: one pass of the transform, each order within tol of the exact sum", {
  tol <- 1e-12
  y <- seq(-8, 8, length.out = 61)
  orders <- c(0L, 1L, 4L, 7L)
  for (name in names(fixtures)) for (h in c(0.01, 0.3, 2)) for (weighted in c(FALSE, TRUE)) {
    xs <- sort(fixtures[[name]])
    w <- if (weighted) seq(0.5, 2, length.out = length(xs)) else NULL
    both <- call_routine("_lumora_Cpp_kdde_orders", y, xs, h, orders, 2L, "fast", tol, w)
    info <- sprintf("%s h=%g weighted=%s", name, h, weighted)
    for (j in seq_along(orders)) {
      r <- orders[j]
      one <- call_routine("_lumora_Cpp_kdde_engine", y, xs, h, "gaussian", r, 2L, "exact", tol, w)
      u <- outer(y, xs, "-") / h
      weight <- if (weighted) w else rep(1 / length(xs), length(xs))
      abs_sum <- drop(abs(hermite_gauss(u, r)) %*% weight) / sqrt(2 * pi) / h^(r + 1)
      expect_true(all(abs(both[, j] - one) <= tol * abs_sum), info = paste(info, "r =", r))
    }
  }
  # Points that are not finite, and the exact algorithm, go order by order.
  x <- sort(fixtures$normal)
  odd <- c(NA, Inf, 0.5)
  expect_identical(call_routine("_lumora_Cpp_kdde_orders", odd, x, 0.3, c(0L, 2L), 1L, "fast", tol, NULL)[, 2],
                   call_routine("_lumora_Cpp_kdde_engine", odd, x, 0.3, "gaussian", 2L, 1L, "fast", tol, NULL))
  expect_error(call_routine("_lumora_Cpp_kdde_orders", y, x, 0.3, c(0L, -1L), 1L, "fast", tol, NULL),
               "non-negative")
})

test_that("the algorithm and its tolerance are checked", {
  x <- fixtures$normal
  expect_error(bw_cv(x, algorithm = "quick"), "'algorithm' must be one of")
  expect_error(cv_curve(x, h = 0.2, sum.tol = 0), "'sum.tol' must be a single positive")
  expect_error(ddensity(x, bw = 0.2, sum.tol = 2), "'sum.tol' must be less than 1")
  expect_error(call_routine("_lumora_Cpp_pair_sums", x, 0.2, "gaussian", "derivative", 0L, 0L, 0, 1L,
                            "slow", 1e-12, NULL), "Unknown summation algorithm")
})

test_that("bw_cv with the automatic algorithm selects the exact bandwidth", {
  set.seed(11)
  x <- rnorm(5000) # far above the switch point: auto takes the transform
  # Both searches refined to their own minimum (tol on log h), so that the
  # comparison is not of two stopping points of optimize() 1e-5 apart. The
  # criterion is flat there: over 5e-7 of h it changes by a few units in the
  # last place, as much as the exact loop's own rounding, so golden section
  # alone leaves the two minimisers a few times 1e-7 apart. The final Newton
  # step on differences over a spacing chosen from sum.tol and the
  # curvature is insensitive to that.
  auto <- bw_cv(x, "ucv", n.grid = 5, tol = 1e-10, threads = 2, progress = FALSE)
  exact <- bw_cv(x, "ucv", n.grid = 5, tol = 1e-10, threads = 2, progress = FALSE, algorithm = "exact")
  expect_equal(as.numeric(auto), as.numeric(exact), tolerance = 1e-8)
  expect_equal(attr(auto, "curve")$value, attr(exact, "curve")$value, tolerance = 1e-10)
})

test_that("ddensity with the fast sums matches the exact estimate", {
  set.seed(3)
  x <- rt(5000, 4)
  fast <- ddensity(x, deriv.order = 1, bw = 0.3, threads = 2, algorithm = "fast")
  exact <- ddensity(x, deriv.order = 1, bw = 0.3, threads = 2, algorithm = "exact")
  expect_equal(fast$y, exact$y, tolerance = 1e-10)
  expect_equal(predict(fast, c(-1, 0, 2)), predict(exact, c(-1, 0, 2)))
})

test_that("the sample sort gives sort()'s order for every thread count", {
  # 3e4 values are enough work for two threads.
  set.seed(8)
  odd <- c(-Inf, Inf, -0, 0, 1e-310, -1e-310, .Machine$double.xmax, -.Machine$double.xmax, 2^60, -2^-1074)
  samples <- list(odd = odd, ties = round(rnorm(3e4), 1), wide = c(rt(3001, 1), odd), one = 7, none = numeric(0))
  for (name in names(samples)) {
    x <- samples[[name]]
    for (threads in 1:2) expect_identical(lumora:::sort_sample(x, threads), sort(x), info = name)
  }
  expect_identical(lumora:::sort_sample(c(b = 2, a = 1), 1L), c(1, 2))
  expect_error(lumora:::sort_sample(c(1, NaN, 0), 2L), "NA or NaN")
  expect_error(lumora:::sort_sample(c(1, NA, 0), 2L), "NA or NaN")
  expect_error(lumora:::sort_sample(NaN, 1L), "NA or NaN")
  # A NaN in the second thread's share, and the input left as it was.
  x <- c(rnorm(3e4), NaN)
  before <- x + 0
  expect_error(lumora:::sort_sample(x, 2L), "NA or NaN")
  expect_identical(x, before)
})

test_that("the sample's scale is stats::sd()'s, and long samples are rescaled exactly", {
  # sd 2^e from x 2^-e, e = 0 unless the largest magnitude is outside
  # [2^-8, 2^8): written here from the definition with stats::sd().
  reference <- function(x) {
    top <- max(abs(x))
    e <- if (!(top > 0) || (top >= 2^-8 && top < 2^8)) 0 else floor(log2(top))
    # 2^-e overflows for the subnormals; x 2^1000 2^(-e - 1000) is exact.
    scaled <- if (-e > 1000) x * 2^1000 * 2^(-e - 1000) else x * 2^-e
    list(sd = if (length(x) < 2) NA_real_ else if (top > 0) stats::sd(scaled) else 0, e = e)
  }
  set.seed(4)
  samples <- list(normal = rnorm(2e5), huge = rnorm(1001) * 1e200, tiny = rnorm(77) * 1e-200,
                  offset = rexp(3e5) + 1e9, ends = c(1e308, -1e308, 0), subnormal = c(2^-1070, 3 * 2^-1073, -2^-1074, 0),
                  tied = c(3, 3, 3), zeros = c(0, 0),
                  one = 5)
  for (name in names(samples))
    expect_identical(lumora:::scaled_sd(samples[[name]]), reference(samples[[name]]), info = name)
  # Native above 1e5 values, R arithmetic below: the same doubles.
  x <- c(rnorm(2e5), 1e-300, -2^-1070, 1e300)
  # (2^k is a double for each k; one correctly rounded product.)
  for (k in c(-1060L, -3L, 5L, 1000L))
    expect_identical(lumora:::times_pow2(x, k), x * 2^k, info = k)
})

test_that("the estimate from one pass over an unsorted sample's cells holds its tolerance", {
  # From 2^16 observations the pass runs in four pieces whose cell tables are
  # added in order; cells with fewer than four points keep their points (a
  # cell's may come from several pieces); targets far out, where the
  # certificate fails, read the sample again. Ties, a tight cluster and
  # sparse tails, at orders whose terms cancel.
  set.seed(8)
  n <- 70000
  samples <- list(tails = rt(n, df = 2),
                  ties_cluster = c(round(rnorm(n / 2), 1), rnorm(n / 2 - 10, 3, 1e-4),
                                   5 + (1:10) / 7))
  tol <- 1e-12
  for (name in names(samples)) {
    x <- samples[[name]]
    y <- c(seq(-6, 8, length.out = 41), max(x) + c(0.5, 3), min(x) - 2)
    for (h in c(0.01, 0.2)) {
      for (r in c(0L, 2L)) {
        fast <- call_routine("_lumora_Cpp_kdde_engine", y, x, h, "gaussian", r, 1L, "fast", tol, NULL)
        info <- sprintf("%s h=%g r=%d", name, h, r)
        expect_identical(fast, call_routine("_lumora_Cpp_kdde_engine", y, x, h, "gaussian", r, 2L,
                                            "fast", tol, NULL), info = info)
        near <- vapply(y, function(p) {
          u <- (p - x[abs(p - x) < 40 * h]) / h
          c(sum(hermite_gauss(u, r)), sum(abs(hermite_gauss(u, r))))
        }, numeric(2)) / (sqrt(2 * pi) * n * h^(r + 1))
        expect_true(all(abs(fast - near[1, ]) <= tol * near[2, ] + 1e-300), info = info)
      }
    }
  }
})

test_that("pair sums of an unsorted sample from its cells hold the certificate against naive sums", {
  # One pass over the sample in its own order: cells with moments keep no
  # points (their pairs come from series), cells of fewer than four points
  # keep theirs; the bounds take the cells' radii from their points' extents.
  # The pairs of cells with moments are summed by the cells' offset where
  # the grid's centres are exact (a power-of-two length from a multiple of
  # it), which holds far from 0 too ("far"), and pair by pair where they
  # are not (the smaller bandwidths of "coarse": 2^45 lies more than 2^51
  # cell lengths from 0). There the data's own spacing, 2^-8, is that of
  # the cells, and the sum need not be certified, but its bound must hold.
  tol <- 1e-12
  cell_sums <- function(x, scales, orders, threads = 1L)
    call_routine("_lumora_Cpp_gauss_cell_pair_sums", x, scales, as.integer(orders), tol, threads)
  set.seed(11)
  n <- 1200
  samples <- list(normal = rnorm(n), ties = round(rnorm(n), 1),
                  cluster = sample(c(rnorm(n - 6, 0, 1e-3), -3, -2.5, 2.9, 2.95, 3, 4)),
                  two_values = rep(c(-1, 2), n / 2), far = 1e6 + rnorm(n),
                  coarse = 2^45 + rnorm(n))
  for (name in names(samples)) {
    x <- samples[[name]]
    d <- outer(x, x, "-")
    d <- d[lower.tri(d)]
    for (h in c(0.02, 0.3, 2)) for (m in c(0, 4, 10)) {
      scales <- c(h, sqrt(2) * h)
      orders <- c(m, m + 2)
      exact <- lapply(1:2, function(k) hermite_gauss(d / scales[k], orders[k]))
      # Both terms in one plan, and each alone (a lone term once dropped
      # the pairs within cells of tied points).
      for (use in list(1:2, 1L, 2L)) {
        got <- cell_sums(x, scales[use], orders[use])
        info <- sprintf("%s h=%g m=%d terms %s", name, h, m, paste(use, collapse = ","))
        expect_false(is.null(got), info = info)
        for (i in seq_along(use)) {
          terms <- exact[[use[i]]]
          abs_sum <- sum(abs(terms))
          expect_lte(got$abs_lower[i], abs_sum * (1 + 1e-12), label = info)
          expect_lte(abs(got$value[i] - sum(terms)), got$bound[i] + 1e-15 * abs_sum, label = info)
          if (name == "coarse" && h < 0.3) next
          expect_lte(got$bound[i], tol * got$abs_lower[i], label = info)
          expect_lte(abs(got$value[i] - sum(terms)), tol * abs_sum, label = info)
        }
      }
    }
  }
  # A long tail spans more cells than the table may hold: not applied, and
  # the engine's sums of the unsorted sample are those of the sorted one.
  x <- rt(n, df = 1)
  expect_null(cell_sums(x, 0.01, 4L))
  expect_identical(fast_pair_sums(x, 0.01, "derivative", 4L)$sums,
                   fast_pair_sums(sort(x), 0.01, "derivative", 4L)$sums)
  # From 2^16 points the pass runs in four pieces fixed by n: the same sums
  # on one and two threads, and within both certificates of the sorted path.
  x <- c(rnorm(5e4), round(rnorm(3e4, 4), 2))
  one <- cell_sums(x, c(0.05, 0.05 * sqrt(2)), c(6L, 4L), threads = 1L)
  expect_identical(one, cell_sums(x, c(0.05, 0.05 * sqrt(2)), c(6L, 4L), threads = 2L))
  sorted <- fast_pair_sums(sort(x), 0.05, c("derivative", "convolution"), c(6L, 2L))
  # The engine's totals are 2 c sum_{i<j} G_m: K^(6) has c = 1/sqrt(2 pi), C_2 c = 2^-2 / (2 sqrt(pi)).
  coef <- c(1 / sqrt(2 * pi), 2^-2 / (2 * sqrt(pi)))
  expect_true(all(abs(2 * coef * one$value - sorted$sums) <= 2 * coef * one$bound + sorted$bound))
})
