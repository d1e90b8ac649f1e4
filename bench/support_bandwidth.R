# The plug-in bandwidth on a bounded support against the bandwidths that
# are best for the corrected estimate, and the functional behind it.
#
#   Rscript bench/support_bandwidth.R [samples] [n]    (default: 30 samples, n = 1000)
#
# For Exp(1), Beta(2, 5) and the half-normal (as in bench/support.R), on the
# same samples: the mean of bw_pi(method = "ste") with and without
# `support` over h_AMISE, the AMISE-optimal bandwidth with R(f'') over the
# support; the MISE (integrated squared error over the support, 801 grid
# points) and the RMSE at the median of the corrected estimate at fixed
# multiples of h_AMISE, whose smallest MISE locates the MISE-optimal
# bandwidth; and the functional R(f'') = psi_4 as the plug-in estimates it
# (its attribute psi: with `support`, on the reflected sample of c copies,
# times c) against its value over the support. One thread per call.
suppressPackageStartupMessages(library(lumora))
options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
samples <- if (length(args)) as.integer(args[1L]) else 30L
n <- if (length(args) > 1L) as.integer(args[2L]) else 1000L
cat(sprintf("lumora %s; %d samples of n = %d\n\n", format(utils::packageVersion("lumora")), samples, n))

densities <- list(
  exp = list(r = function(n) rexp(n), f = dexp, d2 = dexp, support = c(0, Inf), median = log(2)),
  beta25 = list(r = function(n) rbeta(n, 2, 5), f = function(y) dbeta(y, 2, 5),
                d2 = function(y) 30 * (1 - y)^2 * (20 * y - 8), support = c(0, 1),
                median = qbeta(0.5, 2, 5)),
  halfnormal = list(r = function(n) abs(rnorm(n)), f = function(y) 2 * dnorm(y),
                    d2 = function(y) 2 * (y^2 - 1) * dnorm(y), support = c(0, Inf),
                    median = qnorm(0.75)))
multiples <- c(0.6, 0.8, 1, 1.2, 1.4, 1.7)
for (name in names(densities)) {
  d <- densities[[name]]
  roughness <- integrate(function(y) d$d2(y)^2, d$support[1L], d$support[2L])$value
  h_amise <- (1 / (2 * sqrt(pi) * roughness * n))^(1 / 5)
  top <- min(d$support[2L], 12)
  grid <- seq(d$support[1L], top, length.out = 801L)
  set.seed(2024)
  ise <- err <- matrix(0, samples, length(multiples))
  chosen <- matrix(0, samples, 3L, dimnames = list(NULL, c("support", "whole", "psi")))
  for (s in seq_len(samples)) {
    x <- d$r(n)
    b <- bw_pi(x, method = "ste", support = d$support, threads = 1)
    copies <- length(lumora:::reflected_sample(x, d$support, 0L, "gaussian")$x) / n
    chosen[s, ] <- c(b, bw_pi(x, method = "ste", threads = 1), attr(b, "psi") * copies)
    for (k in seq_along(multiples)) {
      fit <- ddensity(x, bw = multiples[k] * h_amise, support = d$support, n = 2, threads = 1)
      ise[s, k] <- sum((predict(fit, grid) - d$f(grid))^2) * (grid[2L] - grid[1L])
      err[s, k] <- predict(fit, d$median) - d$f(d$median)
    }
  }
  cat(sprintf(paste0("%s: h_AMISE %.4g; selected / h_AMISE: with support %.3f (sd %.3f), ",
                     "whole line %.3f (sd %.3f); psi_4 estimate / R(f'') on the support %.2f\n"),
              name, h_amise, mean(chosen[, 1]) / h_amise, stats::sd(chosen[, 1]) / h_amise,
              mean(chosen[, 2]) / h_amise, stats::sd(chosen[, 2]) / h_amise,
              mean(chosen[, 3]) / roughness))
  print(round(rbind(`h / h_AMISE` = multiples, MISE = colMeans(ise),
                    `RMSE at median` = sqrt(colMeans(err^2))), 5))
  cat("\n")
}
