# Peak memory and time of the logistic kernel's fast pair sums, one call a
# process so that the peak resident size is the call's. Run from the package
# root under /usr/bin/time -v (its "Maximum resident set size"):
#
#   R_LIBS=.lib /usr/bin/time -v Rscript bench/logistic_memory.R sums N H [TOL]
#   R_LIBS=.lib Rscript bench/logistic_memory.R select N R [TOL]
#
# "sums": the four terms of a UCV value (C_0, K, C_1, K'') at n = N,
# bandwidth H, on a normal sample, through the engine with "fast" and sum.tol
# TOL (default 1e-12); prints the time, whether the fast sums were taken,
# and the route. "select": bw_cv() UCV with the logistic kernel, r = R, two
# threads, sum.tol TOL (the speed figure of the fast path; at 1e-14 the
# double-double pass). Figures are one run on a
# shared machine: compare runs made side by side.
suppressPackageStartupMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
what <- args[1]
n <- as.numeric(args[2])
set.seed(1)
x <- rnorm(n)
if (what == "sums") {
  h <- as.numeric(args[3])
  tol <- if (length(args) >= 4) as.numeric(args[4]) else 1e-12
  xs <- lumora:::sort_sample(x, 2L)
  t <- system.time(s <- lumora:::pair_sums_raw(xs, h, "logistic", c("convolution", "derivative",
                                                 "convolution", "derivative"), c(0L, 0L, 1L, 2L), 0L, 0,
                                                 2L, "fast", tol))[["elapsed"]]
  route <- if (is.null(s$route)) NA else s$route
  cat(sprintf("sums n = %g h = %g tol = %g: %.3f s, fast = %s, route = %s, bound/abs_lower = %s\n", n, h, tol,
              t, s$fast, route, paste(signif(s$bound / s$abs_lower, 3), collapse = " ")))
} else if (what == "select") {
  r <- as.integer(args[3])
  tol <- if (length(args) >= 4) as.numeric(args[4]) else 1e-12
  t <- system.time(b <- suppressWarnings(suppressMessages(
    bw_cv(x, kernel = "logistic", method = "ucv", deriv.order = r, threads = 2L, sum.tol = tol))))
  # CPU time (both threads) beside the elapsed: on a shared machine the
  # elapsed time depends on the other load, the CPU time much less.
  cat(sprintf("select n = %g r = %d tol = %g: %.2f s elapsed, %.2f s CPU, h = %.10g\n", n, r, tol,
              t[["elapsed"]], t[["user.self"]] + t[["sys.self"]], as.numeric(b)))
}
