# The cosine, Silverman and logistic kernels: fast (separable sorted) sums
# against the exact loops, side by side in one run. Run from the package
# root with the package built into .lib (make local):
#
#   R_LIBS=.lib Rscript bench/kernel_sums.R [section ...]
#
# Sections: value (one UCV value, n = 2000 and 2e4), selection (whole bw_cv
# UCV selections, fast and exact, n = 2000), selection2e4 (the same at
# n = 2e4: the exact selections take many minutes), large (fast selections
# at n = 1e6 and 1e7 against the 5 s and 60 s targets); "logistic" keeps
# only the logistic kernel's cases. Default: value selection large. Two threads throughout; the load average is printed with
# the figures (the machine is shared: read CPU times and ratios, not single
# wall-clock times). The logistic kernel's fast sums are the Taylor and
# exponential sums of sums/logistic_sums.cpp; its exact columns are the
# exact loop, which "fast" was before them.
suppressPackageStartupMessages(library(lumora))
sections <- commandArgs(trailingOnly = TRUE)
if (!length(sections) || identical(sections, "logistic")) sections <- c(sections, "value", "selection", "large")
threads <- 2L
timed <- function(expr) {
  t <- system.time(value <- expr, gcFirst = FALSE)
  list(value = value, wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]] +
         t[["user.child"]] + t[["sys.child"]])
}
load <- function() paste("load average:", paste(sprintf("%.2f", as.numeric(
  strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3])), collapse = ", "))
cases <- list(c("optcosine", 0), c("silverman", 0), c("silverman", 1), c("logistic", 0), c("logistic", 1))
if ("logistic" %in% sections) cases <- cases[4:5]
set.seed(1)
cat(load(), "\n\n")

if ("value" %in% sections) {
  cat("One UCV value at the normal-scale bandwidth (sorted sample)\n")
  cat(sprintf("%-10s %2s %6s %10s %10s %10s %10s %9s %10s\n", "kernel", "r", "n", "fast wall",
              "fast cpu", "exact wall", "exact cpu", "ratio", "rel. diff"))
  for (n in c(2000, 2e4)) {
    x <- sort(rnorm(n))
    for (cs in cases) {
      kernel <- cs[1]
      r <- as.integer(cs[2])
      h <- as.numeric(bw_ns(x, deriv.order = r, kernel = if (kernel == "silverman") "gaussian" else kernel))
      run <- function(algorithm)
        timed(lumora:::criterion_engine_raw("UCV", h, kernel, r, x, threads, algorithm, 1e-12))
      fast <- run("fast")
      exact <- run("exact")
      cat(sprintf("%-10s %2d %6.0f %10.3f %10.3f %10.3f %10.3f %9.0f %10.1e\n", kernel, r, n, fast$wall,
                  fast$cpu, exact$wall, exact$cpu, exact$cpu / max(fast$cpu, 1e-3),
                  abs(fast$value - exact$value) / abs(exact$value)))
    }
  }
  cat(load(), "\n\n")
}

selection <- function(n) {
  cat(sprintf("Whole bw_cv UCV selections, n = %.0e: fast and exact\n", n))
  cat(sprintf("%-10s %2s %10s %10s %10s %10s %18s %10s\n", "kernel", "r", "fast wall", "fast cpu",
              "exact wall", "exact cpu", "bandwidth", "rel. diff"))
  x <- c(rnorm(0.7 * n), rnorm(0.3 * n, 3, 0.5))
  for (cs in cases) {
    kernel <- cs[1]
    r <- as.integer(cs[2])
    run <- function(algorithm)
      timed(suppressMessages(bw_cv(x, "ucv", deriv.order = r, kernel = kernel, algorithm = algorithm,
                                   threads = threads)))
    fast <- run("fast")
    exact <- run("exact")
    cat(sprintf("%-10s %2d %10.2f %10.2f %10.2f %10.2f %18.15g %10.1e\n", kernel, r, fast$wall, fast$cpu,
                exact$wall, exact$cpu, as.numeric(fast$value),
                abs(as.numeric(fast$value) / as.numeric(exact$value) - 1)))
  }
  cat(load(), "\n\n")
}
if ("selection" %in% sections) selection(2000)
if ("selection2e4" %in% sections) selection(2e4)

if ("large" %in% sections) {
  cat("Fast bw_cv UCV selections at large n (targets: 5 s at 1e6, 60 s at 1e7, wall clock, 2 threads)\n")
  cat(sprintf("%-10s %2s %6s %10s %10s %8s %18s\n", "kernel", "r", "n", "wall", "cpu", "target",
              "bandwidth"))
  for (n in c(1e6, 1e7)) {
    x <- rnorm(n)
    for (cs in cases) {
      kernel <- cs[1]
      r <- as.integer(cs[2])
      sel <- timed(bw_cv(x, "ucv", deriv.order = r, kernel = kernel, algorithm = "fast", threads = threads))
      cat(sprintf("%-10s %2d %6.0e %10.2f %10.2f %8.0f %18.15g\n", kernel, r, n, sel$wall, sel$cpu,
                  if (n == 1e6) 5 else 60, as.numeric(sel$value)))
    }
    cat(load(), "\n")
  }
}
