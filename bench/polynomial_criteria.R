# Per-value time of every criterion on the sorted-sample polynomial sums
# (kernels Epanechnikov and biweight, r = 0, 1), over h from h_os/50 to h_os.
# Usage: Rscript bench/polynomial_criteria.R LIB n [n ...]
# Prints one line per case: n kernel r method h seconds value. To compare
# two builds, run it once with each library and join the lines
# (bench/compare_builds.sh does both, alternating, in one run).
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(lumora))
ns <- as.numeric(args[-1])
methods <- c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV")
set.seed(1)
for (n in ns) {
  x <- sort(rnorm(n))
  for (kernel in c("epanechnikov", "biweight")) for (r in 0:1) {
    h_os <- lumora:::oversmooth_factor(kernel, r, n) * sd(x)
    hs <- h_os * c(1 / 50, 1 / 15, 1 / 5, 1 / 2, 1)
    for (m in methods) for (h in hs) {
      t <- system.time(v <- lumora:::criterion_engine_raw(m, h, kernel, r, x, 2L, "auto", 1e-12))[["elapsed"]]
      cat(sprintf("%g %s %d %s %.6g %.4f %.17g\n", n, kernel, r, m, h, t, v))
    }
  }
}
