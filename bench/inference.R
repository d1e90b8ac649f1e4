# Confidence intervals, bands, modes and feature maps: coverage, counts and speed.
#
# Usage (arguments name=value):
#   R_LIBS=<lib> Rscript bench/inference.R [section=coverage,uniform,diagnose,bounded,peers,modes,speed]
#       [reps=500] [modes.reps=200] [n=500,5000] [r=0,1,2] [threads=2] [big=TRUE]
# Sections:
#   coverage  pointwise coverage and mean length of nominal 95% robust intervals
#             (confint(), bias = "robust") with ddensity()'s default bandwidth
#             (bw = "plugin", the rule for f^(r) and n) at 9 interior points (the
#             density's deciles 0.1, ..., 0.9): N(0,1) and the bimodal
#             0.5 N(-1, 0.5^2) + 0.5 N(1, 0.5^2), n and r as given.
#   uniform   coverage of the 95% simultaneous band over the central 90% of
#             each sample (a grid of 101 points from its 5% to its 95%
#             quantile; covered when the band holds f^(r) at every point).
#             Both tables also give the coverage of the symmetric intervals
#             center -+ critical se (column symmetric), which differ from
#             confint()'s for the density only (r = 0, formed on the
#             square-root scale).
#   diagnose  (run only when named) for each cell, where the pointwise intervals
#             miss: the coverage at each point of the symmetric intervals
#             center -+ 1.96 se as confint() gives them, with the true bias of
#             the centre at the intervals' bandwidth removed, with the true
#             standard error (by integrate()), with both, and the bias over the
#             true standard error.
#   bounded   pointwise coverage of nominal 95% robust intervals on a bounded
#             support: Exp(1), n = 1000 (or n given), support c(0, Inf),
#             ddensity()'s default bandwidth for f^(r), r as given, at 0, h,
#             2h and the median log 2; and of the uniform band over [0, q90].
#   peers     nprobust::kdrobust (r = 0) and lpdensity::lpdensity (r = 0, 1, 2;
#             v = r + 1, p = r + 2), each with its own default bandwidth, at
#             the same points and samples: coverage and mean length of their
#             robust intervals.
#   modes     the number of significant modes: 0.4 N(-2, 0.5^2) + 0.3 N(0, 0.4^2)
#             + 0.3 N(2.5, 0.5^2), n = 2000 (3 expected); N(0,1), n = 10^4 (1
#             expected); faithful$eruptions, whose estimate of f' with the UCV
#             bandwidth has a wiggle near 2.85.
#   speed     feature_map() at n = 10^6 and 10^7 (big = FALSE: 10^6 only), next
#             to feature::SiZer at 10^5 and 10^6; confint() at n = 10^7 on
#             512 points next to the ddensity() call that made the estimate.
# Sample rep of a cell is drawn after set.seed(rep), shared by every r and method.

suppressPackageStartupMessages(library(lumora))
options(width = 160)

arg_list <- function() {
  given <- commandArgs(trailingOnly = TRUE)
  known <- c("section", "reps", "modes.reps", "n", "r", "threads", "big")
  out <- list()
  for (a in given) {
    key <- sub("=.*$", "", a)
    if (!(key %in% known)) stop("unknown argument '", key, "'; known: ", paste(known, collapse = ", "))
    out[[key]] <- strsplit(sub("^[^=]*=", "", a), ",")[[1]]
  }
  out
}
args <- arg_list()
pick <- function(key, default) if (is.null(args[[key]])) default else args[[key]]
sections <- pick("section", c("coverage", "uniform", "bounded", "peers", "modes", "speed"))
reps <- as.integer(pick("reps", 500))
modes_reps <- as.integer(pick("modes.reps", 200))
sizes <- as.integer(pick("n", c(500, 5000)))
orders <- as.integer(pick("r", 0:2))
threads <- as.integer(pick("threads", 2))
big <- as.logical(pick("big", TRUE))

# ---------------------------------------------------------------- densities

# Normal mixtures: weights w, means mu, sds s.
mixtures <- list(
  normal = list(w = 1, mu = 0, s = 1),
  bimodal = list(w = c(0.5, 0.5), mu = c(-1, 1), s = c(0.5, 0.5)),
  trimodal = list(w = c(0.4, 0.3, 0.3), mu = c(-2, 0, 2.5), s = c(0.5, 0.4, 0.5)))

draw <- function(mix, n) {
  k <- sample.int(length(mix$w), n, replace = TRUE, prob = mix$w)
  stats::rnorm(n, mix$mu[k], mix$s[k])
}

# phi^(r)(z) = (-1)^r He_r(z) phi(z).
hermite <- function(z, r) {
  if (r == 0) return(rep(1, length(z)))
  a <- rep(1, length(z)); b <- z
  if (r >= 2) for (k in 1:(r - 1)) { c <- z * b - k * a; a <- b; b <- c }
  b
}
true_deriv <- function(mix, y, r) {
  out <- 0
  for (j in seq_along(mix$w)) {
    z <- (y - mix$mu[j]) / mix$s[j]
    out <- out + mix$w[j] * (-1)^r * hermite(z, r) * stats::dnorm(z) / mix$s[j]^(r + 1)
  }
  out
}
# The mean of the robust centre f^(r)_h - (h^2/2) f^(r+2)_h at bandwidth h:
# for a normal mixture E f_h is the mixture with variances s^2 + h^2.
smoothed_center <- function(mix, y, r, h) {
  wide <- mix
  wide$s <- sqrt(mix$s^2 + h^2)
  true_deriv(wide, y, r) - h^2 / 2 * true_deriv(wide, y, r + 2)
}
quantile_of <- function(mix, p)
  vapply(p, function(q) stats::uniroot(function(y) sum(mix$w * stats::pnorm(y, mix$mu, mix$s)) - q,
                                        c(-20, 20), tol = 1e-12)$root, 0)

deciles <- seq(0.1, 0.9, by = 0.1)

# ---------------------------------------------------------------- coverage

# Our robust intervals at the points, default bandwidth.
lumora_intervals <- function(x, r, points) {
  fit <- ddensity(x, deriv.order = r, n = 2, threads = threads)
  ci <- confint(fit, parm = points)
  crit <- attr(ci, "critical")
  list(lower = ci$lower, upper = ci$upper, bw = fit$bw, sym_lower = ci$center - crit * ci$se,
       sym_upper = ci$center + crit * ci$se)
}

coverage_table <- function() {
  rows <- list()
  for (name in c("normal", "bimodal")) for (n in sizes) for (r in orders) {
    mix <- mixtures[[name]]
    points <- quantile_of(mix, deciles)
    truth <- true_deriv(mix, points, r)
    hit <- matrix(NA, reps, length(points))
    sym <- matrix(NA, reps, length(points))
    len <- matrix(NA, reps, length(points))
    t0 <- proc.time()[["elapsed"]]
    for (rep in seq_len(reps)) {
      set.seed(rep)
      x <- draw(mix, n)
      ci <- lumora_intervals(x, r, points)
      hit[rep, ] <- ci$lower <= truth & truth <= ci$upper
      sym[rep, ] <- ci$sym_lower <= truth & truth <= ci$sym_upper
      len[rep, ] <- ci$upper - ci$lower
    }
    cov <- colMeans(hit)
    cov_sym <- colMeans(sym)
    rows[[length(rows) + 1L]] <- data.frame(density = name, n = n, r = r, min = min(cov),
      mean = mean(cov), max = max(cov), in_target = all(cov >= 0.92 & cov <= 0.975),
      symmetric_min = min(cov_sym), symmetric_max = max(cov_sym),
      length = mean(len), seconds = round(proc.time()[["elapsed"]] - t0, 1))
    cat(sprintf("%-8s n = %5d r = %d: coverage by point %s\n", name, n, r,
                paste(sprintf("%.3f", cov), collapse = " ")))
  }
  cat("\nPointwise coverage of nominal 95% robust intervals, default bandwidth,", reps,
      "samples, 9 interior points (target: every point in [0.92, 0.975])\n")
  print(do.call(rbind, rows), row.names = FALSE, digits = 4)
}

uniform_table <- function() {
  rows <- list()
  for (name in c("normal", "bimodal")) for (n in sizes) for (r in orders) {
    mix <- mixtures[[name]]
    covered <- logical(reps)
    covered_sym <- logical(reps)
    covered_mean <- logical(reps)
    crit <- numeric(reps)
    for (rep in seq_len(reps)) {
      set.seed(rep)
      x <- draw(mix, n)
      q <- stats::quantile(x, c(0.05, 0.95), names = FALSE)
      fit <- ddensity(x, deriv.order = r, from = q[1], to = q[2], n = 101, threads = threads)
      band <- confint(fit, type = "uniform")
      truth <- true_deriv(mix, band$x, r)
      covered[rep] <- all(band$lower <= truth & truth <= band$upper)
      half <- attr(band, "critical") * band$se
      covered_sym[rep] <- all(band$center - half <= truth & truth <= band$center + half)
      target <- smoothed_center(mix, band$x, r, attr(band, "bw"))
      covered_mean[rep] <- all(band$lower <= target & target <= band$upper)
      crit[rep] <- attr(band, "critical")
    }
    rows[[length(rows) + 1L]] <- data.frame(density = name, n = n, r = r, coverage = mean(covered),
                                            symmetric = mean(covered_sym), of_mean = mean(covered_mean),
                                            critical = mean(crit))
  }
  cat("\nCoverage of the 95% simultaneous band over the central 90% of the data (101 points),",
      reps, "samples (target >= 0.93 for r = 0, 1);\nof_mean: coverage of the mean of the band's",
      "centre, which separates the remaining bias from the critical value and the variance\n")
  print(do.call(rbind, rows), row.names = FALSE, digits = 4)
}

# The true standard error of the robust centre at bandwidth h and the
# points: sqrt((E T^2 - (E T)^2) / n), T = h^-(r+1) L((y - X)/h),
# L = phi^(r) - phi^(r+2)/2, by integrate() against the mixture.
true_robust_se <- function(mix, points, r, h, n) {
  L <- function(u) (-1)^r * (hermite(u, r) - hermite(u, r + 2) / 2) * stats::dnorm(u)
  dens <- function(x) true_deriv(mix, x, 0)
  vapply(points, function(y) {
    m1 <- stats::integrate(function(x) L((y - x) / h) * dens(x), -Inf, Inf, rel.tol = 1e-10)$value
    m2 <- stats::integrate(function(x) L((y - x) / h)^2 * dens(x), -Inf, Inf, rel.tol = 1e-10)$value
    sqrt((m2 - m1^2) / n) / h^(r + 1)
  }, 0)
}

# Symmetric intervals center -+ z se, so that the bias and the standard
# error are seen apart from the density's square-root scale.
diagnose_table <- function() {
  z <- stats::qnorm(0.975)
  for (name in c("normal", "bimodal")) for (n in sizes) for (r in orders) {
    mix <- mixtures[[name]]
    points <- quantile_of(mix, deciles)
    truth <- true_deriv(mix, points, r)
    hit <- list(confint = NULL, no_bias = NULL, true_se = NULL, both = NULL)
    hit <- lapply(hit, function(.) matrix(NA, reps, length(points)))
    ratio <- matrix(NA, reps, length(points))
    hs <- numeric(reps)
    for (rep in seq_len(reps)) {
      set.seed(rep)
      x <- draw(mix, n)
      ci <- confint(ddensity(x, deriv.order = r, n = 2, threads = threads), parm = points)
      h <- attr(ci, "bw")
      mean_center <- smoothed_center(mix, points, r, h)
      se_true <- true_robust_se(mix, points, r, h, n)
      hit$confint[rep, ] <- abs(ci$center - truth) <= z * ci$se
      hit$no_bias[rep, ] <- abs(ci$center - mean_center) <= z * ci$se
      hit$true_se[rep, ] <- abs(ci$center - truth) <= z * se_true
      hit$both[rep, ] <- abs(ci$center - mean_center) <= z * se_true
      ratio[rep, ] <- (mean_center - truth) / se_true
      hs[rep] <- h
    }
    cat(sprintf("\n%s, n = %d, r = %d, %d samples, intervals' bandwidth %.4g (sd %.2g); by point:\n",
                name, n, r, reps, mean(hs), stats::sd(hs)))
    rows <- rbind(t(sapply(hit, colMeans)), bias_over_se = colMeans(ratio))
    colnames(rows) <- sprintf("%.3f", points)
    print(round(rows, 3))
  }
}

# Exp(1) on [0, Inf): robust intervals at 0, h, 2h and the median.
bounded_table <- function() {
  n <- if (is.null(args$n)) 1000L else sizes[1L]
  rows <- list()
  for (r in orders) {
    hit <- matrix(NA, reps, 4L)
    len <- matrix(NA, reps, 4L)
    band_hit <- logical(reps)
    crit <- numeric(reps)
    for (rep in seq_len(reps)) {
      set.seed(rep)
      x <- stats::rexp(n)
      fit <- ddensity(x, deriv.order = r, support = c(0, Inf), n = 101,
                      to = stats::quantile(x, 0.9, names = FALSE), threads = threads)
      points <- c(0, fit$bw, 2 * fit$bw, log(2))
      ci <- confint(fit, parm = points)
      truth <- (-1)^r * exp(-points)
      hit[rep, ] <- ci$lower <= truth & truth <= ci$upper
      len[rep, ] <- ci$upper - ci$lower
      band <- confint(fit, type = "uniform")
      band_hit[rep] <- all(band$lower <= (-1)^r * exp(-band$x) & (-1)^r * exp(-band$x) <= band$upper)
      crit[rep] <- attr(band, "critical")
    }
    cov <- colMeans(hit)
    rows[[length(rows) + 1L]] <- data.frame(r = r, at_0 = cov[1], at_h = cov[2], at_2h = cov[3],
      at_median = cov[4], length_0 = mean(len[, 1]), length_median = mean(len[, 4]),
      band_0_q90 = mean(band_hit), band_critical = mean(crit))
  }
  cat("\nExp(1) on [0, Inf), n =", n, ",", reps, "samples: coverage of nominal 95% robust intervals",
      "(default bandwidth) at 0, h, 2h, log 2;\nband_0_q90: the uniform band over [0, 90% quantile]",
      "(101 points)\n")
  print(do.call(rbind, rows), row.names = FALSE, digits = 4)
}

peers_table <- function() {
  if (!requireNamespace("nprobust", quietly = TRUE) || !requireNamespace("lpdensity", quietly = TRUE))
    stop("the peers section needs nprobust and lpdensity: install.packages(c(\"nprobust\", \"lpdensity\"))")
  rows <- list()
  for (name in c("normal", "bimodal")) for (n in sizes) for (r in orders) {
    mix <- mixtures[[name]]
    points <- quantile_of(mix, deciles)
    truth <- true_deriv(mix, points, r)
    methods <- c("lumora", if (r == 0) "nprobust", "lpdensity")
    hit <- lapply(methods, function(m) matrix(NA, reps, length(points)))
    len <- hit
    secs <- setNames(numeric(length(methods)), methods)
    names(hit) <- names(len) <- methods
    for (rep in seq_len(reps)) {
      set.seed(rep)
      x <- draw(mix, n)
      for (m in methods) {
        t0 <- proc.time()[["elapsed"]]
        ci <- switch(m,
          lumora = lumora_intervals(x, r, points),
          nprobust = {
            e <- nprobust::kdrobust(x, eval = points)$Estimate
            z <- stats::qnorm(0.975)
            list(lower = e[, "tau.bc"] - z * e[, "se.rb"], upper = e[, "tau.bc"] + z * e[, "se.rb"])
          },
          lpdensity = {
            e <- lpdensity::lpdensity(x, grid = points, v = r + 1, p = r + 2)$Estimate
            z <- stats::qnorm(0.975)
            list(lower = e[, "f_q"] - z * e[, "se_q"], upper = e[, "f_q"] + z * e[, "se_q"])
          })
        secs[m] <- secs[m] + proc.time()[["elapsed"]] - t0
        hit[[m]][rep, ] <- ci$lower <= truth & truth <= ci$upper
        len[[m]][rep, ] <- ci$upper - ci$lower
      }
    }
    for (m in methods) {
      cov <- colMeans(hit[[m]])
      rows[[length(rows) + 1L]] <- data.frame(density = name, n = n, r = r, method = m,
        min = min(cov), mean = mean(cov), max = max(cov), length = mean(len[[m]]),
        ms_per_sample = round(1000 * secs[[m]] / reps, 1))
    }
  }
  cat("\nRobust 95% intervals side by side at the 9 points,", reps,
      "samples (each method with its own default bandwidth)\n")
  print(do.call(rbind, rows), row.names = FALSE, digits = 4)
}

# ---------------------------------------------------------------- modes

modes_table <- function() {
  count <- function(mix, n) {
    k <- integer(modes_reps)
    for (rep in seq_len(modes_reps)) {
      set.seed(rep)
      m <- modes(draw(mix, n), threads = threads)
      k[rep] <- sum(m$significant & m$type == "mode")
    }
    k
  }
  tri <- count(mixtures$trimodal, 2000)
  one <- count(mixtures$normal, 10000)
  cat("\nSignificant modes,", modes_reps, "samples, default bandwidth (plug-in for f')\n")
  cat(sprintf("trimodal, n = 2000: exactly 3 in %.3f (target >= 0.90); counts: %s\n",
              mean(tri == 3), paste(names(table(tri)), table(tri), sep = ":", collapse = " ")))
  cat(sprintf("N(0,1), n = 10^4:   exactly 1 in %.3f (target >= 0.95); counts: %s\n",
              mean(one == 1), paste(names(table(one)), table(one), sep = ":", collapse = " ")))
  x <- faithful$eruptions
  cat("\nfaithful$eruptions, default bandwidth:\n")
  print(modes(x, threads = threads))
  f1 <- suppressWarnings(ddensity(x, deriv.order = 1, bw = "ucv", threads = threads))
  cat(sprintf("\nfaithful$eruptions, UCV bandwidth for f' (%.4g): the wiggle near 2.85\n", f1$bw))
  m <- modes(f1, threads = threads)
  print(m)
  near <- m$location > 2.6 & m$location < 3.0
  cat(sprintf("zeros within (2.6, 3.0): %d, significant: %d (expected 0)\n", sum(near),
              sum(m$significant[near])))
}

# ---------------------------------------------------------------- speed

# Wall-clock and CPU seconds of an expression, as "wall s (CPU cpu s)": on
# a shared machine the CPU time shows the work when the wall time waits.
timed <- function(expr) {
  gc(FALSE)
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  sprintf("%.2f s (CPU %.2f s)", t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
}

speed_table <- function() {
  load <- tryCatch(readLines("/proc/loadavg", warn = FALSE), error = function(e) "unknown")
  cat("\nSpeed on", threads, "threads (one run each; load average before:", load, ")\n")
  set.seed(1)
  sizes <- if (big) c(1e6, 1e7) else 1e6
  for (n in sizes) {
    x <- draw(mixtures$bimodal, n)
    s <- timed(m <- feature_map(x, threads = threads))
    cat(sprintf("feature_map, n = %.0e, %d bandwidths x %d points: %s\n", n, length(m$bw), length(m$x), s))
  }
  if (requireNamespace("feature", quietly = TRUE)) {
    for (n in c(1e5, 1e6)) {
      x <- draw(mixtures$bimodal, n)
      ours <- timed(m <- feature_map(x, threads = threads))
      one <- timed(feature_map(x, threads = 1))
      theirs <- timed(suppressWarnings(
        feature::SiZer(x, bw = range(m$bw), gridsize = c(401, 30), plotSiZer = FALSE)))
      # On a loaded machine the second thread can cost more than it gives.
      cat(sprintf("n = %.0e: feature_map %s, on 1 thread %s; feature::SiZer (binned) %s\n", n, ours, one,
                  theirs))
    }
  }
  if (big) {
    x <- draw(mixtures$bimodal, 1e7)
    t_est <- timed(fit <- ddensity(x, threads = threads))
    t_fix <- timed(ddensity(x, bw = fit$bw, threads = threads))
    t_ci <- timed(confint(fit))
    t_band <- timed(confint(fit, type = "uniform"))
    cat(sprintf("n = 1e7, 512 points: ddensity() with its plug-in bandwidth %s, at that bandwidth %s\n",
                t_est, t_fix))
    cat(sprintf("n = 1e7, 512 points: confint() %s, type = \"uniform\" %s\n", t_ci, t_band))
  }
}

for (s in sections) switch(s, coverage = coverage_table(), uniform = uniform_table(),
                           diagnose = diagnose_table(), bounded = bounded_table(),
                           peers = peers_table(), modes = modes_table(), speed = speed_table(),
                           stop("unknown section '", s, "'"))
