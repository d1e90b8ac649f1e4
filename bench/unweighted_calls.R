# Times of unweighted calls through every path of the summation engine
# (the exact pair loops, smoothed cross-validation, the windowed loop of a
# compact kernel, the fast Gauss transform, the sorted polynomial sums, the
# estimate and two selectors), for comparing two builds side by side with
# bench/compare_speed.sh. Prints "task seconds" (the least of `reps` runs).
#
#   R_LIBS=LIB Rscript bench/unweighted_calls.R [reps]
suppressPackageStartupMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L
call <- function(name, ...) .Call(name, ..., PACKAGE = "lumora")
best <- function(f) min(replicate(reps, system.time(f(), gcFirst = FALSE)[["elapsed"]]))
engine <- function(method, h, kernel, r, x) lumora:::criterion_engine_raw(method, h, kernel, r, x, 2L, "auto", 1e-12)
set.seed(1)
x2e4 <- rnorm(2e4)
x1e5 <- rnorm(1e5)
x1e6 <- sort(rnorm(1e6))
tasks <- list(
  "exact UCV gaussian n=2e4" = function() call("_lumora_Cpp_h_ucv", 0.3, "gaussian", 0L, x2e4, 1L),
  "exact CCV gaussian r=1 n=2e4" = function() call("_lumora_Cpp_h_ccv", 0.3, "gaussian", 1L, x2e4, 1L),
  "exact SCV r=0 n=2e4" = function() call("_lumora_Cpp_h_scv", 0.3, 0.2, "gaussian", 0L, x2e4, 1L),
  "windowed UCV epanechnikov n=1e5" = function() call("_lumora_Cpp_h_ucv", 0.05, "epanechnikov", 0L, x1e5, 2L),
  "fast UCV gaussian n=1e6" = function() engine("UCV", 0.05, "gaussian", 0L, x1e6),
  "fast TCV gaussian r=1 n=1e6" = function() engine("TCV", 0.1, "gaussian", 1L, x1e6),
  "fast SCV n=1e6" = function() engine("SCV", 0.1, "gaussian", 0L, x1e6),
  "sorted UCV biweight n=1e6" = function() engine("UCV", 0.05, "biweight", 0L, x1e6),
  "estimate fast gaussian n=1e6" = function() ddensity(x1e6, bw = 0.02, n = 512, threads = 2),
  "estimate exact epanechnikov n=1e5" = function() ddensity(x1e5, bw = 0.05, kernel = "epanechnikov",
                                                            n = 512, algorithm = "exact", threads = 2),
  "bw_pi ste n=1e5" = function() bw_pi(x1e5, method = "ste", threads = 2),
  "bw_cv ucv r=1 n=2000" = function() suppressWarnings(bw_cv(x2e4[1:2000], "ucv", deriv.order = 1,
                                                            threads = 2, progress = FALSE)))
for (name in names(tasks)) cat(sprintf("%s\t%.4f\n", name, best(tasks[[name]])))
