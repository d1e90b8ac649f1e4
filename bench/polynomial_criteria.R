# Per-value time of the criteria on the sorted-sample polynomial sums, over
# h from h_os/50 to h_os (sample rnorm(n), sorted once; 2 threads).
# Usage: Rscript bench/polynomial_criteria.R LIB n [kernel r]
# Prints one line per value: n kernel r method h seconds value. Default:
# Epanechnikov and biweight, r = 0 and 1, every criterion bw_cv accepts for
# them (the kernel derivatives it needs are bounded functions).
# bench/compare_builds.sh runs two builds alternately and prints the times
# side by side.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(lumora))
n <- as.numeric(args[2])
kernels <- if (length(args) >= 3) args[3] else c("epanechnikov", "biweight")
rs <- if (length(args) >= 4) as.integer(args[4]) else 0:1
methods <- c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV")  # SCV: Gaussian only
set.seed(1)
x <- sort(rnorm(n))
for (kernel in kernels) for (r in rs) {
  h_os <- lumora:::oversmooth_factor(kernel, r, n) * sd(x)
  sound <- methods[sapply(tolower(methods), lumora:::method_kernel_order, r = r) <=
                   lumora:::highest_sound_order(kernel)]
  for (m in sound) for (h in h_os * c(1 / 50, 1 / 15, 1 / 5, 1 / 2, 1)) {
    t <- system.time(v <- lumora:::criterion_engine_raw(m, h, kernel, r, x, 2L, "auto", 1e-12))
    cat(sprintf("%g %s %d %s %.4g %.4f %.17g\n", n, kernel, r, m, h, t[["elapsed"]], v))
  }
}
