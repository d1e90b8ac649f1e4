# Every selector on one sample, side by side.

#' Every bandwidth selector on one sample
#'
#' Runs the applicable selectors for the kernel estimate of \eqn{f^{(r)}}:
#' the seven cross-validation criteria of [bw_cv()], the oversmoothing bound
#' [bw_oversmooth()], the normal-scale rule [bw_ns()] and the plug-in rule
#' [bw_pi()], and gathers the bandwidths in a data frame.
#'
#' A selector that does not apply is left out: SCV for a kernel other than
#' the Gaussian, a criterion that needs a derivative of the kernel that is
#' not a function (see [bw_cv()]), the reference rules for a kernel of zero
#' second moment. A selector that fails or warns keeps its row, with the
#' message in `note`.
#'
#' `weights` and `frequency` go to every selector (see the sections
#' "Weights" of [bw_cv()], [bw_pi()] and [bw_ns()]); `print()` then shows
#' the effective sample size (or the total count), and `plot()` draws the
#' weighted estimates.
#'
#' @inheritParams bw_cv
#' @param x Numeric vector of observations; for `plot()`, an object returned
#'   by `bw_compare()`.
#' @param methods Selectors to run (a subset of `"ucv"`, `"bcv1"`,
#'   `"bcv2"`, `"ccv"`, `"mcv"`, `"tcv"`, `"scv"`, `"os"`, `"ns"`, `"pi"`);
#'   by default all that apply.
#' @return A data frame of class `"lumora_bw_compare"`, one row per
#'   selector: `method`; `bw`, the bandwidth; `value`, the criterion at it
#'   (`NA` for the rules without a criterion); `minima`, the number of local
#'   minima of the criterion found on the grid; `comparable`, how many of
#'   them are comparable with the global one (see [bw_cv()]); `reliable`,
#'   whether the selector's estimates were good at this order in the
#'   package's simulation study (`bench/selectors.R`: Gaussian kernel, five
#'   normal mixtures from the normal to the claw, n = 100 and 1000; good
#'   means a geometric mean of the cells' median ratios of the integrated
#'   squared error to the best one of at most 1.6, and a ratio above 5 in at
#'   most 10% of the samples), `NA` where the study has no figures (other
#'   kernels, orders above 2, the normal-scale and oversmoothing rules);
#'   `time`, the
#'   elapsed seconds; `note`, a warning or error message or `""`. The
#'   attribute `"bandwidths"` holds the bandwidth objects (`"weights"` and
#'   `"weighted"` the weights and their record, for a weighted sample), and `plot()`
#'   overlays the estimates of \eqn{f^{(r)}} at every bandwidth.
#' @seealso [bw_cv()], [bw_pi()], [bw_ns()], [bw_oversmooth()], [ddensity()].
#' @examples
#' cmp <- bw_compare(faithful$eruptions, deriv.order = 1, threads = 2)
#' cmp
#' plot(cmp)
#' @export
bw_compare <- function(x, deriv.order = 0, kernel = "gaussian", methods = NULL, na.rm = FALSE,
                       threads = getOption("lumora.threads", 0L), weights = NULL, frequency = FALSE,
                       support = c(-Inf, Inf)) {
  data.name <- deparse1(substitute(x))
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  threads <- check_threads(threads)
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  ws <- sample$ws
  support <- check_support_for(support, sample$x, kernel)
  # One ordering for every selector: each takes an ascending sample as it is
  # (and its weights in that order).
  if (is.null(ws)) {
    x <- ascending(sample$x, threads)
  } else {
    ordered <- sort_weighted(sample$x, ws, threads)
    x <- ordered$x
    ws <- ordered$ws
  }
  check_kernel_smoothness(kernel, r, r, "the estimate")
  check_order_for_kernel(kernel, r)
  if (is.null(methods)) methods <- applicable_selectors(kernel, r)
  if (!is.character(methods) || !length(methods) || anyNA(methods) ||
      !all(tolower(methods) %in% bw_selectors))
    stop_arg("'methods' must name selectors among ", paste0("\"", bw_selectors, "\"", collapse = ", "))
  methods <- unique(tolower(methods))
  rows <- lapply(methods, function(method) {
    note <- character()
    time <- system.time(h <- withCallingHandlers(
      tryCatch(select_by_name(method, x, r, kernel, threads, ws = ws, support = support),
               error = function(e) {
                 note <<- c(note, conditionMessage(e))
                 NULL
               }),
      warning = function(w) {
        note <<- c(note, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))[["elapsed"]]
    if (!is.null(h)) attr(h, "data.name") <- data.name
    list(h = h, note = paste(note, collapse = "; "), time = time)
  })
  bandwidths <- stats::setNames(lapply(rows, `[[`, "h"), methods)
  number <- function(h, what, default = NA_real_) {
    if (is.null(h)) return(default)
    v <- attr(h, what)
    if (is.null(v)) default else v
  }
  out <- data.frame(
    method = methods,
    bw = vapply(bandwidths, function(h) if (is.null(h)) NA_real_ else as.double(h), 0),
    value = vapply(bandwidths, number, 0, what = "value"),
    minima = vapply(bandwidths, function(h) if (is.null(attr(h, "minima"))) NA_integer_
                    else nrow(attr(h, "minima")), 0L),
    comparable = vapply(bandwidths, function(h) if (is.null(attr(h, "minima"))) NA_integer_
                        else nrow(comparable_minima(h)), 0L),
    reliable = reliable_selector(methods, r, kernel),
    time = vapply(rows, `[[`, 0, "time"),
    note = vapply(rows, `[[`, "", "note"),
    row.names = NULL, stringsAsFactors = FALSE)
  structure(out, bandwidths = bandwidths, sample = x, deriv.order = r, kernel = kernel,
            data.name = data.name, threads = threads, weights = ws$w, weighted = weights_record(ws),
            support = if (is_bounded(support)) support,
            class = c("lumora_bw_compare", "data.frame"))
}

# Which selectors gave good estimates in bench/selectors.R (Gaussian kernel;
# normal, skewed, kurtotic, bimodal and claw mixtures; n = 100 and 1000; 50
# samples a cell): a geometric mean of the cells' median ISE ratios of at
# most 1.6 and an ISE ratio above 5 in at most 10% of the samples. NA where
# nothing was measured (other kernels, r > 2, the normal-scale and
# oversmoothing rules, which the study left out).
benchmark_reliable <- list(
  "0" = c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "pi", "ste"),
  "1" = c("ucv", "bcv1", "mcv", "pi", "ste"),
  "2" = c("pi", "ste"))
benchmark_selectors <- c(cv_methods, "pi", "ste")

reliable_selector <- function(methods, r, kernel) {
  good <- benchmark_reliable[[as.character(r)]]
  if (kernel != "gaussian" || is.null(good)) return(rep(NA, length(methods)))
  ifelse(methods %in% benchmark_selectors, methods %in% good, NA)
}

applicable_selectors <- function(kernel, r) {
  cv <- cv_methods[vapply(cv_methods, function(m)
    method_kernel_order(m, r) <= highest_sound_order(kernel) && (m != "scv" || kernel == "gaussian"), TRUE)]
  reference <- if (kernel_constants_raw(kernel, 0L)[["mu2"]] > 0) c("os", "ns", "pi", "ste") else character()
  c(cv, reference)
}

#' @export
print.lumora_bw_compare <- function(x, digits = getOption("digits") - 3L, ...) {
  support <- attr(x, "support")
  cat(sprintf("\nBandwidths for %s; data: %s (%d obs.%s); kernel \"%s\"%s\n\n",
              order_phrase(attr(x, "deriv.order")), attr(x, "data.name"),
              length(attr(x, "sample")), weights_phrase(attr(x, "weighted")), attr(x, "kernel"),
              if (is.null(support)) "" else sprintf("; support %s", support_label(support))))
  shown <- as.data.frame(unclass(x)[c("method", "bw", "value", "minima", "comparable", "reliable", "time")],
                         stringsAsFactors = FALSE)
  # Notes (warnings of the selectors) as numbered lines under the table, so
  # that a long one does not widen every row.
  noted <- which(!is.na(x$note) & nzchar(x$note))
  shown$note <- ""
  shown$note[noted] <- sprintf("[%d]", seq_along(noted))
  print(shown, digits = digits, ...)
  if (length(noted))
    cat(sprintf("\n[%d] %s: %s", seq_along(noted), x$method[noted], x$note[noted]), sep = "")
  cat("\n\n")
  invisible(x)
}

#' @rdname bw_compare
#' @param col,lty Colours and line types of the curves, recycled; by default a
#'   distinct colour and line type for each, the recommended selector
#'   ([ddensity()]'s default: `"ste"` for \eqn{r \le 1}{r <= 1}, `"pi"`
#'   for \eqn{r \ge 2}{r >= 2}) first and thick.
#' @param legend Logical: draw a legend?
#' @param main,xlab,ylab Plot labels (defaults describe the estimate).
#' @param n Number of grid points of each estimate.
#' @param ... Further graphical arguments for [graphics::plot()].
#' @export
plot.lumora_bw_compare <- function(x, col = NULL, lty = NULL, legend = TRUE,
                                   main = NULL, xlab = NULL, ylab = NULL, n = 512, ...) {
  if (!any(!is.na(x$bw))) stop_arg("no selector gave a bandwidth")
  r <- attr(x, "deriv.order")
  sample <- attr(x, "sample")
  # The recommended selector first (drawn last, on top, thicker), then the
  # others in their order; a distinct colour and line type each.
  shown <- order(x$method != recommended_selector(r, length(sample)), seq_len(nrow(x)))
  shown <- shown[!is.na(x$bw[shown])]
  method <- x$method[shown]
  bw <- x$bw[shown]
  k <- length(shown)
  col <- rep_len(if (is.null(col)) selector_colours else col, k)
  lty <- rep_len(if (is.null(lty)) c(1, rep(c(2, 4, 5, 6, 3), length.out = k - 1L)) else lty, k)
  lwd <- ifelse(method == recommended_selector(r, length(sample)), 2.5, 1.2)
  support <- attr(x, "support")
  if (is.null(support)) support <- c(-Inf, Inf)
  from <- max(min(sample) - 3 * max(bw), support[1L])
  to <- min(max(sample) + 3 * max(bw), support[2L])
  curves <- lapply(bw, function(h)
    ddensity(sample, deriv.order = r, bw = h, kernel = attr(x, "kernel"), n = n,
             from = from, to = to, threads = attr(x, "threads"), weights = attr(x, "weights"),
             support = support))
  # The vertical range of the recommended estimate, with room: a curve of a
  # much smaller bandwidth (a noise minimum) would otherwise squash the rest
  # to a line; such curves run off the plot, and the subtitle says so.
  ys <- range(unlist(lapply(curves, `[[`, "y")), finite = TRUE)
  if (method[1] == recommended_selector(r, length(sample))) {
    span <- range(curves[[1]]$y, finite = TRUE)
    room <- span + c(-0.25, 0.25) * diff(span)
    clipped <- ys[1] < room[1] || ys[2] > room[2]
    ys <- c(max(ys[1], room[1]), min(ys[2], room[2]))
  } else clipped <- FALSE
  if (is.null(main)) main <- sprintf("Estimates of %s", order_phrase(r))
  if (is.null(xlab)) xlab <- sprintf("%s (%d obs.)", attr(x, "data.name"), length(sample))
  if (is.null(ylab)) ylab <- if (r == 0) "Density" else sprintf("Density derivative (order %d)", r)
  graphics::plot(range(curves[[1]]$x), ys, type = "n", main = main, xlab = xlab, ylab = ylab, ...)
  graphics::mtext(sprintf("kernel \"%s\"; %s thick%s", attr(x, "kernel"),
                          method_label(recommended_selector(r, length(sample))),
                          if (clipped) "; taller curves cut off" else ""),
                  side = 3, line = 0.3, cex = 0.8)
  if (r > 0) graphics::abline(h = 0, lty = 3, col = "grey50")
  for (i in rev(seq_len(k)))
    graphics::lines(curves[[i]]$x, curves[[i]]$y, col = col[i], lty = lty[i], lwd = lwd[i])
  if (isTRUE(legend))
    graphics::legend("topright", legend = sprintf("%s %.3g", method, bw),
                     col = col, lty = lty, lwd = lwd, bty = "n", cex = 0.8)
  invisible(x)
}

# The selector the package recommends for the order r and the sample size n
# (ddensity()'s default, "plugin": see its help page for why r >= 2 with
# fewer than 2000 observations takes the direct rule), and colours
# that stay apart for the eleven selectors (the first for the recommended).
recommended_selector <- function(r, n)
  if (r < 2L || n >= ste_reliable_n) "ste" else "pi"
selector_colours <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#D55E00", "#0072B2",
                      "#CC79A7", "#999999", "#882255", "#44AA99", "#AA4499")
