# Runs the test suite against the installed package and ends with a line
# "tests: N passed, N failed". Exits non-zero when any test fails. The
# Makefile starts it with OMP_THREAD_LIMIT=2: the suite uses two threads at most.
# LUMORA_TESTS, when set, is a (Perl) regular expression that selects test
# files by their name without "test-" and ".R" (make test TESTS=...).
# LUMORA_TEST_JOBS=k (CI) runs the files in k fresh R processes at once,
# longest files first, each process taking the next file as it finishes;
# the files that time interrupts and start more threads run afterwards,
# alone. Each process keeps the thread limit, so k processes may run 2k
# threads: the default, one process, is the suite as R CMD check runs it.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else ""
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(testthat)
library(lumora)
filter <- Sys.getenv("LUMORA_TESTS")
jobs <- suppressWarnings(as.integer(Sys.getenv("LUMORA_TEST_JOBS", "1")))
if (is.na(jobs) || jobs < 1L) jobs <- 1L

run_file <- function(path, lib) {
  if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(testthat))
  cat(sprintf("== %s\n", basename(path)))
  as.data.frame(testthat::test_file(path, package = "lumora", load_package = "installed",
                                    reporter = "summary", stop_on_failure = FALSE))
}

if (jobs == 1L) {
  results <- as.data.frame(test_dir("tests/testthat", filter = if (nzchar(filter)) filter, perl = TRUE,
                                    package = "lumora",
                                    load_package = "installed",
                                    reporter = "summary", stop_on_failure = FALSE))
} else {
  files <- list.files("tests/testthat", pattern = "^test-.*\\.R$", full.names = TRUE)
  names <- sub("^test-(.*)\\.R$", "\\1", basename(files))
  if (nzchar(filter)) files <- files[grepl(filter, names, perl = TRUE)]
  files <- normalizePath(files[order(file.size(files), decreasing = TRUE)])
  alone <- grepl("^test-(threads|concurrency)\\.R$", basename(files))
  cluster <- parallel::makePSOCKcluster(jobs, outfile = "")
  shared <- tryCatch(parallel::clusterApplyLB(cluster, files[!alone], run_file, lib),
                     finally = parallel::stopCluster(cluster))
  results <- do.call(rbind, c(shared, lapply(files[alone], run_file, lib)))
}
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("tests: %d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
