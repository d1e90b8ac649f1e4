# Thin callers of the registered routines, with the arguments in the
# routines' own order. The exported functions check everything first.

kernel_constants_raw <- function(kernel, r)
  .Call("_lumora_Cpp_kernel_constants", kernel, r, PACKAGE = "lumora")

oversmooth_factor <- function(kernel, r, n)
  .Call("_lumora_Cpp_hos", kernel, r, n, PACKAGE = "lumora")

criterion_curve_raw <- function(method, h, kernel, r, x, threads)
  .Call("_lumora_Cpp_plot_cv", method, h, kernel, r, x, threads, PACKAGE = "lumora")

estimate_raw <- function(points, x, h, kernel, r, threads)
  .Call("_lumora_Cpp_kdde", points, x, h, kernel, r, threads, PACKAGE = "lumora")


# Name the criterion routine knows.
native_method <- function(method) toupper(method)

# sum_{i != j} K^(m)((x_i - x_j)/h), exact.
pair_sum_raw <- function(x, h, kernel, m, threads)
  .Call("_lumora_Cpp_pair_sum", x, h, kernel, m, threads, PACKAGE = "lumora")
