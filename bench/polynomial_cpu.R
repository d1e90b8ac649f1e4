# CPU time of one criterion value on the polynomial sums (user time of the
# process, less sensitive than elapsed time to other jobs on the machine),
# 1 and 2 threads, at the oversmoothing bandwidth / 5.
# Usage: Rscript bench/polynomial_cpu.R LIB n
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(lumora))
n <- as.numeric(args[2])
set.seed(1)
x <- sort(rnorm(n))
cases <- list(c("epanechnikov", 0), c("biweight", 0), c("biweight", 1))
for (case in cases) for (threads in 1:2) {
  kernel <- case[1]
  r <- as.integer(case[2])
  h <- lumora:::oversmooth_factor(kernel, r, n) * sd(x) / 5
  t <- system.time(for (k in 1:3) lumora:::criterion_engine_raw("UCV", h, kernel, r, x, threads, "auto", 1e-12))
  cat(sprintf("n = %g UCV %-12s r = %d, %d thread(s): cpu %.3f s, elapsed %.3f s a value\n",
              n, kernel, r, threads, (t[["user.self"]] + t[["sys.self"]]) / 3, t[["elapsed"]] / 3))
}
