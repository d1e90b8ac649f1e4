# The Gaussian estimate at n = 10^7 against stats::density(), per sample:
# seeds 1 to 10 of rnorm() and a t3 sample, 512 points over the default
# range, bw = 0.02, one thread and two. Run from the package root:
#
#   R_LIBS=.lib Rscript bench/gauss_speed.R [threads ...]
#
# Build another version into its own library (R CMD INSTALL -l DIR) and run
# the script with R_LIBS=DIR to compare; every figure is one run on a shared
# machine, so read the ratios to stats::density() measured alongside.
suppressPackageStartupMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
thread_counts <- if (length(args)) as.integer(args) else c(1L, 2L)
elapsed <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]
cat("uptime:", system("uptime", intern = TRUE), "\n")
x <- numeric(0)
x <- rnorm(1e7)
cat(sprintf("a pass (sum(x)) at n = 1e7: %.3f s\n", elapsed(sum(x))))
samples <- c(as.list(1:10), list("t3"))
for (threads in thread_counts) {
  cat(sprintf("\nddensity(x, bw = 0.02, threads = %d) against stats::density(x, bw = 0.02), n = 1e7\n",
              threads))
  cat(sprintf("%6s %10s %10s %7s\n", "sample", "lumora", "density", "ratio"))
  times <- numeric(0)
  for (s in samples) {
    if (identical(s, "t3")) { set.seed(1); x <- rt(1e7, df = 3) } else { set.seed(s); x <- rnorm(1e7) }
    t_l <- elapsed(ddensity(x, bw = 0.02, threads = threads))
    t_d <- elapsed(stats::density(x, bw = 0.02))
    if (!identical(s, "t3")) times <- c(times, t_l)
    cat(sprintf("%6s %10.3f %10.3f %7.2f\n", s, t_l, t_d, t_l / t_d))
  }
  cat(sprintf("slowest / fastest normal seed: %.2f\n", max(times) / min(times)))
}
