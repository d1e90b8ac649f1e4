# The bandwidth object: a number of class "lumora_bw" carrying its selection
# as attributes, with the methods that let it stand wherever a number does.

# A bandwidth: a number of class "lumora_bw" with its settings as attributes.
new_bw <- function(h, method, kernel, deriv.order, n, call, data.name, ...) {
  structure(as.double(h), method = method, kernel = kernel, deriv.order = deriv.order,
            n = n, ..., call = call, data.name = data.name, class = "lumora_bw")
}

bw_number <- function(x) {
  attributes(x) <- NULL
  x
}

#' @export
as.double.lumora_bw <- function(x, ...) bw_number(x)

# Arithmetic, comparisons and mathematical functions see the plain number.
#' @export
Ops.lumora_bw <- function(e1, e2) {
  if (inherits(e1, "lumora_bw")) e1 <- bw_number(e1)
  if (!missing(e2) && inherits(e2, "lumora_bw")) e2 <- bw_number(e2)
  if (missing(e2)) get(.Generic)(e1) else get(.Generic)(e1, e2)
}

#' @export
Math.lumora_bw <- function(x, ...) get(.Generic)(bw_number(x), ...)

#' @export
Summary.lumora_bw <- function(..., na.rm = FALSE) {
  args <- lapply(list(...), function(a) if (inherits(a, "lumora_bw")) bw_number(a) else a)
  do.call(.Generic, c(args, na.rm = na.rm))
}

#' @export
`[.lumora_bw` <- function(x, ...) bw_number(x)[...]

bw_label <- function(x) {
  a <- attributes(x)
  sprintf("%s, kernel \"%s\", %s, n = %d%s", method_label(a$method), a$kernel,
          if (a$deriv.order == 0) "density" else sprintf("derivative %d", a$deriv.order), a$n,
          weights_phrase(a$weights))
}

# What a result records of its weights: NULL for an unweighted sample, else
# whether they were counts and the sample size the formulas took (Kish's
# effective size, or the total count).
weights_record <- function(ws)
  if (is.null(ws)) NULL else list(frequency = ws$frequency, n.eff = ws$n)

# ", weighted, n_eff = 41.3" (or ", counts, n = 120") for printing; "" unweighted.
weights_phrase <- function(record) {
  if (is.null(record)) return("")
  if (isTRUE(record$frequency)) sprintf(", counts, n = %.0f", record$n.eff)
  else sprintf(", weighted, n_eff = %s", format(signif(record$n.eff, 4L)))
}

method_label <- function(method)
  switch(method, ns = "normal scale", pi = "plug-in", ste = "solve-the-equation plug-in",
         os = "oversmoothing", toupper(method))

#' @export
format.lumora_bw <- function(x, digits = getOption("digits") - 3L, ...)
  sprintf("%s (%s)", format(bw_number(x), digits = digits, ...), bw_label(x))

#' @export
summary.lumora_bw <- function(object, ...)
  structure(format(object, ...), class = "summary_lumora_bw")

#' @export
print.summary_lumora_bw <- function(x, ...) {
  cat(x, "\n", sep = "")
  invisible(x)
}

order_phrase <- function(r) {
  switch(as.character(r), "0" = "the density",
         "1" = "the first derivative of the density",
         "2" = "the second derivative of the density",
         sprintf("the derivative of order %d of the density", r))
}

count_phrase <- function(k, one, many) sprintf("%d %s", k, if (k == 1) one else many)

# Local minima with values within a tenth of the way from the global minimum
# to the median of the curve, other than the global one.
comparable_minima <- function(x) {
  minima <- attr(x, "minima")
  curve <- attr(x, "curve")
  if (is.null(minima) || nrow(minima) < 2L) return(minima[0, , drop = FALSE])
  best <- attr(x, "value")
  span <- stats::median(curve$value, na.rm = TRUE) - best
  # Values in the data's units can underflow to 0 at extreme scales: then
  # nothing can be called comparable.
  if (!is.finite(span) || !(span > 0)) return(minima[0, , drop = FALSE])
  near <- minima$value - best <= 0.1 * span & abs(minima$h - bw_number(x)) > 1e-8 * bw_number(x)
  minima[near, , drop = FALSE]
}

#' @export
print.lumora_bw <- function(x, digits = getOption("digits") - 3L, ...) {
  a <- attributes(x)
  cat(sprintf("\n%s bandwidth for %s\n\n", method_label(a$method), order_phrase(a$deriv.order)))
  cat(sprintf("data: %s (%d obs.%s);  kernel: \"%s\"\n", a$data.name, a$n,
              weights_phrase(a$weights), a$kernel))
  if (!is.null(a$support)) cat(sprintf("support: %s\n", support_label(a$support)))
  h <- format(bw_number(x), digits = digits)
  if (!is.null(a$curve)) {
    cat(sprintf("bw = %s;  criterion = %s\n", h, format(a$value, digits = digits)))
    cat(sprintf("searched: %d log-spaced bandwidths in [%s, %s]; %s, refined\n",
                nrow(a$curve), format(a$lower, digits = digits), format(a$upper, digits = digits),
                count_phrase(nrow(a$minima), "local minimum", "local minima")))
    near <- comparable_minima(x)
    if (nrow(near))
      cat(sprintf("note: %d other local minima are comparable: h = %s (criterion %s)\n",
                  nrow(near), paste(format(near$h, digits = digits), collapse = ", "),
                  paste(format(near$value, digits = digits), collapse = ", ")))
    if (isTRUE(a$falls))
      cat(sprintf("note: %.0f tied pairs make the criterion fall without bound as h -> 0\n", a$ties))
  } else {
    cat(sprintf("bw = %s", h))
    if (!is.null(a$scale)) cat(sprintf(";  scale = %s", format(a$scale, digits = digits)))
    if (identical(a$method, "pi"))
      cat(sprintf(";  %d stages%s", a$nstage,
                  if (identical(a$rule, "ste")) ", solve-the-equation" else ""))
    cat("\n")
  }
  # density() and the bw.* selectors take the kernel's standard deviation:
  # passing this number to them as it is oversmooths a compact kernel.
  if (a$kernel %in% density_kernels && a$kernel != "gaussian")
    cat(sprintf(paste0("stats::density(kernel = \"%s\") takes the kernel's standard deviation: ",
                       "bw = %s there (bw_to_density())\n"),
                density_name(a$kernel), format(bw_to_density(bw_number(x), a$kernel), digits = digits)))
  cat("\n")
  invisible(x)
}

#' @export
plot.lumora_bw <- function(x, main = NULL, xlab = "bandwidth h", ylab = NULL, log = "x",
                           col.min = "red", ...) {
  a <- attributes(x)
  if (is.null(a$curve))
    stop_arg("a ", method_label(a$method), " bandwidth has no criterion curve to plot")
  if (is.null(main))
    main <- sprintf("%s for %s", toupper(a$method), order_phrase(a$deriv.order))
  if (is.null(ylab)) ylab <- sprintf("%s(h)", toupper(a$method))
  plot_criterion(a$curve$h, a$curve$value, main = main, xlab = xlab, ylab = ylab, log = log, ...)
  others <- a$minima[a$minima$h != bw_number(x), , drop = FALSE]
  graphics::points(others$h, others$value, pch = 1, col = col.min)
  graphics::points(bw_number(x), a$value, pch = 19, col = col.min)
  graphics::abline(v = bw_number(x), lty = 3, col = col.min)
  if (nrow(others))
    graphics::legend("top", legend = c(sprintf("selected, h = %s", format(signif(bw_number(x), 4L))),
                                       "other local minima"),
                     pch = c(19, 1), col = col.min, bty = "n", cex = 0.8, horiz = TRUE)
  invisible(x)
}

plot_criterion <- function(h, value, main, xlab, ylab, log, type = "l", ...) {
  o <- order(h)
  graphics::plot(h[o], value[o], type = type, main = main, xlab = xlab, ylab = ylab,
                 log = log, ...)
}
