# The exact loops' summation at large n, and what compensation costs.
# For each build given (library directories; default: the installed one):
# |exact - reference| / (1e-12 * sum |terms|) of the estimate at a few
# points, the reference being R's sum() of the same terms (accumulated in
# long double), at n = 1e7 and 1e8; then the time of exact loops at
# moderate n. Builds run one after the other in child processes.
#
#   Rscript bench/exact_sums.R [LIB ...]
libs <- commandArgs(trailingOnly = TRUE)
if (!length(libs)) libs <- .libPaths()[1]
rscript <- file.path(R.home("bin"), "Rscript")
child <- function(lib) {
  code <- c(sprintf(".libPaths('%s')", lib), "suppressPackageStartupMessages(library(lumora))",
    "set.seed(2); y <- c(-1.3, 0.2, 2.1)",
    "for (n in c(1e7, 1e8)) { x <- rnorm(n); h <- 0.05",
    "  est <- ddensity(x, 0, bw = h, n = 3, from = y[1], to = y[3], threads = 2, algorithm = 'exact')",
    "  worst <- 0; for (k in 1:3) { t <- dnorm((est$x[k] - x) / h); ref <- sum(t); worst <- max(worst, abs(est$y[k] * n * h - ref) / (1e-12 * ref)) }",
    "  cat(sprintf('  estimate n = %.0e: worst |exact - ref| / (1e-12 sum|terms|) = %.3f\\n', n, worst)); rm(x, t); invisible(gc()) }",
    "x <- rnorm(2e6)",
    "tm <- function(f) median(replicate(3, system.time(f())[['elapsed']]))",
    "cat(sprintf('  ddensity exact gaussian n=2e6, 200 points, 2 threads: %.2f s\\n', tm(function() ddensity(x, bw = 0.1, n = 200, threads = 2, algorithm = 'exact'))))",
    "cat(sprintf('  ddensity exact epanechnikov n=2e6, 2000 points:      %.2f s\\n', tm(function() ddensity(x, bw = 0.1, n = 2000, kernel = 'epanechnikov', threads = 2, algorithm = 'exact'))))",
    "x <- rnorm(2e4)",
    "cat(sprintf('  cv_curve UCV exact gaussian n=2e4, 2 threads:        %.2f s\\n', tm(function() cv_curve(x, 0.2, threads = 2, progress = FALSE, algorithm = 'exact'))))",
    "cat(sprintf('  cv_curve UCV exact logistic n=2e4, 2 threads:        %.2f s\\n', tm(function() cv_curve(x, 0.2, kernel = 'logistic', threads = 2, progress = FALSE, algorithm = 'exact'))))",
    "x <- rnorm(1e6)",
    "cat(sprintf('  cv_curve UCV fast gaussian n=1e6, 4 bandwidths:      %.2f s\\n', tm(function() cv_curve(x, c(0.01, 0.03, 0.1, 0.3), threads = 2, progress = FALSE, algorithm = 'fast'))))",
    "cat(sprintf('  ddensity fast gaussian n=1e6, 512 points:            %.2f s\\n', tm(function() ddensity(x, bw = 0.05, threads = 2, algorithm = 'fast'))))")
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  cat(sprintf("== build %s\n", lib))
  system2(rscript, c("--vanilla", script))
}
for (lib in libs) child(lib)
