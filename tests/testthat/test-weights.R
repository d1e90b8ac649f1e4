# Observation weights: the weighted sums against plain R sums written from
# the formulas, the counts against the repeated sample, equal and zero
# weights, and the refusal of bad weights.

weighted_pairs <- function(x, w, h, kernel, kinds, orders, algorithm, trimmed = 0L, threshold = 0,
                           tol = 1e-12)
  call_routine("_lumora_Cpp_pair_sums", x, h, kernel, kinds, as.integer(orders), as.integer(trimmed),
               threshold, 2L, algorithm, tol, w)

# L(u) for the pairs: the Gaussian's from its Hermite form (independent of
# the library), the others' from kernel_eval() and kernel_selfconv().
pair_term <- function(u, kernel, kind, m) {
  if (kernel == "gaussian") {
    he <- function(z, k) {
      prev <- 1; cur <- z
      if (k == 0) return(rep(1, length(z)))
      if (k > 1) for (j in 1:(k - 1)) { nxt <- z * cur - j * prev; prev <- cur; cur <- nxt }
      cur
    }
    if (kind == "derivative") (-1)^m * he(u, m) * exp(-u^2 / 2) / sqrt(2 * pi)
    else 2^-m * he(u / sqrt(2), 2 * m) * exp(-u^2 / 4) / (2 * sqrt(pi))
  } else if (kind == "derivative") kernel_eval(u, kernel, m, threads = 1L)
  else kernel_selfconv(u, kernel, m, threads = 1L)
}

# sum_{i != j} w_i w_j L(u_ij) and sum_{i != j} w_i w_j |L(u_ij)|, with the
# term dropped where |u| <= tau when tau is given.
naive_weighted <- function(x, w, h, kernel, kind, m, tau = NA) {
  u <- outer(x, x, "-") / h
  ww <- outer(w, w)
  off <- row(u) != col(u)
  v <- pair_term(u[off], kernel, kind, m)
  if (!is.na(tau)) v <- v * (abs(u[off]) > tau)
  c(value = sum(ww[off] * v), abs = sum(ww[off] * abs(v)))
}

set.seed(7)
wx <- c(rnorm(150), rnorm(100, 3, 0.5))
wx_ties <- round(wx, 1)
ww <- rexp(length(wx))
ww[sample(length(wx), 20)] <- 0

test_that("weighted pair sums match the plain sums for every kind, trimming and algorithm", {
  cases <- expand.grid(kernel = c("gaussian", "epanechnikov", "logistic", "biweight"),
                       kind = c("derivative", "convolution"), m = c(0L, 2L),
                       sample = c("plain", "ties"), stringsAsFactors = FALSE)
  cases <- cases[!(cases$kernel == "epanechnikov" & cases$m == 2L), ]
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    x <- if (cs$sample == "plain") wx else wx_ties
    for (h in c(0.15, 0.8)) for (tau in c(NA, 0.3)) {
      ref <- naive_weighted(x, ww, h, cs$kernel, cs$kind, cs$m, tau)
      for (algorithm in c("exact", "fast", "auto")) {
        got <- weighted_pairs(x, ww, h, cs$kernel, cs$kind, cs$m, algorithm,
                              trimmed = if (is.na(tau)) 0L else 1L, threshold = if (is.na(tau)) 0 else tau)
        label <- sprintf("%s %s %d %s h=%g tau=%g %s", cs$kernel, cs$kind, cs$m, cs$sample, h, tau, algorithm)
        # Exact and certified sums alike: within 1e-12 of the weighted sum of |terms|.
        expect_lte(abs(got$sums - ref[["value"]]), 1e-12 * ref[["abs"]] + 1e-300, label = label)
        if (got$fast && is.finite(got$abs_lower)) expect_lte(got$abs_lower, ref[["abs"]] * (1 + 1e-9), label = label)
      }
    }
  }
})

# The Gaussian pair terms of every criterion for order r (kind, order,
# trimmed term or 0): UCV, MCV and CCV share C_r, K^(2r), K^(2r+2),
# K^(2r+4); BCV takes C_(r+2) or K^(2r+4); TCV trims K^(2r) near 0 (within
# 4 scales: the plan of the other terms) or far out (its own plan).
criterion_terms <- function(r) list(
  ccv = list(kinds = c("convolution", "derivative", "derivative", "derivative"),
             orders = c(r, 2 * r, 2 * r + 2, 2 * r + 4), trimmed = 0L, tau = NA),
  bcv = list(kinds = c("convolution", "derivative"), orders = c(r + 2, 2 * r + 4), trimmed = 0L, tau = NA),
  tcv_near = list(kinds = c("convolution", "derivative"), orders = c(r, 2 * r), trimmed = 2L, tau = 0.05),
  tcv_far = list(kinds = c("convolution", "derivative"), orders = c(r, 2 * r), trimmed = 2L, tau = 5.5))

# Samples and weights that stress the weighted transform: zeros, weights
# over 20 orders of magnitude, one heavy point, ties, tight clusters
# (boxes of many points, series at D = 0) and heavy tails (far boxes).
gauss_weight_cases <- function(n) {
  set.seed(21)
  list(
    list(name = "mixture, zeros", x = c(rnorm(0.6 * n), rnorm(0.4 * n, 3, 0.5)),
         w = replace(rexp(n), sample(n, n %/% 4), 0)),
    list(name = "ties, unequal", x = round(rnorm(n), 1), w = exp(rnorm(n, 0, 5))),
    list(name = "clusters, one heavy", x = c(rnorm(n / 2, 0, 1e-3), rnorm(n / 2, 2, 0.05)),
         w = replace(rep(1e-4, n), 3, 10)),
    list(name = "tails", x = rt(n, 1.5), w = runif(n)))
}

test_that("weighted Gaussian pair sums of every criterion come from the transform, within tol", {
  # Against naive sums from the formulas: every term within 1e-12 of the
  # weighted sum of its |terms|, from the certified transform.
  for (cs in gauss_weight_cases(240)) for (r in 0:2) for (h in c(0.05, 0.4)) {
    for (tn in names(criterion_terms(r))) {
      tm <- criterion_terms(r)[[tn]]
      got <- weighted_pairs(cs$x, cs$w, h, "gaussian", tm$kinds, tm$orders, "fast",
                            trimmed = tm$trimmed, threshold = if (is.na(tm$tau)) 0 else tm$tau)
      label <- sprintf("%s r=%d h=%g %s", cs$name, r, h, tn)
      expect_true(got$fast, label = label)
      for (k in seq_along(tm$kinds)) {
        ref <- naive_weighted(cs$x, cs$w, h, "gaussian", tm$kinds[k], tm$orders[k],
                              if (k == tm$trimmed) tm$tau else NA)
        # The certificate of a trimmed term is against its whole term.
        whole <- if (k == tm$trimmed) naive_weighted(cs$x, cs$w, h, "gaussian", tm$kinds[k], tm$orders[k])
                 else ref
        expect_lte(abs(got$sums[k] - ref[["value"]]), 1e-12 * whole[["abs"]] + 1e-300,
                   label = paste(label, "term", k))
        expect_lte(got$bound[k], 1e-12 * got$abs_lower[k], label = paste(label, "term", k))
        expect_lte(got$abs_lower[k], whole[["abs"]] * (1 + 1e-9), label = paste(label, "term", k))
      }
    }
  }
})

test_that("above the switch point auto takes the weighted transform, as exact as the exact loop", {
  for (cs in gauss_weight_cases(1500)[c(1, 2)]) for (r in 0:1) {
    tm <- criterion_terms(r)$tcv_near
    h <- 0.1
    exact <- weighted_pairs(cs$x, cs$w, h, "gaussian", tm$kinds, tm$orders, "exact", tm$trimmed, tm$tau)
    auto <- weighted_pairs(cs$x, cs$w, h, "gaussian", tm$kinds, tm$orders, "auto", tm$trimmed, tm$tau)
    expect_true(auto$fast, label = cs$name)
    whole <- vapply(seq_along(tm$kinds), function(k)
      naive_weighted(cs$x, cs$w, h, "gaussian", tm$kinds[k], tm$orders[k])[["abs"]], 0)
    expect_true(all(abs(auto$sums - exact$sums) <= 2e-12 * whole), label = paste(cs$name, r))
  }
})

test_that("weighted sums the transform cannot certify are summed accurately", {
  # A tolerance below the rounding of double sums: no fast sum is
  # certified, and the double-double sums carry the weights.
  cs <- gauss_weight_cases(300)[[2]]
  got <- weighted_pairs(cs$x, cs$w, 0.3, "gaussian", c("derivative", "convolution"), c(4L, 1L), "fast",
                        trimmed = 1L, threshold = 0.05, tol = 1e-17)
  expect_false(got$fast)
  for (k in 1:2) {
    ref <- naive_weighted(cs$x, cs$w, 0.3, "gaussian", c("derivative", "convolution")[k], c(4L, 1L)[k],
                          if (k == 1) 0.05 else NA)
    expect_lte(abs(got$sums[k] - ref[["value"]]), 1e-14 * ref[["abs"]], label = paste("term", k))
  }
})

test_that("weighted SCV through the transform equals its exact loop", {
  cs <- gauss_weight_cases(600)[[1]]
  keep <- cs$w > 0
  x <- sort(cs$x[keep])
  w <- cs$w[keep][order(cs$x[keep])]
  ws <- lumora:::check_weighted_sample(x, w)$ws
  for (r in 0:2) {
    h <- c(0.05, 0.3)
    fast <- lumora:::criterion_engine_raw("SCV", h, "gaussian", r, x, 2L, "fast", 1e-12,
                                          lumora:::native_weights(ws))
    exact <- lumora:::criterion_engine_raw("SCV", h, "gaussian", r, x, 2L, "exact", 1e-12,
                                           lumora:::native_weights(ws))
    expect_true(all(attr(fast, "fast")), label = paste("r =", r))
    expect_equal(as.vector(fast), as.vector(exact), tolerance = 1e-9, label = paste("r =", r))
  }
})

test_that("the sorted sums of compact kernels weight every block, straddle and window", {
  # Many blocks of the sorted sums (width a quarter of the reach): the
  # weighted moments against the exact weighted loop, with trimming.
  set.seed(9)
  x <- c(rnorm(3000), round(rnorm(1000, 4), 2))
  w <- rexp(length(x))
  for (kernel in c("epanechnikov", "triweight")) for (h in c(0.05, 0.4)) {
    kinds <- c("convolution", "derivative", "derivative")
    orders <- c(1L, 0L, 2L)
    exact <- weighted_pairs(x, w, h, kernel, kinds, orders, "exact", trimmed = 2L, threshold = 0.3)
    fast <- weighted_pairs(x, w, h, kernel, kinds, orders, "fast", trimmed = 2L, threshold = 0.3)
    expect_true(fast$fast)
    scale <- vapply(seq_along(kinds), function(k)
      weighted_pairs(x, w, h, kernel, kinds[k], orders[k], "exact")$sums, 0)
    expect_lte(max(abs(fast$sums - exact$sums) / pmax(abs(scale), abs(exact$sums))), 1e-11,
               label = paste(kernel, h))
  }
})

test_that("several terms at once carry the weights of their pairs", {
  got <- weighted_pairs(wx, ww, 0.4, "gaussian", c("convolution", "derivative", "derivative"),
                        c(1L, 2L, 4L), "auto", trimmed = 2L, threshold = 0.2)$sums
  ref <- c(naive_weighted(wx, ww, 0.4, "gaussian", "convolution", 1L)[["value"]],
           naive_weighted(wx, ww, 0.4, "gaussian", "derivative", 2L, tau = 0.2)[["value"]],
           naive_weighted(wx, ww, 0.4, "gaussian", "derivative", 4L)[["value"]])
  expect_equal(got, ref, tolerance = 1e-12)
})

test_that("the weighted estimate is the weighted kernel sum at every point", {
  w <- ww / sum(ww)
  y <- c(-3, -0.5, 0, 1.7, 3.2, 8)
  for (kernel in c("gaussian", "epanechnikov", "logistic")) for (r in 0:2) {
    if (kernel == "epanechnikov" && r == 2) next
    h <- 0.35
    ref <- vapply(y, function(t) sum(w * pair_term((t - wx) / h, kernel, "derivative", r)), 0) / h^(r + 1)
    f <- ddensity(wx, deriv.order = r, bw = h, kernel = kernel, weights = ww, threads = 2)
    expect_equal(predict(f, y), ref, tolerance = 1e-12, label = paste(kernel, r))
    # The grid too, whatever the algorithm: every point within 1e-12 of the
    # weighted sum of |terms| (the certificate of a fast sum).
    for (algorithm in c("exact", "fast")) {
      g <- ddensity(wx, deriv.order = r, bw = h, kernel = kernel, weights = ww, algorithm = algorithm,
                    n = 9, from = -3, to = 5, threads = 2)
      terms <- lapply(g$x, function(t) w * pair_term((t - wx) / h, kernel, "derivative", r) / h^(r + 1))
      grid_ref <- vapply(terms, sum, 0)
      grid_abs <- vapply(terms, function(v) sum(abs(v)), 0)
      expect_true(all(abs(g$y - grid_ref) <= 1e-12 * grid_abs + 1e-300), label = paste(kernel, r, algorithm))
    }
  }
})

test_that("weighted UCV and SCV follow their definitions with the effective sample size", {
  w <- ww[ww > 0] / sum(ww)
  x <- wx[ww > 0]
  s2 <- sum(w^2)
  for (r in 0:1) {
    h <- c(0.2, 0.5)
    rough <- kernel_constants("gaussian", r)[["R"]]
    ucv <- vapply(h, function(b) {
      S <- naive_weighted(x, w, b, "gaussian", "convolution", r)[["value"]] -
        2 * naive_weighted(x, w, b, "gaussian", "derivative", 2L * r)[["value"]]
      (rough * s2 + (-1)^r * S / (1 - s2)) / b^(2 * r + 1)
    }, 0)
    expect_equal(cv_curve(x, h, "ucv", deriv.order = r, weights = w, threads = 2)$value, ucv,
                 tolerance = 1e-10)
    # SCV: pilot g = 0.9266 s n_eff^(-2/13) with the weighted sd; the pair
    # terms phi_a1 - 2 phi_a2 + phi_a3 of order 2r.
    n_eff <- 1 / s2
    m <- sum(w * x)
    sd_w <- sqrt(sum(w * (x - m)^2) / (1 - s2))
    g <- 0.9266 * sd_w * n_eff^(-2 / 13)
    scv <- vapply(h, function(b) {
      a <- c(sqrt(2 * b^2 + 2 * g^2), sqrt(b^2 + 2 * g^2), sqrt(2) * g)
      terms <- vapply(a, function(s)
        naive_weighted(x, w, s, "gaussian", "derivative", 2L * r)[["value"]] / s^(2 * r + 1), 0)
      rough * s2 / b^(2 * r + 1) + (-1)^r * sum(c(1, -2, 1) * terms) / (1 - s2)
    }, 0)
    expect_equal(cv_curve(x, h, "scv", deriv.order = r, weights = w, threads = 2)$value, scv,
                 tolerance = 1e-10)
  }
})

# A sample without ties but for its repeats: counts 1 to 3.
set.seed(3)
fx <- sort(rnorm(60)) + seq_len(60) * 1e-7
fc <- sample(1:3, 60, replace = TRUE)
fc[c(5, 17)] <- 0
rx <- rep(fx, fc)

test_that("integer weights give the estimate of the repeated sample", {
  for (r in 0:1) {
    f <- ddensity(fx, deriv.order = r, bw = 0.4, weights = fc, n = 64, threads = 2)
    g <- ddensity(rx, deriv.order = r, bw = 0.4, n = 64, from = min(f$x), to = max(f$x), threads = 2)
    expect_equal(f$y, g$y, tolerance = 1e-13)
  }
})

test_that("with frequency = TRUE every selector gives the repeated sample's bandwidth", {
  same <- function(a, b, tolerance, label) expect_equal(as.double(a), as.double(b), tolerance = tolerance,
                                                        label = label)
  for (r in 0:1) {
    same(bw_ns(fx, r, weights = fc, frequency = TRUE), bw_ns(rx, r), 1e-13, "ns")
    same(bw_ns(fx, r, scale = "sd", weights = fc, frequency = TRUE), bw_ns(rx, r, scale = "sd"), 1e-13, "ns sd")
    same(bw_oversmooth(fx, r, weights = fc, frequency = TRUE), bw_oversmooth(rx, r), 1e-13, "os")
    for (m in c("dpi", "ste"))
      same(bw_pi(fx, r, weights = fc, frequency = TRUE, method = m, threads = 2),
           bw_pi(rx, r, method = m, threads = 2), 1e-10, m)
    for (method in c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")) {
      warned <- list()
      run <- function(...) withCallingHandlers(bw_cv(..., threads = 2), warning = function(w) {
        warned[[length(warned) + 1L]] <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      })
      a <- run(fx, method, deriv.order = r, weights = fc, frequency = TRUE)
      from_weights <- warned
      warned <- list()
      b <- run(rx, method, deriv.order = r)
      label <- paste(method, r)
      same(a, b, 1e-5, label)
      # The whole curve on the same grid, and the same warnings (the repeats
      # are ties of the repeated sample, and count as such).
      expect_equal(attr(a, "curve"), attr(b, "curve"), tolerance = 1e-9, label = label)
      expect_identical(attr(a, "ties"), attr(b, "ties"), label = label)
      expect_identical(from_weights, warned, label = label)
    }
  }
})

test_that("counts on the Gaussian transform give the repeated sample's criteria and bandwidths", {
  set.seed(5)
  x <- sort(c(rnorm(300), rnorm(100, 4))) + seq_len(400) * 1e-9
  counts <- sample(c(0, 1, 2, 3, 7), 400, replace = TRUE)
  rx <- rep(x, counts)
  # The native criteria take the sample without its zero counts.
  sample <- lumora:::check_weighted_sample(x, counts, frequency = TRUE)
  ws <- lumora:::native_weights(sample$ws)
  h <- c(0.03, 0.2, 0.6)
  for (method in c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV", "SCV")) for (r in 0:1) {
    a <- lumora:::criterion_engine_raw(method, h, "gaussian", r, sample$x, 2L, "fast", 1e-12, ws)
    b <- lumora:::criterion_engine_raw(method, h, "gaussian", r, rx, 2L, "fast", 1e-12)
    expect_true(all(attr(a, "fast")), label = paste(method, r))
    expect_equal(as.vector(a), as.vector(b), tolerance = 1e-9, label = paste(method, r))
  }
  for (method in c("ucv", "tcv"))
    expect_equal(as.double(suppressWarnings(bw_cv(x, method, weights = counts, frequency = TRUE,
                                                  algorithm = "fast", threads = 2))),
                 as.double(suppressWarnings(bw_cv(rx, method, algorithm = "fast", threads = 2))),
                 tolerance = 1e-5, label = method)
  for (m in c("dpi", "ste"))
    expect_equal(as.double(bw_pi(x, 1, weights = counts, frequency = TRUE, method = m, threads = 2)),
                 as.double(bw_pi(rx, 1, method = m, threads = 2)), tolerance = 1e-10, label = m)
})

test_that("repeats heavy enough to make the criterion fall are reported as ties", {
  counts <- c(rep(1, 20), 40)
  x <- c(sort(rnorm(20)), 0.123)
  warned <- character()
  a <- withCallingHandlers(bw_cv(x, "ucv", weights = counts, frequency = TRUE, threads = 2),
                           warning = function(w) {
                             warned <<- c(warned, conditionMessage(w))
                             invokeRestart("muffleWarning")
                           })
  expect_true(any(grepl("780 tied pairs", warned)))
  expect_true(attr(a, "falls"))
  expect_identical(attr(a, "ties"), 40 * 39 / 2)
})

test_that("equal weights give exactly the unweighted results; counts of 1 too", {
  x <- fx
  w <- rep(2.5, length(x))
  expect_identical(ddensity(x, bw = 0.3, weights = w, threads = 2)$y, ddensity(x, bw = 0.3, threads = 2)$y)
  expect_identical(as.double(bw_pi(x, weights = w, method = "ste", threads = 2)),
                   as.double(bw_pi(x, method = "ste", threads = 2)))
  expect_identical(as.double(bw_ns(x, weights = w)), as.double(bw_ns(x)))
  expect_identical(bw_oversmooth(x, weights = w), bw_oversmooth(x))
  expect_identical(as.double(bw_cv(x, "ucv", weights = w, threads = 2)), as.double(bw_cv(x, "ucv", threads = 2)))
  expect_identical(as.double(bw_cv(x, "ucv", weights = rep(1, length(x)), frequency = TRUE, threads = 2)),
                   as.double(bw_cv(x, "ucv", threads = 2)))
  expect_null(attr(bw_ns(x, weights = w), "weights"))
})

test_that("zero weights equal dropping the observations", {
  w <- ww
  keep <- w > 0
  expect_equal(ddensity(wx, bw = 0.3, weights = w, n = 32, from = -2, to = 4, threads = 2)$y,
               ddensity(wx[keep], bw = 0.3, weights = w[keep], n = 32, from = -2, to = 4, threads = 2)$y,
               tolerance = 1e-15)
  expect_identical(as.double(bw_pi(wx, weights = w, threads = 2)),
                   as.double(bw_pi(wx[keep], weights = w[keep], threads = 2)))
  expect_identical(as.double(bw_cv(wx, "bcv1", deriv.order = 1, weights = w, threads = 2)),
                   as.double(bw_cv(wx[keep], "bcv1", deriv.order = 1, weights = w[keep], threads = 2)))
  expect_identical(ddensity(wx, bw = 0.3, weights = w)$n, sum(keep))
})

test_that("na.rm drops the weights of the missing observations with them", {
  x <- c(wx[1:50], NA, wx[51:100])
  w <- c(ww[1:50], 123.25, ww[51:100])
  expect_error(bw_ns(x, weights = w), "missing values")
  expect_identical(as.double(bw_ns(x, weights = w, na.rm = TRUE)),
                   as.double(bw_ns(wx[1:100], weights = ww[1:100])))
  expect_warning(h <- bw_ns(c(x, Inf), weights = c(w, 1), na.rm = TRUE), "infinite")
  expect_identical(as.double(h), as.double(bw_ns(wx[1:100], weights = ww[1:100])))
})

test_that("bad weights are refused with a message that does not print them", {
  x <- c(1.5, 2.25, 3.75, 4.125, 6.5)
  good <- c(123.456, 2, 3, 4, 5)
  cases <- list(
    list(w = c(good, 6), pattern = "one value per observation"),
    list(w = good[-1], pattern = "one value per observation"),
    list(w = replace(good, 2, NA), pattern = "missing"),
    list(w = replace(good, 2, -1), pattern = "negative"),
    list(w = replace(good, 2, Inf), pattern = "finite"),
    list(w = replace(good, 2, NaN), pattern = "missing"),
    list(w = rep(0, 5), pattern = "all zero"),
    list(w = c(0, 0, 0, 0, 123.456), pattern = "at least 2"),
    list(w = as.character(good), pattern = "numeric"),
    list(w = good > 3, pattern = "numeric"),
    list(w = list(1, 2, 3, 4, 5), pattern = "numeric"))
  calls <- list(
    ddensity = function(w) ddensity(x, bw = 1, weights = w),
    bw_cv = function(w) bw_cv(x, weights = w),
    cv_curve = function(w) cv_curve(x, 0.5, weights = w),
    bw_pi = function(w) bw_pi(x, weights = w),
    ste = function(w) bw_pi(x, method = "ste", weights = w),
    bw_ns = function(w) bw_ns(x, weights = w),
    bw_oversmooth = function(w) bw_oversmooth(x, weights = w),
    bw_compare = function(w) bw_compare(x, weights = w))
  for (name in names(calls)) for (cs in cases) {
    message <- tryCatch({
      calls[[name]](cs$w)
      NA_character_
    }, error = conditionMessage)
    label <- paste(name, deparse1(cs$w))
    expect_match(message, cs$pattern, label = label)
    expect_false(grepl("123.456", message, fixed = TRUE), label = label)
  }
  expect_error(bw_ns(x, weights = c(1.5, 1, 1, 1, 1), frequency = TRUE), "whole numbers")
  expect_error(bw_ns(x, weights = c(1, 0, 0, 0, 0), frequency = TRUE), "at least 2")
  expect_error(bw_ns(x, frequency = TRUE), "needs 'weights'")
  expect_error(bw_ns(x, weights = good, frequency = NA), "TRUE or FALSE")
})

test_that("results record their weights; predict() and bw_compare() use them", {
  f <- ddensity(wx, bw = "ns", weights = ww, threads = 2)
  n_eff <- sum(ww)^2 / sum(ww^2)
  expect_equal(f$weighted$n.eff, n_eff)
  expect_match(paste(capture.output(print(f)), collapse = "\n"), "weighted, n_eff = ")
  expect_equal(f$bw, as.double(bw_ns(wx, weights = ww)))
  # predict() at the grid gives the weighted estimate, not the unweighted one.
  expect_equal(predict(f, f$x[c(10, 200, 400)]), f$y[c(10, 200, 400)], tolerance = 1e-12)
  h <- suppressWarnings(bw_cv(fx, "ucv", weights = fc, frequency = TRUE, threads = 2))
  expect_match(format(h), "counts, n = 104")
  cmp <- bw_compare(fx, weights = fc, frequency = TRUE, methods = c("ucv", "ste", "ns", "os"), threads = 2)
  expect_equal(cmp$bw[cmp$method == "ste"], as.double(bw_pi(rx, method = "ste", threads = 2)), tolerance = 1e-10)
  expect_equal(cmp$bw[cmp$method == "os"], bw_oversmooth(rx), tolerance = 1e-13)
  expect_match(paste(capture.output(print(cmp)), collapse = "\n"), "counts, n = 104")
  expect_identical(nrow(as.data.frame(cmp)), 4L)
  # Unweighted results carry no record.
  expect_null(ddensity(wx, bw = 0.3)$weighted)
  expect_null(attr(bw_cv(fx, "ucv", threads = 2), "weights"))
})
