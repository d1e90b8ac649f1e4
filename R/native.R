# Thin callers of the registered routines, with the arguments in the
# routines' own order. The exported functions check everything first.

kernel_constants_raw <- function(kernel, r)
  .Call("_lumora_Cpp_kernel_constants", kernel, r, PACKAGE = "lumora")

oversmooth_factor <- function(kernel, r, n)
  .Call("_lumora_Cpp_hos", kernel, r, n, PACKAGE = "lumora")

criterion_curve_raw <- function(method, h, kernel, r, x, threads)
  .Call("_lumora_Cpp_plot_cv", method, h, kernel, r, x, threads, PACKAGE = "lumora")

estimate_raw <- function(points, x, h, kernel, r, threads, algorithm = "exact", tol = 1e-12)
  .Call("_lumora_Cpp_kdde_engine", points, x, h, kernel, r, threads, algorithm, tol,
        PACKAGE = "lumora")

criterion_engine_raw <- function(method, h, kernel, r, x, threads, algorithm, tol)
  .Call("_lumora_Cpp_criterion_curve", method, h, kernel, r, x, threads, algorithm, tol,
        PACKAGE = "lumora")

pair_sums_raw <- function(x, h, kernel, kinds, orders, trimmed, threshold, threads, algorithm, tol)
  .Call("_lumora_Cpp_pair_sums", x, h, kernel, kinds, orders, trimmed, threshold, threads,
        algorithm, tol, PACKAGE = "lumora")


# Name the criterion routine knows.
native_method <- function(method) toupper(method)
