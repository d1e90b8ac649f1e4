# The logistic kernel's estimate (its sums at the grid points by Taylor
# expansions and exponential carries, sums/logistic_targets.cpp) side by
# side with the Gaussian estimate (fast Gauss transform) and
# stats::density(), 512 points, bw = 0.02 on N(0, 1) samples, two threads.
# Run from the package root with the package built into .lib (make local):
#
#   R_LIBS=.lib Rscript bench/logistic_estimate.R [exact]
#
# "exact" adds the logistic estimate by the exact loop at n = 1e6 (about
# 15 s; at 1e7 it takes minutes and is left out), the method before the
# fast sums. Every figure is one run on a shared machine: read the ratios
# measured side by side, not single times; the load average is printed.
suppressPackageStartupMessages(library(lumora))
with_exact <- "exact" %in% commandArgs(trailingOnly = TRUE)
threads <- 2L
elapsed <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]
load <- function() paste("load average:", paste(sprintf("%.2f", as.numeric(
  strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3])), collapse = ", "))
set.seed(1)
cat(load(), "\n\n")
cat(sprintf("%5s %2s %9s %10s %10s %10s %10s %10s %10s\n", "n", "r", "weights", "logistic", "gaussian",
            "density", "log/gauss", "log/dens", "exact"))
for (n in c(1e6, 1e7)) {
  x <- rnorm(n)
  w <- runif(n)
  for (r in 0:2) for (weighted in c(FALSE, TRUE)) {
    if (weighted && r > 0) next
    wts <- if (weighted) w else NULL
    t_log <- elapsed(f <- ddensity(x, bw = 0.02, deriv.order = r, kernel = "logistic", weights = wts,
                                   threads = threads))
    t_gauss <- elapsed(ddensity(x, bw = 0.02, deriv.order = r, weights = wts, threads = threads))
    t_dens <- if (r == 0) elapsed(stats::density(x, bw = 0.02, n = 512,
                                                 weights = if (weighted) w / sum(w) else NULL)) else NA
    t_exact <- NA
    if (with_exact && n == 1e6 && r == 0 && !weighted)
      t_exact <- elapsed(lumora:::estimate_raw(f$x, x, 0.02, "logistic", 0L, threads, "exact", 1e-12))
    cat(sprintf("%5.0e %2d %9s %10.3f %10.3f %10.3f %10.2f %10.2f %10.3f\n", n, r, if (weighted) "yes" else "no",
                t_log, t_gauss, t_dens, t_log / t_gauss, t_log / t_dens, t_exact))
  }
}
cat("\n", load(), "\n")
