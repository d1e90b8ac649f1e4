#' Oversmoothing bandwidth
#'
#' The largest bandwidth that can be optimal for estimating the
#' `deriv.order`-th derivative of a density of the sample's spread:
#' \deqn{h_{OS} = \hat\sigma \left(\frac{243\,(2r+1)\,R(K^{(r)})}{35\,\mu_2(K)^2\,n}\right)^{1/(2r+5)}.}{h_OS = s * (243 (2r+1) R(K^(r)) / (35 mu2(K)^2 n))^(1/(2r+5)).}
#'
#' The asymptotically optimal bandwidth for \eqn{f^{(r)}},
#' \eqn{((2r+1) R(K^{(r)}) / (\mu_2(K)^2 R(f^{(r+2)}) n))^{1/(2r+5)}}{((2r+1) R(K^(r)) / (mu2(K)^2 R(f^(r+2)) n))^(1/(2r+5))},
#' is largest where the roughness \eqn{R(f^{(r+2)})} is smallest. Among all
#' densities of a given \emph{variance} \eqn{\sigma^2}{sigma^2},
#' \eqn{R(f'')} is smallest for the triweight (beta(4, 4)) shape, whose
#' roughness at \eqn{\sigma = 1}{sigma = 1} is \eqn{35/243}; the formula
#' above is the optimal bandwidth with that roughness (the native routine
#' gives it for \eqn{\sigma = 1}{sigma = 1}). For \eqn{r = 0} it is
#' therefore the exact bound. For \eqn{r \ge 1}{r >= 1} the formula keeps the
#' value \eqn{35/243}, while the smallest \eqn{R(f^{(r+2)})} at unit variance
#' is larger (0.292 for \eqn{r = 1}, 0.815 for \eqn{r = 2}, attained by
#' \eqn{(1 - x^2)^{r+3}}{(1 - x^2)^(r+3)} shapes), so the formula exceeds the
#' exact bound by a factor \eqn{(0.292 \cdot 243/35)^{1/7} = 1.11}{(0.292 * 243/35)^(1/7) = 1.11}
#' for \eqn{r = 1} and 1.21 for \eqn{r = 2}: it remains an upper bound, a
#' slightly generous one.
#'
#' The scale is the sample standard deviation \eqn{\hat\sigma}{s} (divisor
#' \eqn{n - 1}, as [stats::sd()]), because the bound is derived under a
#' variance constraint; a robust scale such as the IQR or the MAD would need
#' a different extremal density and a different constant. The bound is meant
#' to start a bandwidth search from above (see [bw_cv()]), not to estimate
#' with.
#'
#' @section Bandwidth scale:
#' A bandwidth \eqn{h} here scales the kernel as [kernel_eval()] defines it:
#' the estimate uses \eqn{K(u/h)/h}, so for a kernel supported on
#' \eqn{[-1, 1]} \eqn{h} is the half-width of the support (for the Gaussian,
#' its standard deviation). [stats::density()] and its `bw.*` selectors take
#' the kernel's standard deviation instead, \eqn{h \sqrt{\mu_2(K)}}{h sqrt(mu2(K))}
#' (\eqn{h/\sqrt 5}{h/sqrt(5)} for the Epanechnikov kernel, \eqn{h} for the
#' Gaussian): [bw_to_density()] and [bw_from_density()] convert.
#' @param x Numeric vector of observations.
#' @inheritParams kernel_eval
#' @param na.rm Logical: drop missing values of `x`? If `FALSE`, missing
#'   values are an error. Infinite values are left out with a warning.
#' @return The bandwidth, a single number.
#' @references Terrell, G. R. (1990). The maximal smoothing principle in
#'   density estimation. \emph{Journal of the American Statistical
#'   Association}, 85, 470--477.
#' @seealso [bw_cv()], which searches below this bound.
#' @examples
#' bw_oversmooth(faithful$eruptions)
#' bw_oversmooth(faithful$eruptions, deriv.order = 1, kernel = "biweight")
#' @export
bw_oversmooth <- function(x, deriv.order = 0, kernel = "gaussian", na.rm = FALSE) {
  x <- check_sample(x, na.rm)
  oversmoothing_bandwidth(x, check_order(deriv.order), check_kernel(kernel))
}

oversmoothing_bandwidth <- function(x, r, kernel, hint = "") {
  check_order_supported(kernel, r)
  check_order_for_kernel(kernel, r)
  h <- oversmooth_factor(kernel, r, length(x)) * sample_sd(x)
  if (is.infinite(h))
    stop_arg(sprintf(paste0("kernel \"%s\" has a zero second moment, so there is no ",
                            "oversmoothing bandwidth%s"), kernel, hint))
  if (!(h > 0))
    stop_arg("'x' has no spread: the oversmoothing bandwidth is not positive")
  h
}

# Multiple of the oversmoothing bandwidth at the top of the default search
# interval (see the documentation of bw_cv()).
upper_factor <- c(ucv = 2, tcv = 2, scv = 2, bcv1 = 1, bcv2 = 1, ccv = 1, mcv = 1)

# Criterion values at the bandwidths h, in order. Large jobs go to the native
# routine a few bandwidths at a time, so that a user interrupt takes effect
# between grid points and a progress bar can advance.
# With algorithm "auto" or "fast" the values come from the summation engine
# (x sorted once by the caller saves the engine a sort per call); "exact" is
# the exact loop of the library.
criterion_values <- function(method, h, kernel, r, x, threads, progress = FALSE,
                             chunk_pairs = pairs_per_call, algorithm = "exact", sum.tol = 1e-12) {
  curve <- if (algorithm == "exact") {
    function(h) criterion_curve_raw(native_method(method), h, kernel, r, x, threads)
  } else {
    function(h) as.vector(criterion_engine_raw(native_method(method), h, kernel, r, x, threads,
                                               algorithm, sum.tol))
  }
  n <- length(x)
  pairs <- n * (n - 1) / 2
  per_call <- max(1, floor(chunk_pairs / pairs))
  m <- length(h)
  if (m <= per_call) return(curve(h))
  show_bar <- isTRUE(progress) && interactive() && pairs * m >= pairs_for_progress
  if (show_bar) {
    bar <- utils::txtProgressBar(min = 0, max = m, style = 3)
    on.exit(close(bar))
  }
  out <- numeric(m)
  for (first in seq(1, m, by = per_call)) {
    idx <- first:min(m, first + per_call - 1)
    out[idx] <- curve(h[idx])
    if (show_bar) utils::setTxtProgressBar(bar, max(idx))
  }
  out
}

# About 5 * 10^6 pairs (a few tens of milliseconds) per native call; a
# progress bar from about 10^8 pairs in all (a second or more).
pairs_per_call <- 5e6
pairs_for_progress <- 1e8

#' Bandwidth selection by cross-validation
#'
#' Chooses the bandwidth of a kernel estimate of the `deriv.order`-th
#' derivative \eqn{f^{(r)}} of a density by minimising a cross-validation
#' criterion over an interval.
#'
#' @details
#' The criteria estimate, up to a term that does not depend on \eqn{h}, the
#' integrated squared error of the estimate of \eqn{f^{(r)}} or its mean:
#' \describe{
#'   \item{`"ucv"`}{unbiased (least-squares) cross-validation;}
#'   \item{`"bcv1"`, `"bcv2"`}{biased cross-validation, with the roughness of
#'     \eqn{f^{(r+2)}} estimated through the self-convolution of
#'     \eqn{K^{(r+2)}} or through \eqn{K^{(2r+4)}};}
#'   \item{`"ccv"`}{complete cross-validation;}
#'   \item{`"mcv"`}{modified cross-validation;}
#'   \item{`"tcv"`}{trimmed cross-validation (pairs closer than
#'     \eqn{1/(n h^{2r+1})} bandwidths leave out their \eqn{K^{(2r)}} term);}
#'   \item{`"scv"`}{smoothed cross-validation, Gaussian kernel only, with the
#'     normal-reference pilot bandwidth
#'     \eqn{g = 0.9266\,\hat\sigma\,n^{-2/13}}{g = 0.9266 s n^(-2/13)}.}
#' }
#' Each evaluation is a sum over all \eqn{n(n-1)/2} pairs of observations
#' (no binning), spread over `threads` threads: exact, or for the Gaussian
#' kernel a fast Gauss transform certified to `sum.tol` (see `algorithm`).
#'
#' \strong{Search.} The criterion is evaluated at `n.grid` bandwidths
#' spaced evenly on the log scale from `lower` to `upper`; the best grid point
#' is then refined by [stats::optimize()] on \eqn{\log h}{log h} between its two
#' neighbours. A criterion with several local minima thus yields its global
#' minimum on the grid, not whichever local minimum a single optimisation
#' happens to reach. With the default 20 points the grid spacing is 17
#' percent over the default UCV interval (a factor of 20) and 13 percent over
#' the default BCV interval (a factor of 10). If the best grid point is an end of the interval, a
#' warning says so (as [stats::bw.ucv()] does): the criterion may still
#' decrease beyond it, and the interval should be widened.
#'
#' \strong{Default interval.} Both ends come from the oversmoothing
#' bandwidth \eqn{h_{OS}}{h_OS} of [bw_oversmooth()], which bounds the
#' asymptotically optimal bandwidth from above for every density of the
#' sample's variance. `lower` is \eqn{h_{OS}/10}{h_OS/10}. `upper` depends on
#' the criterion:
#' \itemize{
#'   \item `"ucv"`, `"tcv"`, `"scv"`: \eqn{2 h_{OS}}{2 h_OS}. These
#'     criteria rise towards their large-\eqn{h} limit beyond their minimum,
#'     so widening the interval upwards does not invite a spurious minimum
#'     there; and their
#'     minimiser is a noisy estimate (its relative error shrinks like
#'     \eqn{n^{-1/10}}{n^(-1/10)}) that often exceeds \eqn{h_{OS}}{h_OS} when
#'     the optimum is close to it. For standard normal samples the UCV
#'     minimiser for \eqn{r = 0} exceeded \eqn{h_{OS}}{h_OS} in 25 of 40
#'     samples of size 100 (at most \eqn{1.32 h_{OS}}{1.32 h_OS}) and in 17 of
#'     40 of size 1000; stopping at \eqn{h_{OS}}{h_OS}, as [stats::bw.ucv()]
#'     does, would return the end of the interval instead of the criterion's
#'     minimiser.
#'   \item `"bcv1"`, `"bcv2"`, `"ccv"`, `"mcv"`: \eqn{h_{OS}}{h_OS}. These
#'     criteria tend to 0 from above as \eqn{h \to \infty}{h -> Inf} and
#'     often keep decreasing beyond the oversmoothed bandwidth (always for
#'     BCV1 with \eqn{r = 1} on normal data), so only a local minimum below
#'     \eqn{h_{OS}}{h_OS} is meaningful: for `faithful$eruptions` the BCV1
#'     criterion (\eqn{r = 0}) has local minima at 0.35 and 2.8 times
#'     \eqn{h_{OS}}{h_OS}, and the second is the lower one.
#' }
#' The ratio of the optimal bandwidth to \eqn{h_{OS}}{h_OS},
#' \eqn{(35 / (243\,R(f^{(r+2)})\,\sigma^{2r+5}))^{1/(2r+5)}}{(35 / (243 R(f^(r+2)) sigma^(2r+5)))^(1/(2r+5))},
#' is 0.93, 0.83, 0.75 (for \eqn{r = 0, 1, 2}) for a normal density, 0.72,
#' 0.62, 0.54 for a \eqn{t_5}, 0.47, 0.40, 0.36 for an equal mixture of
#' \eqn{N(\pm 1, 0.5^2)}{N(+-1, 0.5^2)} and 0.19, 0.15, 0.12 for the claw
#' density, all above the default `lower`. Only very skewed or spiky
#' densities fall below it (a lognormal: 0.096, 0.048, 0.024); they are met
#' with the end-of-interval warning and a smaller `lower`. The lower end is
#' not set lower by default because data rounded to a few digits carry tied
#' observations, and ties drive cross-validation criteria to
#' \eqn{-\infty}{-Inf} as \eqn{h \to 0}{h -> 0}, faster for higher orders:
#' for `faithful$eruptions` (146 ties) the UCV criterion falls below its
#' genuine minimum (at 0.24, 0.19 and 0.17 times \eqn{h_{OS}}{h_OS} for
#' \eqn{r = 0, 1, 2}) once \eqn{h} is under 0.017, 0.061 and 0.068 times
#' \eqn{h_{OS}}{h_OS}.
#'
#' \strong{Kernels.} The criteria use derivatives of the kernel up to order
#' \eqn{2r} (UCV, TCV), \eqn{2r + 2} (MCV) or \eqn{2r + 4} (CCV, BCV2); a
#' polynomial kernel gives 0 beyond its degree, so for \eqn{r > 0} a smooth
#' kernel (the Gaussian, or a power kernel of high enough \eqn{t}) is the safe
#' choice. The library computes the logistic kernel's derivatives up to
#' order 20 and the power family's up to order 16 (a power kernel that is a
#' polynomial of degree at most 16 is exact at every order); an order whose
#' criterion needs more is refused with an error that names the highest
#' supported `deriv.order` (for the logistic kernel: 10 for UCV and TCV,
#' 18 for BCV1, 9 for MCV, 8 for BCV2 and CCV).
#'
#' \strong{Long work.} One criterion value costs \eqn{O(n^2)}; for large
#' samples the grid is evaluated one bandwidth at a time, so the computation
#' can be interrupted between grid points, and in an interactive session a
#' progress bar is shown when the work is large (from about \eqn{10^8}
#' pairs).
#'
#' @section Bandwidth scale:
#' A bandwidth \eqn{h} here scales the kernel as [kernel_eval()] defines it:
#' the estimate uses \eqn{K(u/h)/h}, so for a kernel supported on
#' \eqn{[-1, 1]} \eqn{h} is the half-width of the support (for the Gaussian,
#' its standard deviation). [stats::density()] and its `bw.*` selectors take
#' the kernel's standard deviation instead, \eqn{h \sqrt{\mu_2(K)}}{h sqrt(mu2(K))}
#' (\eqn{h/\sqrt 5}{h/sqrt(5)} for the Epanechnikov kernel, \eqn{h} for the
#' Gaussian): [bw_to_density()] and [bw_from_density()] convert.
#' @param x Numeric vector of observations.
#' @param method Criterion: one of `"ucv"`, `"bcv1"`, `"bcv2"`, `"ccv"`,
#'   `"mcv"`, `"tcv"`, `"scv"` (case is ignored).
#' @inheritParams kernel_eval
#' @param lower,upper Ends of the search interval, positive with
#'   `lower < upper`. Defaults (see Details): `lower` is a tenth of
#'   [bw_oversmooth()], `upper` twice it for `"ucv"`, `"tcv"` and `"scv"`
#'   and once it for the other criteria.
#' @param n.grid Number of grid bandwidths (at least 3).
#' @param tol Tolerance of the refinement on \eqn{\log h}{log h}, that is a
#'   relative tolerance on \eqn{h}.
#' @param na.rm Logical: drop missing values of `x`? If `FALSE`, missing
#'   values are an error. Infinite values are left out with a warning.
#' @param progress Logical: show a progress bar for long work in an
#'   interactive session?
#' @param algorithm How the pair sums of the criteria are computed:
#'   `"exact"`, the exact loop over all pairs; `"fast"`, for the Gaussian
#'   kernel a fast Gauss transform (sums in \eqn{O(n)} after one sort) whose
#'   every sum is certified to lie within `sum.tol` times the sum of the
#'   absolute values of its terms of the exact sum (a sum that cannot be
#'   certified is computed exactly); `"auto"` (the default), the fast method
#'   where it applies and is cheaper than the exact loop. Kernels without a
#'   fast method (for now all but the Gaussian) use the exact loop.
#' @param sum.tol Relative tolerance of a fast sum (see `algorithm`), in
#'   \eqn{(0, 1)}{(0, 1)}.
#' @return An object of class `"lumora_bw"`, a list with
#'   \item{bw}{the selected bandwidth;}
#'   \item{value}{the criterion at `bw`;}
#'   \item{curve}{a data frame of the grid bandwidths `h` and the criterion
#'     values `value`;}
#'   \item{method, kernel, deriv.order, n, lower, upper}{the settings and
#'     the number of observations used;}
#'   \item{call, data.name}{the call and the deparsed name of `x`.}
#'   `as.numeric()` (or `$bw`) gives the plain bandwidth, to be passed
#'   wherever a number is expected; [ddensity()] takes the object itself.
#'   `print()` and `plot()` methods show the result and the criterion curve.
#' @seealso [cv_curve()] for a criterion over a grid of your own,
#'   [ddensity()] for the estimate.
#' @examples
#' x <- faithful$eruptions
#' h0 <- bw_cv(x, "ucv", threads = 2)
#' h0
#' h1 <- bw_cv(x, "ucv", deriv.order = 1, threads = 2)
#' plot(h1)
#' as.numeric(h1)
#' bw_cv(x, "scv", deriv.order = 1, threads = 2)$bw
#' @export
bw_cv <- function(x, method = c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv"),
                  deriv.order = 0, kernel = "gaussian", lower, upper, n.grid = 20,
                  tol = 1e-5, na.rm = FALSE, threads = getOption("lumora.threads", 0L),
                  progress = interactive(), algorithm = c("auto", "exact", "fast"),
                  sum.tol = 1e-12) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  method <- check_method(method)
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  check_scv_kernel(method, kernel)
  n.grid <- check_count(n.grid, "n.grid", 3L)
  tol <- check_positive(tol, "tol")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  x <- check_sample(x, na.rm)
  check_order_supported(kernel, r, method)
  check_order_for_kernel(kernel, r)
  check_scv_sample(method, x)
  if (missing(lower) || missing(upper))
    h_os <- oversmoothing_bandwidth(x, r, kernel, hint = " to set the interval; give 'lower' and 'upper'")
  upper <- if (missing(upper)) upper_factor[[method]] * h_os else check_positive(upper, "upper")
  lower <- if (missing(lower)) h_os / 10 else check_positive(lower, "lower")
  if (!(lower < upper))
    stop_arg(sprintf("'lower' (%g) must be less than 'upper' (%g)", lower, upper))
  check_bandwidth_power(lower, r, "lower")
  select_bandwidth(x, method, r, kernel, lower, upper, n.grid, tol, threads, progress,
                   call, data.name, algorithm, sum.tol)
}

select_bandwidth <- function(x, method, r, kernel, lower, upper, n.grid, tol, threads,
                             progress, call, data.name, algorithm = "exact", sum.tol = 1e-12) {
  # One sort per selection for the summation engine.
  x_sums <- if (algorithm == "exact") x else sort(x, method = "radix")
  evaluate <- function(h, progress = FALSE)
    criterion_values(method, h, kernel, r, x_sums, threads, progress,
                     algorithm = algorithm, sum.tol = sum.tol)
  found <- grid_search(evaluate, lower, upper, n.grid, tol, progress)
  if (is.na(found$value))
    stop_arg(sprintf("the %s criterion is not a number anywhere on the grid", toupper(method)))
  if (!is.na(found$end))
    warning(sprintf(paste0("the minimum of the %s criterion occurred at the %s end of the ",
                           "interval [%.4g, %.4g]; consider a wider interval ('lower', 'upper')"),
                    toupper(method), found$end, lower, upper), call. = FALSE)
  structure(list(bw = found$bw, value = found$value, curve = found$curve,
                 method = method, kernel = kernel, deriv.order = r, n = length(x),
                 lower = lower, upper = upper, call = call, data.name = data.name),
            class = "lumora_bw")
}

# Global minimum of evaluate() over n.grid log-spaced bandwidths from lower
# to upper, refined by optimize() on log h between the neighbours of the best
# grid point. `end` names the end of the interval where the grid minimum lies.
grid_search <- function(evaluate, lower, upper, n.grid, tol, progress = FALSE) {
  grid <- exp(seq(log(lower), log(upper), length.out = n.grid))
  grid[c(1L, n.grid)] <- c(lower, upper)
  values <- evaluate(grid, progress = progress)
  curve <- data.frame(h = grid, value = values)
  if (all(is.na(values))) return(list(bw = NA_real_, value = NA_real_, curve = curve, end = NA))
  best <- which.min(values)
  end <- if (best == 1L) "lower" else if (best == n.grid) "upper" else NA_character_
  bracket <- grid[c(max(1L, best - 1L), min(n.grid, best + 1L))]
  objective <- function(log_h) {
    v <- evaluate(exp(log_h))
    if (is.na(v)) Inf else v
  }
  refined <- stats::optimize(objective, log(bracket), tol = tol)
  if (refined$objective < values[best])
    return(list(bw = exp(refined$minimum), value = refined$objective, curve = curve, end = end))
  list(bw = grid[best], value = values[best], curve = curve, end = end)
}

#' @export
as.double.lumora_bw <- function(x, ...) x$bw

order_phrase <- function(r) {
  switch(as.character(r), "0" = "the density",
         "1" = "the first derivative of the density",
         "2" = "the second derivative of the density",
         sprintf("the derivative of order %d of the density", r))
}

#' @export
print.lumora_bw <- function(x, digits = getOption("digits") - 3L, ...) {
  cat(sprintf("\n%s bandwidth for %s\n\n", toupper(x$method), order_phrase(x$deriv.order)))
  cat(sprintf("data: %s (%d obs.);  kernel: \"%s\"\n", x$data.name, x$n, x$kernel))
  cat(sprintf("bw = %s;  criterion = %s\n", format(x$bw, digits = digits),
              format(x$value, digits = digits)))
  cat(sprintf("searched: %d log-spaced bandwidths in [%s, %s], refined by optimize()\n\n",
              nrow(x$curve), format(x$lower, digits = digits), format(x$upper, digits = digits)))
  invisible(x)
}

#' @export
plot.lumora_bw <- function(x, main = NULL, xlab = "bandwidth h", ylab = NULL, log = "x",
                           col.min = "red", ...) {
  if (is.null(main))
    main <- sprintf("%s for %s", toupper(x$method), order_phrase(x$deriv.order))
  if (is.null(ylab)) ylab <- sprintf("%s(h)", toupper(x$method))
  plot_criterion(x$curve$h, x$curve$value, main = main, xlab = xlab, ylab = ylab, log = log, ...)
  graphics::points(x$bw, x$value, pch = 19, col = col.min)
  graphics::abline(v = x$bw, lty = 3, col = col.min)
  invisible(x)
}

plot_criterion <- function(h, value, main, xlab, ylab, log, type = "l", ...) {
  o <- order(h)
  graphics::plot(h[o], value[o], type = type, main = main, xlab = xlab, ylab = ylab,
                 log = log, ...)
}

#' Cross-validation criterion over a grid of bandwidths
#'
#' Evaluates one of the criteria of [bw_cv()] at every bandwidth of `h`.
#'
#' @section Bandwidth scale:
#' A bandwidth \eqn{h} here scales the kernel as [kernel_eval()] defines it:
#' the estimate uses \eqn{K(u/h)/h}, so for a kernel supported on
#' \eqn{[-1, 1]} \eqn{h} is the half-width of the support (for the Gaussian,
#' its standard deviation). [stats::density()] and its `bw.*` selectors take
#' the kernel's standard deviation instead, \eqn{h \sqrt{\mu_2(K)}}{h sqrt(mu2(K))}
#' (\eqn{h/\sqrt 5}{h/sqrt(5)} for the Epanechnikov kernel, \eqn{h} for the
#' Gaussian): [bw_to_density()] and [bw_from_density()] convert.
#' @inheritParams bw_cv
#' @param h Positive finite bandwidths.
#' @return An object of class `"lumora_cv"`: a list with the bandwidths `h`,
#'   the criterion values `value` (in the order of `h`), `method`, `kernel`,
#'   `deriv.order`, `n`, `call` and `data.name`, with `print()` and `plot()`
#'   methods; the plot marks the smallest value.
#' @details The values are exactly those that [bw_cv()] minimises; with
#'   `algorithm = "exact"` each costs an exact sum over all pairs of
#'   observations, with `"auto"` or `"fast"` the Gaussian kernel's sums come
#'   from a fast Gauss transform within `sum.tol` (see [bw_cv()]). Long grids
#'   on large samples are evaluated a few bandwidths at a time
#'   (interruptible, with a progress bar in interactive use).
#' @examples
#' x <- faithful$eruptions
#' cv <- cv_curve(x, h = seq(0.05, 0.5, by = 0.01), method = "ucv", threads = 2)
#' plot(cv)
#' cv$h[which.min(cv$value)]
#' @export
cv_curve <- function(x, h, method = "ucv", deriv.order = 0, kernel = "gaussian",
                     na.rm = FALSE, threads = getOption("lumora.threads", 0L), progress = interactive(),
                     algorithm = c("auto", "exact", "fast"), sum.tol = 1e-12) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  if (missing(h)) stop_arg("argument 'h' is missing: give the bandwidths")
  h <- check_bandwidths(h)
  method <- check_method(method)
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  check_scv_kernel(method, kernel)
  check_order_supported(kernel, r, method)
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  x <- check_sample(x, na.rm)
  check_scv_sample(method, x)
  check_bandwidth_power(h, r, "h")
  x_sums <- if (algorithm == "exact") x else sort(x, method = "radix")
  values <- criterion_values(method, h, kernel, r, x_sums, threads, progress,
                             algorithm = algorithm, sum.tol = sum.tol)
  structure(list(h = h, value = values, method = method, kernel = kernel, deriv.order = r,
                 n = length(x), call = call, data.name = data.name),
            class = "lumora_cv")
}

#' @export
print.lumora_cv <- function(x, digits = getOption("digits") - 3L, ...) {
  cat(sprintf("\n%s criterion for %s at %d bandwidths\n\n", toupper(x$method),
              order_phrase(x$deriv.order), length(x$h)))
  cat(sprintf("data: %s (%d obs.);  kernel: \"%s\"\n", x$data.name, x$n, x$kernel))
  if (any(!is.na(x$value))) {
    best <- which.min(x$value)
    cat(sprintf("smallest value %s at h = %s\n", format(x$value[best], digits = digits),
                format(x$h[best], digits = digits)))
  }
  cat("\n")
  invisible(x)
}

#' @export
plot.lumora_cv <- function(x, main = NULL, xlab = "bandwidth h", ylab = NULL, log = "",
                           col.min = "red", ...) {
  if (is.null(main))
    main <- sprintf("%s for %s", toupper(x$method), order_phrase(x$deriv.order))
  if (is.null(ylab)) ylab <- sprintf("%s(h)", toupper(x$method))
  plot_criterion(x$h, x$value, main = main, xlab = xlab, ylab = ylab, log = log, ...)
  if (any(!is.na(x$value))) {
    best <- which.min(x$value)
    graphics::points(x$h[best], x$value[best], pch = 19, col = col.min)
  }
  invisible(x)
}
