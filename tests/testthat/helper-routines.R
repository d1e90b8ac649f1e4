# Direct callers of the registered routines, with the arguments in the
# routines' own order. Tests use at most two threads: a request of 0 or less
# (one thread per processor) is passed on only where OMP_THREAD_LIMIT keeps
# it to two; elsewhere such a test asks for two. Stress tests that start
# more threads run only when LUMORA_STRESS_TESTS is "true" (set by .ci/run).
call_routine <- function(name, ...) .Call(name, ..., PACKAGE = "lumora")

thread_limit <- suppressWarnings(as.numeric(Sys.getenv("OMP_THREAD_LIMIT", "")))
limited_to_two <- !is.na(thread_limit) && thread_limit >= 1 && thread_limit <= 2
stress_tests <- identical(Sys.getenv("LUMORA_STRESS_TESTS"), "true")
two_at_most <- function(threads) {
  asks_all <- is.numeric(threads) && length(threads) == 1 && !is.na(threads) && threads <= 0
  if (asks_all && !limited_to_two) 2L else threads
}

# Small work runs on one thread (see thread_count_for() in the library); the
# tests compare one and two threads on small inputs, so every loop here may
# take a second thread from one kernel evaluation on. test-threads.R tests the
# rule itself with the variable unset. Child processes inherit the setting.
Sys.setenv(LUMORA_MIN_THREAD_WORK = "1")
# The R functions' default count is half the processors: two at most here.
if (!stress_tests) Sys.setenv(LUMORA_THREADS = "2")

k_deriv <- function(kernel, x, r = 0L, threads = 1L)
  call_routine("_lumora_Cpp_kernel_deriv", kernel, x, r, two_at_most(threads))
k_conv <- function(kernel, x, r = 0L, threads = 1L)
  call_routine("_lumora_Cpp_kernel_conv", kernel, x, r, two_at_most(threads))
k_constants <- function(kernel, r = 0L)
  call_routine("_lumora_Cpp_kernel_constants", kernel, r)
omp_threads <- function(request) call_routine("_lumora_Cpp_omp_threads", request)
h_os <- function(kernel, r, n) call_routine("_lumora_Cpp_hos", kernel, r, n)
h_crit <- function(method, h, kernel, r, x, threads = 1L) {
  routine <- switch(method,
    UCV = "_lumora_Cpp_h_ucv", BCV1 = "_lumora_Cpp_h_bcv_1",
    BCV2 = "_lumora_Cpp_h_bcv_2", CCV = "_lumora_Cpp_h_ccv",
    MCV = "_lumora_Cpp_h_mcv", TCV = "_lumora_Cpp_h_tcv")
  call_routine(routine, h, kernel, r, x, two_at_most(threads))
}
h_scv <- function(h, g, kernel, r, x, threads = 1L)
  call_routine("_lumora_Cpp_h_scv", h, g, kernel, r, x, two_at_most(threads))
plot_cv <- function(method, grid, kernel, r, x, threads = 1L)
  call_routine("_lumora_Cpp_plot_cv", method, grid, kernel, r, x, two_at_most(threads))
conv2conv <- function(points, a, b, kernelA, kernelB, threads = 1L)
  call_routine("_lumora_Cpp_conv2conv", points, a, b, kernelA, kernelB, two_at_most(threads))

# Runs R code in a fresh R process (so that a crash or a fresh library state
# cannot touch this session) and returns what the code returns.
in_child_r <- function(code, env = character()) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, out)))
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(lumora))",
    sprintf("result <- local({%s})", code),
    sprintf("saveRDS(result, %s)", deparse(out))), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                    env = env, stdout = FALSE, stderr = FALSE)
  if (status != 0 || !file.exists(out)) stop("child R process failed with status ", status)
  readRDS(out)
}

# phi^(m)(u) = (-1)^m He_m(u) phi(u) for the naive sums written from the
# formulas, with the probabilists' Hermite polynomial in its explicit sum
# He_m(u) = m! sum_k (-1)^k u^(m - 2k) / (k! (m - 2k)! 2^k). R's symbolic D()
# gives the same function (test-r-reference.R holds them together), but its
# expression grows so fast that one evaluation at m = 12 takes half a minute.
phi_deriv <- function(m) {
  k <- 0:(m %/% 2)
  coef <- (-1)^(m + k) * factorial(m) / (factorial(k) * factorial(m - 2 * k) * 2^k)
  function(u) {
    he <- 0 * u
    for (i in seq_along(k)) he <- he + coef[i] * u^(m - 2 * k[i])
    density <- dnorm(u)
    ifelse(density == 0, 0, he * density)
  }
}

# psi_m(g) = n^-2 g^-(m+1) sum_i sum_j phi^(m)((x_i - x_j)/g), diagonal included.
naive_psi <- function(x, m, g) sum(phi_deriv(m)(outer(x, x, "-") / g)) / (length(x)^2 * g^(m + 1))
