# Errors on extreme inputs name their cause, not a symptom met further on.

test_that("extreme data, bandwidths and kernels are refused with the cause", {
  x <- c(1.2, 2.3, 2.9, 4.1, 5.0, 5.5)
  cases <- list(
    # the bandwidth itself beyond the doubles
    list(quote(bw_oversmooth(c(-1.7e308, 0, 1.7e308), 2)),
         "bandwidth, about 2\\^1024, is beyond the range of normal doubles"),
    list(quote(bw_oversmooth(c(1e-320, 2e-320, 5e-320))), "below the range of normal doubles"),
    list(quote(cv_curve(c(3, 3, 3), h = 1, method = "scv")), "'x' has no spread: the SCV pilot bandwidth"),
    # power kernels whose constants leave the doubles
    list(quote(kernel_eval(0.5, "pow(1e-300,1)")), "\"pow\\(1e-300,1\\)\" cannot be computed in double precision: its constants are c = Inf"),
    list(quote(bw_cv(x, kernel = "pow(1e-300,1)")), "cannot be computed in double precision"),
    list(quote(bw_oversmooth(x, kernel = "pow(1e300,1)")), "cannot be computed in double precision: .*R = NaN"),
    list(quote(kernel_constants("pow(2,1e300)")), "cannot be computed in double precision: .*mu2 = 0"),
    # bandwidths whose powers leave the doubles
    list(quote(cv_curve(x, h = 1e-200, deriv.order = 1)), "'h' \\(1e-200\\) is too small for deriv.order = 1: h\\^\\(2r\\+1\\) underflows"),
    list(quote(bw_cv(x, deriv.order = 2, lower = 1e-70, upper = 1)), "'lower' \\(1e-70\\) is too small for deriv.order = 2"),
    list(quote(ddensity(x, bw = 1e-200, deriv.order = 1)), "'bw' \\(1e-200\\) is too small for deriv.order = 1: the factor 1/\\(n bw\\^\\(r\\+1\\)\\)"),
    list(quote(ddensity(x, deriv.order = 2, bw = 1e-120)), "too small for deriv.order = 2"),
    # the grid of the estimate
    list(quote(ddensity(x, bw = 1e308)), "the default 'from' = min\\(x\\) - cut \\* bw is not a finite number \\(bw = 1e\\+308, cut = 3\\)"),
    list(quote(ddensity(x, bw = 10, cut = 1e308, from = 0)), "the default 'to' = max\\(x\\) \\+ cut \\* bw is not a finite number"),
    list(quote(ddensity(c(1e15, 1e15 + 1), bw = 0.5, n = 1e5)), "would repeat points: its step \\([0-9.e-]+\\) is below the resolution of double precision"),
    list(quote(ddensity(x, bw = 1, from = 1, to = 1 + 1e-15, n = 100)), "would repeat points"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    expect_null(conditionCall(err), label = deparse(case[[1]]))
  }
})

test_that("inputs just inside those limits still give finite answers", {
  x <- c(1.2, 2.3, 2.9, 4.1, 5.0, 5.5)
  expect_true(is.finite(bw_oversmooth(c(1e150, -1e150, 0))))
  expect_true(is.finite(bw_oversmooth(c(1e-150, 2e-150, 5e-150))))
  # A standard deviation whose sum of squares over- or underflows is still found.
  expect_equal(bw_oversmooth(c(1e200, -1e200, 0)), 1e200 * bw_oversmooth(c(1, -1, 0)), tolerance = 1e-14)
  expect_equal(bw_oversmooth(c(1e-300, 2e-300, 5e-300)), 1e-300 * bw_oversmooth(c(1, 2, 5)), tolerance = 1e-14)
  expect_equal(cv_curve(c(1e300, -1e300, 0), h = 1e299, method = "scv", threads = 1)$value * 1e300,
               cv_curve(c(1, -1, 0), h = 0.1, method = "scv", threads = 1)$value, tolerance = 1e-12)
  expect_true(all(is.finite(kernel_constants("pow(0.05,3)"))[-1]))
  expect_true(all(is.finite(cv_curve(x, h = 1e-100, threads = 1)$value)))
  f <- ddensity(x, bw = 1e-100, n = 7, threads = 1)
  expect_true(all(is.finite(f$y)))
  expect_true(all(diff(ddensity(c(1e15, 1e15 + 1), bw = 0.5, n = 8, threads = 1)$x) > 0))
  # a single point repeated is allowed, as from == to asks for it
  expect_identical(ddensity(x, bw = 1, from = 2, to = 2, n = 3, threads = 1)$x, c(2, 2, 2))
})

test_that("a long search with exact sums says how long it will take, a fast one says nothing", {
  set.seed(1)
  x <- rnorm(2e4)
  h <- exp(seq(log(0.05), log(1), length.out = 41))
  # The exact sums of the logistic kernel: every value sums 4e8 pairs
  # exactly; 41 of them take minutes, far above the 10 s at which the
  # message starts.
  expect_message(lumora:::warn_long_work("ucv", "logistic", 0L, x, h, 2L, "exact", 1e-12),
                 "UCV at 41 bandwidths will take about .*\"logistic\" kernel .* bw_pi\\(\\)")
  # The Gaussian, a compact polynomial kernel and the logistic kernel take
  # their fast sums.
  expect_silent(lumora:::warn_long_work("ucv", "logistic", 1L, x, h, 2L, "auto", 1e-12))
  expect_silent(lumora:::warn_long_work("ucv", "gaussian", 0L, x, h, 2L, "auto", 1e-12))
  expect_silent(lumora:::warn_long_work("ucv", "epanechnikov", 1L, x, h, 2L, "auto", 1e-12))
  # The estimate: at 10^7 observations the logistic kernel's exact sums at
  # 512 points take about a minute (timed on 4 and 16 points), its fast
  # sums and the Gaussian's a fraction of a second.
  big <- rnorm(1e7)
  grid <- seq(-3, 3, length.out = 512)
  expect_message(lumora:::warn_long_estimate(grid, big, 0.05, "logistic", 0L, 2L, "exact", 1e-12, NULL),
                 "the estimate at 512 points will take about .*\"logistic\" kernel")
  expect_silent(lumora:::warn_long_estimate(grid, big, 0.05, "logistic", 0L, 2L, "auto", 1e-12, NULL))
  expect_silent(lumora:::warn_long_estimate(grid, big, 0.05, "gaussian", 0L, 2L, "auto", 1e-12, NULL))
  rm(big)
  # cv_curve() checks before its first value (the message stops it here).
  stopped <- tryCatch(cv_curve(x, h, "ucv", kernel = "logistic", threads = 2, progress = FALSE,
                               algorithm = "exact"),
                      message = function(m) conditionMessage(m))
  expect_match(stopped, "will take about")
})

test_that("a search's evaluator estimates the time of its work once, before its first large call", {
  # Every value at n = 4e4 sums 8e8 pairs, above the size that is timed.
  set.seed(2)
  x <- sort(rnorm(4e4))
  counter <- new.env()
  counter$calls <- 0
  suppressMessages(trace("warn_long_work", bquote(assign("calls", get("calls", envir = .(counter)) + 1,
                                                         envir = .(counter))),
                         where = asNamespace("lumora"), print = FALSE))
  on.exit(suppressMessages(untrace("warn_long_work", where = asNamespace("lumora"))))
  evaluate <- lumora:::criterion_evaluator("ucv", "gaussian", 0L, x, 2L, algorithm = "auto")
  values <- c(evaluate(0.3), evaluate(0.2), evaluate(c(0.1, 0.4)))
  expect_true(all(is.finite(values)))
  expect_identical(counter$calls, 1)
})
