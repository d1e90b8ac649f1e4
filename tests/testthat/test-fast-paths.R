# The criteria sum over pairs in blocks, on balanced thread shares, with a
# fused vector evaluation for the Gaussian kernel and, for kernels supported
# on [-1, 1], over a sorted copy visiting only the pairs within reach. Each
# of these paths must give the plain all-pairs sum: here that sum is formed
# in R from the library's scalar kernel functions over every ordered pair
# i != j, and the criterion from its formula.

# The kernel values a criterion needs, at every ordered pair i != j.
pair_values <- function(h, kernel, r, x) {
  d <- outer(x, x, "-")
  u <- d[row(d) != col(d)] / h
  list(u = u, n = length(x), h = h, r = r, constants = k_constants(kernel, r),
       C0 = k_conv(kernel, u, r), C2 = k_conv(kernel, u, r + 2), K0 = k_deriv(kernel, u, 2 * r),
       K2 = k_deriv(kernel, u, 2 * r + 2), K4 = k_deriv(kernel, u, 2 * r + 4))
}

# Criterion value from those values, and a scale for the comparison: the sum
# of the absolute values of its parts, so that a value that cancels to near
# zero is held to an absolute bound instead of a relative one.
plain_criterion <- function(method, v) {
  n <- v$n; h <- v$h; r <- v$r
  R <- v$constants[["R"]]; mu2 <- v$constants[["mu2"]]; mu4 <- v$constants[["mu4"]]
  s <- (-1)^r
  P <- h^(2 * r + 1)
  w <- s / (n * (n - 1) * P)
  parts <- switch(method,
    UCV = list(R / (n * P), w * v$C0, -2 * w * v$K0),
    BCV1 = list(R / (n * P), mu2^2 / 4 * w * v$C2),
    BCV2 = list(R / (n * P), mu2^2 / 4 * w * v$K4),
    MCV = list(R / (n * P), w * v$C0, -w * v$K0, -mu2 / 2 * w * v$K2),
    # Trimmed pairs leave their term out (an infinite K^(2r)(0) included).
    TCV = list(R / (n * P), w * v$C0, -2 * w * ifelse(abs(v$u) > 1 / (n * P), v$K0, 0)),
    CCV = list(R / (n * P), w * v$C0, -w * v$K0,
               -mu2 / 2 * h^2 * s / (n * (n - 1) * h^(2 * r + 3)) * v$K2,
               (6 * mu2^2 - mu4) / 24 * h^4 * s / (n * (n - 1) * h^(2 * r + 5)) * v$K4))
  c(value = sum(vapply(parts, sum, 0)), scale = sum(vapply(parts, function(p) sum(abs(p)), 0)))
}

# SCV over the pairs i < j with phi_a^(m)(d) = a^-(m+1) phi^(m)(d/a).
plain_scv <- function(h, g, r, x) {
  n <- length(x)
  d <- outer(x, x, "-")
  d <- d[upper.tri(d)]
  a <- c(sqrt(2 * h^2 + 2 * g^2), sqrt(h^2 + 2 * g^2), sqrt(2) * g)
  phi_a <- function(a) a^(-(2 * r + 1)) * k_deriv("gaussian", d / a, 2 * r)
  base <- k_constants("gaussian", r)[["R"]] / (n * h^(2 * r + 1))
  w <- (-1)^r * 2 / (n * (n - 1))
  parts <- list(base, w * phi_a(a[1]), -2 * w * phi_a(a[2]), w * phi_a(a[3]))
  c(value = sum(vapply(parts, sum, 0)), scale = sum(vapply(parts, function(p) sum(abs(p)), 0)))
}

# Descriptions of the values that miss their plain sum: within 1e-12 of the
# scale; a plain sum that is not a number, or infinite (a divergent
# roughness), must be matched exactly in kind. One expectation per case
# keeps the table fast.
misses <- function(value, plain, what) {
  ok <- if (!is.finite(plain[["value"]])) {
    identical(is.na(value), is.na(plain[["value"]])) && (is.na(value) || value == plain[["value"]])
  } else {
    is.finite(value) && abs(value - plain[["value"]]) <= 1e-12 * plain[["scale"]]
  }
  if (ok) character(0) else sprintf("%s: %.17g, plain sum %.17g", what, value, plain[["value"]])
}

shuffle <- function(x) x[c(seq(2, length(x), by = 2), seq(1, length(x), by = 2))]

# blocks: 258 points all within reach of each other (2h = 1.3 > range 1), so
# rows of 257, 256 and 255 pairs cross the 256-point block of the generic
# code, windowed or not, and every tail length of the 4-lane vectors occurs.
# clusters: a spread cluster (windows that end inside it), tied points, and
# isolated points farther than 2h from all others (empty windows), unsorted.
# inf, nan, na: a non-finite value sends compact kernels through all pairs;
# NaN must reach the value, Inf adds exact zeros for compact kernels.
clusters <- shuffle(c(seq(0, 0.9, length.out = 30), rep(c(3, 3.1, 3.25), each = 4), 6, 9.5))
samples <- list(
  blocks = list(x = shuffle((0:257) / 257 + sin(0:257) / 1000), h = 0.65),
  clusters = list(x = clusters, h = 0.25),
  inf = list(x = c(clusters[1:20], Inf, clusters[21:44]), h = 0.25),
  nan = list(x = c(clusters[1:20], NaN, clusters[21:44]), h = 0.25),
  na = list(x = c(NA, clusters), h = 0.25))

kernels <- c("gaussian", "silverman", "epanechnikov", "uniform", "triangular", "triweight",
             "tricube", "biweight", "cosine", "logistic", "pow(1.5,3)")
methods <- c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV")

test_that("every criterion equals the plain all-pairs sum for every kernel, order and sample", {
  cases <- expand.grid(kernel = kernels, sample = names(samples), r = 0:2, stringsAsFactors = FALSE)
  # The non-finite samples need no repetition for every order.
  cases <- cases[!(cases$sample %in% c("inf", "nan", "na") & cases$r > 0), ]
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    s <- samples[[cs$sample]]
    values <- pair_values(s$h, cs$kernel, cs$r, s$x)
    missed <- character(0)
    for (method in methods) {
      plain <- plain_criterion(method, values)
      # Two threads for one method per case, in turn: every method meets both
      # thread requests over the table, and the suite stays fast on a loaded
      # machine (a busy core delays every two-thread region).
      for (threads in if (method == methods[k %% 6 + 1]) 1:2 else 1)
        missed <- c(missed, misses(h_crit(method, s$h, cs$kernel, cs$r, s$x, threads), plain,
                                   paste(method, "threads =", threads)))
    }
    expect_identical(missed, character(0), info = paste(cs$kernel, cs$sample, "r =", cs$r))
  }
})

test_that("SCV equals the plain sum over the pairs", {
  for (name in names(samples)) for (r in 0:2) {
    s <- samples[[name]]
    plain <- plain_scv(s$h, 1.3 * s$h, r, s$x)
    missed <- character(0)
    for (threads in 1:2)
      missed <- c(missed, misses(h_scv(s$h, 1.3 * s$h, "gaussian", r, s$x, threads), plain,
                                 paste("threads =", threads)))
    expect_identical(missed, character(0), info = paste("SCV", name, "r =", r))
  }
})

test_that("TCV equals UCV bit for bit when every pair lies beyond the threshold", {
  # Spacing >= 0.05 with h = 0.2 and r = 0: every |u| >= 0.25 > 1/(n h) = 0.05,
  # while pairs within reach and out of it both occur.
  x <- shuffle(c(seq(0, 10, by = 0.05), 15))
  for (kernel in c("gaussian", "epanechnikov", "logistic", "pow(2,2)"))
    expect_identical(h_crit("TCV", 0.2, kernel, 0L, x, 1L), h_crit("UCV", 0.2, kernel, 0L, x, 1L),
                     info = kernel)
})

test_that("the sample is left as it was", {
  x <- samples$clusters$x
  copy <- x + 0
  h_crit("UCV", 0.25, "epanechnikov", 0L, x, 2L)
  h_scv(0.25, 0.3, "gaussian", 1L, x, 2L)
  expect_identical(x, copy)
})

test_that("conv2conv equals the rectangle rule over the scalar convolutions", {
  nodes <- (0:100000) * 0.0002 - 10
  points <- c(-2.3, 0, 0.7)
  for (b in 0:2) for (kernel_b in c("gaussian", "triweight")) {
    ca <- k_conv("gaussian", nodes, 1L)
    value <- conv2conv(points, 1L, b, "gaussian", kernel_b, 1L)
    for (i in seq_along(points)) {
      terms <- ca * k_conv(kernel_b, points[i] - nodes, b)
      expect_lte(abs(value[i] - sum(terms) * 0.0002), 1e-12 * sum(abs(terms)) * 0.0002,
                 label = paste(kernel_b, b, points[i]))
    }
    expect_identical(conv2conv(points, 1L, b, "gaussian", kernel_b, 2L), value)
  }
})
