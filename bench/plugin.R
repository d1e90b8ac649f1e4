# Plug-in bandwidths for f^(r), Gaussian kernel, one thread: lumora's direct
# plug-in and solve-the-equation rules side by side with the binned peers,
# timed in one run.
#
#   Rscript bench/plugin.R [n ...]        (default: 1e4 1e5 1e6 1e7)
#   LUMORA_BEFORE_LIB=/path/to/lib Rscript bench/plugin.R [n ...]
#
# Rows: lumora bw_pi (method "dpi", and "ste" where the installed build has
# it) for r = 0, 1, 2; ks::hpi (binned, two stages) for r = 0, 1, 2;
# KernSmooth::dpik and stats::bw.SJ (dpi and ste, binned) for r = 0. With
# LUMORA_BEFORE_LIB naming a library that holds another build of lumora
# (main's, say: install it there as bench/compare_speed.sh describes), the
# rows "before bw_pi" time that build in a child R process on the same
# sample, just before this build's rows, so that both see the same load.
# Each time is the best of 5 trials, each timing as many calls as fill
# 0.2 s. The sample is standard normal with a fixed seed. Peers that are
# not installed are skipped with a note. `ratio` is the time over that of
# ks::hpi for the same r. The load average is printed before and after.
args <- commandArgs(trailingOnly = TRUE)
reps <- 5L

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

bench_sample <- function(n) {
  set.seed(20240611)
  rnorm(n)
}

# lumora's rows for one n, labelled with `who`.
lumora_rows <- function(x, who) {
  has_ste <- "method" %in% names(formals(bw_pi))
  rows <- list()
  for (r in 0:2) for (method in if (has_ste) c("dpi", "ste") else "dpi") {
    f <- if (has_ste) function() bw_pi(x, deriv.order = r, threads = 1, method = method)
         else function() bw_pi(x, deriv.order = r, threads = 1)
    res <- best_of(f, reps)
    rows[[length(rows) + 1L]] <- data.frame(r = r, method = sprintf("%s bw_pi %s", who, method),
                                            bandwidth = res$bw, seconds = res$seconds,
                                            stringsAsFactors = FALSE)
  }
  do.call(rbind, rows)
}

# Child mode: Rscript bench/plugin.R --child n out.rds (the library of the
# other build first on R_LIBS).
if (length(args) && args[1L] == "--child") {
  suppressPackageStartupMessages(library(lumora))
  saveRDS(lumora_rows(bench_sample(as.numeric(args[2L])), "before"), args[3L])
  quit(save = "no")
}

suppressPackageStartupMessages(library(lumora))
sizes <- if (length(args)) as.numeric(args) else c(1e4, 1e5, 1e6, 1e7)
have_ks <- requireNamespace("ks", quietly = TRUE)
have_kernsmooth <- requireNamespace("KernSmooth", quietly = TRUE)
before_lib <- Sys.getenv("LUMORA_BEFORE_LIB")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
load_average <- function() {
  line <- tryCatch(readLines("/proc/loadavg", 1L), error = function(e) "unknown")
  cat(sprintf("load average (1, 5, 15 min): %s\n", paste(strsplit(line, " ")[[1]][1:3], collapse = " ")))
}

cat(sprintf("lumora %s (%s), %s; one thread\n", format(utils::packageVersion("lumora")),
            dirname(find.package("lumora")), R.version.string))
if (nzchar(before_lib)) cat(sprintf("before: the build in %s\n", before_lib))
if (have_ks) cat(sprintf("ks %s\n", format(utils::packageVersion("ks")))) else
  cat("ks is not installed: its rows are skipped\n")
if (have_kernsmooth) cat(sprintf("KernSmooth %s\n", format(utils::packageVersion("KernSmooth")))) else
  cat("KernSmooth is not installed: its rows are skipped\n")
load_average()
cat("\n")

for (n in sizes) {
  x <- bench_sample(n)
  rows <- list()
  add <- function(r, method, f) {
    res <- best_of(f, reps)
    rows[[length(rows) + 1L]] <<- data.frame(r = r, method = method, bandwidth = res$bw,
                                             seconds = res$seconds, stringsAsFactors = FALSE)
  }
  if (nzchar(before_lib)) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--child", format(n, scientific = FALSE), out),
                      env = sprintf("R_LIBS=%s", before_lib))
    if (status == 0 && file.exists(out)) rows[[length(rows) + 1L]] <- readRDS(out)
    else cat(sprintf("the before build failed at n = %.0f\n", n))
    unlink(out)
  }
  rows[[length(rows) + 1L]] <- lumora_rows(x, "lumora")
  for (r in 0:2)
    if (have_ks) add(r, "ks::hpi (binned)", function() ks::hpi(x, deriv.order = r))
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
  load_average()
  cat("\n")
}
