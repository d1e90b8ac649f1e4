# One TCV and one SCV value (r = 0..2) at bandwidths h_os/50 .. h_os on a
# sorted standardised normal sample, in passes over the data (a pass: one
# native read of the sample, Cpp_sample_range); the least of `reps` runs.
# Compare two builds side by side by running it on each in turn:
#
#   Rscript bench/tcv_scv_passes.R LIB [n] [threads] [cpu] [reps]
#
# LIB the library holding the build; cpu = 1 counts CPU time (user +
# system, less sensitive to other processes than the wall clock on a shared
# machine), else the wall clock.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
n <- if (length(args) > 1) as.numeric(args[2]) else 1e7
threads <- if (length(args) > 2) as.integer(args[3]) else 2L
cpu <- length(args) > 3 && args[4] == "1"
reps <- if (length(args) > 4) as.integer(args[5]) else 3L
suppressPackageStartupMessages(library(lumora, lib.loc = lib))
elapsed <- function(expr) {
  t <- system.time(expr, gcFirst = FALSE)
  if (cpu) t[["user.self"]] + t[["sys.self"]] else t[["elapsed"]]
}
set.seed(1)
x <- sort(rnorm(n))
x <- x / sd(x)
fractions <- c(1 / 50, 1 / 20, 1 / 8, 1 / 3, 1)
pass <- min(replicate(15, elapsed(.Call("_lumora_Cpp_sample_range", x, PACKAGE = "lumora"))))
cat(sprintf("%s: n = %.0e, %d thread(s), %s; a pass %.1f ms; load average %s\n", lib, n, threads,
            if (cpu) "CPU time" else "wall clock", 1000 * pass,
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
cat("passes per value at h = h_os times 1/50, 1/20, 1/8, 1/3, 1\n")
for (method in c("TCV", "SCV")) for (r in 0:2) {
  h_os <- lumora:::oversmooth_factor("gaussian", r, n)
  t <- vapply(fractions, function(f) min(replicate(reps, elapsed(
    lumora:::criterion_engine_raw(method, f * h_os, "gaussian", r, x, threads, "auto", 1e-12)))), 0)
  cat(sprintf("  %-4s r = %d %s\n", method, r, paste(sprintf("%7.1f", t / pass), collapse = "")))
}
