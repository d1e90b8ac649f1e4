# Trimmed cross-validation on heavily tied data: one TCV value, and a whole
# TCV selection, on samples rounded to one decimal (and, for comparison, to
# two), Gaussian kernel, 2 threads. Builds (library directories; default:
# the installed one) run side by side in child processes:
#
#   Rscript bench/ties.R [LIB ...]
libs <- commandArgs(trailingOnly = TRUE)
if (!length(libs)) libs <- .libPaths()[1]
rscript <- file.path(R.home("bin"), "Rscript")
code <- c(
  "suppressPackageStartupMessages(library(lumora))",
  "el <- function(f) system.time(f())[['elapsed']]",
  "one <- function(x, h) .Call('_lumora_Cpp_criterion_curve', 'TCV', h, 'gaussian', 0L, x, 2L, 'auto', 1e-12, NULL, PACKAGE = 'lumora')",
  "set.seed(1); x1 <- sort(round(rnorm(1e5), 1)); x2 <- sort(round(rnorm(1e5), 2))",
  "for (h in c(0.005, 0.02)) { v <- NULL; t1 <- el(function() v <<- one(x1, h)); t2 <- el(function() one(x2, h))",
  "  cat(sprintf('  one TCV value n=1e5, h=%.3f: one decimal %6.2f s (fast: %s), two decimals %6.2f s\\n', h, t1, attr(v, 'fast'), t2)) }",
  "set.seed(2); y1 <- round(rnorm(2e4), 1); y2 <- round(rnorm(2e4), 2)",
  "cat(sprintf('  bw_cv(tcv) n=2e4: one decimal %6.2f s, two decimals %6.2f s\\n',",
  "  el(function() suppressWarnings(bw_cv(y1, 'tcv', threads = 2, progress = FALSE))),",
  "  el(function() suppressWarnings(bw_cv(y2, 'tcv', threads = 2, progress = FALSE)))))")
for (lib in libs) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths('%s')", lib), code), script)
  cat(sprintf("== build %s\n", lib))
  system2(rscript, c("--vanilla", script))
}
