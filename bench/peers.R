# Bandwidth selection by unbiased cross-validation, Gaussian kernel: lumora
# side by side with the other R implementations, timed in one run.
#
#   Rscript bench/peers.R [n ...]        (default: 1000 10000)
#
# Rows: lumora's exact selection for r = 0, 1, 2 (two threads); ks::hlscv
# binned for r = 0, 1, 2 (its only path for r > 0); ks::hlscv exact for r = 0;
# stats::bw.ucv (binned) for r = 0. The ks rows are skipped, with a note, when
# ks is not installed. The sample is standard normal with a fixed seed.
suppressPackageStartupMessages(library(lumora))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(1000L, 10000L)
threads <- 2L
have_ks <- requireNamespace("ks", quietly = TRUE)

cat(sprintf("lumora %s, %s; threads requested: %d, obtained: %d\n",
            format(utils::packageVersion("lumora")), R.version.string, threads,
            .Call("_lumora_Cpp_omp_threads", threads, PACKAGE = "lumora")))
if (have_ks) {
  cat(sprintf("ks %s\n", format(utils::packageVersion("ks"))))
} else {
  cat("ks is not installed: its rows are skipped\n")
}
cat("\n")

# Runs `expr` once; returns the bandwidth it gives, the elapsed seconds and
# any warning message.
timed <- function(expr) {
  note <- ""
  gc(verbose = FALSE)
  start <- proc.time()[["elapsed"]]
  h <- withCallingHandlers(as.numeric(expr), warning = function(w) {
    note <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  list(bw = h, seconds = proc.time()[["elapsed"]] - start, note = note)
}

rows <- list()
add <- function(n, r, method, result)
  rows[[length(rows) + 1L]] <<- data.frame(n = n, r = r, method = method, bandwidth = result$bw,
                                           seconds = result$seconds, note = substr(result$note, 1, 40),
                                           stringsAsFactors = FALSE)

for (n in sizes) {
  set.seed(20240611)
  x <- rnorm(n)
  for (r in 0:2) {
    add(n, r, "lumora bw_cv ucv (exact)", timed(bw_cv(x, "ucv", deriv.order = r, threads = threads,
                                                     progress = FALSE)))
    if (have_ks)
      add(n, r, "ks::hlscv binned", timed(ks::hlscv(x, deriv.order = r, binned = TRUE, bw.ucv = FALSE)))
  }
  if (have_ks)
    add(n, 0, "ks::hlscv exact", timed(ks::hlscv(x, binned = FALSE, bw.ucv = FALSE)))
  add(n, 0, "stats::bw.ucv (binned)", timed(stats::bw.ucv(x)))

  table <- do.call(rbind, rows)
  current <- table[table$n == n, ]
  current <- current[order(current$r, current$method), ]
  cat(sprintf("n = %d\n", n))
  print(format(current, digits = 6), row.names = FALSE)

  ours <- current[current$r == 0 & current$method == "lumora bw_cv ucv (exact)", ]
  exact <- current[current$r == 0 & current$method == "ks::hlscv exact", ]
  if (nrow(exact) == 1L) {
    both <- cv_curve(x, c(ours$bandwidth, exact$bandwidth), "ucv", threads = threads,
                     progress = FALSE)$value
    cat(sprintf(paste0("r = 0, exact: relative difference of the bandwidths %.2e; ",
                       "UCV at lumora's %.10g, at ks's %.10g; ks exact / lumora time: %.1f\n"),
                abs(ours$bandwidth - exact$bandwidth) / exact$bandwidth, both[1], both[2],
                exact$seconds / ours$seconds))
  }
  cat("\n")
}
