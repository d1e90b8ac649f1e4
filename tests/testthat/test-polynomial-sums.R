# Sorted-sample sums of the polynomial kernels against plain R sums over the
# pairs (and over the observations) built from kernel_eval() and
# kernel_selfconv().
poly_pairs <- function(x, h, kernel, kinds, orders, trimmed = -1L, threshold = 0, threads = 1L)
  call_routine("_lumora_Cpp_polynomial_pair_sums", x, h, kernel, as.integer(kinds),
               as.integer(orders), as.integer(trimmed), threshold, as.integer(threads))
poly_kernel_sums <- function(x, points, h, kernel, r, threads = 1L)
  call_routine("_lumora_Cpp_polynomial_kernel_sums", x, points, h, kernel, as.integer(r),
               as.integer(threads))

# Sum over ordered pairs of L(u), u = (x_j - x_i)/h for i < j (within reach 2),
# and the sum of |L(u)|.
plain_pair_sum <- function(x, h, kernel, kind, m, tau = NA) {
  u <- outer(x, x, function(a, b) (b - a) / h)
  u <- u[upper.tri(u)]
  u <- u[u <= 2]
  v <- if (kind == 1) kernel_selfconv(u, kernel, m, threads = 1L) else kernel_eval(u, kernel, m, threads = 1L)
  if (!is.na(tau)) v <- v * (abs(u) > tau)
  c(value = 2 * sum(v), abs = 2 * sum(abs(v)))
}

set.seed(11)
samples <- list(
  normal = sort(rnorm(300)),
  t3 = sort(rt(300, 3)),
  ties = sort(round(rnorm(300), 1)),
  extreme = sort(c(rnorm(290), 1e6, -1e5, 1e8, 3e8 + 1:7)))
named <- c(epanechnikov = 2, uniform = 0, triangular = 1, biweight = 4, triweight = 6, tricube = 9)

test_that("pair sums agree with the pairwise sum within the stated bound", {
  for (s in names(samples)) for (kern in names(named)) for (h in c(1e-3, 0.05, 0.5, 3)) {
    x <- samples[[s]]
    for (kind in 0:1) for (m in unique(pmin(c(0, 1, 2, 4, 6), named[[kern]] + 1))) {
      ref <- plain_pair_sum(x, h, kern, kind, m)
      got <- poly_pairs(x, h, kern, kind, m)
      err <- abs(got[1] - ref[["value"]])
      info <- paste(s, kern, h, kind, m)
      expect_lte(err, attr(got, "bound") + 1e-300, label = info)
      expect_lte(err, 1e-12 * ref[["abs"]] + 1e-13 * attr(got, "bound"), label = info)
    }
  }
})

test_that("pair sums of several terms and trimmed terms match", {
  x <- samples$normal
  for (kern in c("epanechnikov", "biweight", "tricube")) for (r in 0:2) for (h in c(0.01, 0.3)) {
    tau <- 1 / (length(x) * h^(2 * r + 1))
    got <- poly_pairs(x, h, kern, c(1, 0, 0, 0), c(r, 2 * r, 2 * r + 2, 2 * r + 4), trimmed = 1L,
                      threshold = tau)
    refs <- rbind(plain_pair_sum(x, h, kern, 1, r), plain_pair_sum(x, h, kern, 0, 2 * r, tau),
                  plain_pair_sum(x, h, kern, 0, 2 * r + 2), plain_pair_sum(x, h, kern, 0, 2 * r + 4))
    expect_true(all(abs(got - refs[, "value"]) <= 1e-12 * refs[, "abs"] + 1e-13 * attr(got, "bound")),
                label = paste(kern, r, h))
  }
})

test_that("trimming inside and beyond each piece of a convolution", {
  x <- samples$t3
  for (kern in c("tricube", "triangular", "biweight")) for (tau in c(-1, 0, 0.3, 1, 1.5, 2.5, NaN)) {
    got <- poly_pairs(x, 0.5, kern, c(1, 1), c(0, 1), trimmed = 0L, threshold = tau)
    ref <- plain_pair_sum(x, 0.5, kern, 1, 0, if (is.nan(tau)) Inf else tau)
    expect_lte(abs(got[1] - ref[["value"]]), 1e-12 * plain_pair_sum(x, 0.5, kern, 1, 0)[["abs"]],
               label = paste(kern, tau))
    # The untrimmed term; the scalar tricube convolution the reference uses is
    # itself off by up to 5e-13 of C_1(0) on (1, 2) (see the exact values below).
    ref1 <- plain_pair_sum(x, 0.5, kern, 1, 1)
    tol <- if (kern == "tricube") 1e-11 else 1e-12
    expect_lte(abs(got[[2]] - ref1[["value"]]), tol * ref1[["abs"]], label = paste(kern, tau))
  }
})

test_that("the outer piece of the tricube convolution matches exact rational values", {
  # m, u, C_m(u) from tools/exact_conv_values.py (rational arithmetic).
  exact <- matrix(c(
    0, 1.2, 0.062661235115864994,
    0, 1.5, 0.0063337844089126844,
    0, 1.9, 2.8729737059940162e-07,
    0, 1.999, 3.8772386277245303e-21,
    1, 1.2, 1.1055967835785512,
    1, 1.5, 0.54958783672922529,
    1, 1.9, 0.0010862759262231199,
    1, 1.999, 1.6268118093982173e-13,
    2, 1.2, -13.826347404402316,
    2, 1.5, 1.1631956154163909,
    2, 1.9, 1.7376400709776219,
    2, 1.999, 3.24711624820049e-06,
    3, 1.2, 413.70695037691468,
    3, 1.5, -110.44308941444358,
    3, 1.9, 411.4059626898536,
    3, 1.999, 19.365790913486645), ncol = 3, byrow = TRUE)
  for (k in seq_len(nrow(exact))) {
    m <- exact[k, 1]
    u <- exact[k, 2]
    got <- poly_pairs(c(0, u), 1, "tricube", 1, m)[[1]] / 2
    expect_lte(abs(got - exact[k, 3]), 5e-14 * abs(kernel_selfconv(0, "tricube", m)),
               label = paste(m, u))
  }
})

test_that("the blocked sums visit exactly the loop's pairs, edges included", {
  # On a grid of step h/10 many differences divide to exactly 1, 2 or a
  # trimming threshold (and some x_j - x_i <= tau h differ from
  # (x_j - x_i)/h <= tau). The uniform kernel's K (1/2) counts the pairs
  # within reach 1, exactly; its C_0 (1/2 - u/4 on [0, 2]), trimmed at tau,
  # moves by 1/8 or more for one pair more or less.
  set.seed(5)
  taus <- c(0.5, 0.7, 1.5)
  for (h in c(0.1, 0.3, 1 / 3)) {
    x <- sort(sample(0:400, 3000, replace = TRUE) * (h / 10))
    # Sums in R with the loop's test, over the pairs i < j.
    pairs_k <- 0
    sum_c <- numeric(length(taus))
    for (first in seq(1, length(x), by = 1500)) {
      rows <- first:min(length(x), first + 1499)
      u <- outer(x[rows], x, function(a, b) (b - a) / h)
      u[outer(rows, seq_along(x), ">=")] <- Inf
      pairs_k <- pairs_k + sum(u <= 1)
      near <- u[u <= 2]
      for (k in seq_along(taus)) sum_c[k] <- sum_c[k] + sum((0.5 - near / 4)[near > taus[k]])
    }
    for (k in seq_along(taus)) {
      got <- poly_pairs(x, h, "uniform", c(0, 1), c(0, 0), trimmed = 1L, threshold = taus[k])
      expect_identical(got[[1]], pairs_k, label = paste(h, taus[k]))  # 2 * 1/2 * pairs
      expect_lte(abs(got[[2]] - 2 * sum_c[k]), 1e-12 * 2 * sum_c[k], label = paste(h, taus[k]))
    }
  }
})

test_that("the results do not depend on the thread count beyond the last bits", {
  x <- sort(rnorm(20000))
  one <- poly_pairs(x, 0.05, "biweight", c(1, 0), c(0, 0), threads = 1L)
  two <- poly_pairs(x, 0.05, "biweight", c(1, 0), c(0, 0), threads = 2L)
  expect_equal(as.numeric(one), as.numeric(two), tolerance = 1e-14)
})

test_that("the blocked sums agree with the exact windowed loop at a larger n", {
  x <- sort(rnorm(20000))
  # (Not tricube: its scalar convolution, a power series in |u| on (1, 2),
  # is itself off by up to 5e-13 of C_r(0) there.)
  for (kern in c("epanechnikov", "biweight", "triweight")) for (r in 0:1) {
    h <- 0.05
    ucv_exact <- h_crit("UCV", h, kern, r, x)
    S <- poly_pairs(x, h, kern, c(1, 0), c(r, 2 * r))
    n <- length(x)
    D <- n * h^(2 * r + 1)
    # R(K^(r)) from a sample of two points out of each other's reach.
    R <- h_crit("UCV", h, kern, r, c(0, 100)) * 2 * h^(2 * r + 1)
    ucv_fast <- (S[1] - 2 * S[2]) / (n - 1) * (-1)^r / D + R / D
    # Relative to the size of the parts of the criterion (its terms cancel).
    scale <- (abs(S[1]) + 2 * abs(S[2])) / ((n - 1) * D) + abs(R / D)
    expect_lte(abs(ucv_fast - ucv_exact), 1e-12 * scale, label = paste(kern, r))
  }
})

test_that("power kernels: derivatives exact, convolutions within the table's accuracy", {
  x <- samples$t3
  for (kern in c("pow(2,2)", "pow(3,2)", "pow(1,3)", "pow(3,3)")) for (m in 0:3) {
    ref <- plain_pair_sum(x, 0.4, kern, 0, m)
    got <- poly_pairs(x, 0.4, kern, 0, m)
    expect_lte(abs(got[1] - ref[["value"]]), 1e-12 * ref[["abs"]], label = paste(kern, m))
    ref <- plain_pair_sum(x, 0.4, kern, 1, m)
    got <- poly_pairs(x, 0.4, kern, 1, m)
    expect_lte(abs(got[1] - ref[["value"]]), 1e-6 * ref[["abs"]], label = paste(kern, "conv", m))
  }
  expect_length(poly_pairs(x, 0.4, "pow(2.5,2)", 0, 0), 0)
  expect_length(poly_pairs(x, 0.4, "pow(3,4)", 0, 0), 0)  # degree beyond the verified range
  expect_length(poly_pairs(x, 0.4, "logistic", 0, 0), 0)
  expect_length(poly_pairs(x, 0.4, "gaussian", 0, 0), 0)
})

test_that("kernel sums agree with the plain sum over the observations", {
  for (s in names(samples)) for (kern in names(named)) for (r in 0:2) for (h in c(1e-3, 0.1, 3)) {
    x <- samples[[s]]
    points <- c(sort(c(x[c(1, 50, 150)], seq(-4, 4, length.out = 9))), NaN, Inf)
    got <- poly_kernel_sums(x, points, h, kern, r)
    for (k in seq_along(points)) {
      v <- kernel_eval((points[k] - x) / h, kern, r, threads = 1L)
      if (is.nan(points[k])) { expect_true(is.nan(got[k])); next }
      if (is.infinite(points[k])) { expect_identical(got[k], 0); next }
      expect_lte(abs(got[k] - sum(v)), 1e-12 * (sum(abs(v)) + 1), label = paste(s, kern, r, h, k))
    }
  }
})

test_that("empty and one-point samples give zero sums; unsorted or non-finite input is refused", {
  expect_equal(as.numeric(poly_pairs(numeric(0), 1, "biweight", 1, 0)), 0)
  expect_equal(as.numeric(poly_pairs(2, 1, "biweight", c(1, 0), c(0, 2))), c(0, 0))
  expect_equal(poly_kernel_sums(numeric(0), c(0, 1), 1, "biweight", 0), c(0, 0))
  expect_error(poly_pairs(c(2, 1), 1, "biweight", 1, 0), "sorted")
  expect_error(poly_pairs(c(1, NaN), 1, "biweight", 1, 0), "finite")
  expect_error(poly_pairs(c(1, 2), 0, "biweight", 1, 0), "positive")
  expect_error(poly_kernel_sums(c(1, 2), 0.5, Inf, "biweight", 0), "positive")
})
