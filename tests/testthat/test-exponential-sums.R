# Separable sorted-sample sums of the cosine and Silverman kernels
# (sums/exponential_sums.cpp) against forms written independently in R
# (D() for the derivatives, integrate() for the convolutions), plain R sums
# over the pairs, and the exact loops of the engine.
pair_sums_raw <- lumora:::pair_sums_raw
exp_pairs <- function(x, h, kernel, kinds, orders, weights = NULL, threads = 1L)
  call_routine("_lumora_Cpp_exponential_pair_sums", x, h, kernel, as.integer(kinds),
               as.integer(orders), weights, as.integer(threads))

# The kernels on u >= 0 as R expressions, and K^(m) on the whole line from
# D() (K^(m)(-u) = (-1)^m K^(m)(u); the cosine kernel is 0 beyond 1).
kernel_expr <- list(
  cosine = quote(pi / 4 * cos(pi * u / 2)),
  silverman = quote(exp(-u / sqrt(2)) * sin(u / sqrt(2) + pi / 4) / 2))
deriv_fun <- function(kernel, m) {
  e <- kernel_expr[[kernel]]
  for (k in seq_len(m)) e <- D(e, "u")
  function(v) {
    val <- eval(e, list(u = abs(v)))
    val <- val * ifelse(v < 0, (-1)^m, 1)
    if (kernel == "cosine") val[abs(v) > 1] <- 0
    val
  }
}
conv_value <- function(kernel, r, u) {
  f <- deriv_fun(kernel, r)
  lim <- if (kernel == "cosine") c(max(-1, u - 1), min(1, u + 1)) else c(-Inf, Inf)
  if (lim[1] >= lim[2]) return(0)
  brk <- sort(unique(c(lim, 0, u)))
  brk <- brk[brk >= lim[1] & brk <= lim[2]]
  sum(vapply(seq_len(length(brk) - 1), function(i)
    integrate(function(v) f(v) * f(u - v), brk[i], brk[i + 1], rel.tol = 1e-13,
              abs.tol = 0, subdivisions = 1000L)$value, 0))
}

test_that("the separable forms match D() and integrate() at single pairs", {
  # A two-point sample at distance u gives 2 L(u).
  for (kernel in names(kernel_expr)) for (u in c(0, 0.3, 1, 1.7, 2, 2.6, 7)) {
    for (m in c(0, 2, 4)) {
      got <- exp_pairs(c(0, u), 1, kernel, 0, m)
      want <- 2 * deriv_fun(kernel, m)(u)
      expect_lte(abs(got[[1]] - want), 1e-12 * 2 * (pi / 2)^(m + 1), label = paste(kernel, "K^", m, "at", u))
    }
    for (r in 0:2) {
      got <- exp_pairs(c(0, u), 1, kernel, 1, r)
      expect_lte(abs(got[[1]] - 2 * conv_value(kernel, r, u)), 1e-10 * 2 * abs(conv_value(kernel, r, 0)),
                 label = paste(kernel, "C_", r, "at", u))
    }
  }
})

plain_pairs <- function(x, h, kernel, kind, m, w = NULL) {
  if (is.null(w)) w <- rep(1, length(x))
  n <- length(x)
  i <- rep.int(seq_len(n - 1), (n - 1):1) # the pairs i < j
  j <- sequence((n - 1):1, from = 2:n)
  u <- (x[j] - x[i]) / h
  ww <- w[i] * w[j]
  name <- if (kernel == "cosine") "optcosine" else kernel
  v <- if (kind == 1) kernel_selfconv(u, name, m, threads = 1L) else kernel_eval(u, name, m, threads = 1L)
  c(value = 2 * sum(ww * v), abs = 2 * sum(abs(ww * v)))
}

set.seed(23)
exp_samples <- list(
  normal = sort(rnorm(300)),
  t1 = sort(rt(300, 1)),
  ties = sort(round(rnorm(300), 1)),
  clusters = sort(c(rnorm(150, 0, 1e-4), rnorm(150, 5, 1e-3))),
  extreme = sort(c(rnorm(290), 1e6, -1e5, 1e8, 3e8 + 1:7)),
  scaled = sort(1e9 + 1e-3 * rnorm(300)))

test_that("pair sums agree with plain sums over the pairs within the stated bound", {
  for (s in names(exp_samples)) for (kernel in c("cosine", "silverman")) {
    x <- exp_samples[[s]]
    sdx <- if (s == "scaled") 1e-3 else 1
    w <- runif(length(x))
    for (h in sdx * c(1e-3, 0.05, 0.5, 3)) for (weighted in c(FALSE, TRUE)) {
      ww <- if (weighted) w else NULL
      for (r in 0:2) {
        got <- exp_pairs(x, h, kernel, c(1, 0), c(r, 2 * r), ww)
        for (k in 1:2) {
          ref <- plain_pairs(x, h, kernel, 2 - k, c(r, 2 * r)[k], ww)
          err <- abs(got[[k]] - ref[["value"]])
          info <- paste(s, kernel, h, weighted, r, k)
          expect_lte(err, attr(got, "bound")[k], label = info)
          expect_lte(err, 1e-12 * ref[["abs"]], label = info)
        }
      }
    }
  }
})

test_that("block pairs of many points across a window's edge match plain sums, on one thread or two", {
  # Blocks of 75 to 300 points (their points are taken in runs of 64),
  # several within each reach, so that the edges of the windows cut through
  # blocks: the points of a block that reach part of a later block, and
  # those that reach all of it (a partial run and whole runs).
  set.seed(31)
  cases <- list(uniform = list(x = sort(runif(1500)), h = 0.2),
                normal = list(x = sort(rnorm(2500)), h = 0.5),
                ties = list(x = sort(round(rnorm(2000), 2)), h = 0.3))
  for (s in names(cases)) for (kernel in c("cosine", "silverman")) for (weighted in c(FALSE, TRUE)) {
    x <- cases[[s]]$x
    h <- cases[[s]]$h
    ww <- if (weighted) runif(length(x)) else NULL
    for (r in 0:1) {
      info <- paste(s, kernel, weighted, r)
      one <- exp_pairs(x, h, kernel, c(1, 0), c(r, 2 * r), ww, threads = 1L)
      two <- exp_pairs(x, h, kernel, c(1, 0), c(r, 2 * r), ww, threads = 2L)
      expect_identical(as.numeric(two), as.numeric(one), label = info)
      for (k in 1:2) {
        ref <- plain_pairs(x, h, kernel, 2 - k, c(r, 2 * r)[k], ww)
        err <- abs(one[[k]] - ref[["value"]])
        expect_lte(err, attr(one, "bound")[k], label = info)
        expect_lte(err, 1e-12 * ref[["abs"]], label = info)
      }
    }
  }
})

test_that("the engine takes these sums above the switch point and matches its exact loop", {
  set.seed(5)
  for (kernel in c("optcosine", "silverman")) for (n in c(150, 2100)) {
    x <- rt(n, 4) # unsorted: the engine sorts (with the weights)
    w <- runif(n)
    for (weights in list(NULL, w)) {
      terms <- list(c("convolution", "derivative", "derivative"), c(1L, 2L, 4L))
      auto <- pair_sums_raw(x, 0.2, kernel, terms[[1]], terms[[2]], 0L, 0, 2L, "auto", 1e-12, weights)
      exact <- pair_sums_raw(x, 0.2, kernel, terms[[1]], terms[[2]], 0L, 0, 2L, "exact", 1e-12, weights)
      info <- paste(kernel, n, is.null(weights))
      # Silverman's switch is at 200 observations, the compact cosine kernel's at 2000.
      expect_identical(auto$fast, n > 2000, label = info)
      expect_false(exact$fast)
      sorted_w <- if (is.null(weights)) NULL else w[order(x)]
      scale <- vapply(1:3, function(k) plain_pairs(sort(x), 0.2, lumora:::native_kernel(kernel),
                                                   if (k == 1) 1 else 0, terms[[2]][k], sorted_w)[["abs"]], 0)
      expect_true(all(abs(auto$sums - exact$sums) <= 1e-12 * scale), label = info)
    }
  }
  # Silverman from 200 observations on; one thread or two give the same doubles.
  x <- rnorm(400)
  one <- pair_sums_raw(x, 0.3, "silverman", "derivative", 2L, 0L, 0, 1L, "auto", 1e-12)
  two <- pair_sums_raw(x, 0.3, "silverman", "derivative", 2L, 0L, 0, 2L, "auto", 1e-12)
  expect_true(one$fast)
  expect_identical(one$sums, two$sums)
})

test_that("odd orders and trimmed terms stay with the exact loop", {
  x <- sort(rnorm(50))
  expect_length(exp_pairs(x, 0.5, "silverman", 0, 1), 0)
  expect_length(exp_pairs(x, 0.5, "cosine", c(1, 0), c(0, 3)), 0)
  fast <- pair_sums_raw(x, 0.5, "silverman", c("convolution", "derivative"), c(0L, 0L), 2L, 0.1, 1L,
                        "fast", 1e-12)
  exact <- pair_sums_raw(x, 0.5, "silverman", c("convolution", "derivative"), c(0L, 0L), 2L, 0.1, 1L,
                         "exact", 1e-12)
  expect_false(fast$fast)
  expect_identical(fast$sums, exact$sums)
  # A subnormal bandwidth (no finite 1/h) goes to the exact loop as well.
  tiny <- lapply(c("fast", "exact"), function(a)
    pair_sums_raw(c(0, 0, 1), 1e-310, "silverman", "derivative", 0L, 0L, 0, 1L, a, 1e-12))
  expect_false(tiny[[1]]$fast)
  expect_identical(tiny[[1]]$sums, tiny[[2]]$sums)
})

test_that("bw_cv UCV selects the exact method's bandwidth with the fast sums", {
  set.seed(8)
  x <- c(rnorm(350), rnorm(150, 3, 0.5))
  for (case in list(c("optcosine", 0), c("silverman", 0), c("silverman", 1))) {
    r <- as.integer(case[2])
    fast <- bw_cv(x, "ucv", deriv.order = r, kernel = case[1], algorithm = "fast", threads = 2L)
    exact <- suppressMessages(bw_cv(x, "ucv", deriv.order = r, kernel = case[1], algorithm = "exact",
                                    threads = 2L))
    expect_equal(as.numeric(fast), as.numeric(exact), tolerance = 1e-8, label = paste(case, collapse = " "))
  }
})

test_that("the estimate's kernel sums agree with plain sums at every target", {
  set.seed(3)
  x <- c(rt(2500, 2), 50, 51, rep(0.25, 30)) # heavy tails, an isolated pair, ties
  w <- runif(length(x))
  w <- w / sum(w)
  points <- c(seq(-6, 6, length.out = 61), -1e3, 1e3, 50.5, 0.25, x[1:5])
  for (kernel in c("optcosine", "silverman")) for (r in 0:3) for (h in c(0.01, 0.3, 4)) {
    top <- max(abs(kernel_eval(seq(0, 1, by = 1 / 64), kernel, r)))
    for (weights in list(NULL, w)) {
      info <- paste(kernel, r, h, is.null(weights))
      fast <- lumora:::estimate_raw(points, x, h, kernel, r, 2L, "fast", 1e-12, weights)
      exact <- lumora:::estimate_raw(points, x, h, kernel, r, 2L, "exact", 1e-12, weights)
      ww <- if (is.null(weights)) rep(1 / length(x), length(x)) else weights
      terms <- lapply(points, function(p) ww * kernel_eval((p - x) / h, kernel, r) / h^(r + 1))
      plain <- vapply(terms, sum, 0)
      # 1e-12 of the sum of |terms|, and the rounding of one term at u = 0
      # (the library's odd derivatives there are not exactly 0).
      allowed <- 1e-12 * vapply(terms, function(v) sum(abs(v)), 0) + 1e-15 * top * max(ww) / h^(r + 1)
      expect_true(all(abs(fast - plain) <= allowed), label = info)
      expect_true(all(abs(fast - exact) <= 2 * allowed), label = info)
    }
  }
})
