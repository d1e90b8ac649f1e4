# Plug-in bandwidths for other kernels against the MISE-optimal bandwidth by
# simulation. For a known density f, the integrated squared error of the
# estimate of f^(r) is computed on a fine grid for a range of bandwidths on
# each of `reps` samples; the MISE-optimal bandwidth minimises the average.
# Prints it beside the median plug-in and normal-scale bandwidths.
#
#   R_LIBS=.lib Rscript bench/pi_mise.R
suppressPackageStartupMessages(library(lumora))
set.seed(7)
reps <- 60
n <- 400
# f = 0.6 N(0, 1) + 0.4 N(2, 0.6^2) and its derivatives, by D().
f_expr <- quote(0.6 * exp(-y^2 / 2) / sqrt(2 * pi) + 0.4 * exp(-(y - 2)^2 / 0.72) / (0.6 * sqrt(2 * pi)))
deriv_fun <- function(r) {
  e <- f_expr
  for (k in seq_len(r)) e <- D(e, "y")
  function(y) eval(e, list(y = y))
}
draw <- function() ifelse(runif(n) < 0.6, rnorm(n), rnorm(n, 2, 0.6))
grid <- seq(-5, 6, length.out = 1101)
step <- diff(grid[1:2])
cases <- list(c("biweight", 1), c("epanechnikov", 0), c("triweight", 2), c("gaussian", 1))
for (cs in cases) {
  kernel <- cs[1]
  r <- as.integer(cs[2])
  truth <- deriv_fun(r)(grid)
  hs <- exp(seq(log(0.05), log(2), length.out = 60))
  ise <- matrix(0, reps, length(hs))
  pi_h <- ns_h <- numeric(reps)
  for (i in seq_len(reps)) {
    x <- draw()
    for (j in seq_along(hs)) {
      est <- ddensity(x, r, bw = hs[j], kernel = kernel, from = -5, to = 6, n = 1101, threads = 2)$y
      ise[i, j] <- sum((est - truth)^2) * step
    }
    pi_h[i] <- bw_pi(x, r, kernel, threads = 2)
    ns_h[i] <- bw_ns(x, r, kernel)
  }
  mise <- colMeans(ise)
  best <- which.min(mise)
  h_opt <- stats::optimize(stats::splinefun(log(hs), log(mise)), log(hs[c(max(1, best - 2), min(60, best + 2))]))$minimum
  cat(sprintf("%-12s r = %d: MISE-optimal h %.4g; plug-in median %.4g (ratio %.3f, quartiles %.3g-%.3g); normal scale median %.4g (ratio %.3f)\n",
              kernel, r, exp(h_opt), median(pi_h), median(pi_h) / exp(h_opt),
              quantile(pi_h, 0.25), quantile(pi_h, 0.75), median(ns_h), median(ns_h) / exp(h_opt)))
}
