# Accuracy of the plug-in rules for f^(r), Gaussian kernel: the integrated
# squared error of the estimate at each selected bandwidth over the smallest
# integrated squared error over bandwidths, median over samples, on five
# normal-mixture densities of Marron and Wand (1992).
#
#   Rscript bench/plugin_ise.R [replications] [n ...]   (default: 40; 100 1000 10000)
#
# The environment variables ISE_ORDERS (e.g. "1,2") and ISE_DENSITIES (e.g.
# "4,10", the numbers of Marron and Wand) restrict the table.
#
# Selectors: lumora bw_pi "dpi" and "ste"; stats::bw.SJ (ste) for r = 0;
# ks::hpi (binned) for r = 0, 1, 2 (skipped when ks is not installed). The
# smallest error is the minimum over 60 log-spaced bandwidths from h_NS/30 to
# 3 h_NS (the normal-scale bandwidth with the standard deviation), refined
# by optimize() around the best. Errors are integrals over [-4, 4] by the
# trapezoid rule on 801 points.
suppressPackageStartupMessages(library(lumora))

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 40L
sizes <- if (length(args) > 1) as.numeric(args[-1]) else c(100, 1000, 10000)
have_ks <- requireNamespace("ks", quietly = TRUE)

# Normal mixtures: weights, means, standard deviations.
densities <- list(
  "#1 gaussian" = list(w = 1, mu = 0, s = 1),
  "#2 skewed" = list(w = c(1, 1, 3) / 5, mu = c(0, 1 / 2, 13 / 12), s = c(1, 2 / 3, 5 / 9)),
  "#4 kurtotic" = list(w = c(2, 1) / 3, mu = c(0, 0), s = c(1, 1 / 10)),
  "#6 bimodal" = list(w = c(1, 1) / 2, mu = c(-1, 1), s = c(2, 2) / 3),
  "#10 claw" = list(w = c(1 / 2, rep(1 / 10, 5)), mu = c(0, (0:4) / 2 - 1), s = c(1, rep(1 / 10, 5))))

keep <- Sys.getenv("ISE_DENSITIES")
if (nzchar(keep))
  densities <- densities[sub("^#([0-9]+) .*", "\\1", names(densities)) %in% strsplit(keep, ",")[[1]]]
orders <- if (nzchar(Sys.getenv("ISE_ORDERS"))) as.integer(strsplit(Sys.getenv("ISE_ORDERS"), ",")[[1]]) else 0:2

draw <- function(d, n) {
  k <- sample.int(length(d$w), n, replace = TRUE, prob = d$w)
  rnorm(n, d$mu[k], d$s[k])
}

# f^(r) of a mixture: sum w phi^(r)((t - mu)/s) / s^(r+1), phi^(r) = (-1)^r He_r phi.
hermite <- list(function(u) 1, function(u) u, function(u) u^2 - 1)
true_deriv <- function(d, t, r)
  Reduce(`+`, lapply(seq_along(d$w), function(i) {
    u <- (t - d$mu[i]) / d$s[i]
    d$w[i] * (-1)^r * hermite[[r + 1]](u) * dnorm(u) / d$s[i]^(r + 1)
  }))

grid <- seq(-4, 4, length.out = 801)
step <- grid[2] - grid[1]
trapezoid <- function(y) step * (sum(y) - (y[1] + y[length(y)]) / 2)

ise <- function(x, h, r, truth) {
  est <- ddensity(x, deriv.order = r, bw = h, from = -4, to = 4, n = length(grid), threads = 1)$y
  trapezoid((est - truth)^2)
}

best_ise <- function(x, r, truth) {
  h_ns <- as.numeric(bw_ns(x, r, scale = "sd"))
  hs <- exp(seq(log(h_ns / 30), log(3 * h_ns), length.out = 60))
  values <- vapply(hs, function(h) ise(x, h, r, truth), 0)
  i <- which.min(values)
  around <- log(hs[max(1, i - 1)]); upto <- log(hs[min(length(hs), i + 1)])
  min(values[i], optimize(function(u) ise(x, exp(u), r, truth), c(around, upto))$objective)
}

selectors <- function(r) {
  s <- list(
    "lumora dpi" = function(x) bw_pi(x, r, threads = 1),
    "lumora ste" = function(x) bw_pi(x, r, threads = 1, method = "ste"))
  if (r == 0) s[["stats::bw.SJ ste"]] <- function(x) bw.SJ(x, method = "ste")
  if (have_ks) s[["ks::hpi"]] <- function(x) ks::hpi(x, deriv.order = r)
  s
}

cat(sprintf("lumora %s, %s; %d samples per cell; median of ISE(h) / min ISE\n\n",
            format(utils::packageVersion("lumora")), R.version.string, reps))
for (r in orders) {
  rows <- list()
  for (name in names(densities)) for (n in sizes) {
    d <- densities[[name]]
    truth <- true_deriv(d, grid, r)
    sel <- selectors(r)
    ratios <- matrix(NA_real_, reps, length(sel), dimnames = list(NULL, names(sel)))
    set.seed(1000 + n + r)
    for (i in seq_len(reps)) {
      x <- draw(d, n)
      floor_ise <- best_ise(x, r, truth)
      for (j in seq_along(sel)) {
        h <- tryCatch(as.numeric(sel[[j]](x)), error = function(e) NA_real_)
        if (is.finite(h)) ratios[i, j] <- ise(x, h, r, truth) / floor_ise
      }
    }
    rows[[length(rows) + 1L]] <- data.frame(density = name, n = n,
                                            t(apply(ratios, 2, median, na.rm = TRUE)),
                                            check.names = FALSE)
  }
  cat(sprintf("r = %d\n", r))
  print(format(do.call(rbind, rows), digits = 4), row.names = FALSE)
  cat("\n")
}
