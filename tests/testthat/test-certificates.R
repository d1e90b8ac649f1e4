# Certified fast sums against 60-digit references
# (fixtures/certificate_refs.csv, written by tools/gen_certificate_refs.py):
# terms near a zero of He_m with every other observation far away, where a
# rounding allowance scaled by the computed terms certified wrong values,
# and ordinary samples. "fast" must land within sum.tol of the sum of
# |terms| (certified, or else summed accurately), a certified pair sum
# within its own bound, and the double-precision exact loop within its
# rounding envelope.

refs <- read.csv(test_path("fixtures", "certificate_refs.csv"), stringsAsFactors = FALSE)
unit <- .Machine$double.eps / 2
tol <- 1e-12

case_sample <- function(cs) {
  x <- eval(parse(text = cs$sample))
  list(x = x, h = as.numeric(cs$h), point = as.numeric(cs$point))
}

pair_sum <- function(s, cs, algorithm)
  call_routine("_lumora_Cpp_pair_sums", s$x, s$h, "gaussian", cs$term, as.integer(cs$order), 0L, 0,
               1L, algorithm, tol, NULL)

test_that("fast estimates lie within sum.tol of the reference where terms cancel", {
  for (k in which(refs$kind == "estimate")) {
    cs <- refs[k, ]
    s <- case_sample(cs)
    fast <- ddensity(s$x, cs$order, bw = s$h, n = 1, from = s$point, to = s$point,
                     algorithm = "fast", threads = 1)$y
    expect_lte(abs(fast - cs$reference), tol * cs$abs_sum, label = cs$case)
    exact <- ddensity(s$x, cs$order, bw = s$h, n = 1, from = s$point, to = s$point,
                      algorithm = "exact", threads = 1)$y
    expect_lte(abs(exact - cs$reference), (cs$order + 16) * unit * cs$envelope, label = cs$case)
  }
})

test_that("the default estimate on a grid is accurate at a point where the terms cancel", {
  # The reported case: a Cauchy sample, a wide bandwidth, the grid's first
  # point near a zero of He_2 and every observation far from it.
  cs <- refs[refs$case == "cauchy_far_point", ]
  s <- case_sample(cs)
  est <- ddensity(s$x, 2, bw = s$h, n = 512, from = min(s$x) - s$h, to = max(s$x) + s$h, threads = 2)
  expect_identical(est$x[1], s$point)
  expect_lte(abs(est$y[1] - cs$reference), tol * cs$abs_sum)
})

test_that("no pair sum is certified outside its bound, and every fast pair sum meets sum.tol", {
  for (k in which(refs$kind == "pair")) {
    cs <- refs[k, ]
    s <- case_sample(cs)
    fast <- pair_sum(s, cs, "fast")
    err <- abs(fast$sums - cs$reference)
    expect_lte(err, tol * cs$abs_sum, label = cs$case)
    if (fast$fast) {
      expect_lte(err, fast$bound, label = paste(cs$case, "certified bound"))
      expect_lte(fast$abs_lower, cs$abs_sum * (1 + 1e-12), label = paste(cs$case, "lower bound"))
    }
    exact <- pair_sum(s, cs, "exact")$sums
    expect_lte(abs(exact - cs$reference), (2 * cs$order + 16) * unit * cs$envelope, label = cs$case)
  }
  # The cancelling pairs are not certified: they come from the accurate sums.
  for (name in c("pair_he4_root", "pair_conv_root")) {
    cs <- refs[refs$case == name, ]
    expect_false(pair_sum(case_sample(cs), cs, "fast")$fast, label = name)
  }
})

test_that("tolerances below what double arithmetic certifies are refused; none hangs natively", {
  x <- rnorm(500)
  for (bad in c(1e-320, 1e-300, 1e-15))
    expect_error(cv_curve(x, 0.3, "ucv", sum.tol = bad), "below what double arithmetic can certify")
  expect_error(ddensity(x, sum.tol = 1e-318), "at least 1e-14")
  expect_error(bw_cv(x, sum.tol = 1e-16), "at least 1e-14")
  # The native routines take any positive tolerance: a reach computed in
  # logarithms cannot underflow into an endless search.
  for (tiny in c(1e-320, 5e-324)) {
    value <- call_routine("_lumora_Cpp_criterion_curve", "UCV", 0.3, "gaussian", 0L, x, 1L, "fast", tiny, NULL)
    exact <- call_routine("_lumora_Cpp_criterion_curve", "UCV", 0.3, "gaussian", 0L, x, 1L, "exact", 1e-12, NULL)
    expect_equal(as.numeric(value), as.numeric(exact), tolerance = 1e-12)
    est <- call_routine("_lumora_Cpp_kdde_engine", c(-1, 0, 2), x, 0.3, "gaussian", 0L, 1L, "fast", tiny, NULL)
    plain <- vapply(c(-1, 0, 2), function(y) sum(dnorm((y - x) / 0.3)) / (500 * 0.3), 0)
    expect_equal(as.vector(est), plain, tolerance = 1e-12) # "fast" attribute aside
  }
})

test_that("the exact loops add their terms with compensation", {
  # 10^6 equal terms: plain addition drifts by about 1e-11 of the total.
  z <- 0.3
  est <- ddensity(rep(0, 1e6), 0, bw = 1, n = 1, from = z, to = z, algorithm = "exact", threads = 2)$y
  expect_lte(abs(est - dnorm(z)), 4 * unit * dnorm(z))
  n <- 3000
  pairs <- call_routine("_lumora_Cpp_pair_sums", rep(0.25, n), 1, "gaussian", "derivative", 0L, 0L, 0,
                        2L, "exact", tol, NULL)$sums
  expect_lte(abs(pairs - n * (n - 1) * dnorm(0)), 64 * unit * n * (n - 1) * dnorm(0))
})

test_that("trimmed sums on heavily tied data are certified (no quadratic fallback)", {
  set.seed(5)
  x <- sort(round(rnorm(3000), 1))
  tcv <- function(h, algorithm)
    call_routine("_lumora_Cpp_criterion_curve", "TCV", h, "gaussian", 0L, x, 1L, algorithm, tol, NULL)
  for (h in c(0.005, 0.02)) {
    fast <- tcv(h, "fast")
    expect_true(attr(fast, "fast"), label = paste("h =", h))
    expect_equal(as.numeric(fast), as.numeric(tcv(h, "exact")), tolerance = 1e-10, label = paste("h =", h))
  }
})
