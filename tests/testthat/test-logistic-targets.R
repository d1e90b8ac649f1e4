# Sums of the logistic kernel at targets (sums/logistic_targets.cpp: Taylor
# expansions on blocks of the sample, exponential series carried across the
# sorted targets) against plain R sums written from the formula: D() of
# e^-u / (1 + e^-u)^2 within |u| <= 3, the series
# sum_k (-1)^(k+1) k (-k)^r e^(-k|u|) beyond (60 terms, far below a unit of
# rounding from the rest at |u| > 3).
logis_targets <- function(x, y, h, r, w = NULL, sorted = FALSE, tol = 0.999, threads = 1L)
  call_routine("_lumora_Cpp_logistic_target_sums", x, w, sorted, y, h, as.integer(r), tol,
               as.integer(threads))

logis_kernel_ref <- function(r) {
  e <- quote(exp(-u) / (1 + exp(-u))^2)
  for (k in seq_len(r)) e <- D(e, "u")
  k <- 1:60
  function(v) {
    a <- abs(v)
    out <- numeric(length(v))
    near <- a <= 3
    out[near] <- eval(e, list(u = a[near]))
    out[!near] <- vapply(a[!near], function(z) sum((-1)^(k + 1) * k * (-k)^r * exp(-k * z)), 0)
    if (r %% 2 == 1) sign(v) * out else out
  }
}

# At each target: sum_i w_i K^(r)((y - x_i)/h), sum_i w_i |K^(r)(...)|, and
# an envelope of the terms, max |K^(r)| sum_i w_i (1 + |u_i|) e^-|u_i| (where
# the terms nearly vanish, e.g. an odd order at a point of the sample).
logis_target_plain <- function(x, w, y, h, r) {
  K <- logis_kernel_ref(r)
  top <- max(abs(K(seq(0, 4, by = 1e-3))))
  if (is.null(w)) w <- rep(1, length(x))
  terms <- lapply(y, function(t) w * K((t - x) / h))
  envelope <- vapply(y, function(t) {
    u <- abs(t - x) / h
    top * sum(w * (1 + u) * exp(-u))
  }, 0)
  list(value = vapply(terms, sum, 0), abs = vapply(terms, function(v) sum(abs(v)), 0), envelope = envelope)
}

set.seed(41)
logis_target_samples <- list(
  normal = rnorm(300),
  cauchy = rt(300, 1),
  ties = round(rnorm(300), 1),
  clusters = c(rnorm(140, 0, 1e-5), rnorm(140, 3, 1e-4), -1e6, 2e5, 1e7, 5e8 + 1:17),
  offset = 1e9 + 1e-3 * rnorm(300),
  tiny = 1e-200 * rnorm(300),
  huge = 1e200 * rnorm(300))
logis_target_scale <- c(offset = 1e-3, tiny = 1e-200, huge = 1e200)

# Targets inside the data, between neighbours, on points, and outside (up
# to 300 bandwidths out, and 2000 out where every term is 0 in double).
logis_target_points <- function(x, h) {
  s <- sort(x)
  c(quantile(x, c(0.1, 0.5, 0.9), names = FALSE), (s[1:4] + s[2:5]) / 2, s[c(7, 150)],
    s[1] - c(0.3, 6, 300) * h, s[length(s)] + c(2, 40, 2000) * h)
}

test_that("sums at targets hold their stated bound against plain sums, both layouts, with and without weights", {
  for (s in names(logis_target_samples)) {
    x <- logis_target_samples[[s]]
    sdx <- if (s %in% names(logis_target_scale)) logis_target_scale[[s]] else 1
    wts <- list(NULL, runif(length(x), 0.2, 3))
    for (h in sdx * c(1e-3, 0.05, 0.4, 5)) {
      y <- logis_target_points(x, h)
      for (r in 0:3) for (w in wts) {
        ref <- logis_target_plain(x, w, y, h, r)
        o <- order(x)
        layouts <- list(sorted = logis_targets(x[o], y, h, r, w[o], sorted = TRUE),
                        cells = logis_targets(x, y, h, r, w))
        # The sorted layout always applies; the cells where the grid is short.
        expect_gt(length(layouts$sorted), 0)
        for (lay in names(layouts)) {
          got <- layouts[[lay]]
          if (!length(got)) next
          info <- paste(s, h, r, lay, if (is.null(w)) "unweighted" else "weighted")
          bound <- attr(got, "bound")
          lower <- attr(got, "abs_lower")
          fast <- !is.na(bound)
          # The reference's own rounding: a few units of sum |terms|.
          slack <- 16 * .Machine$double.eps * ref$abs
          expect_true(all(abs(got - ref$value)[fast] <= bound[fast] + slack[fast]), label = info)
          expect_true(all(lower[fast] <= ref$abs[fast] * (1 + 1e-12)), label = info)
          # The bound is small against sum |terms| or their envelope (it
          # grows with the distance to the far points: about 3e-15 of them a
          # bandwidth).
          expect_true(all(bound[fast] <= 1e-11 * pmax(ref$abs, ref$envelope)[fast]), label = info)
          # Targets summed exactly instead.
          expect_true(all(abs(got - ref$value)[!fast] <= slack[!fast] + 1e-300), label = info)
        }
      }
    }
  }
})

test_that("sums at targets do not depend on the thread count or the order of the targets", {
  set.seed(5)
  x <- c(rnorm(20000), rnorm(5000, 6, 0.01), 40 + rexp(200))
  w <- runif(length(x))
  y <- c(seq(-5, 50, length.out = 300), 6 + 1e-4 * (1:40))
  for (r in 0:2) for (sorted in c(FALSE, TRUE)) {
    xs <- if (sorted) sort(x) else x
    ws <- if (sorted) w[order(x)] else w
    one <- logis_targets(xs, y, 0.03, r, ws, sorted, tol = 1e-12, threads = 1L)
    two <- logis_targets(xs, y, 0.03, r, ws, sorted, tol = 1e-12, threads = 2L)
    expect_identical(as.numeric(one), as.numeric(two))
    rev_y <- rev(y)
    back <- logis_targets(xs, rev_y, 0.03, r, ws, sorted, tol = 1e-12, threads = 2L)
    expect_identical(rev(as.numeric(back)), as.numeric(one))
  }
})

test_that("high orders hold their bound against the exact loop, and orders beyond the library's are refused", {
  set.seed(8)
  x <- c(rnorm(2000), runif(300, 5, 9))
  y <- seq(-4, 12, length.out = 25)
  for (r in c(4, 6, 11, 20)) {
    got <- logis_targets(sort(x), y, 0.07, r, sorted = TRUE)
    exact <- lumora:::estimate_raw(y, x, 0.07, "logistic", r, 1L, "exact", 1e-12) * length(x) * 0.07^(r + 1)
    bound <- attr(got, "bound")
    # The exact loop is good to 1e-13 of max |K^(r)| a term (its tanh form).
    top <- max(abs(kernel_eval(seq(0, 4, by = 1e-3), "logistic", r, threads = 1L)))
    fast <- !is.na(bound)
    expect_gt(sum(fast), 20)
    expect_true(all(abs(got - exact)[fast] <= bound[fast] + 1e-13 * top * length(x)), label = paste("r =", r))
  }
  expect_length(logis_targets(sort(x), y, 0.07, 21, sorted = TRUE), 0)
  expect_length(logis_targets(sort(x), y, 1e-320, 0, sorted = TRUE), 0)
})

test_that("the estimate takes the fast sums from 400 observations, within tol of the exact loop", {
  set.seed(9)
  for (n in c(399, 400, 3000)) {
    x <- c(rnorm(n - 5), 30 + rnorm(5, 0, 1e-3))
    w <- runif(n)
    w <- w / sum(w)
    y <- c(seq(-4, 4, length.out = 40), 30, 29.99, 200, NA, Inf)
    for (r in 0:2) for (weights in list(NULL, w)) {
      auto <- lumora:::estimate_raw(y, x, 0.1, "logistic", r, 2L, "auto", 1e-12, weights)
      exact <- lumora:::estimate_raw(y, x, 0.1, "logistic", r, 2L, "exact", 1e-12, weights)
      info <- paste(n, r, is.null(weights))
      if (n < 400) expect_identical(auto, exact, label = info)
      # Within tol of sum |terms| (scaled as the estimate), plus the exact
      # loop's own rounding.
      scale <- (if (is.null(weights)) n else 1) * 0.1^(r + 1)
      K <- logis_kernel_ref(r)
      ww <- if (is.null(weights)) rep(1, n) else weights
      abs_sum <- vapply(y[1:43], function(t) sum(abs(ww * K((t - x) / 0.1))), 0) / scale
      expect_true(all(abs(auto[1:43] - exact[1:43]) <= 2e-12 * abs_sum + 1e-300), label = info)
      expect_identical(auto[44:45], exact[44:45])
    }
  }
  # The estimate's timing of large grids knows the fast method.
  fast_method <- function(r) call_routine("_lumora_Cpp_kdde_fast_method", lumora:::native_kernel("logistic"), r)
  expect_true(fast_method(2L))
  expect_true(fast_method(20L))
  expect_false(fast_method(21L))
})
