# A whole bw_cv selection on the polynomial sums: UCV with Epanechnikov
# (r = 0; r = 1 would need its unbounded K'') and biweight (r = 0, 1), on
# rnorm(n), 2 threads. Prints the time, the number
# of criterion values the search asked for and the time per value.
# Usage: Rscript bench/bw_cv_polynomial.R LIB n [kernel r]
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(lumora))
n <- as.numeric(args[2])
set.seed(1)
x <- rnorm(n)
values <- 0
trace("criterion_engine_raw", where = asNamespace("lumora"), print = FALSE,
      tracer = quote(values <<- values + length(h)))
cases <- if (length(args) >= 4) list(args[3:4]) else
  list(c("epanechnikov", 0), c("biweight", 0), c("biweight", 1))
for (case in cases) {
  kernel <- case[1]
  r <- as.integer(case[2])
  values <- 0
  t <- system.time(h <- bw_cv(x, "ucv", r, kernel, threads = 2, progress = FALSE))[["elapsed"]]
  cat(sprintf("n = %g %-12s r = %d: %6.2f s, %3d values, %.3f s a value, h = %.6g\n",
              n, kernel, r, t, values, t / max(values, 1), as.numeric(if (is.list(h)) h$bw else h)))
}
