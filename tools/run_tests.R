# Runs the test suite against the installed package and ends with a line
# "tests: N passed, N failed". Exits non-zero when any test fails. The
# Makefile starts it with OMP_THREAD_LIMIT=2: the suite uses two threads at most.
# LUMORA_TESTS, when set, is a (Perl) regular expression that selects test
# files by their name without "test-" and ".R" (make test TESTS=...).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[1] else ""
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(testthat)
library(lumora)
filter <- Sys.getenv("LUMORA_TESTS")
results <- as.data.frame(test_dir("tests/testthat", filter = if (nzchar(filter)) filter, perl = TRUE,
                                  package = "lumora",
                                  load_package = "installed",
                                  reporter = "summary", stop_on_failure = FALSE))
failed <- sum(results$failed) + sum(results$error)
passed <- sum(results$nb) - sum(results$failed) - sum(results$skipped)
cat(sprintf("tests: %d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
