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
#'   them are comparable with the global one (see [bw_cv()]); `time`, the
#'   elapsed seconds; `note`, a warning or error message or `""`. The
#'   attribute `"bandwidths"` holds the bandwidth objects, and `plot()`
#'   overlays the estimates of \eqn{f^{(r)}} at every bandwidth.
#' @seealso [bw_cv()], [bw_pi()], [bw_ns()], [bw_oversmooth()], [ddensity()].
#' @examples
#' cmp <- bw_compare(faithful$eruptions, deriv.order = 1, threads = 2)
#' cmp
#' plot(cmp)
#' @export
bw_compare <- function(x, deriv.order = 0, kernel = "gaussian", methods = NULL, na.rm = FALSE,
                       threads = getOption("lumora.threads", 0L), support = c(-Inf, Inf)) {
  data.name <- deparse1(substitute(x))
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  threads <- check_threads(threads)
  x <- check_sample(x, na.rm)
  support <- check_support_for(support, x, kernel)
  # One ordering for every selector: each takes an ascending sample as it is.
  x <- ascending(x, threads)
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
      tryCatch(select_by_name(method, x, r, kernel, threads, support = support),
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
    time = vapply(rows, `[[`, 0, "time"),
    note = vapply(rows, `[[`, "", "note"),
    row.names = NULL, stringsAsFactors = FALSE)
  structure(out, bandwidths = bandwidths, sample = x, deriv.order = r, kernel = kernel,
            data.name = data.name, threads = threads,
            support = if (is_bounded(support)) support,
            class = c("lumora_bw_compare", "data.frame"))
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
  cat(sprintf("\nBandwidths for %s; data: %s (%d obs.); kernel \"%s\"%s\n\n",
              order_phrase(attr(x, "deriv.order")), attr(x, "data.name"),
              length(attr(x, "sample")), attr(x, "kernel"),
              if (is.null(support)) "" else sprintf("; support %s", support_label(support))))
  shown <- as.data.frame(unclass(x)[c("method", "bw", "value", "minima", "comparable", "time")],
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
#'   (`"ste"`, [ddensity()]'s default) first and thick.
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
  shown <- order(x$method != recommended_selector, seq_len(nrow(x)))
  shown <- shown[!is.na(x$bw[shown])]
  method <- x$method[shown]
  bw <- x$bw[shown]
  k <- length(shown)
  col <- rep_len(if (is.null(col)) selector_colours else col, k)
  lty <- rep_len(if (is.null(lty)) c(1, rep(c(2, 4, 5, 6, 3), length.out = k - 1L)) else lty, k)
  lwd <- ifelse(method == recommended_selector, 2.5, 1.2)
  support <- attr(x, "support")
  if (is.null(support)) support <- c(-Inf, Inf)
  from <- max(min(sample) - 3 * max(bw), support[1L])
  to <- min(max(sample) + 3 * max(bw), support[2L])
  curves <- lapply(bw, function(h)
    ddensity(sample, deriv.order = r, bw = h, kernel = attr(x, "kernel"), n = n,
             from = from, to = to, threads = attr(x, "threads"), support = support))
  ys <- range(unlist(lapply(curves, `[[`, "y")), finite = TRUE)
  if (is.null(main)) main <- sprintf("Estimates of %s", order_phrase(r))
  if (is.null(xlab)) xlab <- sprintf("%s (%d obs.)", attr(x, "data.name"), length(sample))
  if (is.null(ylab)) ylab <- if (r == 0) "Density" else sprintf("Density derivative (order %d)", r)
  graphics::plot(range(curves[[1]]$x), ys, type = "n", main = main, xlab = xlab, ylab = ylab, ...)
  graphics::mtext(sprintf("kernel \"%s\"; %s drawn thick", attr(x, "kernel"),
                          method_label(recommended_selector)), side = 3, line = 0.3, cex = 0.8)
  if (r > 0) graphics::abline(h = 0, lty = 3, col = "grey50")
  for (i in rev(seq_len(k)))
    graphics::lines(curves[[i]]$x, curves[[i]]$y, col = col[i], lty = lty[i], lwd = lwd[i])
  if (isTRUE(legend))
    graphics::legend("topright", legend = sprintf("%s %.3g", method, bw),
                     col = col, lty = lty, lwd = lwd, bty = "n", cex = 0.8)
  invisible(x)
}

# The selector the package recommends (ddensity()'s default), and colours
# that stay apart for the eleven selectors (the first for the recommended).
recommended_selector <- "ste"
selector_colours <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#D55E00", "#0072B2",
                      "#CC79A7", "#999999", "#882255", "#44AA99", "#AA4499")
