# Direct callers of the registered routines, with the arguments in the
# routines' own order. Tests use at most two threads.
call_routine <- function(name, ...) .Call(name, ..., PACKAGE = "lumora")

k_deriv <- function(kernel, x, r = 0L, threads = 1L)
  call_routine("_lumora_Cpp_kernel_deriv", kernel, x, r, threads)
k_conv <- function(kernel, x, r = 0L, threads = 1L)
  call_routine("_lumora_Cpp_kernel_conv", kernel, x, r, threads)
k_constants <- function(kernel, r = 0L)
  call_routine("_lumora_Cpp_kernel_constants", kernel, r)
omp_threads <- function(request) call_routine("_lumora_Cpp_omp_threads", request)
h_os <- function(kernel, r, n) call_routine("_lumora_Cpp_hos", kernel, r, n)
h_crit <- function(method, h, kernel, r, x, threads = 1L) {
  routine <- switch(method,
    UCV = "_lumora_Cpp_h_ucv", BCV1 = "_lumora_Cpp_h_bcv_1",
    BCV2 = "_lumora_Cpp_h_bcv_2", CCV = "_lumora_Cpp_h_ccv",
    MCV = "_lumora_Cpp_h_mcv", TCV = "_lumora_Cpp_h_tcv")
  call_routine(routine, h, kernel, r, x, threads)
}
h_scv <- function(h, g, kernel, r, x, threads = 1L)
  call_routine("_lumora_Cpp_h_scv", h, g, kernel, r, x, threads)
plot_cv <- function(method, grid, kernel, r, x, threads = 1L)
  call_routine("_lumora_Cpp_plot_cv", method, grid, kernel, r, x, threads)
conv2conv <- function(points, a, b, kernelA, kernelB, threads = 1L)
  call_routine("_lumora_Cpp_conv2conv", points, a, b, kernelA, kernelB, threads)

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
