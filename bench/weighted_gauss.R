# Times of weighted Gaussian selections: one weighted UCV value, bw_cv()
# (UCV, r = 0) and bw_pi() (solve-the-equation and direct plug-in) with
# importance weights, on one thread. Prints "task n seconds evaluations",
# the last the number of criterion values (or pair sums) the task asked
# for, so that a build whose weighted sums are quadratic can be timed on
# one value and its selection extrapolated (seconds per value times the
# evaluations of the other build).
#
#   R_LIBS=LIB Rscript bench/weighted_gauss.R n [tasks]
#
# tasks: a comma-separated subset of value,bw_cv,bw_pi (default all).
suppressPackageStartupMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e5
tasks <- if (length(args) > 1L) strsplit(args[2], ",")[[1]] else c("value", "bw_cv", "bw_pi")
set.seed(1)
x <- c(rnorm(0.7 * n), rnorm(0.3 * n, 3, 0.5))
w <- rexp(length(x))
ws <- lumora:::check_weighted_sample(x, w)$ws
o <- order(x)
xs <- x[o]
ws$w <- ws$w[o]

# Counts the bandwidths handed to the native criteria and the pair sums.
evaluations <- 0
count_calls <- function(name, size) {
  f <- get(name, envir = asNamespace("lumora"))
  counted <- function(...) {
    evaluations <<- evaluations + size(...)
    f(...)
  }
  utils::assignInNamespace(name, counted, "lumora")
}
count_calls("criterion_engine_raw", function(method, h, ...) length(h))
count_calls("pair_sums_raw", function(...) 1)

timed <- function(task, f) {
  evaluations <<- 0
  s <- system.time(f(), gcFirst = FALSE)[["elapsed"]]
  cat(sprintf("%s\t%.0f\t%.3f\t%d\n", task, n, s, as.integer(evaluations)))
}
h0 <- 0.9 * sd(x) * length(x)^(-0.2)
if ("value" %in% tasks)
  timed("weighted UCV value", function()
    lumora:::criterion_engine_raw("UCV", h0, "gaussian", 0L, xs, 1L, "auto", 1e-12,
                                  lumora:::native_weights(ws)))
if ("bw_cv" %in% tasks)
  timed("weighted bw_cv ucv", function() suppressWarnings(bw_cv(x, "ucv", weights = w, threads = 1,
                                                                progress = FALSE)))
if ("bw_pi" %in% tasks) {
  timed("weighted bw_pi ste", function() bw_pi(x, method = "ste", weights = w, threads = 1))
  timed("weighted bw_pi dpi", function() bw_pi(x, method = "dpi", weights = w, threads = 1))
}
