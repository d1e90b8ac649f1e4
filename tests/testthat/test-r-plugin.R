# The solve-the-equation plug-in, the plug-in on a sample in any order, and
# the reference rules' independence of the data's units.

psi_of_normal <- function(m, sigma)
  (-1)^(m / 2) * factorial(m) / ((2 * sigma)^(m + 1) * factorial(m / 2) * sqrt(pi))

# psi_target by `stages` stages of the direct plug-in from the normal's
# psi_(target + 2 stages).
naive_chain <- function(x, target, stages, sigma) {
  psi <- psi_of_normal(target + 2 * stages, sigma)
  for (m in rev(seq(target, by = 2, length.out = stages)))
    psi <- naive_psi(x, m, (2 * phi_deriv(m)(0) / (-psi * length(x)))^(1 / (m + 3)))
  psi
}

# The solve-the-equation bandwidth from its definition, in the form
# h - [(2r+1) R / (mu2^2 (-1)^r psi_m(g(h)) n)]^(1/(2r+5)) = 0 of Sheather and
# Jones, with g(h) = gamma h^((2r+5)/(2r+7)) from eliminating n.
naive_ste <- function(x, r, nstage, sigma, RK, mu2) {
  n <- length(x)
  m <- 2 * r + 4
  psi_m <- naive_chain(x, m, nstage - 1, sigma)
  psi_next <- naive_chain(x, m + 2, nstage - 1, sigma)
  gamma <- (2 * phi_deriv(m)(0) * mu2^2 * (-1)^r * psi_m / ((2 * r + 1) * RK * (-psi_next)))^(1 / (2 * r + 7))
  equation <- function(h)
    h - ((2 * r + 1) * RK /
           (mu2^2 * (-1)^r * naive_psi(x, m, gamma * h^((2 * r + 5) / (2 * r + 7))) * n))^(1 / (2 * r + 5))
  uniroot(equation, c(0.05, 2) * sigma, tol = 1e-14)$root
}

gauss_R <- function(r) integrate(function(u) phi_deriv(r)(u)^2, -Inf, Inf, rel.tol = 1e-13)$value

set.seed(7)
xs <- c(rnorm(90), rnorm(60, 2.5, 0.7))
sigma_xs <- min(sd(xs), IQR(xs) / 1.349)

test_that("the solve-the-equation bandwidth solves its equation, as naive sums give it", {
  for (r in 0:2) for (nstage in 1:3)
    expect_equal(as.numeric(bw_pi(xs, r, nstage = nstage, method = "ste", threads = 2)),
                 naive_ste(xs, r, nstage, sigma_xs, gauss_R(r), 1), tolerance = 1e-9,
                 label = sprintf("gaussian r = %d, nstage = %d", r, nstage))
  # Another kernel: only R(K^(r)) and mu2(K) change (Epanechnikov, from integrate()).
  epa_R1 <- integrate(function(u) (-1.5 * u)^2, -1, 1)$value
  epa_mu2 <- integrate(function(u) u^2 * 0.75 * (1 - u^2), -1, 1)$value
  expect_equal(as.numeric(bw_pi(xs, 1, "epanechnikov", method = "ste", threads = 1)),
               naive_ste(xs, 1, 2, sigma_xs, epa_R1, epa_mu2), tolerance = 1e-9)
  # The attributes: the last pilot is g(h), psi is the estimate there.
  h <- bw_pi(xs, 1, method = "ste", threads = 1)
  expect_identical(attr(h, "rule"), "ste")
  expect_length(attr(h, "pilots"), 3L)
  g <- attr(h, "pilots")[3]
  expect_equal(attr(h, "psi"), naive_psi(xs, 6, g), tolerance = 1e-10)
  expect_equal(as.numeric(h), (3 * gauss_R(1) / (-attr(h, "psi") * length(xs)))^(1 / 7), tolerance = 1e-10)
  expect_output(print(h), "2 stages, solve-the-equation")
  # No stage of estimation: the normal-scale bandwidth, as for "dpi".
  expect_identical(as.numeric(bw_pi(xs, 2, nstage = 0, method = "ste")), as.numeric(bw_ns(xs, 2)))
})

test_that("for the density it is the Sheather-Jones bandwidth of bw.SJ", {
  set.seed(11)
  samples <- list(rnorm(400), c(rnorm(300), rnorm(200, 3, 0.5)), rexp(300))
  for (x in samples)
    expect_equal(as.numeric(bw_pi(x, method = "ste", threads = 2)),
                 bw.SJ(x, method = "ste", nb = 100000L), tolerance = 5e-3)
})

# The plug-in as it was computed before the sample was sorted once: stats::sd
# and stats::IQR of the sample as given, every functional through the engine
# on the unsorted sample.
old_pi <- function(x, r, nstage, scale) {
  n <- length(x)
  sigma <- if (scale == "sd") sd(x) else min(sd(x), IQR(x) / 1.349)
  phi0 <- function(m) (-1)^(m / 2) * prod(seq(1, m - 1, by = 2)) / sqrt(2 * pi)
  psi <- psi_of_normal(2 * r + 4 + 2 * nstage, sigma)
  for (m in rev(seq(2 * r + 4, by = 2, length.out = nstage))) {
    g <- (2 * phi0(m) / (-psi * n))^(1 / (m + 3))
    psi <- (n * phi0(m) + lumora:::pair_sum_raw(x, g, "gaussian", as.integer(m), 1L)) / (n^2 * g^(m + 1))
  }
  ((2 * r + 1) * gauss_R(r) / ((-1)^r * psi * n))^(1 / (2 * r + 5))
}

test_that("the plug-in gives the bandwidths of its formulas, with quantile()'s quartiles", {
  set.seed(3)
  samples <- list(rnorm(5000) * 1e3, sample(c(rexp(3000), -rexp(1000) * 4)), round(rnorm(2000), 1))
  for (i in seq_along(samples)) for (r in 0:2) for (scale in c("robust", "sd"))
    expect_equal(as.numeric(bw_pi(samples[[i]], r, scale = scale, threads = 2)),
                 old_pi(samples[[i]], r, 2, scale), tolerance = 1e-12,
                 label = sprintf("sample %d, r = %d, scale %s", i, r, scale))
  # The quartiles by index or by selection are those of stats::quantile():
  # the selection counts by buckets of [min, max], then within the buckets
  # that hold the ranks (sorted once small, or after 8 levels); heavy tails,
  # a few values tied many times, and the ends of the doubles.
  quartile_samples <- c(lapply(c(2:9, 50, 101), function(n) sample(round(rnorm(n), 1))),
                        list(tails = rt(2e4, df = 1), tied = sample(rep(c(-2, 0, 0.5, 7), c(1, 5e3, 3e3, 2e3))),
                             nested = sample(c(1 + (1:6000) * 2^-50, 1e300, -1e300, 0)),
                             ends = c(-.Machine$double.xmax, .Machine$double.xmax, 2^-1074, -2^-1074, rnorm(1e4))))
  for (i in seq_along(quartile_samples)) {
    x <- quartile_samples[[i]]
    q <- unname(quantile(x, c(0.25, 0.75)))
    info <- sprintf("sample %d (n = %d)", i, length(x))
    expect_identical(lumora:::sample_quartiles(x, sorted = FALSE), q, info = info)
    expect_identical(lumora:::sample_quartiles(sort(x), sorted = TRUE), q, info = info)
  }
})

test_that("the plug-in on the sample in its own order gives the sorted sample's bandwidths", {
  # Unsorted, the functionals' pair sums come from the cells of a grid where
  # those are few, else from the engine's sorted copy; below 200
  # observations from the exact loop. Sorted, from the boxes of the sorted
  # sample. From 2^16 observations the cells' pass runs in four pieces.
  set.seed(5)
  n <- 3000
  samples <- list(ties = round(rnorm(n), 1), cluster_outliers = c(rnorm(n - 4, 0, 1e-4), -1e4, -5e3, 5e3, 1e4),
                  t1 = rt(n, df = 1), tiny = rnorm(n) * 1e-300, huge = rnorm(n) * 1e300,
                  below_exact = rnorm(199), above_exact = rnorm(201),
                  below_pieces = rnorm(2^16 - 1), above_pieces = rexp(2^16 + 1))
  for (name in names(samples)) {
    x <- samples[[name]]
    for (r in 0:2) {
      info <- sprintf("%s, r = %d", name, r)
      given <- bw_pi(x, r, threads = 1)
      expect_equal(as.numeric(given), as.numeric(bw_pi(sort(x), r, threads = 1)), tolerance = 1e-12, info = info)
      expect_identical(as.numeric(given), as.numeric(bw_pi(x, r, threads = 2)), info = info)
      expect_identical(attr(given, "psi"), attr(bw_pi(x, r, threads = 2), "psi"), info = info)
    }
  }
  # Near the ends of the doubles the rules take a scaled copy of the
  # sample; elsewhere they scale the bandwidths instead: the same doubles.
  for (r in 0:2)
    expect_identical(as.numeric(bw_pi(samples$ties * 2^1000, r, threads = 1)),
                     as.numeric(bw_pi(samples$ties, r, threads = 1)) * 2^1000, info = sprintf("r = %d", r))
})

test_that("every reference rule is equivariant under a change of units", {
  set.seed(5)
  x <- c(rnorm(70), rnorm(30, 3, 0.5))
  rules <- list(
    os = function(x, r, kernel) bw_oversmooth(x, r, kernel),
    ns = function(x, r, kernel) bw_ns(x, r, kernel),
    dpi = function(x, r, kernel) bw_pi(x, r, kernel, threads = 1),
    # (this bimodal sample's f'' bandwidth is below 0.7 times the direct
    # one, which warns: the warning is tested below)
    ste = function(x, r, kernel) suppressWarnings(bw_pi(x, r, kernel, threads = 1, method = "ste")))
  for (kernel in c("gaussian", "biweight")) for (r in 0:2) for (name in names(rules)) {
    rule <- rules[[name]]
    base <- rule(x, r, kernel)
    for (k in c(-150, seq(-140, 140, by = 20), -35, -30, 30, 35, 150)) {
      c <- 10^k
      h <- rule(x * c, r, kernel)
      label <- sprintf("%s, %s, r = %d, k = %d", name, kernel, r, k)
      expect_equal(as.numeric(h) / c, as.numeric(base), tolerance = 1e-10, label = label)
      if (name != "os")
        expect_equal(attr(h, "scale") / c, attr(base, "scale"), tolerance = 1e-10, label = label)
      if (name %in% c("dpi", "ste"))
        expect_equal(attr(h, "pilots") / c, attr(base, "pilots"), tolerance = 1e-10, label = label)
      # psi_(2r+4) scales as c^-(2r+5) where the doubles hold it.
      if (abs(k) <= 20 && name %in% c("dpi", "ste"))
        expect_equal(attr(h, "psi") * c^(2 * r + 5), attr(base, "psi"), tolerance = 1e-10, label = label)
    }
    # A power of two changes nothing but the exponent, up to the top of the doubles.
    expect_identical(as.numeric(rule(x * 2^1000, r, kernel)), as.numeric(base) * 2^1000,
                     label = sprintf("%s, %s, r = %d, 2^1000", name, kernel, r))
    expect_identical(as.numeric(rule(x * 2^-1000, r, kernel)), as.numeric(base) * 2^-1000,
                     label = sprintf("%s, %s, r = %d, 2^-1000", name, kernel, r))
  }
})

test_that("data at the limits of the doubles give a correct bandwidth or a clear error", {
  huge <- c(-1.7e308, -1e308, 0, 1, 5e307, 1.7e308)
  calls <- list(quote(bw_oversmooth(huge, 2)), quote(bw_ns(huge, 2)), quote(bw_pi(huge, 2)),
                quote(bw_pi(huge, method = "ste")), quote(bw_pi(huge)), quote(bw_ns(huge)))
  for (call in calls) {
    h <- tryCatch(as.numeric(eval(call)), error = conditionMessage)
    if (is.character(h)) {
      expect_match(h, "beyond the range of normal doubles.*divide 'x' by a power of 10", label = deparse(call))
    } else {
      # The answer is that of the same sample in smaller units.
      smaller <- eval(do.call(substitute, list(call, list(huge = huge * 2^-100))))
      expect_identical(h, as.numeric(smaller) * 2^100, label = deparse(call))
    }
  }
  tiny <- c(1, 2, 4, 7, 8) * 1e-320
  for (rule in list(bw_oversmooth, bw_ns, bw_pi))
    expect_error(rule(tiny), "below the range of normal doubles.*multiply 'x' by a power of 10")
  for (rule in list(bw_oversmooth, bw_ns, bw_pi))
    expect_error(rule(c(5, 5, 5)), "'x' has no spread \\(its values are all equal\\)")
})

test_that("bad arguments of the plug-in are refused clearly", {
  for (bad in list("spi", c("dpi", "ste", "x"), NA_character_, 1, character(0), c("dpi", "ste", NA)))
    expect_error(bw_pi(xs, method = bad), "'method' must be one of \"dpi\", \"ste\"",
                 label = deparse(bad))
  expect_identical(as.numeric(bw_pi(xs, method = "STE")), as.numeric(bw_pi(xs, method = "ste")))
  expect_identical(as.numeric(bw_pi(xs)), as.numeric(bw_pi(xs, method = "dpi")))
  expect_error(bw_pi(xs, method = "ste", kernel = "silverman"), "zero second moment")
  expect_error(bw_pi(xs, method = "ste", nstage = 1.5), "'nstage' must be a single whole number")
  # By name through ddensity().
  expect_identical(ddensity(xs, 1, bw = "pi", method = "ste", threads = 1)$bw,
                   as.numeric(bw_pi(xs, 1, method = "ste", threads = 1)))
})

test_that("a solve-the-equation bandwidth for f'' far below the direct one warns, naming both", {
  # A normal sample of 100 whose solve-the-equation bandwidth for f'' is
  # less than half the direct one (the normal's best is near the direct).
  set.seed(5)
  found <- NULL
  for (i in 1:60) {
    x <- rnorm(100)
    w <- tryCatch(bw_pi(x, 2, method = "ste", threads = 1), warning = identity)
    if (inherits(w, "warning") &&
        as.numeric(suppressWarnings(bw_pi(x, 2, method = "ste", threads = 1))) < 0.5 * bw_pi(x, 2, threads = 1)) {
      found <- x
      break
    }
  }
  expect_false(is.null(found))
  direct <- bw_pi(found, 2, threads = 1)
  expect_warning(h <- bw_pi(found, 2, method = "ste", threads = 1),
                 sprintf("is 0\\.[0-9]+ times the direct plug-in bandwidth \\(%.4g\\).*method = \"dpi\"", direct))
  # The rule is for r >= 2: the same sample's f' and the direct rule are quiet.
  expect_silent(bw_pi(found, 1, method = "ste", threads = 1))
  expect_silent(bw_pi(found, 2, threads = 1))
})
