# How the package behaves in real sessions: forked workers, Ctrl-C inside a
# long call, thread creation under an address-space limit, and small work on
# one or two threads. Run from the package root with the package installed:
#
#   R_LIBS=.lib Rscript bench/threads.R [section ...]
#
# Sections: fork interrupt creation small (default: all). Every child R
# process runs under a time limit, so a hang is reported, not suffered.
suppressPackageStartupMessages(library(lumora))
sections <- commandArgs(trailingOnly = TRUE)
if (!length(sections)) sections <- c("fork", "interrupt", "creation", "small")
line <- function(...) cat(sprintf(...), "\n", sep = "")
rscript <- file.path(R.home("bin"), "Rscript")
lib_line <- sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = ""))

# Runs `code` in a child R under `limit` seconds (and under `ulimit -v` when
# `vlimit` is given, in KiB); returns the exit status (124: killed at the limit).
child <- function(code, limit, vlimit = NULL, out = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(lib_line, "suppressPackageStartupMessages(library(lumora))", code), script)
  cmd <- sprintf("exec timeout -s KILL %d '%s' --vanilla '%s'", limit, rscript, script)
  if (!is.null(vlimit)) cmd <- sprintf("ulimit -v %d && %s", vlimit, cmd)
  status <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = FALSE,
                                     stderr = if (is.null(out)) FALSE else out))
  status
}

if ("fork" %in% sections) {
  cat("\n== parallel::mclapply after the parent used 2 threads (limit 60 s)\n")
  for (parent in c(1, 2)) {
    code <- sprintf(c("invisible(bw_cv(rnorm(2000), threads = %d, progress = FALSE))",
                      "r <- parallel::mclapply(1:4, function(i) bw_cv(rnorm(2000), threads = 2, progress = FALSE), mc.cores = 2)",
                      "stopifnot(length(r) == 4)"), parent)
    t <- system.time(status <- child(code, 60))[["elapsed"]]
    line("  parent threads = %d: %s after %.1f s", parent,
         if (status == 0) "finished" else if (status == 137) "HUNG (killed at 60 s)" else paste("status", status), t)
  }
}

if ("interrupt" %in% sections) {
  cat("\n== SIGINT during one long native call, 2 threads: seconds from signal to the interrupt condition\n")
  # Data are made before the pid is written; the signal comes 1 s into the
  # call (0.3 s into the kernel evaluation, which takes about a second).
  calls <- list(
    "cv_curve UCV n=2e5" = c("x <- rnorm(2e5)", "cv_curve(x, h = 0.1, threads = 2, progress = FALSE, algorithm = 'exact')"),
    "cv_curve SCV n=2e5" = c("x <- rnorm(2e5)", "cv_curve(x, h = 0.1, method = 'scv', threads = 2, progress = FALSE, algorithm = 'exact')"),
    "cv_curve UCV epanechnikov n=1e6" = c("x <- rnorm(1e6)", "cv_curve(x, h = 1, kernel = 'epanechnikov', threads = 2, progress = FALSE, algorithm = 'exact')"),
    "cv_curve UCV n=500, 1e5 bandwidths" = c("x <- rnorm(500)", "cv_curve(x, h = seq(0.1, 1, length.out = 1e5), threads = 2, progress = FALSE)"),
    "ddensity n=1e7 m=1e5" = c("x <- rnorm(1e7)", "ddensity(x, bw = 0.01, n = 1e5, threads = 2, algorithm = 'exact')"),
    "kernel_selfconv pow n=2e7" = c("x <- seq(-2, 2, length.out = 2e7)", "kernel_selfconv(x, 'pow(2,3.5)', 6, threads = 2)"),
    "conv2conv 1e4 points" = c("x <- seq(-1, 1, length.out = 1e4)", ".Call('_lumora_Cpp_conv2conv', x, 0L, 0L, 'gaussian', 'logistic', 2L, PACKAGE = 'lumora')"))
  for (label in names(calls)) {
    dir <- tempfile()
    dir.create(dir)
    code <- c(sprintf("dir <- '%s'", dir),
              "set.seed(1)",
              calls[[label]][1],
              "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
              sprintf("res <- tryCatch({%s; 'finished'}, interrupt = function(e) format(as.numeric(Sys.time()), digits = 16))", calls[[label]][2]),
              "writeLines(res, file.path(dir, 'caught'))")
    bg <- tempfile(fileext = ".R")
    writeLines(c(lib_line, "suppressPackageStartupMessages(library(lumora))", code), bg)
    system2("bash", c("-c", shQuote(sprintf("timeout -s KILL 40 '%s' --vanilla '%s'", rscript, bg))),
            wait = FALSE, stdout = FALSE, stderr = FALSE)
    while (!file.exists(file.path(dir, "pid"))) Sys.sleep(0.05)
    Sys.sleep(if (grepl("kernel_selfconv", label)) 0.3 else 1)
    pid <- as.integer(readLines(file.path(dir, "pid")))
    sent <- as.numeric(Sys.time())
    tools::pskill(pid, tools::SIGINT)
    caught <- file.path(dir, "caught")
    while (!file.exists(caught) && as.numeric(Sys.time()) - sent < 35) Sys.sleep(0.01)
    Sys.sleep(0.1)
    what <- if (file.exists(caught)) readLines(caught) else character()
    if (length(what) && what != "finished")
      line("  %-32s %.3f s", label, as.numeric(what) - sent)
    else
      line("  %-32s LOST (%s)", label, if (length(what)) "ran to the end" else "still running after 35 s")
    tools::pskill(pid, tools::SIGKILL)
    unlink(c(dir, bg), recursive = TRUE)
  }
}

if ("creation" %in% sections) {
  cat("\n== 1000 threads requested under ulimit -v (KiB)\n")
  calls <- c("bw_cv n=2e4" = "bw_cv(rnorm(2e4), threads = 1000, progress = FALSE, n.grid = 3)",
             "omp_threads" = ".Call('_lumora_Cpp_omp_threads', 1000L, PACKAGE = 'lumora')")
  for (v in c(2000000, 1000000)) for (label in names(calls)) {
    out <- tempfile()
    code <- sprintf("res <- tryCatch({v <- %s; 'ok'}, error = function(e) conditionMessage(e)); cat('RESULT:', res, if (exists('v') && is.numeric(v) && length(v) == 1) v, '\\n', file = stderr())", calls[[label]])
    status <- child(code, 120, vlimit = v, out = out)
    err <- readLines(out)
    res <- grep("RESULT:|libgomp", err, value = TRUE)
    line("  ulimit -v %7d  %-12s status %d  %s", v, label, status, paste(res, collapse = " | "))
    unlink(out)
  }
}

if ("small" %in% sections) {
  cat("\n== small work: microseconds per call on 1 and 2 threads (best of several runs)\n")
  best <- function(f, reps) {
    t <- Inf
    for (k in 1:5) t <- min(t, system.time(for (i in seq_len(reps)) f(), gcFirst = FALSE)[["elapsed"]] / reps)
    t * 1e6
  }
  set.seed(1)
  x100 <- rnorm(100)
  x1000 <- rnorm(1000)
  x5000 <- rnorm(5000)
  h <- seq(0.1, 1, length.out = 100)
  cases <- list(
    "cv_curve n=100 (per bandwidth)" = list(function(t) cv_curve(x100, h, threads = t, progress = FALSE), 20, 100),
    "cv_curve n=1000 (per bandwidth)" = list(function(t) cv_curve(x1000, h, threads = t, progress = FALSE), 2, 100),
    "cv_curve n=5000 (per bandwidth)" = list(function(t) cv_curve(x5000, h[1:10], threads = t, progress = FALSE), 1, 10),
    "kernel_eval(0.5)" = list(function(t) kernel_eval(0.5, threads = t), 2000, 1),
    "kernel_eval 1e4 points" = list(function(t) kernel_eval(x100 * 1:100, threads = t), 200, 1),
    "kernel_selfconv logistic 1e4" = list(function(t) kernel_selfconv(x100 * 1:100, "logistic", threads = t), 50, 1),
    "ddensity n=100, 512 points" = list(function(t) ddensity(x100, bw = 0.3, threads = t), 50, 1),
    "ddensity n=5000, 512 points" = list(function(t) ddensity(x5000, bw = 0.3, threads = t), 5, 1))
  line("  %-34s %10s %10s %8s", "call", "1 thread", "2 threads", "2 / 1")
  for (label in names(cases)) {
    cs <- cases[[label]]
    t1 <- best(function() cs[[1]](1), cs[[2]]) / cs[[3]]
    t2 <- best(function() cs[[1]](2), cs[[2]]) / cs[[3]]
    line("  %-34s %10.1f %10.1f %8.2f", label, t1, t2, t2 / t1)
  }
}
