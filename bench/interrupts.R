# Seconds from Ctrl-C (SIGINT) to R's interrupt condition during long calls
# at n = 10^8 (the sort, the estimate, the plug-in bandwidth), 2 threads.
# Each call runs in a child R under a time limit; the signal comes 0.5, 1.5
# and 3 seconds after the data are made (one child each), and the worst of
# the delays is printed ("done" when the call finished before the signal).
# Pass library directories to compare builds side by side (default: the
# installed package):
#
#   Rscript bench/interrupts.R [LIB ...]
#
# About 0.8 GB per copy of the sample; each call is killed after the signal.
libs <- commandArgs(trailingOnly = TRUE)
if (!length(libs)) libs <- .libPaths()[1]
line <- function(...) cat(sprintf(...), "\n", sep = "")
rscript <- file.path(R.home("bin"), "Rscript")
calls <- list(
  "sort_sample n=1e8" = c("x <- rnorm(1e8)", "lumora:::sort_sample(x, 2L)"),
  "sort_sample n=1e8, 1 thread" = c("x <- rnorm(1e8)", "lumora:::sort_sample(x, 1L)"),
  "bw_cv n=1e8" = c("x <- rnorm(1e8)", "bw_cv(x, 'ucv', threads = 2, progress = FALSE)"),
  "ddensity auto n=1e8" = c("x <- rnorm(1e8)", "ddensity(x, bw = 0.01, n = 512, threads = 2)"),
  "ddensity exact n=1e8" = c("x <- rnorm(1e8)", "ddensity(x, bw = 0.01, n = 512, threads = 2, algorithm = 'exact')"),
  "bw_pi n=1e8" = c("x <- rnorm(1e8)", "bw_pi(x, threads = 2)"),
  "bw_pi n=1e8, 1 thread" = c("x <- rnorm(1e8)", "bw_pi(x, threads = 1)"))
delays <- c(0.5, 1.5, 3)
measure <- function(lib, label, delay) {
  dir <- tempfile()
  dir.create(dir)
  code <- c(sprintf(".libPaths('%s')", lib), "suppressPackageStartupMessages(library(lumora))",
            sprintf("dir <- '%s'", dir), "set.seed(1)", calls[[label]][1],
            "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
            sprintf("res <- tryCatch({%s; 'finished'}, interrupt = function(e) format(as.numeric(Sys.time()), digits = 16))",
                    calls[[label]][2]),
            "writeLines(res, file.path(dir, 'caught'))")
  bg <- tempfile(fileext = ".R")
  writeLines(code, bg)
  system2("bash", c("-c", shQuote(sprintf("timeout -s KILL 240 '%s' --vanilla '%s'", rscript, bg))),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  started <- Sys.time()
  while (!file.exists(file.path(dir, "pid"))) {
    if (difftime(Sys.time(), started, units = "secs") > 180) return(NA_real_)
    Sys.sleep(0.05)
  }
  Sys.sleep(delay)
  pid <- as.integer(readLines(file.path(dir, "pid")))
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  caught <- file.path(dir, "caught")
  while (!file.exists(caught) && as.numeric(Sys.time()) - sent < 60) Sys.sleep(0.01)
  Sys.sleep(0.1)
  what <- if (file.exists(caught)) readLines(caught) else character()
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.5)
  unlink(c(dir, bg), recursive = TRUE)
  if (!length(what)) NA_real_ else if (what == "finished") -1 else as.numeric(what) - sent
}
# The worst delay over the signal times; "LOST" when a signal went unanswered
# for a minute, "done" when every call finished first.
worst <- function(lib, label) {
  s <- vapply(delays, function(d) measure(lib, label, d), 0)
  if (anyNA(s)) "LOST" else if (all(s < 0)) "done" else sprintf("%.2f s", max(s[s >= 0]))
}
line("== SIGINT during a long call at n = 1e8: worst seconds to the interrupt condition (load %s)",
     paste(format(as.numeric(strsplit(sub(".*average: ", "", system("uptime", intern = TRUE)), ", ")[[1]])),
           collapse = " "))
line("  %-30s %s", "call", paste(sprintf("%12s", basename(libs) ), collapse = ""))
for (label in names(calls)) {
  s <- vapply(libs, worst, "", label = label)
  line("  %-30s %s", label, paste(sprintf("%12s", s), collapse = ""))
}
