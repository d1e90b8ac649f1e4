# Thin callers of the registered routines, with the arguments in the
# routines' own order. The exported functions check everything first.

# Every kernel name passes through native_kernel() on its way in.

kernel_constants_raw <- function(kernel, r)
  .Call("_lumora_Cpp_kernel_constants", native_kernel(kernel), r, PACKAGE = "lumora")

oversmooth_factor <- function(kernel, r, n)
  .Call("_lumora_Cpp_hos", native_kernel(kernel), r, n, PACKAGE = "lumora")

criterion_curve_raw <- function(method, h, kernel, r, x, threads)
  .Call("_lumora_Cpp_plot_cv", method, h, native_kernel(kernel), r, x, threads, PACKAGE = "lumora")

# `weights`: NULL, or the weights of the observations (summing to 1).
estimate_raw <- function(points, x, h, kernel, r, threads, algorithm = "exact", tol = 1e-12,
                         weights = NULL)
  .Call("_lumora_Cpp_kdde_engine", points, x, h, native_kernel(kernel), r, threads, algorithm, tol,
        weights, PACKAGE = "lumora")

# Gaussian estimates of the given orders at the points, one column per
# order, from one pass of the fast Gauss transform where it applies.
# `weights`: NULL, or the weights of the observations.
estimate_orders_raw <- function(points, x, h, orders, threads, algorithm = "exact", tol = 1e-12,
                                weights = NULL)
  .Call("_lumora_Cpp_kdde_orders", points, x, h, as.integer(orders), threads, algorithm, tol, weights,
        PACKAGE = "lumora")

# `weights`: NULL, or the summary of weighted_sample() (list(w, n, scale, diagonal)).
criterion_engine_raw <- function(method, h, kernel, r, x, threads, algorithm, tol, weights = NULL)
  .Call("_lumora_Cpp_criterion_curve", method, h, native_kernel(kernel), r, x, threads, algorithm,
        tol, weights, PACKAGE = "lumora")

# `weights`: NULL, or one weight per observation: sum_{i != j} w_i w_j L(u_ij).
pair_sums_raw <- function(x, h, kernel, kinds, orders, trimmed, threshold, threads, algorithm, tol,
                          weights = NULL)
  .Call("_lumora_Cpp_pair_sums", x, h, native_kernel(kernel), kinds, orders, trimmed, threshold,
        threads, algorithm, tol, weights, PACKAGE = "lumora")

# A sorted copy of x (no NA or NaN), sorted on up to `threads` threads.
sort_sample <- function(x, threads)
  .Call("_lumora_Cpp_sort_sample", x, threads, PACKAGE = "lumora")

# The order statistics of ranks k (ascending, within 1..length(x)) of a
# finite x, by selection (no sort).
order_statistics <- function(x, k)
  .Call("_lumora_Cpp_order_statistics", x, as.double(k), PACKAGE = "lumora")

kernel_deriv_raw <- function(kernel, x, r, threads)
  .Call("_lumora_Cpp_kernel_deriv", native_kernel(kernel), x, r, threads, PACKAGE = "lumora")

kernel_conv_raw <- function(kernel, x, r, threads)
  .Call("_lumora_Cpp_kernel_conv", native_kernel(kernel), x, r, threads, PACKAGE = "lumora")

# The native routines call the optcosine kernel "cosine"; every other name
# checked by check_kernel() is theirs as it is.
native_kernel <- function(kernel) if (identical(kernel, "optcosine")) "cosine" else kernel


# Name the criterion routine knows.
native_method <- function(method) toupper(method)

# sum_{i != j} K^(m)((x_i - x_j)/h) through the summation engine.
# With `weights`, sum_{i != j} w_i w_j K^(m)((x_i - x_j)/h).
pair_sum_raw <- function(x, h, kernel, m, threads, algorithm = "auto", tol = 1e-12, weights = NULL)
  pair_sums_raw(x, h, kernel, "derivative", m, 0L, 0, threads, algorithm, tol, weights)$sums
