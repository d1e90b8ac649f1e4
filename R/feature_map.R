# The map of significant signs of f^(r) over locations and bandwidths.

# A progress bar over the bandwidths from this many observations times
# bandwidths (n = 10^7 with 30 bandwidths: about half a minute).
map_work_for_progress <- 1e8

# Codes of the map's cells, and their colours in plot().
feature_labels <- list(
  `1` = c("increasing", "decreasing", "not significant", "sparse"),
  `2` = c("convex", "concave", "not significant", "sparse"))
feature_colours <- c("#2166AC", "#B2182B", "#9E75B8", "grey80")

#' Map of significant slopes or curvature over bandwidths
#'
#' For a range of bandwidths and a grid of locations, whether the
#' Gaussian-kernel estimate of \eqn{f'} is significantly positive
#' (`"increasing"`), significantly negative (`"decreasing"`), neither
#' (`"not significant"`), or rests on too few observations (`"sparse"`);
#' for `deriv.order = 2` the sign of \eqn{f''}: `"convex"`, `"concave"`.
#' Features (modes, valleys, shoulders) that persist over a range of
#' bandwidths are read from the map, as with SiZer (Chaudhuri and Marron,
#' 1999).
#'
#' @details
#' At each bandwidth \eqn{h} the sign at \eqn{y} is that of the interval of
#' [confint()]: by default `bias = "none"` and simultaneous over the
#' locations, so a location is `"increasing"` when the lower end of the
#' band for \eqn{f'} lies above 0. Without bias correction the statement is
#' about the smoothed density \eqn{f * K_h}{f * K_h}, the scale-space view
#' of SiZer; for the Gaussian kernel a change of sign of \eqn{(f * K_h)'}
#' implies one of \eqn{f'}, since smoothing with a Gaussian does not create
#' modes. The band is simultaneous over the locations that are not sparse,
#' with the volume-of-tube critical value of [confint()] for their extent;
#' `simultaneous = FALSE` takes the pointwise normal quantile.
#'
#' A location is `"sparse"` at \eqn{h} when fewer than 5 observations lie
#' effectively within a bandwidth of it: when
#' \eqn{\sum_i K((y - x_i)/h)/K(0) = n h \hat f_h(y) \sqrt{2\pi} < 5}{sum_i K((y - x_i)/h)/K(0) = n h f_h(y) sqrt(2 pi) < 5},
#' the effective sample size of SiZer, with \eqn{n} Kish's effective size
#' \eqn{1/\sum_i w_i^2}{1 / sum w_i^2} for a weighted sample (the total count
#' with `frequency = TRUE`). A weighted sample has the weighted estimate and
#' standard errors of [confint()]; counts give the map of the sample with
#' every point repeated.
#'
#' With a finite end in `support` the estimate of \eqn{f^{(r)}} and its
#' standard error near that end are those of [confint()] for the
#' boundary-corrected estimate of [ddensity()] with the same `support`
#' (the boundary kernels, see "Bounded support" in [ddensity()]), so that the
#' map shows the slope or curvature of the density up to its ends instead of
#' the drop of an estimate that spreads mass beyond them. The band over
#' the locations is simultaneous as on the whole line, its volume-of-tube
#' critical value from the path of the normalised estimate through the
#' locations that are not sparse (the process is not stationary near an
#' end). The sparse rule counts the observations within a bandwidth as
#' above, and the default bandwidths come from the selectors with the same
#' `support`. The locations must lie within the support.
#'
#' The default bandwidths are 30 evenly spaced on the log scale from a
#' quarter of the plug-in bandwidth of \eqn{f^{(r)}} that [ddensity()]
#' uses by default ([bw_pi()], `method = "ste"` for \eqn{f'}, the direct
#' rule for \eqn{f''}; marked on the plot) to twice the larger of it
#' and the oversmoothing bandwidth ([bw_oversmooth()]). The sample is sorted
#' once; each bandwidth takes Gaussian derivative sums over it at the grid
#' points at two scales (\eqn{h} and \eqn{h/\sqrt2}{h/sqrt2}), for large samples
#' by the fast Gauss transform, every order at a scale from one pass over
#' the sample. At \eqn{n = 10^6}{n = 10^6} (30 bandwidths, 401 points) it takes
#' about 2 s of CPU time.
#'
#' @param x Numeric vector of observations.
#' @param deriv.order 1 (slopes) or 2 (curvature).
#' @param bw The bandwidths: a vector of positive numbers; by default 30
#'   around the plug-in and oversmoothing bandwidths (see Details).
#' @param n Number of grid points (at least 2).
#' @param level Confidence level, strictly between 0 and 1.
#' @param kernel Only `"gaussian"`.
#' @param from,to Ends of the grid; by default the range of the data.
#' @param bias `"none"` (the default) or `"robust"`, as in [confint()].
#' @param simultaneous Logical: a band simultaneous over the locations at
#'   each bandwidth (default) or pointwise intervals.
#' @param na.rm Logical: drop missing values of `x`?
#' @param threads Number of threads.
#' @param weights,frequency Observation weights and whether they are counts,
#'   as in [ddensity()]; also passed to the default bandwidth's selectors.
#' @param support The support of the density, `c(lower, upper)`, as in
#'   [ddensity()]; by default the whole line. Observations outside it are an
#'   error.
#' @param progress Logical: in an interactive session, show a progress bar
#'   over the bandwidths when the work is large (from \eqn{10^8}{10^8}
#'   observations times bandwidths). The map can be interrupted between
#'   bandwidths and within their sums.
#' @param ... Unused.
#' @return An object of class `"lumora_feature_map"`: a list with `x` (the
#'   grid), `bw` (the bandwidths, ascending), `map` (a character matrix
#'   of the signs, one row per bandwidth and one column per location),
#'   `labels` (its four values, in the order of the legend), `ess` (the
#'   effective sample sizes, same shape), `critical` (the critical value at
#'   each bandwidth), `selected` (the plug-in bandwidth, or `NA` when `bw`
#'   is given), `deriv.order`, `level`, `bias`, `n`, `data.name` and
#'   `weighted` (the weights' record, `NULL` without weights), `statistic`
#'   (the estimate of \eqn{f^{(r)}} over its standard error, the
#'   studentised value whose sign the map shows, same shape as `map`) and
#'   `support` (`NULL` on the whole line). It has
#'   `print()` and `plot()` methods.
#' @references Chaudhuri, P. and Marron, J. S. (1999). SiZer for exploration
#'   of structures in curves. \emph{Journal of the American Statistical
#'   Association}, 94, 807--823.
#'
#'   Sun, J. and Loader, C. R. (1994). Simultaneous confidence bands for
#'   linear regression and smoothing. \emph{The Annals of Statistics}, 22,
#'   1328--1345.
#' @seealso [modes()], [confint()].
#' @examples
#' m <- feature_map(faithful$eruptions, threads = 1)
#' m
#' plot(m)
#' # slopes of a density on [0, Inf), up to its end at 0
#' plot(feature_map(rexp(500), support = c(0, Inf), threads = 1))
#' @export
feature_map <- function(x, deriv.order = 1, bw = NULL, n = 401, level = 0.95, kernel = "gaussian",
                        from, to, bias = c("none", "robust"), simultaneous = TRUE, na.rm = FALSE,
                        threads = getOption("lumora.threads", 0L), weights = NULL, frequency = FALSE,
                        support = c(-Inf, Inf), progress = interactive(), ...) {
  no_extra_args(...)
  data.name <- deparse1(substitute(x))
  r <- check_order(deriv.order)
  if (!(r %in% c(1L, 2L))) stop_arg("'deriv.order' must be 1 (slopes) or 2 (curvature)")
  check_inference_kernel(check_kernel(kernel), "feature maps")
  n.points <- check_count(n, "n", 2L)
  level <- check_level(level)
  bias <- check_choice(bias, c("none", "robust"), "bias")
  simultaneous <- check_flag(simultaneous, "simultaneous")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  checked <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- checked$x
  ws <- checked$ws
  support <- check_support_for(support, x, "gaussian")
  bounded <- is_bounded(support)
  sample <- inference_sample(x, ws$w, sample_count(x, ws), isTRUE(ws$frequency), threads)
  sorted <- sample$x
  selected <- NA_real_
  if (is.null(bw)) {
    given <- if (is.null(ws)) NULL else ws$given
    selected <- as.double(bw_pi(x, r, threads = threads, weights = given, frequency = frequency,
                                method = if (recommended_selector(r, sample$n) == "ste") "ste" else "dpi",
                                support = support))
    top <- 2 * max(selected, bw_oversmooth(x, r, weights = given, frequency = frequency))
    bw <- exp(seq(log(selected / 4), log(top), length.out = 30L))
  } else {
    bw <- sort(check_bandwidths(bw, "bw"))
  }
  from <- if (missing(from)) sorted[1L] else check_finite(from, "from")
  to <- if (missing(to)) sorted[length(sorted)] else check_finite(to, "to")
  if (bounded && (min(from, to) < support[1L] || max(from, to) > support[2L]))
    stop_arg(sprintf("'from' and 'to' must lie within the support %s; they are %g and %g",
                     support_label(support), from, to))
  grid <- even_grid(from, to, n.points)
  codes <- matrix(0L, length(bw), n.points)
  ess <- matrix(0, length(bw), n.points)
  statistic <- matrix(0, length(bw), n.points)
  critical <- numeric(length(bw))
  e <- inference_exponent(sorted, r)
  show_bar <- progress && interactive() && as.numeric(length(sorted)) * length(bw) >= map_work_for_progress
  if (show_bar) {
    bar <- utils::txtProgressBar(min = 0, max = length(bw), style = 3)
    on.exit(close(bar), add = TRUE)
  }
  for (k in seq_along(bw)) {
    s <- signs_of_derivative(grid, sample, bw[k], r, level, bias, simultaneous, threads, e = e,
                             support = if (bounded) support else NULL)
    codes[k, ] <- ifelse(is.na(s$sign), 4L, ifelse(s$sign > 0, 1L, ifelse(s$sign < 0, 2L, 3L)))
    ess[k, ] <- s$ess
    statistic[k, ] <- s$center / s$se
    critical[k] <- s$critical
    if (show_bar) utils::setTxtProgressBar(bar, k)
  }
  labels <- feature_labels[[as.character(r)]]
  map <- matrix(labels[codes], length(bw), n.points)
  structure(list(x = grid, bw = bw, map = map, labels = labels, ess = ess,
                 critical = critical, selected = selected, deriv.order = r, level = level,
                 bias = bias, simultaneous = simultaneous, n = length(x), data.name = data.name,
                 weighted = weights_record(ws), statistic = statistic,
                 support = if (bounded) support),
            class = "lumora_feature_map")
}

#' @export
print.lumora_feature_map <- function(x, ...) {
  what <- if (x$deriv.order == 1L) "slopes (f')" else "curvature (f'')"
  cat(sprintf("\nMap of significant %s: %s (%d obs.%s)\n", what, x$data.name, x$n, weights_phrase(x$weighted)))
  cat(sprintf("%d bandwidths from %s to %s, %d locations from %s to %s%s\n", length(x$bw),
              format(signif(min(x$bw), 4)), format(signif(max(x$bw), 4)), length(x$x),
              format(signif(min(x$x), 4)), format(signif(max(x$x), 4)),
              if (is.null(x$support)) "" else sprintf(" (support %s)", support_label(x$support))))
  cat(sprintf("level %g, %s, bias \"%s\"%s\n\n", x$level,
              if (x$simultaneous) "simultaneous over locations" else "pointwise", x$bias,
              if (is.na(x$selected)) "" else sprintf("; plug-in bandwidth %s", format(signif(x$selected, 4)))))
  share <- t(vapply(x$labels, function(l) rowMeans(x$map == l), numeric(length(x$bw))))
  colnames(share) <- format(signif(x$bw, 3))
  cat("Share of locations by bandwidth:\n")
  print(round(share, 2))
  invisible(x)
}

#' @export
plot.lumora_feature_map <- function(x, main = NULL, xlab = "location", ylab = "bandwidth (log scale)",
                                    col = feature_colours, legend = TRUE, ...) {
  if (is.null(main))
    main <- sprintf("%s of %s", if (x$deriv.order == 1L) "Slopes" else "Curvature", x$data.name)
  codes <- matrix(match(x$map, x$labels), nrow(x$map))
  marked <- !is.na(x$selected)
  # The legend goes to the right of the map, outside it.
  op <- if (isTRUE(legend)) graphics::par(mar = graphics::par("mar") + c(0, 0, 0, 8)) else NULL
  on.exit(if (!is.null(op)) graphics::par(op))
  graphics::image(x$x, log10(x$bw), t(codes), col = col, breaks = seq(0.5, 4.5), main = main,
                  xlab = xlab, ylab = ylab, yaxt = "n", useRaster = TRUE, ...)
  ticks <- grDevices::axisTicks(log10(range(x$bw)), log = TRUE)
  graphics::axis(2, at = log10(ticks), labels = format(ticks), las = 1)
  if (marked) graphics::abline(h = log10(x$selected), lty = 2, lwd = 2)
  if (isTRUE(legend)) {
    usr <- graphics::par("usr")
    graphics::legend(usr[2], usr[4], xpd = TRUE, bty = "n", cex = 0.85, seg.len = 1.5,
                     legend = c(x$labels, if (marked) "plug-in bw"),
                     pch = c(rep(15, 4L), if (marked) NA), pt.cex = 2,
                     col = c(col, if (marked) "black"),
                     lty = c(rep(NA, 4L), if (marked) 2), lwd = c(rep(NA, 4L), if (marked) 2))
  }
  invisible(x)
}
