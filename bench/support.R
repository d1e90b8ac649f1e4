# Estimates on a bounded support: the boundary-corrected estimate of
# ddensity(support = ) against the ordinary estimate of the same data (as if
# unbounded) and against lpdensity's local-polynomial estimate, for f and f'
# near the boundary at 0 and at the median.
#
#   Rscript bench/support.R [samples] [n ...]    (default: 200 samples, n = 1000)
#
# Densities: Exp(1) and the half-normal on [0, Inf), Beta(2, 5) on [0, 1].
# Points: 0, h/2, h and 2h from 0 and the median, where h is the
# AMISE-optimal bandwidth of the density estimate, (R(K) / (R(f'') n))^(1/5)
# with R(f'') over the support (fixed per density and n, so that every
# sample is judged at the same points). Bandwidths: the default of each
# estimator (lumora: the solve-the-equation plug-in for the order, chosen on
# the sample as given for the ordinary estimate and with `support` for the
# corrected one; lpdensity: its default pointwise "mse-dpi", p = 2 for f
# and p = 3 for f'). Two threads.
suppressPackageStartupMessages(library(lumora))
options(width = 200)

args <- commandArgs(trailingOnly = TRUE)
samples <- if (length(args)) as.integer(args[1L]) else 200L
sizes <- if (length(args) > 1L) as.integer(args[-1L]) else 1000L
threads <- 2L
have_lp <- requireNamespace("lpdensity", quietly = TRUE)
cat(sprintf("lumora %s, %s; %d samples; lpdensity %s\n\n", format(utils::packageVersion("lumora")),
            R.version.string, samples,
            if (have_lp) format(utils::packageVersion("lpdensity")) else "not installed (column skipped)"))

densities <- list(
  exp = list(r = function(n) rexp(n), f = function(y) dexp(y), d1 = function(y) -dexp(y),
             d2 = function(y) dexp(y), support = c(0, Inf), median = log(2)),
  beta25 = list(r = function(n) rbeta(n, 2, 5), f = function(y) dbeta(y, 2, 5),
                # f = 30 y (1 - y)^4
                d1 = function(y) 30 * (1 - y)^3 * (1 - 5 * y),
                d2 = function(y) 30 * (1 - y)^2 * (20 * y - 8),
                support = c(0, 1), median = qbeta(0.5, 2, 5)),
  halfnormal = list(r = function(n) abs(rnorm(n)), f = function(y) 2 * dnorm(y),
                    d1 = function(y) -2 * y * dnorm(y), d2 = function(y) 2 * (y^2 - 1) * dnorm(y),
                    support = c(0, Inf), median = qnorm(0.75)))

optimal_h <- function(d, n) {
  roughness <- integrate(function(y) d$d2(y)^2, d$support[1L], d$support[2L])$value
  (1 / (2 * sqrt(pi) * roughness * n))^(1 / 5)
}

lp_estimate <- function(x, points, r) {
  fit <- lpdensity::lpdensity(x, grid = points, p = r + 2L, v = r + 1L)
  fit$Estimate[, "f_p"]
}

rows <- list()
for (n in sizes) for (name in names(densities)) {
  d <- densities[[name]]
  h <- optimal_h(d, n)
  points <- c(0, h / 2, h, 2 * h, d$median)
  labels <- c("0", "h/2", "h", "2h", "median")
  for (r in 0:1) {
    truth <- if (r == 0) d$f(points) else d$d1(points)
    set.seed(2024)
    est <- list(corrected = matrix(NA_real_, samples, 5), ordinary = matrix(NA_real_, samples, 5),
                lpdensity = matrix(NA_real_, samples, 5))
    seconds <- c(corrected = 0, ordinary = 0, lpdensity = 0)
    for (s in seq_len(samples)) {
      x <- d$r(n)
      seconds[["corrected"]] <- seconds[["corrected"]] + system.time(
        est$corrected[s, ] <- predict(ddensity(x, deriv.order = r, support = d$support, n = 2,
                                               threads = threads), points))[["elapsed"]]
      seconds[["ordinary"]] <- seconds[["ordinary"]] + system.time(
        est$ordinary[s, ] <- predict(ddensity(x, deriv.order = r, n = 2, threads = threads),
                                     points))[["elapsed"]]
      if (have_lp)
        seconds[["lpdensity"]] <- seconds[["lpdensity"]] + system.time(
          est$lpdensity[s, ] <- suppressWarnings(lp_estimate(x, points, r)))[["elapsed"]]
    }
    for (i in seq_along(points)) {
      stat <- function(m) c(bias = mean(m[, i]) - truth[i], rmse = sqrt(mean((m[, i] - truth[i])^2)))
      cr <- stat(est$corrected)
      or <- stat(est$ordinary)
      lp <- stat(est$lpdensity)
      rows[[length(rows) + 1L]] <- data.frame(
        density = name, n = n, r = r, at = labels[i], y = signif(points[i], 3),
        truth = signif(truth[i], 4),
        bias.corr = signif(cr[["bias"]], 3), rmse.corr = signif(cr[["rmse"]], 3),
        bias.ord = signif(or[["bias"]], 3), rmse.ord = signif(or[["rmse"]], 3),
        bias.lp = signif(lp[["bias"]], 3), rmse.lp = signif(lp[["rmse"]], 3),
        ord.over.corr = round(or[["rmse"]] / cr[["rmse"]], 2),
        corr.over.lp = round(cr[["rmse"]] / lp[["rmse"]], 2))
    }
    cat(sprintf("%s n = %d r = %d: seconds per sample: corrected %.3f, ordinary %.3f, lpdensity %.3f\n",
                name, n, r, seconds[["corrected"]] / samples, seconds[["ordinary"]] / samples,
                seconds[["lpdensity"]] / samples))
  }
}
cat("\nBias and RMSE at each point; ord.over.corr = RMSE(ordinary) / RMSE(corrected),\n",
    "corr.over.lp = RMSE(corrected) / RMSE(lpdensity)\n\n", sep = "")
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
