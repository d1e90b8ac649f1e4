# Kernel values against high-precision references (fixtures/kernel_refs.csv,
# written by tools/gen_kernel_refs.py with 50-digit mpmath arithmetic): the
# logistic derivatives and convolutions at every order 0..20, members of the
# power family with whole and fractional exponents, their roughness, and the
# infinities where the true value is infinite.
#
# A finite value must be within 1e-12 of its scale (max |K^(r)| over the
# support for a bounded derivative; R(K^(r)) = |C_r(0)| for a convolution,
# which bounds |C_r| everywhere); where the scale is 0 (an unbounded function)
# the error is relative. An infinite reference must come back as the same
# infinity.

refs <- read.csv(test_path("fixtures", "kernel_refs.csv"), stringsAsFactors = FALSE,
                 colClasses = c("character", "character", "integer", "numeric", "numeric", "numeric"))

ref_value <- function(row) {
  switch(row$what,
    deriv = k_deriv(row$kernel, row$x, row$r),
    conv = k_conv(row$kernel, row$x, row$r),
    rough = k_constants(row$kernel, row$r)[["R"]])
}

# Error of every row on its own yardstick; Inf where an infinity is missed.
ref_errors <- function(rows) {
  got <- vapply(seq_len(nrow(rows)), function(i) ref_value(rows[i, ]), 0)
  want <- rows$value
  yard <- ifelse(rows$scale > 0, rows$scale, abs(want))
  err <- ifelse(is.infinite(want), ifelse(identical_each(got, want), 0, Inf),
                ifelse(want == 0 & yard == 0, abs(got), abs(got - want) / yard))
  err[is.na(err)] <- Inf
  list(err = err, got = got)
}
identical_each <- function(a, b) !is.na(a) & !is.na(b) & a == b

report_worst <- function(rows, err) {
  i <- which.max(err)
  sprintf("%s %s r = %d at %g: error %.2g", rows$what[i], rows$kernel[i], rows$r[i], rows$x[i], err[i])
}

test_that("logistic derivatives and convolutions are right to 1e-12 of their scale at orders 0..20", {
  for (what in c("deriv", "conv", "rough")) {
    rows <- refs[refs$kernel == "logistic" & refs$what == what, ]
    expect_gt(nrow(rows), 20)
    e <- ref_errors(rows)
    expect_lt(max(e$err), 1e-12, label = report_worst(rows, e$err))
  }
})

test_that("logistic values in the tails are right relative to the value itself", {
  # Past |x| = 3 the derivatives, and past d = 16 the convolutions, are
  # computed in forms that keep relative accuracy however small the value.
  rows <- refs[refs$kernel == "logistic" & refs$what %in% c("deriv", "conv") &
                 abs(refs$x) >= ifelse(refs$what == "deriv", 3, 16), ]
  rows$scale <- 0
  e <- ref_errors(rows)
  expect_lt(max(e$err), 1e-12, label = report_worst(rows, e$err))
})

test_that("odd logistic derivatives are exactly 0 at 0", {
  expect_identical(vapply(seq(1L, 19L, by = 2L), function(r) k_deriv("logistic", 0, r), 0), rep(0, 10))
})

test_that("power-family values are right to 1e-12 of their scale, infinities included", {
  for (kernel in setdiff(unique(refs$kernel), "logistic")) {
    for (what in c("deriv", "conv", "rough")) {
      rows <- refs[refs$kernel == kernel & refs$what == what, ]
      expect_gt(nrow(rows), 5)
      e <- ref_errors(rows)
      expect_lt(max(e$err), 1e-12, label = paste(kernel, report_worst(rows, e$err)))
    }
  }
})

test_that("the fixture holds the infinities that used to come back finite or NaN", {
  inf_rows <- refs[is.infinite(refs$value), ]
  expect_true(all(c("pow(2,0.5)", "pow(1.5,3.7)", "pow(0.7,1.5)", "pow(2,2.5)") %in% inf_rows$kernel))
  expect_true(all(c("deriv", "conv", "rough") %in% inf_rows$what))
  expect_true(any(inf_rows$value < 0))
})
