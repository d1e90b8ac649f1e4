# Modes, antimodes and inflection points: the zeros of the estimate of f'
# (or f''), each with an interval for its location and a test of whether
# the estimate's sign change is significant.

#' Modes, antimodes and inflection points of a density
#'
#' The zeros of the kernel estimate of \eqn{f'} (`modes()`: modes and
#' antimodes) or of \eqn{f''} (`inflections()`), each with an interval for
#' its location and a statement of whether the change of sign there is
#' significant.
#'
#' @details
#' \strong{Zeros.} The estimate \eqn{\hat f^{(r)}}{f^(r)} (\eqn{r = 1} for
#' `modes()`, \eqn{r = 2} for `inflections()`) is evaluated on the
#' estimate's grid; each change of sign between neighbouring grid points is
#' refined by [stats::uniroot()] on the exact estimate (as `predict()` gives
#' it). A run of grid points where the estimate is exactly 0 (far from the
#' data, where every term underflows) between values of opposite signs
#' counts as one zero, at the middle of the run. A mode is where
#' \eqn{\hat f'}{f'} goes from positive to negative, an antimode the
#' reverse; an inflection is `"convex-to-concave"` where \eqn{\hat f''}{f''}
#' goes from positive to negative and `"concave-to-convex"` the reverse.
#'
#' \strong{Interval.} For a zero \eqn{m} of \eqn{\hat f^{(r)}}{f^(r)}, the
#' delta method: with \eqn{g} the estimate of \eqn{f^{(r)}} whose interval
#' [confint()] gives (the bias-corrected one for `bias = "robust"`), its
#' standard error \eqn{se(m)} and the slope \eqn{\hat f^{(r+1)}(m)}{f^(r+1)(m)},
#' \deqn{m - \frac{g(m)}{\hat f^{(r+1)}(m)} \pm z\,\frac{se(m)}{|\hat f^{(r+1)}(m)|},}{m - g(m)/f^(r+1)(m) +- z se(m)/|f^(r+1)(m)|,}
#' \eqn{z} the normal quantile of `level` (pointwise). That is one Newton
#' step towards the zero of \eqn{g} and the interval of the linearised
#' \eqn{g} there; with `bias = "none"` it is centred on \eqn{m}. It is
#' meaningful for a significant zero; for the others it is wide or, near a
#' flat stretch, not informative.
#'
#' \strong{Significance.} Each grid point gets the sign of \eqn{f^{(r)}} that
#' a simultaneous band (that of [confint()] with `type = "uniform"` and
#' `bias = "none"`) establishes: positive where the band lies above 0,
#' negative where it lies below, none where it covers 0 or where the point is
#' sparse (fewer than 5 observations within a bandwidth, as in
#' [feature_map()]; the band is simultaneous over the points that are not
#' sparse). Without bias correction the band is one for the smoothed
#' \eqn{(f * K_h)^{(r)} = f^{(r)} * K_h}{(f * K_h)^(r) = f^(r) * K_h}; a
#' Gaussian convolution does not add changes of sign (its kernel is totally
#' positive), so each significant change of sign of the smoothed derivative
#' implies one of \eqn{f^{(r)}} itself, and the narrower band of the
#' uncorrected estimate gives the more powerful test. A significant
#' positive stretch followed by a significant negative one, with only
#' points of no significant sign between them, is a significant sign change
#' from positive to negative, and likewise from negative to positive. Each
#' significant change is credited to one zero of the matching type between
#' the two stretches: for a mode the one of highest density, for an
#' antimode the one of lowest density, for an inflection the one where
#' \eqn{|\hat f'''|}{|f'''|} is largest. A zero is `significant` when it is
#' so credited: the number of significant modes is the number of
#' significant changes from an increasing to a decreasing density, and a
#' wiggle whose slopes are not significant on both sides is not one of
#' them.
#'
#' \strong{Bandwidth.} By default the plug-in bandwidth of [ddensity()]
#' for the derivative whose zeros are sought: for modes the
#' solve-the-equation rule for \eqn{f'} (`"ste"`), for inflections the
#' rule [ddensity()] recommends for \eqn{f''} (`"plugin"`; the direct rule
#' below 2000 observations, see [ddensity()] for why): a bandwidth
#' chosen for the density itself is too small for its derivatives. Given an
#' estimate from [ddensity()] of order 0 up to \eqn{r}, its sample and
#' bandwidth are used (so the marks of `plot(f, modes = TRUE)` sit on the
#' estimate drawn). The column `density` is the density estimate at the
#' zero with a bandwidth for the density: that of the estimate when it is
#' of order 0, otherwise the default of [ddensity()] for \eqn{f}.
#'
#' \strong{Weights and bounded support.} An estimate with observation
#' weights gets the weighted standard errors of [confint()] (the effective
#' size \eqn{n_{eff}}{n_eff} counts the observations of the sparse rule); a
#' weighted sample is passed with `weights` (and `frequency`) through `...`
#' to [ddensity()]. On a bounded support (`support` of [ddensity()]) the
#' estimate, its intervals and the band are those of the boundary-corrected
#' estimate (see [confint()]), and each finite end that the grid reaches is
#' a turning point of the density itself: at the lower end a mode when the
#' slope next to it is negative (the density of Exp(1) at 0), an antimode
#' when it is positive; at the upper end the reverse. The first grid point
#' from the end where the band gives the slope a significant sign decides
#' the type: a significant slope falling away from the end shows a mode
#' between the end and that point (a rising one an antimode), and it is
#' credited, as between two significant stretches, to the candidate of
#' highest density (lowest for an antimode) among the end and the zeros of
#' that type in between. Without a significant sign the sign of the
#' estimate next to the end gives the type, not significant. These rows
#' have `boundary = TRUE` and no interval (`lower`, `upper` are `NA`).
#'
#' Only the Gaussian kernel is supported.
#'
#' @param x A numeric sample, or an estimate from [ddensity()] (Gaussian
#'   kernel) of order at most 1 for `modes()`, 2 for `inflections()`.
#' @param level Confidence level of the intervals and of the simultaneous
#'   band behind `significant`, strictly between 0 and 1.
#' @param bw For a sample: the bandwidth, as in [ddensity()] (a number, a
#'   bandwidth object or a selector's name); by default the plug-in for the
#'   derivative. Not used for an estimate.
#' @param bias The intervals' bias correction: `"robust"` (the default) or
#'   `"none"`, as in [confint()]. The significance does not depend on it.
#' @param threads Number of threads.
#' @param ... For a sample: further arguments of [ddensity()] (such as `n`,
#'   `from`, `to`, `na.rm`, or the selector's arguments).
#' @return A data frame with one row per zero, in increasing order:
#'   `location`, `type`, `density`, `lower`, `upper`, `significant`,
#'   `boundary` (an end of a bounded support, see Details); its
#'   attributes `bw` (the bandwidth of the derivative), `density.bw`,
#'   `level` and `bias`.
#' @references Calonico, S., Cattaneo, M. D. and Farrell, M. H. (2018). On
#'   the effect of bias estimation on coverage accuracy in nonparametric
#'   inference. \emph{Journal of the American Statistical Association},
#'   113, 767--779.
#'
#'   Chaudhuri, P. and Marron, J. S. (1999). SiZer for exploration of
#'   structures in curves. \emph{Journal of the American Statistical
#'   Association}, 94, 807--823.
#' @seealso [feature_map()] for the signs over a range of bandwidths,
#'   [confint()], [ddensity()].
#' @examples
#' modes(faithful$eruptions, threads = 1)
#' # the mode of an exponential sample at the end of its support
#' set.seed(1)
#' modes(rexp(500), support = c(0, Inf), threads = 1)
#' inflections(faithful$eruptions, threads = 1)
#' f0 <- ddensity(faithful$eruptions, threads = 1)
#' plot(f0, modes = TRUE)
#' @export
modes <- function(x, level = 0.95, bw = "ste", bias = c("robust", "none"),
                  threads = getOption("lumora.threads", 0L), ...)
  zeros_of_derivative(x, 1L, level, bw, bias, threads, "modes", ...)

#' @rdname modes
#' @export
inflections <- function(x, level = 0.95, bw = "plugin", bias = c("robust", "none"),
                        threads = getOption("lumora.threads", 0L), ...)
  zeros_of_derivative(x, 2L, level, bw, bias, threads, "inflection points", ...)

# The estimate object whose sample, bandwidth and grid the zeros of f^(r)
# are sought on.
estimate_for_zeros <- function(x, r, bw, threads, what, ...) {
  if (inherits(x, "lumora_ddensity")) {
    no_extra_args(...)
    if (x$deriv.order > r)
      stop_arg(sprintf("%s need an estimate of order at most %d; this one is of order %d",
                       what, r, x$deriv.order))
    return(x)
  }
  if (!is.numeric(x)) stop_arg("'x' must be a numeric vector or an estimate from ddensity()")
  ddensity(x, deriv.order = r, bw = bw, threads = threads, ...)
}

zeros_of_derivative <- function(x, r, level, bw, bias, threads, what, ...) {
  level <- check_level(level)
  bias <- check_choice(bias, c("robust", "none"), "bias")
  threads <- check_threads(threads)
  if (is.list(x) && !inherits(x, "lumora_ddensity"))
    stop_arg("'x' must be a numeric vector or an estimate from ddensity()")
  fit <- estimate_for_zeros(x, r, bw, threads, what, ...)
  check_inference_kernel(fit$kernel, what)
  sample <- fit_sample(fit, threads)
  support <- fit$support
  h <- fit$bw
  grid <- fit$x
  # The estimate of f^(r) as ddensity() forms it (boundary-corrected near a
  # finite end of the support), and that of f for the column `density`.
  derivative_at <- function(p, order, bw)
    if (is.null(support)) scaled_estimate(p, sample$x, bw, "gaussian", order, threads, weights = sample$w)
    else bounded_estimate(p, sample$x, bw, order, support, threads, mass = if (order == 0L) fit$mass else 1,
                          weights = sample$w)
  # The signs of the smoothed derivative (see the help page: significance).
  on_grid <- signs_of_derivative(grid, sample, h, r, level, "none", simultaneous = TRUE, threads,
                                 support = support)
  found <- grid_zeros(grid, on_grid$estimate, function(p) derivative_at(p, r, h))
  h0 <- if (fit$deriv.order == 0L) fit$bw else density_bandwidth(fit, sample, threads)
  mass0 <- if (is.null(support)) 1 else if (fit$deriv.order == 0L) fit$mass
           else support_mass(sample$x, h0, support, threads, weights = sample$w)
  density_at <- function(p)
    if (is.null(support)) scaled_estimate(p, sample$x, h0, "gaussian", 0L, threads, weights = sample$w)
    else bounded_estimate(p, sample$x, h0, 0L, support, threads, mass = mass0, weights = sample$w)
  empty <- !length(found$location)
  at <- if (empty) NULL
        else inference_sums(found$location, sample, h, r, bias, threads, "exact", extra = r + 1L,
                            support = support)
  slope <- if (empty) numeric(0)
           else if (is.null(support)) at$extra[, 1L] else derivative_at(found$location, r + 1L, h)
  z <- pointwise_critical_value(level)
  centre <- if (empty) numeric(0) else found$location - at$center / slope
  half <- if (empty) numeric(0) else z * at$se / abs(slope)
  density <- if (empty) numeric(0) else density_at(found$location)
  types <- if (r == 1L) c("mode", "antimode") else c("convex-to-concave", "concave-to-convex")
  type <- ifelse(found$from > 0, types[1L], types[2L])
  rank <- if (r == 1L) ifelse(found$from > 0, density, -density) else abs(slope)
  significant <- credited_zeros(grid, on_grid$sign, found$location, found$from, rank)
  out <- data.frame(location = found$location, type = type, density = density,
                    lower = centre - half, upper = centre + half, significant = significant,
                    boundary = logical(length(found$location)), stringsAsFactors = FALSE)
  if (r == 1L && !is.null(support)) out <- with_boundary_turning_points(out, grid, on_grid, support, density_at)
  structure(out, bw = h, density.bw = h0, level = level, bias = bias, deriv.order = r)
}

# The density bandwidth of the column `density` for an estimate of f':
# ddensity()'s default for f on the same sample, weights and support.
density_bandwidth <- function(fit, sample, threads) {
  weights <- NULL
  frequency <- isTRUE(fit$weighted$frequency)
  if (!is.null(fit$weights)) weights <- if (frequency) round(fit$weights * fit$weighted$n.eff) else fit$weights
  as.double(bw_pi(fit$sample, 0L, threads = threads, method = "ste", weights = weights,
                  frequency = frequency, support = if (is.null(fit$support)) c(-Inf, Inf) else fit$support))
}

# The finite ends of the support that the grid reaches, added to the zeros
# of the estimate of f' as turning points of the density. The first grid
# point from an end with a significant sign decides: a significant slope
# falling away from the end (negative at the lower end, positive at the
# upper) shows a mode between the end and that point, a rising one an
# antimode; the end is a turning point of that type, and the significant
# one is, as for zeros between two significant stretches, the candidate of
# highest density (mode) or lowest (antimode) among the end and the zeros
# of that type in between. Without a significant sign the estimate's sign
# next to the end gives the type, not significant. No interval: the
# location is the end itself.
with_boundary_turning_points <- function(zeros, grid, on_grid, support, density_at) {
  tol <- 1e-9 * max(1, abs(support[is.finite(support)]))
  for (side in 1:2) {
    end <- support[side]
    from_end <- if (side == 1L) seq_along(grid) else rev(seq_along(grid))
    if (!is.finite(end) || abs(grid[from_end[1L]] - end) > tol) next
    decided <- from_end[!is.na(on_grid$sign[from_end]) & on_grid$sign[from_end] != 0L][1L]
    leaning <- if (is.na(decided)) {
      nonzero <- from_end[on_grid$estimate[from_end] != 0][1L]
      if (is.na(nonzero)) next
      sign(on_grid$estimate[nonzero])
    } else on_grid$sign[decided]
    # At the lower end a falling slope makes the end a mode; at the upper a rising one.
    type <- if ((side == 1L) == (leaning < 0)) "mode" else "antimode"
    row <- data.frame(location = end, type = type, density = density_at(end), lower = NA_real_,
                      upper = NA_real_, significant = FALSE, boundary = TRUE, stringsAsFactors = FALSE)
    zeros <- rbind(zeros, row)
    if (is.na(decided)) next
    inside <- zeros$type == type & (if (side == 1L) zeros$location <= grid[decided]
                                    else zeros$location >= grid[decided])
    rank <- if (type == "mode") zeros$density else -zeros$density
    candidates <- which(inside)
    zeros$significant[candidates[which.max(rank[candidates])]] <- TRUE
  }
  zeros <- zeros[order(zeros$location), , drop = FALSE]
  rownames(zeros) <- NULL
  zeros
}

# The zeros of a function known on an ascending grid (values v) and
# computable anywhere (f): one per change of sign between non-zero grid
# values, found by uniroot() between the neighbouring grid points, or the
# middle of a run of exact zeros between them. `from` is the sign before.
grid_zeros <- function(grid, v, f) {
  nz <- which(v != 0 & !is.na(v))
  change <- which(diff(sign(v[nz])) != 0)
  location <- numeric(length(change))
  for (k in seq_along(change)) {
    i <- nz[change[k]]
    j <- nz[change[k] + 1L]
    location[k] <- if (j > i + 1L) mean(grid[(i + 1L):(j - 1L)])
                   else stats::uniroot(f, grid[c(i, j)], f.lower = v[i], f.upper = v[j],
                                       tol = 1e-10 * max(1, abs(grid[i])))$root
  }
  list(location = location, from = sign(v[nz[change]]))
}

# Which zeros carry a significant change of sign: for each significant
# stretch of one sign followed (past points of no significant sign) by a
# stretch of the other, the zero of that direction between them with the
# largest `rank`.
credited_zeros <- function(grid, sign, location, from, rank) {
  credited <- logical(length(location))
  s <- sign
  s[is.na(s)] <- 0L
  decided <- which(s != 0L)
  for (k in which(diff(s[decided]) != 0L)) {
    left <- grid[decided[k]]
    right <- grid[decided[k + 1L]]
    candidates <- which(location >= left & location <= right & from == s[decided[k]])
    if (length(candidates)) credited[candidates[which.max(rank[candidates])]] <- TRUE
  }
  credited
}
