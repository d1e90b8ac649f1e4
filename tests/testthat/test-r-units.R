# Results in the data's units: the data x c give the bandwidth h c and the
# estimate c^-(r+1) f^(r)(y / c) for every scale c that the doubles hold, and
# inputs that no scale can help are refused with what to do.

# The value of `expr` and the messages of the warnings it gives.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# Warnings with their numbers (bandwidths, in the data's units) masked.
mask_numbers <- function(messages) gsub("[0-9][-+0-9.e]*", "#", messages)

# Bandwidths of x c against those of x, with the warnings (the bandwidths in
# a warning are in the data's units, so only the rest is compared).
expect_equivariant <- function(x, scales, tolerance, ...) {
  ref <- with_warnings(bw_cv(x, ..., threads = 1, algorithm = "exact", grid.density = 10))
  for (c in scales) {
    label <- sprintf("%s at c = %g", paste(unlist(list(...)), collapse = " "), c)
    got <- with_warnings(bw_cv(x * c, ..., threads = 1, algorithm = "exact", grid.density = 10))
    expect_lt(abs(as.numeric(got$value) / c / as.numeric(ref$value) - 1), tolerance, label = label)
    expect_identical(length(got$warnings), length(ref$warnings), label = label)
    expect_identical(mask_numbers(got$warnings), mask_numbers(ref$warnings), label = label)
  }
}

test_that("every criterion and order gives h c for the data x c, from c = 1e-305 to 1e305", {
  set.seed(7)
  x <- rnorm(120)
  scales <- 10^c(seq(-150, 150, by = 30), -1, 1)
  for (method in c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")) for (r in 0:2) {
    # TCV for r >= 1 is piecewise (its trimming), and a small sample visits
    # every break point, n (n - 1) / 2 of them, at a cost of order n^4: 40
    # observations for it.
    sample <- if (method == "tcv" && r >= 1) x[1:40] else x
    expect_equivariant(sample, scales, 1e-10, method = method, deriv.order = r)
  }
  # The ends of the doubles: the data reach 1e308 and 1e-305.
  for (method in c("ucv", "ccv", "tcv")) expect_equivariant(x, 10^c(-305, 305), 1e-10, method = method)
})

test_that("a piecewise criterion (compact kernel) scales as well", {
  # Its minimum within a piece is located by golden section on values whose
  # rounding differs between x and x c; that resolves h to about 1e-10 (this
  # sample: 1e-11; 1.3e-10 for UCV on rnorm(60) with seed 3), where the
  # smooth criteria end with a Newton step that resolves it to 1e-12.
  set.seed(3)
  x <- rnorm(40)
  for (case in list(list("ucv", 0), list("ucv", 1), list("mcv", 0), list("bcv1", 0)))
    expect_equivariant(x, 10^c(-150, 1, 150), 1e-10, method = case[[1]], deriv.order = case[[2]],
                       kernel = "biweight")
})

test_that("the reported issue's cases select the unscaled bandwidth", {
  set.seed(11)
  x <- rnorm(300)
  cases <- list(list(1e150, "ucv", 1), list(1e100, "ucv", 2), list(1e60, "ccv", 2),
                list(1e100, "ccv", 0), list(1e-100, "ccv", 0))
  for (case in cases) {
    c <- case[[1]]
    ref <- with_warnings(bw_cv(x, case[[2]], deriv.order = case[[3]], threads = 1))
    got <- with_warnings(bw_cv(x * c, case[[2]], deriv.order = case[[3]], threads = 1))
    label <- sprintf("%s, r = %d, c = %g", case[[2]], case[[3]], c)
    expect_identical(length(got$warnings), length(ref$warnings), label = label)
    ref <- ref$value
    got <- got$value
    expect_equal(as.numeric(got) / c, as.numeric(ref), tolerance = 1e-10, label = label)
    # The attributes in the data's units.
    expect_equal(attr(got, "curve")$h / c, attr(ref, "curve")$h, tolerance = 1e-14)
    expect_equal(c(attr(got, "lower"), attr(got, "upper")) / c,
                 c(attr(ref, "lower"), attr(ref, "upper")), tolerance = 1e-14)
    # The criterion value is in the data's units where they hold it, and
    # underflows where they do not (1e150^-3).
    expected <- attr(ref, "value") / c^(2 * case[[3]] + 1)
    if (abs(expected) > 1e-290) expect_equal(attr(got, "value"), expected, tolerance = 1e-8, label = label)
    else expect_lt(abs(attr(got, "value")), 1e-290, label = label)
  }
  # cv_curve() gives the criterion in the data's units: CV_{x c}(h c) = CV_x(h) / c^(2r+1).
  h <- c(0.05, 0.2, 0.6)
  for (r in 0:2) for (c in c(1e-50, 1e50)) {
    got <- cv_curve(x * c, h * c, method = "ccv", deriv.order = r, threads = 1)$value
    ref <- cv_curve(x, h, method = "ccv", deriv.order = r, threads = 1)$value
    expect_equal(got * c^(2 * r + 1), ref, tolerance = 1e-12, label = sprintf("r = %d, c = %g", r, c))
  }
})

test_that("the estimate scales as c^-(r+1) wherever that is a double", {
  set.seed(5)
  x <- rnorm(200)
  points <- c(-2, -0.3, 0.4, 1.7)
  for (kernel in c("gaussian", "biweight")) for (r in 0:2) {
    ref <- ddensity(x, deriv.order = r, bw = 0.4, kernel = kernel, n = 9, threads = 1)
    for (k in c(-150, -60, -1, 1, 60, 90, 150)) {
      c <- 10^k
      label <- sprintf("%s, r = %d, c = %g", kernel, r, c)
      factor <- c^-(r + 1)
      if (!is.finite(factor) || factor < 1e-300) next
      got <- ddensity(x * c, deriv.order = r, bw = 0.4 * c, kernel = kernel, n = 9, threads = 1)
      expect_equal(got$x / c, ref$x, tolerance = 1e-14, label = label)
      expect_equal(got$y / factor, ref$y, tolerance = 1e-10, label = label)
      expect_equal(predict(got, points * c) / factor, predict(ref, points), tolerance = 1e-10, label = label)
    }
  }
  # Beyond the doubles the estimate underflows to 0 (r = 2 at c = 1e150),
  # and a factor that would overflow is refused.
  expect_true(all(ddensity(x * 1e150, deriv.order = 2, bw = 4e149, n = 5, threads = 1)$y == 0))
  expect_error(ddensity(x * 1e-150, deriv.order = 2, bw = 4e-151, n = 5, threads = 1),
               "too small for deriv.order = 2")
  # A selected bandwidth follows the data too.
  f <- ddensity(x * 1e100, deriv.order = 1, bw = "ucv", n = 9, threads = 1)
  g <- ddensity(x, deriv.order = 1, bw = "ucv", n = 9, threads = 1)
  expect_equal(f$bw / 1e100, g$bw, tolerance = 1e-10)
  expect_equal(f$y * 1e200, g$y, tolerance = 1e-9)
})

test_that("data at the ends of the doubles are selected for and estimated", {
  set.seed(9)
  x <- rnorm(100)
  # The range 2e308 overflows, the standard deviation does not.
  expect_equal(as.numeric(bw_cv(c(x * 1e307, -1e308, 1e308), "ucv", threads = 1)) / 1e308,
               as.numeric(bw_cv(c(x * 0.1, -1, 1), "ucv", threads = 1)), tolerance = 1e-10)
  f <- ddensity(c(-1e308, 1e308), bw = 5e307, from = -1.5e308, to = 1.5e308, n = 5, threads = 1)
  g <- ddensity(c(-1, 1), bw = 0.5, from = -1.5, to = 1.5, n = 5, threads = 1)
  expect_equal(f$x / 1e308, g$x, tolerance = 1e-14)
  expect_equal(f$y * 1e308, g$y, tolerance = 1e-12)
  # The standard deviation itself beyond the doubles: a selector that needs
  # it in the data's units says what to do ...
  expect_error(bw_oversmooth(c(-1.7e308, 1.7e308)),
               "beyond the range of normal doubles.*divide 'x' by a power of 10")
  # ... and so does bw_cv() where the bandwidth it selects is not a double.
  expect_error(suppressWarnings(bw_cv(c(-1.7e308, 1.7e308, 0, 1e307), threads = 1)),
               "the selected bandwidth \\(1.* times 2\\^1024\\) is beyond the largest double: divide 'x'")
})

test_that("requests that cannot be computed are refused with what to do", {
  set.seed(1)
  x <- rnorm(300)
  cases <- list(
    list(quote(bw_cv(x, lower = 1e-300, upper = 1e300)),
         "'upper' \\(1e\\+300\\) is too large for deriv.order = 0: h\\^\\(2r\\+5\\) overflows.*give a smaller 'upper' \\(below"),
    list(quote(bw_cv(x * 1e-200, lower = 1e-300, upper = 1e-100)),
         "'upper' \\(1e-100\\) is too large .*on the sample divided by 2\\^-66[0-9]"),
    list(quote(bw_cv(x, deriv.order = 1, lower = 1e-300, upper = 1)),
         "'lower' \\(1e-300\\) is too small for deriv.order = 1: h\\^\\(2r\\+1\\) underflows.*give a larger 'lower'"),
    list(quote(bw_cv(x, grid.density = 1e300)),
         "the search grid would hold 2e\\+300 bandwidths .*give a smaller 'grid.density' or 'n.grid'"),
    list(quote(bw_cv(x, n.grid = 1e8)), "'n.grid' \\(1e\\+08\\) must be at most 1e\\+07"),
    list(quote(kernel_eval(0.5, "pow(1e308,1)")),
         "\"pow\\(1e308,1\\)\" cannot be computed in double precision.*choose less extreme s and t"),
    list(quote(bw_cv(x, kernel = "pow(1e308,1)")), "cannot be computed in double precision"))
  for (case in cases) {
    got <- with_warnings(tryCatch(eval(case[[1]]), error = identity))
    expect_s3_class(got$value, "error")
    expect_match(conditionMessage(got$value), case[[2]], label = deparse(case[[1]]))
    # the error comes alone: no coercion or gamma-function warnings before it
    expect_identical(got$warnings, character(), label = deparse(case[[1]]))
  }
  # The widest grid that is allowed still runs (a density of 1 over the
  # 600 factors of 10 of the doubles is refused only through 'upper').
  expect_true(is.finite(suppressWarnings(bw_cv(x, lower = 1e-5, upper = 1e60, grid.density = 1,
                                               threads = 1))))
})

test_that("a grid of the estimate that cannot fit in memory is refused before it is allocated", {
  need <- lumora:::grid_point_bytes * (2^31 - 1)
  skip_if(lumora:::memory_available() > need, "this machine could hold the grid")
  time <- system.time(err <- tryCatch(ddensity(c(1, 2, 4), bw = 1, n = 2^31 - 1), error = identity))
  expect_match(conditionMessage(err),
               "a grid of 2147483647 points \\('n'\\) needs about 85.9 GB .* use fewer points")
  expect_lt(time[["elapsed"]], 5)
  # One above what check_count() takes is refused as a count.
  expect_error(ddensity(c(1, 2, 4), bw = 1, n = 2^31), "'n' must be a single whole number")
})
