curve_x <- c(-1.3, -0.41, 0.07, 0.52, 1.18, 2.9)

test_that("each curve point is the criterion at that bandwidth", {
  grid <- c(0.4, 0.9, 1.6)
  for (method in c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV")) {
    direct <- vapply(grid, function(h) h_crit(method, h, "gaussian", 1L, curve_x, 1L), numeric(1))
    expect_identical(plot_cv(method, grid, "gaussian", 1L, curve_x, 1L), direct, info = method)
  }
})

test_that("SCV uses the pilot 0.9266 s n^(-2/13) of the sample", {
  x <- 1:5
  g <- 1.1437430113059375
  expect_equal(0.9266 * sd(x) * 5^(-2 / 13), g, tolerance = 1e-15)
  grid <- c(0.5, 1, 2.5)
  direct <- vapply(grid, function(h) h_scv(h, g, "gaussian", 2L, x, 1L), numeric(1))
  expect_equal(plot_cv("SCV", grid, "gaussian", 2L, x, 1L), direct, tolerance = 1e-14)
  expect_error(plot_cv("SCV", 1, "epanechnikov", 0L, x), 
               "h.scv currently supports only kernel = \"gaussian\".", fixed = TRUE)
})

test_that("the result takes the grid's shape and only its dim", {
  grid <- matrix(c(0.5, 0.8, 1.1, 1.4, 1.7, 2), 2, 3, dimnames = list(c("a", "b"), NULL))
  result <- plot_cv("MCV", grid, "epanechnikov", 0L, curve_x, 1L)
  expect_identical(attributes(result), list(dim = c(2L, 3L)))
  expect_identical(result[2, 3], h_crit("MCV", grid[2, 3], "epanechnikov", 0L, curve_x, 1L))
  expect_identical(as.vector(result), plot_cv("MCV", as.vector(grid), "epanechnikov", 0L, curve_x, 1L))

  named <- plot_cv("UCV", c(a = 0.5, b = 1), "gaussian", 0L, curve_x)
  expect_null(attributes(named))
  expect_identical(plot_cv("UCV", 1:3, "gaussian", 0L, curve_x), plot_cv("UCV", c(1, 2, 3), "gaussian", 0L, curve_x))
})

test_that("empty grids give empty results without calling a criterion", {
  expect_identical(plot_cv("UCV", numeric(0), "no such kernel", 0L, curve_x), numeric(0))
  expect_identical(plot_cv("SCV", numeric(0), "epanechnikov", 0L, curve_x), numeric(0))
  expect_identical(plot_cv("TCV", matrix(numeric(0), 0, 3), "no such kernel", 0L, curve_x), matrix(numeric(0), 0, 3))
  expect_identical(plot_cv("CCV", matrix(numeric(0), 2, 0), "no such kernel", 0L, curve_x), matrix(numeric(0), 2, 0))
})

test_that("method names match exactly, before anything else is looked at", {
  for (method in c("ucv", "Ucv", "BCV", "BCV3", " UCV", "UCV "))
    expect_error(plot_cv(method, "not a grid", "gaussian", 0L, curve_x), "Method not supported.", fixed = TRUE)
  expect_error(expect_warning(plot_cv(character(0), 1, "gaussian", 0L, curve_x),
                              "subscript out of bounds (index 0 >= vector size 0)", fixed = TRUE),
               "Method not supported.", fixed = TRUE)
})

test_that("grid conversion and criterion failures reach the caller", {
  expect_error(plot_cv("UCV", c("1", "2"), "gaussian", 0L, curve_x),
               "Not compatible with requested type: [type=character; target=double].", fixed = TRUE)
  expect_error(plot_cv("BCV2", 1, "bad", 0L, curve_x), "Unsupported kernel type: bad", fixed = TRUE)
})
