# Criteria and estimates whose kernel terms would need derivatives above the
# highest order the library computes (logistic 20, power family 16) are
# refused: those terms would come back as 0 and the result be silently wrong.

set.seed(11)
x <- rnorm(40)

test_that("the highest supported deriv.order per method follows from the orders it uses", {
  # method -> (highest deriv.order for the logistic kernel, for a power kernel)
  highest <- list(ucv = c(10, 8), tcv = c(10, 8), mcv = c(9, 7), bcv1 = c(18, 14),
                  bcv2 = c(8, 6), ccv = c(8, 6))
  for (method in names(highest)) {
    for (k in 1:2) {
      kernel <- c("logistic", "pow(2,2.5)")[k]
      top <- highest[[method]][k]
      expect_silent(lumora:::check_order_supported(kernel, top, method))
      expect_error(lumora:::check_order_supported(kernel, top + 1, method),
                   sprintf("kernel \"%s\" supports deriv.order up to %d for method \"%s\"",
                           kernel, top, method), fixed = TRUE)
    }
  }
  expect_silent(lumora:::check_order_supported("logistic", 20))
  expect_error(lumora:::check_order_supported("logistic", 21), "up to 20 for the estimate")
  expect_error(lumora:::check_order_supported("pow(2,2.5)", 17), "up to 16 for the estimate")
})

test_that("kernels without a limit pass at every order", {
  # Closed forms for all orders, exact zeros past a polynomial's degree, and
  # power kernels that are polynomials of degree at most 16.
  for (kernel in c("gaussian", "silverman", "cosine", "epanechnikov", "tricube",
                   "pow(2,3)", "pow(3,3)", "pow(4,4)", "pow(1,0)"))
    expect_silent(lumora:::check_order_supported(kernel, 50, "ccv"))
  # Degree above 16, fractional exponents, t above the integer expansion.
  for (kernel in c("pow(3,6)", "pow(2.5,3)", "pow(2,3.5)", "pow(1,12)"))
    expect_error(lumora:::check_order_supported(kernel, 7, "ccv"), "supports deriv.order up to 6")
})

test_that("the R functions refuse what used to be silently wrong", {
  expect_error(cv_curve(x, c(0.5, 1), "ucv", deriv.order = 12, kernel = "logistic", threads = 1),
               "kernel \"logistic\" supports deriv.order up to 10 for method \"ucv\"")
  expect_error(bw_cv(x, "bcv2", deriv.order = 9, kernel = "logistic", threads = 1),
               "needs the kernel's derivatives of order 22")
  expect_error(bw_cv(x, "ucv", deriv.order = 9, kernel = "pow(2,2.5)", threads = 1),
               "computes them only up to order 16")
  expect_error(ddensity(x, deriv.order = 21, bw = 1, kernel = "logistic", threads = 1),
               "up to 20 for the estimate")
  expect_error(ddensity(x, deriv.order = 11, bw = "ucv", kernel = "logistic", threads = 1),
               "up to 10 for method \"ucv\"")
  expect_error(bw_oversmooth(x, deriv.order = 21, kernel = "logistic"), "up to 20 for the estimate")
})

test_that("the highest supported orders still run", {
  expect_true(all(is.finite(cv_curve(x, c(0.5, 1), "ucv", deriv.order = 10, kernel = "logistic",
                                     threads = 1)$value)))
  expect_true(all(is.finite(cv_curve(x, c(0.5, 1), "bcv2", deriv.order = 8, kernel = "logistic",
                                     threads = 1)$value)))
  expect_true(all(is.finite(ddensity(x, deriv.order = 20, bw = 1, kernel = "logistic", n = 16,
                                     threads = 1)$y)))
})
