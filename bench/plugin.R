# Plug-in bandwidths for f^(r), Gaussian kernel, one thread: lumora's direct
# plug-in and solve-the-equation rules side by side with the binned peers,
# timed in one run.
#
#   Rscript bench/plugin.R [n ...]        (default: 1e4 1e5 1e6 1e7)
#
# Rows: lumora bw_pi (method "dpi", and "ste" where the installed build has
# it) for r = 0, 1, 2; ks::hpi (binned, two stages) for r = 0, 1, 2;
# KernSmooth::dpik and stats::bw.SJ (dpi and ste, binned) for r = 0. Each
# time is the best of 3 trials (2 from n = 10^7 on), each timing as many calls
# as fill 0.2 s. The sample is
# standard normal with a fixed seed. Peers that are not installed are skipped
# with a note. `ratio` is the time over that of ks::hpi for the same r.
suppressPackageStartupMessages(library(lumora))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e4, 1e5, 1e6, 1e7)
have_ks <- requireNamespace("ks", quietly = TRUE)
have_kernsmooth <- requireNamespace("KernSmooth", quietly = TRUE)
has_ste <- "method" %in% names(formals(bw_pi))

cat(sprintf("lumora %s (%s), %s; one thread\n", format(utils::packageVersion("lumora")),
            dirname(find.package("lumora")), R.version.string))
if (have_ks) cat(sprintf("ks %s\n", format(utils::packageVersion("ks")))) else
  cat("ks is not installed: its rows are skipped\n")
if (have_kernsmooth) cat(sprintf("KernSmooth %s\n", format(utils::packageVersion("KernSmooth")))) else
  cat("KernSmooth is not installed: its rows are skipped\n")
if (!has_ste) cat("this build of bw_pi has no 'method' argument: the ste rows are skipped\n")
cat("\n")

# Best time per call over `reps` trials of `f`, and the bandwidth it gives;
# a trial repeats a fast call until it has taken 0.2 s, so that the timer's
# resolution does not count.
best_of <- function(f, reps) {
  times <- numeric(reps)
  for (i in seq_len(reps)) {
    gc(verbose = FALSE)
    calls <- 0L
    start <- proc.time()[["elapsed"]]
    repeat {
      h <- as.numeric(f())
      calls <- calls + 1L
      elapsed <- proc.time()[["elapsed"]] - start
      if (elapsed >= 0.2) break
    }
    times[i] <- elapsed / calls
  }
  list(bw = h, seconds = min(times))
}

for (n in sizes) {
  set.seed(20240611)
  x <- rnorm(n)
  reps <- if (n >= 1e7) 2L else 3L
  rows <- list()
  add <- function(r, method, f) {
    res <- best_of(f, reps)
    rows[[length(rows) + 1L]] <<- data.frame(r = r, method = method, bandwidth = res$bw,
                                             seconds = res$seconds, stringsAsFactors = FALSE)
  }
  for (r in 0:2) {
    add(r, "lumora bw_pi dpi", function() bw_pi(x, deriv.order = r, threads = 1))
    if (has_ste)
      add(r, "lumora bw_pi ste", function() bw_pi(x, deriv.order = r, threads = 1, method = "ste"))
    if (have_ks) add(r, "ks::hpi (binned)", function() ks::hpi(x, deriv.order = r))
  }
  if (have_kernsmooth) add(0, "KernSmooth::dpik", function() KernSmooth::dpik(x))
  add(0, "stats::bw.SJ dpi", function() stats::bw.SJ(x, method = "dpi"))
  add(0, "stats::bw.SJ ste", function() stats::bw.SJ(x, method = "ste"))
  table <- do.call(rbind, rows)
  ks_time <- vapply(table$r, function(r) {
    t <- table$seconds[table$r == r & table$method == "ks::hpi (binned)"]
    if (length(t)) t else NA_real_
  }, 0)
  table$ratio <- table$seconds / ks_time
  cat(sprintf("n = %.0f (best of %d)\n", n, reps))
  print(format(table[order(table$r), ], digits = 6), row.names = FALSE)
  cat("\n")
}
