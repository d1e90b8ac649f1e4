# The thread frame in real sessions: forked workers, user interrupts inside
# long native loops, thread creation under resource limits, and small work
# on one thread. Each scenario that could hang or end R runs in a child R
# process under a time limit. Every child keeps to two threads unless
# LUMORA_STRESS_TESTS is "true".

rscript <- file.path(R.home("bin"), "Rscript")
timeout_scale <- as.numeric(Sys.getenv("LUMORA_TIMEOUT_SCALE", "1"))
has_openmp <- function() in_child_r(".Call('_lumora_Cpp_omp_threads', 2L, PACKAGE = 'lumora')",
                                    env = "OMP_THREAD_LIMIT=2") == 2L

child_script <- function(code, out) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(lumora))",
    sprintf("result <- local({%s})", paste(code, collapse = "\n")),
    sprintf("saveRDS(result, %s)", deparse(out))), script)
  script
}

# Runs `code` in a child R under `limit` seconds, optionally under
# `ulimit -v vlimit` (KiB). Returns list(status, value); status 124 is a hang.
child_r <- function(code, env = "OMP_THREAD_LIMIT=2", limit = 120, vlimit = NULL) {
  out <- tempfile(fileext = ".rds")
  script <- child_script(code, out)
  on.exit(unlink(c(script, out)))
  if (is.null(vlimit)) {
    status <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script)), env = env,
                                       stdout = FALSE, stderr = FALSE, timeout = limit * timeout_scale))
  } else {
    cmd <- sprintf("ulimit -v %s && exec %s --vanilla %s", format(vlimit, scientific = FALSE),
                   shQuote(rscript), shQuote(script))
    status <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), env = env,
                                       stdout = FALSE, stderr = FALSE, timeout = limit * timeout_scale))
  }
  list(status = status, value = if (file.exists(out)) readRDS(out))
}

test_that("forked children run on one thread and finish after the parent used two", {
  skip_on_os("windows")
  skip_if_not(has_openmp(), "built without OpenMP")
  got <- child_r("
    x <- rnorm(2000)
    parent <- .Call('_lumora_Cpp_omp_threads', 2L, PACKAGE = 'lumora')
    h <- as.numeric(bw_cv(x, threads = 2, progress = FALSE))
    kids <- parallel::mclapply(1:4, function(i) list(
      team = .Call('_lumora_Cpp_omp_threads', 2L, PACKAGE = 'lumora'),
      h = as.numeric(bw_cv(x, threads = 2, progress = FALSE))), mc.cores = 2)
    list(parent = parent, h = h, kids = kids,
         after = .Call('_lumora_Cpp_omp_threads', 2L, PACKAGE = 'lumora'))", limit = 120)
  expect_identical(got$status, 0L)
  expect_identical(got$value$parent, 2L)
  for (kid in got$value$kids) {
    expect_identical(kid$team, 1L)
    expect_equal(kid$h, got$value$h, tolerance = 1e-6)  # the search's own tolerance is 1e-5
  }
  # The parent's own pool is untouched by the children.
  expect_identical(got$value$after, 2L)
})

# Seconds from SIGINT to R's interrupt condition in a child running `call`
# on two threads (after `setup`, which the signal does not interrupt), or NA
# when the call ended without an interrupt or was still running after 30 s.
seconds_to_interrupt <- function(setup, call, delay = 1) {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(lumora))",
    sprintf("dir <- %s", deparse(dir)),
    "set.seed(1)", setup,
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid.tmp'))",
    "file.rename(file.path(dir, 'pid.tmp'), file.path(dir, 'pid'))",
    sprintf("res <- tryCatch({%s; 'finished'}, interrupt = function(e) sprintf('%%.6f', as.numeric(Sys.time())))", call),
    "writeLines(res, file.path(dir, 'caught'))"), script)
  system2("timeout", c("-s", "KILL", 60 * timeout_scale, shQuote(rscript), "--vanilla", shQuote(script)),
          env = "OMP_THREAD_LIMIT=2", wait = FALSE, stdout = FALSE, stderr = FALSE)
  pid_file <- file.path(dir, "pid")
  started <- Sys.time()
  while (!file.exists(pid_file) && Sys.time() - started < 30 * timeout_scale) Sys.sleep(0.02)
  if (!file.exists(pid_file)) return(NA_real_)
  pid <- as.integer(readLines(pid_file))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  caught <- file.path(dir, "caught")
  while (!file.exists(caught) && as.numeric(Sys.time()) - sent < 30 * timeout_scale) Sys.sleep(0.01)
  Sys.sleep(0.05)
  res <- if (file.exists(caught)) readLines(caught) else character()
  if (length(res) != 1 || res == "finished") return(NA_real_)
  as.numeric(res) - sent
}

test_that("an interrupt inside a long native loop ends the call promptly with R's condition", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("timeout")), "needs timeout(1)")
  # Each call would run for minutes to hours; the signal comes a second in.
  cases <- list(
    "pair sums (UCV curve, n = 2e5)" = c("x <- rnorm(2e5)", "cv_curve(x, h = 0.1, threads = 2, progress = FALSE, algorithm = 'exact')"),
    "windowed pair sums (Epanechnikov, n = 1e6)" = c("x <- rnorm(1e6)", "cv_curve(x, h = 1, kernel = 'epanechnikov', threads = 2, progress = FALSE, algorithm = 'exact')"),
    "SCV (n = 2e5)" = c("x <- rnorm(2e5)", "cv_curve(x, h = 0.1, method = 'scv', threads = 2, progress = FALSE, algorithm = 'exact')"),
    "sorted polynomial sums (biweight, n = 1e7)" = c("x <- sort(rnorm(1e7))", "cv_curve(x, h = seq(0.2, 2, length.out = 50), kernel = 'biweight', threads = 2, progress = FALSE, algorithm = 'fast')"),
    "curve over 1e5 bandwidths (n = 500)" = c("x <- rnorm(500)", "cv_curve(x, h = seq(0.1, 1, length.out = 1e5), threads = 2, progress = FALSE)"),
    "estimate (n = 1e6, 1e5 points)" = c("x <- rnorm(1e6)", "ddensity(x, bw = 0.01, n = 1e5, threads = 2, algorithm = 'exact')"),
    "convolution of convolutions (1e5 points)" = c("x <- seq(-1, 1, length.out = 1e5)", ".Call('_lumora_Cpp_conv2conv', x, 0L, 0L, 'gaussian', 'logistic', 2L, PACKAGE = 'lumora')"))
  seconds <- vapply(cases, function(cs) seconds_to_interrupt(cs[1], cs[2]), numeric(1))
  # The aim is half a second; the bound leaves room for a loaded machine.
  figures <- paste(sprintf("%s: %.3f s", names(seconds), seconds), collapse = "; ")
  for (k in seq_along(seconds))
    expect_true(!is.na(seconds[k]) && seconds[k] < 2, info = paste(names(seconds)[k], "|", figures))
})

test_that("thread requests beyond what the address space holds fall back instead of ending R", {
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("sh")), "needs Linux and sh")
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "AddressSanitizer reserves the address space")
  skip_if_not(has_openmp(), "built without OpenMP")
  base <- in_child_r('s <- grep("^VmSize", readLines("/proc/self/status"), value = TRUE)
                      as.numeric(gsub("[^0-9]", "", s))')
  code <- "x <- rnorm(3000)
           list(team = .Call('_lumora_Cpp_omp_threads', %dL, PACKAGE = 'lumora'),
                h = as.numeric(bw_cv(x, threads = %d, progress = FALSE)),
                one = as.numeric(bw_cv(x, threads = 1, progress = FALSE)))"
  # 60 MiB above what R takes: room to compute, none for another thread's
  # stack beside the reserve the library keeps, so two threads become one.
  tight <- child_r(sprintf(code, 2L, 2L), vlimit = base + 61440)
  expect_identical(tight$status, 0L)
  expect_identical(tight$value$team, 1L)
  expect_equal(tight$value$h, tight$value$one, tolerance = 1e-6)

  # 1000 threads under 2 GB and 1 GB of address space: with 8 MiB stacks the
  # run time would end the process; the library starts what fits.
  skip_if_not(stress_tests, "starts hundreds of threads (LUMORA_STRESS_TESTS=true runs it)")
  for (v in c(2000000, 1000000)) {
    big <- child_r(sprintf(code, 1000L, 1000L), env = "OMP_THREAD_LIMIT=100000", vlimit = v)
    expect_identical(big$status, 0L, info = paste("ulimit -v", v))
    expect_true(big$value$team >= 1L && big$value$team < 1000L, info = paste("ulimit -v", v))
    expect_equal(big$value$h, big$value$one, tolerance = 1e-6, info = paste("ulimit -v", v))
  }
})

test_that("small work runs on one thread", {
  skip_if_not(has_openmp(), "built without OpenMP")
  team <- function(request, work) .Call("_lumora_Cpp_thread_count_for", request, work, PACKAGE = "lumora")
  old <- Sys.getenv("LUMORA_MIN_THREAD_WORK")
  on.exit(Sys.setenv(LUMORA_MIN_THREAD_WORK = old))
  # Default: 32768 kernel evaluations per thread. Cases: setting, request, work, team.
  cases <- list(
    list("", 2L, 0, 1L), list("", 2L, 1, 1L), list("", 2L, 65535, 1L), list("", 2L, 65536, 2L),
    list("", 2L, 1e12, 2L), list("", 1L, 1e12, 1L), list("", 2L, NaN, 1L),
    list("10", 2L, 19, 1L), list("10", 2L, 20, 2L),
    # Anything but a positive whole number leaves the default.
    list("0", 2L, 1000, 1L), list("-5", 2L, 1000, 1L), list("1.5", 2L, 1000, 1L), list("many", 2L, 1000, 1L))
  for (cs in cases) {
    Sys.setenv(LUMORA_MIN_THREAD_WORK = cs[[1]])
    expect_identical(team(cs[[2]], cs[[3]]), cs[[4]],
                     info = sprintf("LUMORA_MIN_THREAD_WORK='%s', request %d, work %g", cs[[1]], cs[[2]], cs[[3]]))
  }
})

test_that("the default thread count comes from LUMORA_THREADS, else half the processors", {
  # Half the processors may be more than two where no thread limit is set.
  skip_if_not(limited_to_two || stress_tests, "needs OMP_THREAD_LIMIT <= 2 or LUMORA_STRESS_TESTS=true")
  old <- Sys.getenv("LUMORA_THREADS", NA)
  on.exit(if (is.na(old)) Sys.unsetenv("LUMORA_THREADS") else Sys.setenv(LUMORA_THREADS = old))
  Sys.unsetenv("LUMORA_THREADS")
  native <- .Call("_lumora_Cpp_default_threads", PACKAGE = "lumora")
  expect_true(native >= 1L && native <= max(1L, parallel::detectCores() %/% 2L))
  for (request in list(0L, -3, 0)) expect_identical(lumora:::check_threads(request), native)
  expect_identical(lumora:::check_threads(3), 3L)
  Sys.setenv(LUMORA_THREADS = "3")
  expect_identical(lumora:::check_threads(0L), 3L)
  expect_identical(lumora:::check_threads(1L), 1L)
  for (bad in c("0", "-1", "2.5", "all", ""))  {
    Sys.setenv(LUMORA_THREADS = bad)
    expect_identical(lumora:::check_threads(0L), native, info = bad)
  }
})

test_that("the exact pair loops give the same totals for every thread count", {
  # 600 points: enough pairs for two threads (and the windowed loop of a
  # compact kernel); the pairs go in the same pieces, added in one order.
  set.seed(30)
  x <- rt(600, 3)
  for (kernel in c("gaussian", "biweight")) {
    for (method in c("UCV", "CCV", "TCV")) {
      one <- plot_cv(method, c(0.05, 0.4), kernel, 1L, x, threads = 1L)
      expect_identical(plot_cv(method, c(0.05, 0.4), kernel, 1L, x, threads = 2L), one,
                       info = paste(kernel, method))
    }
  }
  g <- 0.9266 * sd(x) * length(x)^(-2 / 13)
  expect_identical(h_scv(0.2, g, "gaussian", 1L, x, threads = 2L), h_scv(0.2, g, "gaussian", 1L, x))
})
