# Argument checks of the exported functions: each bad argument stops with an
# error naming it, before any native routine runs.
x <- c(1.2, 2.3, 2.9, 4.1, 5.0, 5.5)

test_that("bad arguments are refused with errors that name them", {
  cases <- list(
    list(quote(bw_cv("a")), "'x' must be a numeric vector"),
    list(quote(bw_cv(factor(1:3))), "'x' must be a numeric vector"),
    list(quote(bw_cv(c(1, NA, 3))), "'x' contains missing values; use na.rm = TRUE"),
    list(quote(bw_cv(c(1, NA), na.rm = TRUE)), "'x' must contain at least 2 finite values"),
    list(quote(ddensity(3, bw = 1)), "'x' must contain at least 2 finite values"),
    list(quote(bw_cv(x, na.rm = NA)), "'na.rm' must be TRUE or FALSE"),
    list(quote(bw_cv(x, deriv.order = -1)), "'deriv.order' must be a single whole number from 0 to 100"),
    list(quote(bw_cv(x, deriv.order = 1.5)), "'deriv.order' must be a single whole number"),
    list(quote(ddensity(x, deriv.order = 0:1, bw = 1)), "'deriv.order' must be a single whole number"),
    list(quote(kernel_eval(0, deriv.order = 101)), "'deriv.order' must be a single whole number from 0 to 100"),
    list(quote(bw_cv(x, kernel = "Gaussian")), "'kernel' must be one of \"gaussian\""),
    list(quote(bw_cv(x, kernel = "t")), "'kernel' must be one of"),   # ambiguous abbreviation
    list(quote(bw_cv(x, kernel = c("gaussian", "uniform"))), "'kernel' must be one of"),
    list(quote(kernel_eval(0, "pow(2)")), "\"pow\\(s,t\\)\" with numbers s > 0 and t >= 0"),
    list(quote(kernel_eval(0, "pow(0,1)")), "'kernel' must be one of"),
    list(quote(kernel_eval(0, "pow(2,-1)")), "'kernel' must be one of"),
    list(quote(kernel_eval(0, "pow(2,3)x")), "'kernel' must be one of"),
    list(quote(kernel_eval("a")), "'x' must be a numeric vector or matrix"),
    list(quote(bw_cv(x, method = "lscv")), "'method' must be one of \"ucv\", \"bcv1\""),
    list(quote(bw_cv(x, method = c("ucv", "bcv1"))), "'method' must be one of"),
    list(quote(bw_cv(x, method = "scv", kernel = "epanechnikov")),
         "method \"scv\" is available only with kernel = \"gaussian\""),
    list(quote(bw_cv(x, lower = 0)), "'lower' must be a single positive finite number"),
    list(quote(bw_cv(x, upper = Inf)), "'upper' must be a single positive finite number"),
    list(quote(bw_cv(x, lower = 2, upper = 1)), "'lower' \\(2\\) must be less than 'upper' \\(1\\)"),
    list(quote(bw_cv(x, n.grid = 2)), "'n.grid' must be a single whole number of at least 3"),
    list(quote(bw_cv(x, tol = -1)), "'tol' must be a single positive finite number"),
    list(quote(bw_cv(x, threads = NA)), "'threads' must be a single whole number"),
    list(quote(bw_cv(x, threads = 1.5)), "'threads' must be a single whole number"),
    list(quote(bw_cv(x, threads = 1e10)), "'threads' must be a single whole number"),
    list(quote(bw_cv(x, progress = "yes")), "'progress' must be TRUE or FALSE"),
    list(quote(cv_curve(x)), "argument 'h' is missing"),
    list(quote(cv_curve(x, h = c(0.1, -1))), "'h' must be a non-empty vector of positive finite bandwidths"),
    list(quote(cv_curve(x, h = numeric())), "'h' must be a non-empty vector"),
    list(quote(ddensity(x, bw = 0)), "'bw' must be a single positive finite number"),
    list(quote(ddensity(x, bw = "nrd0")), "'bw' must be a positive number, a bandwidth object, or one of"),
    list(quote(ddensity(x, bw = list(1))), "'bw' must be a single positive finite number"),
    list(quote(ddensity(x, bw = 1, n = 0)), "'n' must be a single whole number of at least 1"),
    list(quote(ddensity(x, bw = 1, from = NA)), "'from' must be a single finite number"),
    list(quote(ddensity(x, bw = 1, from = 3, to = 2)), "'from' must not be greater than 'to'"),
    list(quote(ddensity(x, bw = 1, cut = -1)), "'cut' must not be negative"),
    list(quote(ddensity(x, bw = 1, lower = 1)), "unused argument\\(s\\): lower"),
    list(quote(bw_oversmooth(x, kernel = "silverman")), "kernel \"silverman\" has a zero second moment"),
    list(quote(bw_oversmooth(c(2, 2, 2))), "'x' has no spread"),
    list(quote(ddensity(x, deriv.order = 1, bw = 1, kernel = "uniform")),
         "kernel \"uniform\" has bounded derivatives only up to order 0"),
    list(quote(bw_cv(x, deriv.order = 3, kernel = "epanechnikov")),
         "kernel \"epanechnikov\" has bounded derivatives only up to order 1"))
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
    # The error is reported without the internal checker's call.
    expect_null(conditionCall(err), label = deparse(case[[1]]))
  }
})

test_that("infinite observations are left out with a warning", {
  expect_warning(h <- bw_oversmooth(c(x, Inf, -Inf)), "'x' has 2 infinite value\\(s\\)")
  expect_identical(h, bw_oversmooth(x))
})

test_that("kernel names: unique abbreviations complete, power names lose their blanks", {
  expect_identical(lumora:::check_kernel("epa"), "epanechnikov")
  expect_identical(lumora:::check_kernel("gaussian"), "gaussian")
  expect_identical(lumora:::check_kernel("pow( 2 , 3.5 )"), "pow(2,3.5)")
  expect_identical(lumora:::check_kernel("pow(1.5e0,.5)"), "pow(1.5e0,.5)")
  expect_identical(kernel_eval(0.3, "pow( 2 , 1 )", threads = 1), kernel_eval(0.3, "pow(2,1)", threads = 1))
})

test_that("methods ignore case and the default vector means its first element", {
  expect_identical(lumora:::check_method("UCV"), "ucv")
  expect_identical(lumora:::check_method(c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")), "ucv")
  expect_identical(lumora:::native_method("bcv2"), "BCV2")
})
