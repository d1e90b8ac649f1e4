# Self-convolutions C_r(x) = int K^(r)(u) K^(r)(x - u) du of the named
# kernels, checked against numerical integration of the derivatives.

# C_r(x) by integrate(), the range split where either factor has a kink or
# jump (0 and the support edges of each factor) so that every piece is smooth.
conv_by_integration <- function(kernel, x, r, compact) {
  scale <- max(abs(k_deriv(kernel, seq(-3, 3, by = 0.01), r)))^2
  sapply(x, function(xi) {
    f <- function(u) k_deriv(kernel, u, r) * k_deriv(kernel, xi - u, r)
    if (compact) {
      lo <- max(-1, xi - 1)
      hi <- min(1, xi + 1)
      inner <- c(-1, 0, 1, xi - 1, xi, xi + 1)
    } else {
      # Smooth kernels: split only where the integrand is large.
      lo <- xi / 2 - 45
      hi <- xi / 2 + 45
      inner <- xi / 2 + c(-5, 0, 5)
    }
    br <- sort(unique(c(lo, hi, inner[inner > lo & inner < hi])))
    # The high logistic orders carry rounding noise of their own near 0 that
    # can stop integrate() short of 1e-12; it then settles for less.
    piece <- function(a, b) {
      for (tol in c(1e-12, 1e-10, 1e-8)) {
        v <- tryCatch(integrate(f, a, b, rel.tol = tol, abs.tol = 1e-15 * scale,
                                subdivisions = 1000L)$value, error = function(e) NULL)
        if (!is.null(v)) return(v)
      }
      stop("integrate() failed")
    }
    pieces <- mapply(piece, br[-length(br)], br[-1])
    sum(pieces)
  })
}

closed_forms <- list(
  gaussian = 0:8, silverman = 0:7, cosine = 0:8, epanechnikov = 0:2, uniform = 0,
  triangular = 0:1, biweight = 0:4, triweight = 0:6, tricube = 0:9
)
whole_line <- c("gaussian", "silverman", "logistic")
compact_points <- c(0, 0.3, 0.77, 1, 1.2, 1.55, 1.9, 1.99)
line_points <- c(0, 0.4, 1.3, 2.9, 5.5, 9)

test_that("closed-form convolutions match numerical integration", {
  for (kernel in names(closed_forms)) {
    compact <- !(kernel %in% whole_line)
    x <- if (compact) compact_points else line_points
    for (r in closed_forms[[kernel]]) {
      ref <- conv_by_integration(kernel, x, r, compact)
      got <- k_conv(kernel, x, r)
      c0 <- abs(ref[1])
      label <- sprintf("%s r = %d", kernel, r)
      # Relative accuracy wherever the value is not tiny against C_r(0); near
      # |x| = 2 the polynomials in powers of x cancel, so there the error is
      # measured against C_r(0).
      rel <- abs(got - ref) / pmax(abs(ref), 1e-3 * c0)
      near <- x <= 1 | !compact
      expect_lt(max(rel[near]), 2e-13, label = label)
      expect_lt(max(abs(got - ref)) / c0, 2e-12, label = label)
    }
  }
})

test_that("C_r(0) is (-1)^r times the integral of the squared derivative", {
  for (kernel in c(names(closed_forms), "logistic")) {
    orders <- if (kernel == "logistic") 0:6 else closed_forms[[kernel]]
    for (r in orders) {
      sq <- function(u) k_deriv(kernel, u, r)^2
      br <- if (kernel %in% whole_line) c(-45, -5, 0, 5, 45) else c(-1, 0, 1)
      ref <- (-1)^r * sum(mapply(function(a, b) integrate(sq, a, b, rel.tol = 1e-13)$value,
                                 br[-length(br)], br[-1]))
      # The logistic table comes from a 16-point quadrature rule.
      tol <- if (kernel == "logistic") 1e-8 else 1e-14
      expect_equal(k_conv(kernel, 0, r), ref, tolerance = tol, label = sprintf("%s r = %d", kernel, r))
    }
  }
  expect_equal(k_conv("gaussian", 0, 0L), 1 / (2 * sqrt(pi)), tolerance = 1e-15)
  expect_identical(sapply(0:2, function(r) k_conv("epanechnikov", 0, r)), c(0.6, -1.5, 4.5))
  expect_equal(k_conv("cosine", 0, 0L), pi^2 / 16, tolerance = 1e-15)
  expect_equal(k_conv("silverman", 0, 0L), 3 * sqrt(2) / 16, tolerance = 1e-15)
  expect_equal(k_conv("silverman", 0, 1L), -sqrt(2) / 16, tolerance = 1e-15)
  expect_equal(k_conv("triangular", 0, 0L), 2 / 3, tolerance = 1e-15)
  expect_identical(k_conv("triangular", 0, 1L), -2)
  expect_identical(k_conv("uniform", 0, 0L), 0.5)
})

test_that("the Gaussian convolution is a derivative of the N(0, 2) density", {
  # C_r = phi_2^(2r): checks the polynomial recurrence up to order 8.
  x <- c(-4.2, -1.3, -0.2, 0, 0.7, 2.45, 6)
  density <- quote(exp(-x^2 / 4) / sqrt(4 * pi))
  expr <- density
  for (r in 0:4) {
    ref <- rep_len(eval(expr, list(x = x)), length(x))
    got <- k_conv("gaussian", x, r)
    expect_lt(max(abs(got - ref) / pmax(abs(ref), 1e-3 * max(abs(ref)))), 1e-13,
              label = sprintf("r = %d", r))
    expr <- D(D(expr, "x"), "x")
  }
})

test_that("tricube convolutions take their exact values at 0 and 1", {
  at0 <- c(175 / 247, -420 / 187, 7840 / 243, -28000 / 13, 4076800 / 11, -1944320000 / 81,
           689920000, -9834496000, 196689920000 / 3, -196689920000)
  at1 <- c(7060445 / 46622466, 1585570 / 1772199, -647360 / 104247, 4953200 / 34749,
           2195200 / 891, -62720000 / 81, -232064000 / 9, 2458624000 / 3, 49172480000 / 3,
           98344960000)
  for (r in 0:9) {
    expect_equal(k_conv("tricube", 0, r), at0[r + 1], tolerance = 1e-15)
    expect_equal(k_conv("tricube", c(1, -1), r), rep(at1[r + 1], 2), tolerance = 5e-14,
                 label = sprintf("tricube r = %d at +-1", r))
  }
})

test_that("convolutions are even, vanish from |x| = 2 on and have period 4 for Silverman", {
  x <- c(0.05, 0.5, 1, 1.3, 1.75, 1.999, 3.5, 12)
  for (kernel in c(names(closed_forms), "logistic")) {
    orders <- if (kernel == "logistic") c(0, 5, 20) else closed_forms[[kernel]]
    for (r in orders) {
      scale <- abs(k_conv(kernel, 0, r))
      expect_lt(max(abs(k_conv(kernel, -x, r) - k_conv(kernel, x, r))), 1e-14 * scale,
                label = sprintf("%s r = %d at -x", kernel, r))
      if (!(kernel %in% whole_line)) {
        expect_lt(max(abs(k_conv(kernel, c(-2, 2), r))), 1e-14 * scale,
                  label = sprintf("%s r = %d at 2", kernel, r))
        expect_identical(k_conv(kernel, c(-Inf, -3, -2 - 2^-51, 2 + 2^-51, 2.5, 1e300), r), rep(0, 6),
                         label = sprintf("%s r = %d beyond 2", kernel, r))
      }
    }
  }
  for (r in 0:9) expect_identical(k_conv("tricube", c(-2, 2), r), c(0, 0))
  x <- c(-7.5, -1, 0, 0.35, 2.2, 30)
  for (r in 0:3) expect_identical(k_conv("silverman", x, r + 4L), k_conv("silverman", x, r))
})

test_that("orders above the highest and negative orders give 0", {
  x <- c(-1.5, -0.2, 0, 0.9, 1.7)
  above <- c(epanechnikov = 3, uniform = 1, triangular = 2, biweight = 5, triweight = 7,
             tricube = 10, logistic = 21)
  for (kernel in names(above)) {
    for (r in above[[kernel]] + c(0, 1, 40)) {
      expect_identical(k_conv(kernel, x, r), rep(0, 5), label = sprintf("%s r = %d", kernel, r))
    }
  }
  for (kernel in c(names(closed_forms), "logistic")) {
    for (r in c(-1L, -4L, -8L, -.Machine$integer.max)) {
      expect_identical(k_conv(kernel, x, r), rep(0, 5), label = sprintf("%s r = %d", kernel, r))
    }
  }
})

test_that("the logistic convolution agrees with integrate() at every order", {
  # The reference integration itself is good to about 1e-10 of C_r(0) at the
  # high orders; the fixture test (test-kernel-refs.R) holds the values to
  # 1e-12 against 50-digit references.
  x <- c(0, 0.00125, 0.30125, 1.00125, 2.50125, 5.00125, 10.00125)
  for (r in 0:20) {
    ref <- conv_by_integration("logistic", x, r, compact = FALSE)
    got <- k_conv("logistic", x, r)
    expect_lt(max(abs(got - ref)) / abs(ref[1]), 1e-9, label = sprintf("logistic r = %d", r))
  }
})

test_that("the logistic convolution decays to 0 and passes NaN through", {
  # Past the table (d >= 16) the series in exp(-d) keeps relative accuracy:
  # C_r(d) = sum_m m^(2r+1) (m d - 2r - 2) exp(-m d), whose first term
  # dominates far out, down to underflow.
  for (r in c(0L, 7L, 20L)) {
    far <- c(40, 41, 300)
    series <- vapply(far, function(d) sum(vapply(1:10, function(m)
      m^(2 * r + 1) * (m * d - 2 * r - 2) * exp(-m * d), 0)), 0)
    got <- k_conv("logistic", c(-far, far), r)
    expect_identical(got[1:3], got[4:6])
    expect_lt(max(abs(got[1:3] / series - 1)), 1e-13)
    expect_identical(k_conv("logistic", c(-Inf, 1e300, Inf), r), rep(0, 3))
    got <- k_conv("logistic", c(NaN, 0.5, NA, -0.5), r)
    expect_true(is.nan(got[1]) && is.na(got[3]))
    expect_identical(got[c(2, 4)], k_conv("logistic", c(0.5, -0.5), r))
  }
})

test_that("one and two threads give identical convolutions", {
  x <- seq(-2.5, 2.5, length.out = 401)
  for (kernel in c(names(closed_forms), "logistic")) {
    r <- if (kernel == "logistic") 3L else max(closed_forms[[kernel]])
    expect_identical(k_conv(kernel, x, r, 2L), k_conv(kernel, x, r, 1L), label = kernel)
  }
})

test_that("logistic tables filled by racing threads equal those filled by one thread", {
  fill_all <- function(threads) sprintf(
    'x <- seq(-41, 41, length.out = 2001)
     lapply(0:20, function(r) .Call("_lumora_Cpp_kernel_conv", "logistic", x, r, %dL, PACKAGE = "lumora"))',
    threads)
  raced <- in_child_r(sprintf("first <- %s; later <- %s; list(first = first, later = later)",
                              paste0("{", fill_all(2), "}"), paste0("{", fill_all(1), "}")))
  alone <- in_child_r(fill_all(1))
  expect_identical(raced$first, raced$later)
  expect_identical(raced$first, alone)
})

test_that("a table that cannot get its memory raises an error and is filled by a later call", {
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("sh")), "needs Linux and sh")
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "AddressSanitizer ends the process when memory runs out")
  # Address space of a fresh R process with the package loaded, in KiB.
  base <- in_child_r('s <- grep("^VmSize", readLines("/proc/self/status"), value = TRUE)
                      as.numeric(gsub("[^0-9]", "", s))')
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(lumora))",
    "conv <- function(x, r) .Call('_lumora_Cpp_kernel_conv', 'logistic', x, r, 1L, PACKAGE = 'lumora')",
    # Take the address space left under the limit, in ever smaller blocks,
    # so that no free block can hold a table of 19200 doubles.
    "hog <- list()",
    "for (size in c(2^22, 2^19, 2^16, 2^13)) repeat {",
    "  v <- tryCatch(numeric(size), error = function(e) NULL)",
    "  if (is.null(v)) break",
    "  hog[[length(hog) + 1L]] <- v",
    "}",
    "failed <- tryCatch({conv(c(0, 1), 3L); 'no error'}, error = conditionMessage)",
    "rm(hog); invisible(gc())",
    sprintf("saveRDS(list(failed = failed, later = conv(c(0, 1), 3L)), %s)", deparse(out))), script)
  limit <- format(base + 65536, scientific = FALSE)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2("sh", c("-c", shQuote(sprintf("ulimit -v %s && exec '%s' --vanilla '%s'", limit,
                                                  rscript, script))), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  res <- readRDS(out)
  expect_identical(res$failed, "Not enough memory for a kernel convolution table.")
  expect_identical(res$later, k_conv("logistic", c(0, 1), 3L))
})
