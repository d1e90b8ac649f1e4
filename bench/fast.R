# Benchmark of the fast sums (summation engine) against the exact loops and
# against binned methods. Run from the package root with the package
# installed (make install); ks is used when installed:
#
#   R_LIBS=.lib Rscript bench/fast.R [section ...]
#
# Sections: value values values7 selection selection7 poly density binned small
# targets kernels agreement (default: value selection selection7 density binned;
# "targets" prints every speed target of the fast paths side by side with the
# peer or the exact method it is measured against, in one run: the plug-in
# against the binned peers, the estimate against stats::density() per
# sample, one criterion value in passes over the data, and the selections
# of the cosine, Silverman and logistic kernels at n = 1e6 and 1e7 (also
# alone: "kernels");
# "agreement" compares those selections with the exact method's at n = 2e4,
# which takes about half an hour; "values" and
# "values7" time one value of every criterion r = 0..2 over the search
# interval's bandwidths at n = 1e6 and 1e7; "poly" times whole selections
# with the Epanechnikov and biweight kernels at n = 1e6 and 1e7; "small"
# compares "auto" with the exact loops at n = 100 to 1e4).
# Every figure is one run on a shared machine: read ratios measured side by
# side, not single times. Two threads throughout.
suppressPackageStartupMessages(library(lumora))
sections <- commandArgs(trailingOnly = TRUE)
if (!length(sections)) sections <- c("value", "selection", "selection7", "density", "binned")
threads <- 2L
elapsed <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]
engine <- function(method, h, r, x, algorithm, kernel = "gaussian")
  lumora:::criterion_engine_raw(method, h, kernel, r, x, threads, algorithm, 1e-12)
set.seed(1)

if ("value" %in% sections) {
  cat("One Gaussian UCV value (r = 0) near the selected bandwidth, sorted sample\n")
  cat(sprintf("%9s %10s %12s %12s %10s %12s\n", "n", "sort (s)", "fast (s)", "exact (s)", "ratio",
              "rel. diff"))
  exact_1e5 <- NA
  for (n in c(1e4, 1e5, 1e6, 1e7)) {
    x <- rnorm(n)
    t_sort <- elapsed(xs <- lumora:::sort_sample(x, threads))
    h <- 1.06 * n^(-1 / 5) * 0.8
    t_fast <- elapsed(fast <- engine("UCV", h, 0L, xs, "fast"))
    if (n <= 1e5) {
      t_exact <- elapsed(exact <- engine("UCV", h, 0L, xs, "exact"))
      if (n == 1e5) exact_1e5 <- t_exact
      diff <- sprintf("%12.1e", abs(fast - exact) / abs(exact))
      shown <- sprintf("%12.3f", t_exact)
    } else {
      t_exact <- exact_1e5 * (n / 1e5)^2
      diff <- sprintf("%12s", "-")
      shown <- sprintf("%11.0f*", t_exact)
    }
    cat(sprintf("%9.0e %10.3f %12.4f %s %10.0f %s\n", n, t_sort, t_fast, shown, t_exact / t_fast, diff))
  }
  cat("  * extrapolated from n = 1e5 by n^2\n\n")
}

# Criterion values asked of the engine by a selection (counted through a trace).
evaluations <- new.env()
evaluations$count <- 0
invisible(trace("criterion_engine_raw", quote(evaluations$count <- evaluations$count + length(h)),
                       where = asNamespace("lumora"), print = FALSE))

selection_table <- function(n, methods, orders, kernel = "gaussian") {
  x <- rnorm(n)
  cat(sprintf("bw_cv, kernel \"%s\", n = %.0e (wall clock from the R call, sort and checks included;\n",
              kernel, n))
  cat("  values: criterion values computed; ms/value: wall clock over them)\n")
  for (method in methods) {
    for (r in orders) {
      evaluations$count <- 0
      t <- elapsed(bw_cv(x, method, deriv.order = r, kernel = kernel, threads = threads,
                         progress = FALSE))
      cat(sprintf("  %-5s r = %d: %7.2f s  %4d values  %7.1f ms/value\n", method, r, t,
                  evaluations$count, 1000 * t / max(1, evaluations$count)))
    }
  }
  cat("\n")
}

# One value of every Gaussian criterion on the standardised sorted sample at
# bandwidths from the bottom of the default search interval (h_os/50) to h_os.
value_table <- function(n) {
  x <- sort(rnorm(n))
  x <- x / sd(x)
  fractions <- c(1 / 50, 1 / 20, 1 / 8, 1 / 3, 1)
  # A pass over the data: one native read of every value (NaN, min, max).
  pass <- min(replicate(5, elapsed(.Call("_lumora_Cpp_sample_range", x, PACKAGE = "lumora"))))
  cat(sprintf("One criterion value (ms), Gaussian, n = %.0e, at h = h_os times %s;\n", n,
              paste(c("1/50", "1/20", "1/8", "1/3", "1"), collapse = ", ")))
  cat(sprintf("the last column is the slowest value in passes over the data (a pass: %.1f ms)\n",
              1000 * pass))
  for (method in c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV", "SCV")) {
    for (r in 0:2) {
      h_os <- lumora:::oversmooth_factor("gaussian", r, n)
      t <- vapply(fractions, function(f) elapsed(engine(method, f * h_os, r, x, "auto")), 0)
      cat(sprintf("  %-4s r = %d %s %8.1f\n", method, r, paste(sprintf("%8.1f", 1000 * t), collapse = ""),
                  max(t) / pass))
    }
  }
  cat("\n")
}

if ("values" %in% sections) value_table(1e6)
if ("values7" %in% sections) value_table(1e7)
if ("selection" %in% sections)
  selection_table(1e6, c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv"), 0:2)
if ("selection7" %in% sections)
  selection_table(1e7, c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv"), 0:2)
# The pairs bw_cv accepts: Epanechnikov's K'' is not a function, so it
# serves UCV for r = 0 only; the biweight UCV for r = 0, 1.
if ("poly" %in% sections) for (n in c(1e6, 1e7)) {
  selection_table(n, "ucv", 0L, "epanechnikov")
  selection_table(n, "ucv", 0:1, "biweight")
}

if ("density" %in% sections) {
  n <- 1e7
  x <- rnorm(n)
  h <- 0.02
  t_density <- elapsed(d <- stats::density(x, bw = h, n = 512))
  t_fast <- elapsed(f <- ddensity(x, bw = h, n = 512, from = min(d$x), to = max(d$x),
                                  threads = threads))
  cat(sprintf("Estimate at 512 points, n = 1e7, Gaussian: ddensity %.2f s, stats::density %.2f s (ratio %.2f)\n",
              t_fast, t_density, t_fast / t_density))
  cat(sprintf("  largest difference from stats::density (binned): %.1e of the peak\n\n",
              max(abs(f$y - d$y)) / max(d$y)))
}

# Small samples: "auto" against the exact loops it replaces, for whole
# criterion curves (5 bandwidths around the oversmoothing one) of every
# criterion, r = 0..2, three kernels (a pair the kernel cannot serve is
# skipped). Each time is the least of three runs, taken in turn.
if ("small" %in% sections) {
  cat("Criterion curves at 5 bandwidths, \"auto\" / \"exact\" time (least of 3 runs each)\n")
  cat(sprintf("%-13s %6s  %s\n", "kernel", "n", "worst ratio (criterion, r) and median over criteria and r"))
  for (kernel in c("gaussian", "epanechnikov", "biweight")) {
    for (n in c(100, 1000, 1e4)) {
      x <- rnorm(n)
      ratios <- c()
      for (method in c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")) {
        if (method == "scv" && kernel != "gaussian") next
        for (r in 0:2) {
          h <- tryCatch(bw_oversmooth(x, r, kernel) * c(0.2, 0.4, 0.6, 0.8, 1), error = function(e) NULL)
          if (is.null(h)) next
          curve <- function(algorithm) cv_curve(x, h, method, r, kernel, threads = threads,
                                                progress = FALSE, algorithm = algorithm)
          if (is.null(tryCatch(curve("exact"), error = function(e) NULL))) next
          # Enough repetitions for a tenth of a second of the exact loop.
          reps <- max(1, ceiling(0.1 / max(elapsed(curve("exact")), 1e-4)))
          run <- function(algorithm) elapsed(for (i in seq_len(reps)) curve(algorithm)) / reps
          t <- replicate(3, c(run("auto"), run("exact")))
          ratios[sprintf("%s r=%d", method, r)] <- min(t[1, ]) / min(t[2, ])
        }
      }
      worst <- which.max(ratios)
      cat(sprintf("%-13s %6.0e  %5.2f (%s), median %.2f\n", kernel, n, ratios[worst], names(ratios)[worst],
                  median(ratios)))
    }
  }
  cat("\n")
}

if ("binned" %in% sections) {
  n <- 1e6
  x <- rnorm(n)
  cat(sprintf("UCV bandwidth at n = %.0e (Gaussian, r = 0)\n", n))
  t_ours <- elapsed(ours <- bw_cv(x, "ucv", threads = threads, progress = FALSE))
  cat(sprintf("  bw_cv (fast sums, certified) %7.2f s  h = %.6f\n", t_ours, ours))
  t_ucv <- elapsed(base <- suppressWarnings(stats::bw.ucv(x)))
  cat(sprintf("  stats::bw.ucv (binned)       %7.2f s  h = %.6f\n", t_ucv, base))
  if (requireNamespace("ks", quietly = TRUE)) {
    t_ks <- elapsed(hk <- tryCatch(ks::hlscv(x, binned = TRUE), error = function(e) conditionMessage(e)))
    if (is.numeric(hk)) cat(sprintf("  ks::hlscv (binned)           %7.2f s  h = %.6f\n", t_ks, hk))
    else cat(sprintf("  ks::hlscv (binned)           failed after %.2f s: %s\n", t_ks, hk))
  } else {
    cat("  ks not installed: ks::hlscv skipped\n")
  }
  cat("\n")
}

# ---------------------------------------------------------------------------
# The targets of the fast paths, each beside what it is measured against.

# Best time per call over `reps` trials, a trial repeating the call until it
# has taken 0.2 s (the timer's resolution does not count); and its value.
best_of <- function(f, reps = 3L) {
  times <- numeric(reps)
  for (i in seq_len(reps)) {
    calls <- 0L
    start <- proc.time()[["elapsed"]]
    repeat {
      value <- f()
      calls <- calls + 1L
      spent <- proc.time()[["elapsed"]] - start
      if (spent >= 0.2) break
    }
    times[i] <- spent / calls
  }
  list(value = value, seconds = min(times))
}
load_average <- function() cat(sprintf("load average: %s\n\n", paste(strsplit(readLines("/proc/loadavg", 1L),
                                                                             " ")[[1]][1:3], collapse = " ")))
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# 1. bw_pi (direct rule) against ks::hpi (binned) for r = 0, 1, 2 and
# KernSmooth::dpik for r = 0, one thread; "sorted diff" is the relative
# difference from the bandwidth of the same sample given in ascending order
# (the sorted path of the functionals' sums).
plugin_targets <- function(sizes = c(1e4, 1e5, 1e6, 1e7)) {
  cat("bw_pi against the binned peers, one thread, best of 3 (target: no slower than ks::hpi, and than\n")
  cat("KernSmooth::dpik for r = 0; the bandwidth unchanged to 1e-12)\n")
  cat(sprintf("%9s %2s %11s %11s %8s %11s %8s %12s\n", "n", "r", "bw_pi (s)", "ks::hpi", "ratio", "dpik",
              "ratio", "sorted diff"))
  for (n in sizes) {
    set.seed(20240611)
    x <- rnorm(n)
    xs <- sort(x)
    for (r in 0:2) {
      ours <- best_of(function() as.numeric(bw_pi(x, deriv.order = r, threads = 1)))
      sorted_diff <- abs(as.numeric(bw_pi(xs, deriv.order = r, threads = 1)) / ours$value - 1)
      t_ks <- if (have("ks")) best_of(function() ks::hpi(x, deriv.order = r))$seconds else NA
      t_dpik <- if (r == 0 && have("KernSmooth")) best_of(function() KernSmooth::dpik(x))$seconds else NA
      cat(sprintf("%9.0e %2d %11.4f %11.4f %8.2f %11.4f %8.2f %12.1e\n", n, r, ours$seconds, t_ks,
                  ours$seconds / t_ks, t_dpik, ours$seconds / t_dpik, sorted_diff))
    }
  }
  load_average()
}

# 2. The estimate at 512 points over the default range, bw = 0.02, n = 1e7,
# one thread, against stats::density() on the same sample.
estimate_targets <- function() {
  cat("ddensity against stats::density, n = 1e7, bw = 0.02, 512 points, one thread (target: ratio <= 1\n")
  cat("on every sample, the slowest normal seed within 1.3 times the fastest)\n")
  cat(sprintf("%8s %10s %10s %7s\n", "sample", "ddensity", "density", "ratio"))
  times <- numeric(0)
  for (s in c(as.list(1:10), list("t3"))) {
    if (identical(s, "t3")) { set.seed(1); x <- rt(1e7, df = 3) } else { set.seed(s); x <- rnorm(1e7) }
    t_ours <- elapsed(ddensity(x, bw = 0.02, threads = 1))
    t_density <- elapsed(stats::density(x, bw = 0.02))
    if (!identical(s, "t3")) times <- c(times, t_ours)
    cat(sprintf("%8s %10.3f %10.3f %7.2f\n", if (identical(s, "t3")) "t3" else paste("seed", s), t_ours,
                t_density, t_ours / t_density))
  }
  cat(sprintf("slowest / fastest normal seed: %.2f\n", max(times) / min(times)))
  load_average()
}

# 3. One criterion value at n = 1e7 in passes over the data (a pass: one
# native read of the sample), at the normal-scale bandwidth of the order (near
# the selected one for these data) and at the bottom of the search interval
# (h_os/50); one thread, sorted standardised sample, best of 3.
pass_targets <- function(n = 1e7) {
  set.seed(1)
  x <- sort(rnorm(n))
  x <- x / sd(x)
  pass <- best_of(function() .Call("_lumora_Cpp_sample_range", x, PACKAGE = "lumora"), 5L)$seconds
  cat(sprintf("One criterion value at n = %.0e in passes over the data (a pass: %.1f ms), one thread, best of 3\n",
              n, 1000 * pass))
  cat("(target: at most 5 near the selected bandwidth)\n")
  cat(sprintf("%-5s %2s %14s %14s\n", "", "r", "at h_ns", "at h_os/50"))
  one <- function(method, h, r)
    best_of(function() lumora:::criterion_engine_raw(method, h, "gaussian", r, x, 1L, "auto", 1e-12))$seconds
  for (method in c("UCV", "BCV1", "BCV2", "CCV", "MCV", "TCV", "SCV")) for (r in 0:2) {
    h_ns <- as.numeric(bw_ns(x, deriv.order = r))
    h_low <- lumora:::oversmooth_factor("gaussian", r, n) / 50
    cat(sprintf("%-5s %2d %14.1f %14.1f\n", method, r, one(method, h_ns, r) / pass, one(method, h_low, r) / pass))
  }
  load_average()
}

kernel_cases <- list(c("optcosine", 0), c("silverman", 0), c("silverman", 1), c("logistic", 0),
                     c("logistic", 1))

# 4. Whole bw_cv UCV selections with the kernels of the separable sums, two
# threads, a normal sample.
kernel_targets <- function() {
  cat("bw_cv UCV selections, two threads (targets: 5 s at n = 1e6, 60 s at n = 1e7); values: criterion\n")
  cat("values computed (with one on a subsample that times the work)\n")
  cat(sprintf("%-10s %2s %6s %9s %7s %7s %18s\n", "kernel", "r", "n", "wall (s)", "target", "values", "bandwidth"))
  for (n in c(1e6, 1e7)) {
    set.seed(1)
    x <- rnorm(n)
    for (cs in kernel_cases) {
      kernel <- cs[1]
      r <- as.integer(cs[2])
      evaluations$count <- 0
      t <- elapsed(h <- bw_cv(x, "ucv", deriv.order = r, kernel = kernel, threads = threads, progress = FALSE))
      cat(sprintf("%-10s %2d %6.0e %9.2f %7.0f %7d %18.15g\n", kernel, r, n, t, if (n == 1e6) 5 else 60,
                  evaluations$count, as.numeric(h)))
    }
  }
  load_average()
}

# 5. The same selections at n = 2e4 (a two-component normal mixture) by the
# fast sums and by the exact loops (target: equal to 1e-8).
kernel_agreement <- function(n = 2e4) {
  cat(sprintf("bw_cv UCV at n = %.0e: fast sums against the exact loops, two threads (target: equal to 1e-8)\n", n))
  cat(sprintf("%-10s %2s %9s %10s %18s %10s\n", "kernel", "r", "fast (s)", "exact (s)", "bandwidth", "rel. diff"))
  set.seed(1)
  x <- c(rnorm(0.7 * n), rnorm(0.3 * n, 3, 0.5))
  for (cs in kernel_cases) {
    kernel <- cs[1]
    r <- as.integer(cs[2])
    select <- function(algorithm) bw_cv(x, "ucv", deriv.order = r, kernel = kernel, algorithm = algorithm,
                                        threads = threads, progress = FALSE)
    t_fast <- elapsed(h_fast <- as.numeric(select("fast")))
    t_exact <- elapsed(h_exact <- as.numeric(select("exact")))
    cat(sprintf("%-10s %2d %9.2f %10.1f %18.15g %10.1e\n", kernel, r, t_fast, t_exact, h_fast,
                abs(h_fast / h_exact - 1)))
  }
  load_average()
}

if ("targets" %in% sections) {
  cat(sprintf("lumora %s; %s; ks %s, KernSmooth %s\n", format(utils::packageVersion("lumora")),
              R.version.string, if (have("ks")) format(utils::packageVersion("ks")) else "not installed",
              if (have("KernSmooth")) format(utils::packageVersion("KernSmooth")) else "not installed"))
  load_average()
  plugin_targets()
  estimate_targets()
  pass_targets()
  kernel_targets()
}
if ("kernels" %in% sections) kernel_targets()
if ("agreement" %in% sections) kernel_agreement()
