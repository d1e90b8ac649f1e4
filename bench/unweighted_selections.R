# Times of unweighted Gaussian selections and estimates on one thread, for
# comparing two builds side by side (the weighted sums share their code):
#
#   sh bench/compare_speed.sh OLD_LIB NEW_LIB 5 bench/unweighted_selections.R
#
# Prints "task seconds" (the least of `reps` runs, default 1: the rounds
# of compare_speed.sh alternate the builds).
suppressPackageStartupMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 1L
best <- function(f) min(replicate(reps, system.time(f(), gcFirst = FALSE)[["elapsed"]]))
set.seed(1)
x1e5 <- rnorm(1e5)
x1e6 <- rnorm(1e6)
s1e5 <- sort(x1e5)
s1e6 <- sort(x1e6)
ucv <- function(x) lumora:::criterion_engine_raw("UCV", 0.9 * length(x)^-0.2, "gaussian", 0L, x, 1L, "auto", 1e-12)
# A value takes milliseconds: timed over 20 calls (the printed time is theirs).
tasks <- list(
  "UCV value n=1e5 (x20)" = function() for (i in 1:20) ucv(s1e5),
  "UCV value n=1e6 (x20)" = function() for (i in 1:20) ucv(s1e6),
  "bw_cv ucv n=1e5" = function() suppressWarnings(bw_cv(x1e5, "ucv", threads = 1, progress = FALSE)),
  "bw_cv ucv n=1e6" = function() suppressWarnings(bw_cv(x1e6, "ucv", threads = 1, progress = FALSE)),
  "ddensity n=1e6" = function() ddensity(x1e6, bw = "ns", threads = 1),
  "bw_pi dpi n=1e6" = function() bw_pi(x1e6, threads = 1))
for (name in names(tasks)) cat(sprintf("%s\t%.4f\n", name, best(tasks[[name]])))
