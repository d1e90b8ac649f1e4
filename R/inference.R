# Inference for the Gaussian-kernel estimate of f^(r): standard errors,
# robust bias correction, pointwise and simultaneous critical values, and
# the sign of f^(r) at each point (significantly positive, negative, or
# neither), which confint(), modes(), inflections() and feature_map() share.
#
# An estimate is the mean of the terms T_i(y) = h^-(r+1) L((y - x_i)/h), with
# L a combination sum_j a_j phi^(j) of Gaussian derivatives (L = phi^(r), or
# phi^(r) - phi^(r+2)/2 with the bias corrected). Writing L(u) = P(u) phi(u),
# L(u)^2 = P(u)^2 phi(sqrt2 u)/sqrt(2 pi), and P(v/sqrt2)^2 in the Hermite
# basis He_k(v) makes sum_i L(u_i)^2 a combination of Gaussian derivative
# sums at the bandwidth h/sqrt2: every sum over the sample goes through the
# summation engine, none through an R loop over the sample.

# Highest order with intervals: the Hermite coefficients of P^2 grow like
# (2r+4)! and their cancellation costs digits beyond this.
max_inference_order <- 10L

# ---- Gaussian derivative combinations ----------------------------------------

# Coefficients a_0..a_(r+2) of L = sum_j a_j phi^(j): phi^(r) itself, or
# the bias-corrected phi^(r) - (mu2/2) phi^(r+2), mu2 = 1 (Calonico, Cattaneo
# and Farrell, 2018, with the pilot bandwidth equal to h).
band_kernel <- function(r, bias) {
  a <- numeric(r + 3L)
  a[r + 1L] <- 1
  if (bias == "robust") a[r + 3L] <- -0.5
  a
}

# Monomial coefficients (constant first) of the Hermite polynomial He_k,
# from He_(j+1)(x) = x He_j(x) - j He_(j-1)(x).
hermite_monomials <- function(k) {
  if (k == 0L) return(1)
  prev <- 1
  cur <- c(0, 1)
  for (j in seq_len(k - 1L)) {
    nxt <- c(0, cur) - j * c(prev, 0, 0)
    prev <- cur
    cur <- nxt
  }
  cur
}

# Hermite coefficients c_k of a polynomial given by its monomial
# coefficients p: x^m = sum_j m! / (j! (m-2j)! 2^j) He_(m-2j)(x).
monomials_to_hermite <- function(p) {
  out <- numeric(length(p))
  for (m in seq_along(p) - 1L) {
    if (p[m + 1L] == 0) next
    for (j in 0:(m %/% 2L)) {
      k <- m - 2L * j
      out[k + 1L] <- out[k + 1L] +
        p[m + 1L] * exp(lfactorial(m) - lfactorial(j) - lfactorial(k) - j * log(2))
    }
  }
  out
}

# The polynomial P of L = sum_j a_j phi^(j) = P phi, by monomials:
# phi^(j)(u) = (-1)^j He_j(u) phi(u).
combination_polynomial <- function(a) {
  p <- numeric(length(a))
  for (j in which(a != 0) - 1L) {
    he <- hermite_monomials(j)
    p[seq_along(he)] <- p[seq_along(he)] + a[j + 1L] * (-1)^j * he
  }
  p
}

# Coefficients b_k with L(u)^2 = sum_k b_k phi^(k)(sqrt2 u) for
# L = sum_j a_j phi^(j): L^2 = P(u)^2 phi(sqrt2 u) / sqrt(2 pi), and
# P(v/sqrt2)^2 = sum_k c_k He_k(v) gives b_k = (-1)^k c_k / sqrt(2 pi).
squared_combination <- function(a) {
  p <- combination_polynomial(a) * 2^(-(seq_along(a) - 1L) / 2)
  square <- numeric(2L * length(p) - 1L)
  for (i in seq_along(p)) square[i - 1L + seq_along(p)] <- square[i - 1L + seq_along(p)] + p[i] * p
  c_k <- monomials_to_hermite(square)
  (-1)^(seq_along(c_k) - 1L) * c_k / sqrt(2 * pi)
}

# R(L) = int L^2 for L = sum_j a_j phi^(j):
# int phi^(j) phi^(k) = (-1)^j 2^(-(j+k+1)/2) phi^(j+k)(0), zero for odd j + k.
combination_roughness <- function(a) {
  total <- 0
  for (j in which(a != 0) - 1L) for (k in which(a != 0) - 1L) {
    if ((j + k) %% 2L != 0L) next
    total <- total + a[j + 1L] * a[k + 1L] * (-1)^j * 2^(-(j + k + 1) / 2) * gauss_deriv_at_0(j + k)
  }
  total
}

# ---- Sums over the sample -----------------------------------------------------

# (1/n) sum_i phi^(k)((y - x_i)/h) at the points y for each order k (one
# column per order), through the summation engine on a sorted sample (not
# sorted again per call). This is the one place where the inference sums
# meet the sample: observation weights would enter here.
gauss_derivative_means <- function(points, sorted, h, orders, threads, algorithm, tol) {
  out <- matrix(0, length(points), length(orders))
  for (j in seq_along(orders)) {
    k <- orders[j]
    out[, j] <- estimate_raw(points, sorted, h, "gaussian", k, threads, algorithm, tol) * h^(k + 1)
  }
  out
}

# (1/n) sum_i L((y - x_i)/h) for L = sum_j a_j phi^(j).
combination_mean <- function(points, sorted, h, a, threads, algorithm, tol) {
  orders <- which(a != 0) - 1L
  drop(gauss_derivative_means(points, sorted, h, orders, threads, algorithm, tol) %*% a[orders + 1L])
}

# At the points: the estimate of f^(r) (`estimate`), the estimate whose
# interval is formed (`center`: with bias = "robust" the bias-corrected
# f^(r) - (h^2/2) f^(r+2)), its standard error (`se`), and the estimates of
# the `extra` orders f^(k) (one column each), all from the ascending sample
# `sorted`. se^2 = (mean T^2 - (mean T)^2) / (n - 1), the sample variance of
# the terms T_i over n. Computed on the sample divided by 2^e, a power of
# two near its scale (see sample_exponent()), and scaled back.
inference_sums <- function(points, sorted, h, r, bias, threads, algorithm = "auto", tol = 1e-12,
                           extra = integer(), e = inference_exponent(sorted, r)) {
  n <- length(sorted)
  xs <- times_pow2(sorted, -e)
  ys <- times_pow2(as.double(points), -e)
  hs <- times_pow2(h, -e)
  a <- band_kernel(r, bias)
  orders <- sort(unique(c(which(a != 0) - 1L, r, extra)))
  means <- gauss_derivative_means(ys, xs, hs, orders, threads, algorithm, tol)
  column <- function(k) means[, match(k, orders)]
  mean_l <- drop(means[, match(which(a != 0) - 1L, orders), drop = FALSE] %*% a[a != 0])
  b <- squared_combination(a)
  mean_l2 <- combination_mean(ys, xs, hs / sqrt(2), b, threads, algorithm, tol)
  var_l <- pmax(mean_l2 - mean_l^2, 0) / (n - 1)
  back <- function(v, k) times_pow2(v / hs^(k + 1), -e * (k + 1))
  list(estimate = back(column(r), r), center = back(mean_l, r), se = back(sqrt(var_l), r),
       extra = matrix(vapply(extra, function(k) back(column(k), k), numeric(length(points))),
                      length(points), length(extra)))
}

# The exponent of the power of two the inference sums divide the sample by:
# that of the estimate of order 2r + 2, the highest power of h they form
# (h^(2r+2) in the mean of the squared terms). One pass over the sample: a
# caller that sums at many bandwidths finds it once.
inference_exponent <- function(sorted, r) sample_exponent(sorted, 2L * r + 2L)

# ---- Critical values ----------------------------------------------------------

# The two-sided normal critical value of a pointwise interval.
pointwise_critical_value <- function(level) stats::qnorm(1 - (1 - level) / 2)

# kappa0 of the volume-of-tube formula for a band of L-estimates over an
# interval of the given length: the normalised process is approximately
# stationary with correlation (L*L)(d/h)/R(L), whose second spectral moment
# is R(L')/(h^2 R(L)), so kappa0 = length/h sqrt(R(L')/R(L)).
tube_kappa0 <- function(length, h, r, bias) {
  a <- band_kernel(r, bias)
  length / h * sqrt(combination_roughness(c(0, a)) / combination_roughness(a))
}

# The c with P(sup |Z| > c) = 1 - level by the volume-of-tube formula
# (Sun and Loader, 1994): (kappa0/pi) exp(-c^2/2) + 2 (1 - Phi(c)) = 1 - level.
# Never below the pointwise value.
tube_critical_value <- function(level, kappa0) {
  alpha <- 1 - level
  excess <- function(c) kappa0 / pi * exp(-c^2 / 2) + 2 * stats::pnorm(c, lower.tail = FALSE) - alpha
  lo <- pointwise_critical_value(level)
  if (!(kappa0 > 0) || excess(lo) <= 0) return(lo)
  hi <- lo + 1
  while (excess(hi) > 0) hi <- hi + 1
  stats::uniroot(excess, c(lo, hi), tol = 1e-10)$root
}

# ---- Signs of f^(r) -----------------------------------------------------------

# Observations within a bandwidth of y, as SiZer counts them:
# sum_i K((y - x_i)/h)/K(0) = n h f(y) sqrt(2 pi). A point with fewer than
# this many is "sparse": too few data for a statement about it.
sparse_below <- 5

# At evenly spaced points: the inference sums, the effective sample size,
# and the sign of f^(r) at each point: +1 where the interval (simultaneous
# over the points that are not sparse by default) lies above 0, -1 below 0,
# 0 where it covers 0, NA where the point is sparse. The simultaneous
# critical value takes for the tube's length the spacing times the number of
# points that are not sparse.
signs_of_derivative <- function(points, sorted, h, r, level, bias, simultaneous, threads,
                                algorithm = "auto", tol = 1e-12, e = inference_exponent(sorted, r)) {
  s <- inference_sums(points, sorted, h, r, bias, threads, algorithm, tol, extra = 0L, e = e)
  ess <- length(sorted) * h * sqrt(2 * pi) * s$extra[, 1L]
  dense <- ess >= sparse_below
  step <- if (length(points) > 1L) (max(points) - min(points)) / (length(points) - 1L) else 0
  crit <- if (simultaneous) tube_critical_value(level, tube_kappa0(sum(dense) * step, h, r, bias))
          else pointwise_critical_value(level)
  sign <- ifelse(s$center - crit * s$se > 0, 1L, ifelse(s$center + crit * s$se < 0, -1L, 0L))
  sign[!dense] <- NA_integer_
  c(s, list(ess = ess, sign = sign, critical = crit))
}

# ---- Argument checks ------------------------------------------------------------

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || !(level > 0 && level < 1))
    stop_arg("'level' must be a single number strictly between 0 and 1")
  as.double(level)
}

# Intervals and signs need the squared terms as Gaussian derivative sums.
check_inference_kernel <- function(kernel, what) {
  if (!identical(kernel, "gaussian"))
    stop_arg(sprintf(paste0("%s are available for kernel = \"gaussian\" only (the variance's squared ",
                            "terms are sums of Gaussian derivatives); this estimate uses kernel \"%s\""),
                     what, kernel))
}

# The variance sums take the sample as unweighted draws from f on the whole
# line: a weighted or bounded estimate would get intervals for another
# estimator.
check_inference_sample <- function(object, what) {
  if (!is.null(object$weights))
    stop_arg(sprintf("%s are not available for a weighted estimate yet", what))
  if (!is.null(object$support))
    stop_arg(sprintf("%s are not available for an estimate on a bounded support yet", what))
}

check_inference_order <- function(r, what) {
  if (r > max_inference_order)
    stop_arg(sprintf("%s are available for deriv.order up to %d", what, max_inference_order))
}

# ---- confint() ----------------------------------------------------------------

#' Confidence intervals and bands for a density derivative
#'
#' Pointwise confidence intervals, or a simultaneous confidence band, for
#' \eqn{f^{(r)}} from a Gaussian-kernel estimate of [ddensity()], with robust
#' bias correction by default.
#'
#' @details
#' \strong{Standard error.} The estimate is the mean of the terms
#' \eqn{T_i(y) = h^{-(r+1)} L((y - x_i)/h)}, and its standard error is that
#' of a mean,
#' \deqn{\widehat{se}^2(y) = \frac{1}{n-1}\Big[\frac1n\sum_i T_i(y)^2 - \Big(\frac1n\sum_i T_i(y)\Big)^2\Big],}{se^2(y) = [mean_i T_i(y)^2 - (mean_i T_i(y))^2] / (n - 1),}
#' the sample variance of the terms (divisor \eqn{n - 1}) over \eqn{n}. The
#' squared terms are summed exactly as the estimate is (no binning): for the
#' Gaussian kernel \eqn{L = P\phi}{L = P phi} with a polynomial \eqn{P}, so
#' \eqn{L(u)^2 = P(u)^2 \phi(\sqrt2 u)/\sqrt{2\pi}}{L(u)^2 = P(u)^2 phi(sqrt2 u)/sqrt(2 pi)},
#' a combination of Gaussian derivatives at the bandwidth \eqn{h/\sqrt2}{h/sqrt2}.
#'
#' \strong{Bias.} With `bias = "robust"` (robust bias correction, Calonico,
#' Cattaneo and Farrell, 2018, with the pilot bandwidth equal to \eqn{h})
#' the interval is centred on the bias-corrected estimate
#' \eqn{\hat f^{(r)} - (h^2/2)\hat f^{(r+2)}}{f^(r) - (h^2/2) f^(r+2)}, the
#' estimate with \eqn{L = \phi^{(r)} - \phi^{(r+2)}/2}{L = phi^(r) - phi^(r+2)/2},
#' and its standard error is that of this estimate: the interval is valid
#' at the mean-squared-error optimal bandwidths, such as the plug-in
#' default of [ddensity()]. With `bias = "none"` \eqn{L = \phi^{(r)}}{L = phi^(r)}
#' and the interval is centred on the estimate; it covers
#' \eqn{f^{(r)}} only when the bandwidth undersmooths (is much smaller than
#' the optimal one); otherwise it covers the smoothed
#' \eqn{E\hat f^{(r)}}{E f^(r)}.
#'
#' \strong{Simultaneous band} (`type = "uniform"`). The critical value
#' \eqn{c} solves the volume-of-tube formula (Sun and Loader, 1994)
#' \deqn{\frac{\kappa_0}{\pi} e^{-c^2/2} + 2\,(1 - \Phi(c)) = 1 - \mathrm{level},
#'   \qquad \kappa_0 = \frac{b - a}{h}\sqrt{\frac{R(L')}{R(L)}},}{(kappa0/pi) exp(-c^2/2) + 2 (1 - Phi(c)) = 1 - level,  kappa0 = (b - a)/h sqrt(R(L')/R(L)),}
#' for the points' range \eqn{[a, b]}, with \eqn{R(g) = \int g^2}{R(g) = int g^2},
#' from the stationary approximation of the normalised process, whose
#' correlation at lag \eqn{d} is \eqn{(L*L)(d/h)/R(L)}. For the Gaussian
#' kernel \eqn{\sqrt{R(L')/R(L)}}{sqrt(R(L')/R(L))} is
#' \eqn{\sqrt{(2r+1)/2}}{sqrt((2r+1)/2)} without bias correction. The band
#' covers the curve over \eqn{[a, b]} (on a fine grid of points: the
#' band is checked only at the points); a range reaching into the tails,
#' where few observations lie, widens it and there the normal approximation
#' is poor: give `parm` the range of interest.
#'
#' \strong{Coverage.} In simulations (`bench/inference.R`: a normal and a
#' bimodal density, n = 500 and 5000, r = 0, 1, 2, the default plug-in
#' bandwidth) the 95\% robust pointwise intervals covered between 0.926 and
#' 0.974 at interior points, and the band over the central 90\% of the data
#' between 0.934 and 0.970, but 0.902 for the bimodal density at n = 500:
#' where only a few dozen observations lie within a bandwidth (there, the
#' valley between the modes), a low estimate comes with a low standard
#' error, and the studentised error has a long lower tail.
#'
#' @param object An estimate from [ddensity()] with the Gaussian kernel.
#' @param parm The points at which to give intervals: a numeric vector,
#'   evenly spaced for `type = "uniform"`; by default the estimate's grid.
#' @param level The confidence level, strictly between 0 and 1.
#' @param type `"pointwise"` (the default) for an interval at each point,
#'   or `"uniform"` for a band that covers \eqn{f^{(r)}} at all the points
#'   at once with probability `level`.
#' @param bias `"robust"` (the default) for robust bias correction, or
#'   `"none"` (valid only when undersmoothing).
#' @param threads Number of threads (by default the one the estimate used).
#' @param ... Unused.
#' @return A data frame with columns `x` (the points), `estimate` (the
#'   estimate \eqn{\hat f^{(r)}}{f^(r)} there, as `predict()` gives it),
#'   `center` (the centre of the interval: the bias-corrected estimate for
#'   `bias = "robust"`, the estimate for `"none"`), `lower`, `upper` and
#'   `se` (the standard error of `center`); attributes `level`, `type`,
#'   `bias` and `critical` (the critical value \eqn{c}: the interval is
#'   `center` \eqn{\pm c}{+-c} `se`).
#' @references Calonico, S., Cattaneo, M. D. and Farrell, M. H. (2018). On
#'   the effect of bias estimation on coverage accuracy in nonparametric
#'   inference. \emph{Journal of the American Statistical Association},
#'   113, 767--779.
#'
#'   Sun, J. and Loader, C. R. (1994). Simultaneous confidence bands for
#'   linear regression and smoothing. \emph{The Annals of Statistics}, 22,
#'   1328--1345.
#' @seealso [ddensity()], [modes()], [feature_map()]; `plot(object, band =
#'   TRUE)` draws the band.
#' @examples
#' f1 <- ddensity(faithful$eruptions, deriv.order = 1, threads = 1)
#' ci <- confint(f1, parm = c(2, 3, 4.4))
#' ci
#' band <- confint(f1, type = "uniform")
#' plot(f1, band = TRUE)
#' @importFrom stats confint
#' @export
confint.lumora_ddensity <- function(object, parm, level = 0.95, type = c("pointwise", "uniform"),
                                    bias = c("robust", "none"), threads = object$threads, ...) {
  no_extra_args(...)
  level <- check_level(level)
  type <- check_choice(type, c("pointwise", "uniform"), "type")
  bias <- check_choice(bias, c("robust", "none"), "bias")
  threads <- check_threads(threads)
  check_inference_kernel(object$kernel, "confidence intervals")
  check_inference_sample(object, "confidence intervals")
  check_inference_order(object$deriv.order, "confidence intervals")
  points <- if (missing(parm)) object$x else parm
  if (!is.numeric(points) || !length(points) || !all(is.finite(points)))
    stop_arg("'parm' must be a non-empty vector of finite points")
  points <- as.double(points)
  h <- object$bw
  r <- object$deriv.order
  s <- inference_sums(points, ascending(object$sample, threads), h, r, bias, threads)
  crit <- if (type == "uniform") tube_critical_value(level, tube_kappa0(diff(range(points)), h, r, bias))
          else pointwise_critical_value(level)
  structure(data.frame(x = points, estimate = s$estimate, center = s$center,
                       lower = s$center - crit * s$se, upper = s$center + crit * s$se, se = s$se),
            level = level, type = type, bias = bias, critical = crit)
}
