# Pair sums of the logistic kernel (sums/logistic_sums.cpp: Taylor expansions
# within the reach, exponential carries beyond) against forms written
# independently in R (D() of e^-u / (1 + e^-u)^2, integrate() of the products
# of derivatives), plain R sums over the pairs and the engine's exact loop.
pair_sums_raw <- lumora:::pair_sums_raw
logis_pairs <- function(x, h, kinds, orders, threads = 1L, precise = FALSE)
  call_routine("_lumora_Cpp_logistic_pair_sums", x, h, as.integer(kinds), as.integer(orders),
               as.integer(threads), precise)

logis_deriv_fun <- function(m) {
  e <- quote(exp(-u) / (1 + exp(-u))^2)
  for (k in seq_len(m)) e <- D(e, "u")
  function(v) eval(e, list(u = abs(v))) # even orders only
}
logis_conv_value <- function(r, u) {
  f <- logis_deriv_fun(r)
  g <- function(v) f(v) * (if (r %% 2 == 1) sign(v) else 1)
  sum(vapply(list(c(-Inf, 0), c(0, u), c(u, Inf)), function(lim) {
    if (lim[1] == lim[2]) return(0)
    integrate(function(v) g(v) * g(u - v), lim[1], lim[2], rel.tol = 1e-11, abs.tol = 1e-17,
              subdivisions = 2000L)$value
  }, 0))
}

test_that("the expansions match D() and integrate() at single pairs, within and beyond the reach", {
  # A two-point sample at distance u gives 2 L(u); 3.99 and 4.01 straddle the reach.
  for (u in c(0, 0.06, 0.3, 1.1, 2.5, 3.99, 4.01, 4.3, 9, 35)) {
    for (m in c(0, 2, 4)) {
      got <- logis_pairs(c(0, u), 1, 0, m)
      want <- 2 * logis_deriv_fun(m)(u)
      expect_lte(abs(got[[1]] - want), 1e-13 * 2 * abs(logis_deriv_fun(m)(0)) + attr(got, "bound"),
                 label = paste("K^", m, "at", u))
    }
    for (r in 0:2) {
      got <- logis_pairs(c(0, u), 1, 1, r)
      want <- 2 * logis_conv_value(r, u)
      expect_lte(abs(got[[1]] - want), 1e-10 * 2 * abs(logis_conv_value(r, 0)), label = paste("C_", r, "at", u))
    }
  }
})

# Plain sums over the pairs i < j (doubled): K^(m) from D() (R evaluates the
# expression to a few units of rounding), C_r from the library's convolution
# (good to 1e-13 of C_r(0) below distance 16), with the rounding of sum().
logis_plain <- function(x, h, kind, m) {
  n <- length(x)
  i <- rep.int(seq_len(n - 1), (n - 1):1)
  j <- sequence((n - 1):1, from = 2:n)
  u <- (x[j] - x[i]) / h
  if (kind == 1) {
    v <- kernel_selfconv(u, "logistic", m, threads = 1L)
    slack <- 1e-13 * abs(kernel_selfconv(0, "logistic", m)) * sum(u < 16)
  } else {
    v <- logis_deriv_fun(m)(u)
    slack <- 0
  }
  # An envelope of the terms: |L(0)| (1 + u) e^-u.
  at_zero <- if (kind == 1) abs(kernel_selfconv(0, "logistic", m)) else abs(logis_deriv_fun(m)(0))
  c(value = 2 * sum(v), abs = 2 * sum(abs(v)), slack = 2 * slack, envelope = 2 * at_zero * sum((1 + u) * exp(-u)))
}

set.seed(31)
logis_samples <- list(
  normal = sort(rnorm(300)),
  cauchy = sort(rt(300, 1)),
  ties = sort(round(rnorm(300), 1)),
  clusters = sort(c(rnorm(190, 0, 1e-5), rnorm(190, 3, 1e-4), c(-1e6, 2e5, 1e7), 5e8 + 1:17)),
  offset = sort(1e9 + 1e-3 * rnorm(300)),
  tiny = sort(1e-300 * rnorm(300)),
  huge = sort(1e300 * rnorm(300)))
logis_scale <- c(offset = 1e-3, tiny = 1e-300, huge = 1e300)

test_that("pair sums agree with plain sums over the pairs within the stated bound", {
  terms <- list(c(1, 0), c(0, 0), c(1, 1), c(0, 2), c(1, 2), c(0, 4))
  for (s in names(logis_samples)) {
    x <- logis_samples[[s]]
    sdx <- if (s %in% names(logis_scale)) logis_scale[[s]] else 1
    for (h in sdx * c(1e-4, 0.02, 0.3, 5)) for (tm in terms) {
      got <- logis_pairs(x, h, tm[1], tm[2])
      ref <- logis_plain(x, h, tm[1], tm[2])
      bound <- attr(got, "bound")
      info <- paste(s, h, tm[1], tm[2])
      # The bound is small against sum |L| (or, where the terms are all far
      # out and L has a zero there, their envelope) and holds up to the
      # references' own accuracy.
      expect_lte(bound, 1e-12 * max(ref[["abs"]], ref[["envelope"]]), label = info)
      expect_lte(abs(got[[1]] - ref[["value"]]), bound + ref[["slack"]] + 64 * .Machine$double.eps * ref[["abs"]],
                 label = info)
      expect_lte(attr(got, "abs_lower"), ref[["abs"]] * (1 + 1e-12), label = info)
    }
  }
})

test_that("the engine takes the sums from 400 observations, equal to the exact loop's", {
  set.seed(7)
  for (n in c(399, 400, 1500)) {
    x <- c(rnorm(n - 5), 40 + rnorm(5, 0, 1e-3)) # unsorted, with a far cluster
    kinds <- c("convolution", "derivative", "convolution", "derivative")
    orders <- c(0L, 0L, 1L, 2L)
    for (h in c(0.01, 0.2, 2)) {
      auto <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 2L, "auto", 1e-12)
      exact <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 2L, "exact", 1e-12)
      info <- paste(n, h)
      expect_identical(auto$fast, n >= 400, label = info)
      expect_false(exact$fast)
      # The exact loop's C_r is good to 1e-13 of C_r(0) a pair, its K^(m) to 2e-14 of max |K^(m)|.
      pairs <- n * (n - 1)
      lib <- c(1e-13 / 6, 2e-14 / 4, 1e-13 / 30, 2e-14 / 8) * pairs
      expect_true(all(abs(auto$sums - exact$sums) <= auto$bound + lib + 1e-15 * abs(exact$sums)), label = info)
      if (auto$fast) expect_true(all(auto$bound <= 1e-12 * auto$abs_lower), label = info)
    }
  }
})

test_that("the sums do not depend on the thread count, and refuse what the exact loop keeps", {
  set.seed(11)
  x <- sort(c(rnorm(3000), rnorm(2000, 4, 0.01)))
  one <- logis_pairs(x, 0.05, c(1, 0), c(1, 2), threads = 1L)
  two <- logis_pairs(x, 0.05, c(1, 0), c(1, 2), threads = 2L)
  expect_identical(as.numeric(one), as.numeric(two))
  # Odd derivative orders, orders the library does not take, and a
  # subnormal h go to the exact loop.
  expect_length(logis_pairs(x[1:50], 0.5, 0, 1), 0)
  expect_length(logis_pairs(x[1:50], 0.5, 1, 21), 0)
  expect_length(logis_pairs(x[1:50], 1e-320, 1, 0), 0)
  fast <- pair_sums_raw(x[1:500], 0.5, "logistic", "derivative", 1L, 0L, 0, 1L, "fast", 1e-12)
  expect_false(fast$fast)
  trimmed <- pair_sums_raw(x[1:500], 0.5, "logistic", c("convolution", "derivative"), c(0L, 0L), 2L, 0.1, 1L,
                           "fast", 1e-12)
  expect_false(trimmed$fast)
  # No pair: zero sums.
  for (s in list(numeric(0), 1.5)) expect_equal(as.numeric(logis_pairs(s, 1, c(1, 0), c(0, 0))), c(0, 0))
})

test_that("a logistic UCV selection through the fast sums equals the exact one", {
  set.seed(3)
  x <- c(rnorm(420), rnorm(180, 3, 0.5))
  # For f' the criterion's minimum lies below the default search floor (a
  # quarter of the plug-in bandwidth), where the floor itself would be
  # returned by both methods: the interval is given so that the minimum is
  # refined by the sums under test (and the noise warning is expected).
  select <- function(r, algorithm) {
    if (r == 0) return(bw_cv(x, "ucv", kernel = "logistic", algorithm = algorithm, threads = 2L))
    expect_warning(h <- bw_cv(x, "ucv", deriv.order = 1, kernel = "logistic", algorithm = algorithm,
                              threads = 2L, lower = 0.02, upper = 1), "sampling noise")
    h
  }
  for (r in 0:1) {
    fast <- suppressMessages(select(r, "fast"))
    exact <- suppressMessages(select(r, "exact"))
    expect_lte(abs(as.numeric(fast) / as.numeric(exact) - 1), 1e-8, label = paste("r =", r))
  }
})

# Plain sums of K^(m), m = 0, 2, 4, over all pairs (doubled), row by row
# (no n^2 vectors), from K = s (1 - s), s the logistic sigma, and the
# Riccati forms K'' = K (1 - 6K), K'''' = K (1 - 30K + 120K^2) (checked
# against D() below): a term is good to a few units of rounding of its
# parts' sum, K (1 + 6K) or K (1 + 30K + 120K^2) (returned as "scale"), each
# row's sum() is in extended precision rounded once, and the rows' sums are
# added by sum().
logis_riccati <- function(m, u) {
  e <- exp(-abs(u))
  k <- e / (1 + e)^2
  switch(as.character(m), "0" = cbind(k, k), "2" = cbind(k * (1 - 6 * k), k * (1 + 6 * k)),
         "4" = cbind(k * (1 - 30 * k + 120 * k^2), k * (1 + 30 * k + 120 * k^2)))
}
# Pairs beyond `reach` bandwidths may be left out where their terms
# underflow to 0 in double (reach 800: e^-800 = 0).
logis_plain_rows <- function(x, h, m, reach = Inf) {
  n <- length(x)
  s <- a <- sc <- numeric(n - 1)
  last <- if (is.finite(reach)) findInterval(x + reach * h, x) else rep(n, n)
  for (i in seq_len(n - 1)) {
    if (last[i] <= i) next
    v <- logis_riccati(m, (x[(i + 1):last[i]] - x[i]) / h)
    s[i] <- sum(v[, 1])
    a[i] <- sum(abs(v[, 1]))
    sc[i] <- sum(v[, 2])
  }
  c(value = 2 * sum(s), abs = 2 * sum(a), scale = 2 * sum(sc))
}

test_that("the Riccati forms of K'' and K'''' match D()", {
  u <- c(0, 0.01, 0.3, 1.3169579, 2.5, 7, 30)
  for (m in c(0, 2, 4)) expect_equal(logis_riccati(m, u)[, 1], logis_deriv_fun(m)(u), tolerance = 1e-13)
})

test_that("the double-double pass agrees with plain sums within its bound, far below the double pass's", {
  # The adversarial samples above, K^(m) from the Riccati forms: the
  # reference is good to a few units of rounding of its scale, so the check
  # resolves errors well below the double pass's bound (3e-14 to 3e-13 of
  # sum |L|).
  for (s in names(logis_samples)) {
    x <- logis_samples[[s]]
    sdx <- if (s %in% names(logis_scale)) logis_scale[[s]] else 1
    for (h in sdx * c(1e-4, 0.02, 0.3, 5)) for (m in c(0, 2, 4)) {
      dbl <- logis_pairs(x, h, 0, m)
      got <- logis_pairs(x, h, 0, m, precise = TRUE)
      ref <- logis_plain_rows(x, h, m)
      info <- paste(s, h, m)
      bound <- attr(got, "bound")
      expect_lte(bound, attr(dbl, "bound") / 20, label = info)
      expect_lte(bound, 2e-15 * ref[["abs"]] + 1e-300, label = info)
      expect_lte(abs(got[[1]] - ref[["value"]]), bound + 8 * .Machine$double.eps * ref[["scale"]], label = info)
      expect_lte(attr(got, "abs_lower"), ref[["abs"]] * (1 + 1e-12), label = info)
    }
  }
  # The self-convolutions against the library's C_r (good to 1e-13 of C_r(0)).
  x <- logis_samples$clusters
  for (h in c(0.02, 0.3)) for (r in 0:2) {
    got <- logis_pairs(x, h, 1, r, precise = TRUE)
    ref <- logis_plain(x, h, 1, r)
    expect_lte(abs(got[[1]] - ref[["value"]]), attr(got, "bound") + ref[["slack"]], label = paste(h, r))
    expect_lte(attr(got, "bound"), 2e-15 * ref[["abs"]], label = paste(h, r))
  }
})

test_that("more blocks than one segment: both passes match plain sums and do not depend on the thread count", {
  # 5462 groups of 3 points 0.6 h apart (each point its own block), groups
  # 6 h apart: 16386 blocks, more than the 16384 of one segment, with near
  # pairs inside the groups and far carries across the segments' seam.
  set.seed(17)
  h <- 0.01
  groups <- 5462
  x <- sort(rep(6 * h * seq_len(groups), each = 3) + rep(c(0, 0.6, 1.2) * h, groups) +
              rnorm(3 * groups, 0, 1e-4 * h))
  for (m in c(0, 2)) {
    ref <- logis_plain_rows(x, h, m, reach = 800)
    for (precise in c(FALSE, TRUE)) {
      one <- logis_pairs(x, h, 0, m, threads = 1L, precise = precise)
      two <- logis_pairs(x, h, 0, m, threads = 2L, precise = precise)
      info <- paste(m, precise)
      expect_identical(c(one, attr(one, "bound")), c(two, attr(two, "bound")), label = info)
      expect_lte(abs(one[[1]] - ref[["value"]]), attr(one, "bound") + 8 * .Machine$double.eps * ref[["scale"]],
                 label = info)
    }
  }
})

test_that("a tolerance the double pass cannot certify takes the double-double pass, not the exact loop", {
  # sum.tol = 1e-14 lies below the double pass's bound (3e-14 to 3e-13 of
  # sum |L|) and above the double-double pass's (about 6e-16).
  set.seed(23)
  samples <- list(
    tails = c(rt(1200, 1), 1e4),
    clusters = c(rnorm(500, 0, 1e-4), rnorm(500, 2, 0.01), 1e3 + rnorm(10)),
    ties = round(rnorm(1000), 2))
  kinds <- c("derivative", "derivative", "convolution", "convolution")
  orders <- c(0L, 2L, 0L, 1L)
  for (s in names(samples)) {
    x <- samples[[s]]
    h <- 0.1 * sd(x[abs(x) < 50])
    coarse <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 2L, "auto", 1e-12)
    expect_identical(coarse$route, "fast", label = s)
    fine <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 2L, "auto", 1e-14)
    one <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 1L, "auto", 1e-14)
    expect_identical(fine$route, "fast, double-double", label = s)
    expect_true(fine$fast, label = s)
    expect_identical(one$sums, fine$sums, label = s)
    expect_true(all(fine$bound <= 1e-14 * fine$abs_lower), label = s)
    xs <- sort(x)
    for (k in 1:2) {
      ref <- logis_plain_rows(xs, h, c(0, 2)[k])
      expect_lte(abs(fine$sums[k] - ref[["value"]]), fine$bound[k] + 8 * .Machine$double.eps * ref[["scale"]],
                 label = paste(s, k))
      expect_lte(fine$bound[k], 1e-14 * ref[["abs"]], label = paste(s, k))
    }
    # The self-convolutions against the exact loop (its C_r good to 1e-13 of C_r(0) a pair).
    exact <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 2L, "exact", 1e-12)
    expect_identical(exact$route, "exact")
    # Below what either pass can certify (1e-16: the double-double pass
    # tried and missed; 1e-17: over 1000 times the double pass's bound, not
    # tried): the exact loop's sums, nothing uncertified.
    for (tol in c(1e-16, 1e-17)) {
      beyond <- pair_sums_raw(x, h, "logistic", kinds, orders, 0L, 0, 2L, "auto", tol)
      expect_identical(beyond[c("sums", "route")], exact[c("sums", "route")], label = paste(s, tol))
    }
    pairs <- length(x) * (length(x) - 1)
    lib <- c(1e-13 / 6, 1e-13 / 30) * pairs
    expect_true(all(abs(fine$sums[3:4] - exact$sums[3:4]) <= fine$bound[3:4] + lib), label = s)
  }
})
