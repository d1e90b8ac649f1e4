# Oversmoothing reference bandwidth
# h_OS = (243 (2r+1) R(K^(r)) / (35 mu2^2))^(1/(2r+5)) n^(-1/(2r+5)).

hos_formula <- function(R, mu2, r, n) {
  (243 * (2 * r + 1) * R / (35 * mu2^2))^(1 / (2 * r + 5)) * n^(-1 / (2 * r + 5))
}

test_that("h_os follows its formula with the kernel's constants", {
  int2 <- function(g) 2 * integrate(g, 0, 1, rel.tol = 1e-12)$value
  cc <- 1 / int2(function(x) (1 - x^2)^2.5)  # normalises (1 - x^2)^2.5
  cases <- list(
    # kernel, K on (0, 1), its r-th derivative, r, n
    list("epanechnikov", function(x) 0.75 * (1 - x^2), function(x) -1.5 * x, 1, 50),
    list("biweight", function(x) 15 / 16 * (1 - x^2)^2, function(x) 15 / 16 * (12 * x^2 - 4), 2, 1000),
    list("pow(2,2.5)", function(x) cc * (1 - x^2)^2.5, function(x) -5 * cc * x * (1 - x^2)^1.5, 1, 7))
  for (cs in cases) {
    R <- int2(function(x) cs[[3]](x)^2)
    mu2 <- int2(function(x) x^2 * cs[[2]](x))
    expect_equal(h_os(cs[[1]], as.integer(cs[[4]]), as.integer(cs[[5]])),
                 hos_formula(R, mu2, cs[[4]], cs[[5]]), tolerance = 1e-10, label = cs[[1]])
  }
  # Gaussian: R(K) = 1/(2 sqrt(pi)), R(K') = 1/(4 sqrt(pi)), mu2 = 1.
  n <- c(1, 10, 12345)
  got <- vapply(n, function(m) h_os("gaussian", 0L, as.integer(m)), 0)
  expect_equal(got, (243 / (70 * sqrt(pi)))^(1 / 5) * n^(-1 / 5), tolerance = 1e-14)
  expect_equal(h_os("gaussian", 1L, 10L), (729 / (140 * sqrt(pi)))^(1 / 7) * 10^(-1 / 7),
               tolerance = 1e-14)
})

test_that("edge values of the constants and of n pass through the formula", {
  for (r in 0:3) expect_identical(h_os("silverman", r, 100L), Inf)  # mu2 = 0
  expect_identical(h_os("epanechnikov", 3L, 100L), 0)              # R = 0
  expect_identical(h_os("gaussian", 0L, 0L), Inf)
  expect_true(is.nan(h_os("gaussian", 0L, -5L)))
  # Orders whose 2r + 5 or 243 (2r + 1) leave the int range.
  expect_identical(h_os("epanechnikov", 1500000000L, 10L), 0)
  expect_identical(h_os("silverman", 1200000000L, 10L), Inf)
  expect_identical(h_os("gaussian", 5000000L, 10L), Inf)
})

test_that("the kernel must be exactly one string", {
  expect_error(h_os(c("gaussian", "x"), 0L, 10L),
               "Expecting a single string value: [type=character; extent=2].", fixed = TRUE)
  expect_error(h_os(character(0), 0L, 10L),
               "Expecting a single string value: [type=character; extent=0].", fixed = TRUE)
  expect_error(h_os("Gaussian", 0L, 10L), "Unsupported kernel type: Gaussian", fixed = TRUE)
  expect_error(h_os("pow(2)", 0L, 10L),
               "Pow kernel must be written \"pow(s,t)\", e.g. \"pow(2,3)\".", fixed = TRUE)
})
