# Per-value time of the sorted-sample polynomial pair sums against the
# windowed exact loop (one UCV value), side by side in one run.
# Usage: R_LIBS=.lib Rscript bench/polynomial.R [n ...]
library(lumora)
args <- as.numeric(commandArgs(trailingOnly = TRUE))
ns <- if (length(args)) args else c(1e5, 1e6)
poly_pairs <- function(x, h, kernel, kinds, orders, threads = 2L)
  .Call("_lumora_Cpp_polynomial_pair_sums", x, h, kernel, as.integer(kinds), as.integer(orders),
        -1L, 0, as.integer(threads), PACKAGE = "lumora")
ucv_exact <- function(x, h, kernel, r, threads = 2L)
  .Call("_lumora_Cpp_h_ucv", h, kernel, as.integer(r), x, as.integer(threads), PACKAGE = "lumora")
elapsed <- function(expr) system.time(expr)[["elapsed"]]
set.seed(1)
for (n in ns) {
  x <- rnorm(n)
  t_sort <- elapsed(xs <- sort(x))
  h <- 1.06 * n^(-1/5) / 3  # near the cross-validation choice
  cat(sprintf("n = %g, h = %.4f, sort %.3f s\n", n, h, t_sort))
  for (kern in c("epanechnikov", "biweight")) {
    for (term in list(c(1, 0), c(0, 0), c(0, 2))) {
      t_fast <- elapsed(for (k in 1:5) poly_pairs(xs, h, kern, term[1], term[2])) / 5
      cat(sprintf("  %-12s %s_%d: fast %.4f s per value\n", kern, if (term[1] == 1) "C" else "K^", term[2], t_fast))
    }
    t_ucv_fast <- elapsed(for (k in 1:5) poly_pairs(xs, h, kern, c(1, 0), c(0, 0))) / 5
    t_exact <- if (n <= 1e5) elapsed(ucv_exact(x, h, kern, 0L)) else NA
    cat(sprintf("  %-12s UCV terms (C_0, K): fast %.4f s, exact loop %s\n", kern, t_ucv_fast,
                if (is.na(t_exact)) "not run" else sprintf("%.3f s (ratio %.0f)", t_exact, t_exact / t_ucv_fast)))
  }
}

# Kernel sums at 512 points against the windowed estimate.
kernel_sums <- function(x, points, h, kernel, r, threads = 2L)
  .Call("_lumora_Cpp_polynomial_kernel_sums", x, points, h, kernel, as.integer(r),
        as.integer(threads), PACKAGE = "lumora")
kdde <- function(points, x, h, kernel, r, threads = 2L)
  .Call("_lumora_Cpp_kdde", points, x, h, kernel, as.integer(r), as.integer(threads), PACKAGE = "lumora")
for (n in ns) {
  x <- rnorm(n)
  xs <- sort(x)
  h <- 1.06 * n^(-1/5)
  points <- seq(-4, 4, length.out = 512)
  for (kern in c("epanechnikov", "biweight")) for (r in 0:2) {
    t_fast <- elapsed(fast <- kernel_sums(xs, points, h, kern, r))
    t_exact <- elapsed(exact <- kdde(points, x, h, kern, r))
    err <- max(abs(fast / (n * h^(r + 1)) - exact)) / max(abs(exact))
    cat(sprintf("n = %g %-12s r = %d: kernel sums %.4f s, estimate %.4f s (ratio %.1f), max rel. difference %.1e\n",
                n, kern, r, t_fast, t_exact, t_exact / t_fast, err))
  }
}
