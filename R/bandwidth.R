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
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  check_kernel_smoothness(kernel, r, r, "the oversmoothing bandwidth")
  oversmoothing_bandwidth(x, r, kernel)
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

# Bottom of the default interval, as a fraction of the oversmoothing bandwidth.
lower_fraction <- 1 / 50

# Grid bandwidths per factor of 10 of h by default (a spacing of 12 percent).
# Evaluations of the exact sums cost O(n^2), which sets this; a cheaper
# evaluation can afford a denser grid through the same argument.
default_grid_density <- 20

# Refinement: at most this many local minima of the grid are refined (the
# lowest ones); a bracket of a piecewise criterion is searched at its break
# points when it holds at most `max_breaks` of them (or as many as cost
# `break_terms` pair terms in all, more at small n: 10^4 for n = 141), else
# on a local grid of `local_scan` points that zooms in (at most
# `zoom_levels` times) on its lowest point until the break points there are
# few enough.
max_refined <- 10L
max_breaks <- 200L
break_terms <- 2e8
local_scan <- 33L
zoom_levels <- 4L

# The criterion as a function of the bandwidths, for one sample. TCV is
# evaluated on the sample divided by its standard deviation s and converted
# back (CV_x(h) = CV_{x/s}(h/s) / s^(2r+1), an identity for the other
# criteria), because its trimming threshold 1/(n h^(2r+1)) is not free of
# the data's units; so every criterion gives h c for the data x c. The scale
# and the divided sample are formed once, not at every evaluation.
criterion_evaluator <- function(method, kernel, r, x, threads, chunk_pairs = pairs_per_call,
                                algorithm = "exact", sum.tol = 1e-12) {
  s <- if (method == "tcv") tcv_scale(x) else 1
  if (s != 1) x <- x / s
  function(h, progress = FALSE)
    native_values(method, h / s, kernel, r, x, threads, progress, chunk_pairs, algorithm,
                  sum.tol) / s^(2 * r + 1)
}

# Criterion values at the bandwidths h, in order.
criterion_values <- function(method, h, kernel, r, x, threads, progress = FALSE,
                             chunk_pairs = pairs_per_call, algorithm = "exact", sum.tol = 1e-12)
  criterion_evaluator(method, kernel, r, x, threads, chunk_pairs, algorithm, sum.tol)(h, progress)

tcv_scale <- function(x) {
  s <- stats::sd(x)
  if (is.finite(s) && s > 0) s else 1
}

# Large jobs go to the native routine a few bandwidths at a time, so that a
# progress bar can advance. With algorithm "auto" or "fast" the values come
# from the summation engine, which sorts a copy of x for its fast sums once
# per call; x is sorted here once when there are several calls (a caller
# that calls repeatedly sorts it once itself). "exact" is the exact loop of
# the library.
native_values <- function(method, h, kernel, r, x, threads, progress, chunk_pairs, algorithm,
                          sum.tol) {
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
  if (algorithm != "exact" && is.unsorted(x)) x <- sort_sample(x, threads)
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
#'     \eqn{1/(n h^{2r+1})} bandwidths leave out their \eqn{K^{(2r)}} term);
#'     the threshold is taken on the sample divided by its standard
#'     deviation, so that the selection does not depend on the data's units;}
#'   \item{`"scv"`}{smoothed cross-validation, Gaussian kernel only, with the
#'     normal-reference pilot bandwidth
#'     \eqn{g = 0.9266\,\hat\sigma\,n^{-2/13}}{g = 0.9266 s n^(-2/13)}.}
#' }
#' Each evaluation is a sum over all \eqn{n(n-1)/2} pairs of observations
#' (no binning), spread over `threads` threads: exact, or through a fast
#' algorithm certified to `sum.tol` (see `algorithm`). Every criterion
#' is equivariant: the data \eqn{c x} give the bandwidth \eqn{c h}.
#' Cross-validation is highly variable for derivatives (its relative error
#' shrinks like \eqn{n^{-1/10}}{n^(-1/10)}); [bw_pi()] is the usual choice
#' there, and [bw_compare()] shows every selector on one sample.
#'
#' \strong{Search.} The criterion is evaluated on a grid of bandwidths spaced
#' evenly on the log scale from `lower` to `upper`, `grid.density` of them
#' per factor of 10 (by default 20: a spacing of 12 percent). Every local
#' minimum of the grid (the lowest 10 when there are more) is then refined:
#' \itemize{
#'   \item for the Gaussian, logistic and Silverman kernels (a smooth
#'     criterion) by [stats::optimize()] on \eqn{\log h}{log h} between the
#'     grid neighbours, and the lowest minimum then by one Newton step on
#'     values spaced (from `sum.tol` and the curvature) so widely that the
#'     error of the sums cannot move it, so that `algorithm = "exact"` and
#'     `"auto"` give the same bandwidth to about \eqn{10^{-9}};
#'   \item for the kernels supported on \eqn{[-1, 1]} the criterion is only
#'     piecewise smooth: a term \eqn{K^{(m)}((x_i - x_j)/h)} changes its
#'     formula, and jumps when \eqn{K^{(m)}} is discontinuous at the ends of
#'     the support, where \eqn{h} crosses a pair distance (or half of one, for
#'     the self-convolution terms); likewise TCV for \eqn{r \ge 1}{r >= 1},
#'     whose trimming changes where \eqn{h = (n d_{ij})^{-1/(2r)}}{h = (n d_ij)^(-1/(2r))}.
#'     Such a criterion can have hundreds of local minima. Where one jump
#'     (or kink) of the criterion can move its lowest point by 1/32 of a grid
#'     step (in samples of up to some \eqn{10^4} observations), the
#'     refinement evaluates the criterion on both sides of every break point
#'     within two grid steps of the grid minimum (up to 200 of them, or as
#'     many as \eqn{2 \cdot 10^8}{2e8} pair terms pay for in a small sample;
#'     when there are more, on 33 log-spaced points, zooming in on the
#'     lowest of them until the break points there are few enough) and then
#'     optimises within the best piece, so that it does not stop next to a
#'     lower value. In larger samples one jump is a vanishing part of the
#'     criterion (of order \eqn{1/n^2}), the break points are too many to
#'     visit, and the minimum is refined as for a smooth criterion; a local
#'     minimum of the grid that cannot beat the lowest value found (by the
#'     rise to its neighbours and the jumps) is then left unrefined. In a
#'     small sample of rounded data, whose pair distances repeat, the whole
#'     interval holds few break points, and every piece is visited.
#' }
#' Nor is a local minimum refined where the criterion provably stays above
#' the lowest value found: Gaussian TCV for odd \eqn{r}, once its trimming
#' threshold \eqn{1/(n h^{2r+1})}{1/(n h^(2r+1))} (on the standardised
#' sample) passes the largest zero of \eqn{He_{2r}}{He_2r}, is at least
#' \eqn{-R(K^{(r)})/(n(n-1)h^{2r+1})}{-R(K^(r))/(n(n-1)h^(2r+1))}, so the
#' well that the trimming makes there cannot hold a negative global minimum.
#' The result is the lowest value found. The local minima found are kept,
#' and `print()` mentions those comparable with the global one (within a
#' tenth of the way from it to the median of the curve): the user should
#' know when the choice among them is close. If the minimum lies at an end
#' of the interval (decided from the refined bandwidth, not from the grid), a
#' warning says so (as [stats::bw.ucv()] does): the criterion may still
#' decrease beyond it, and the interval should be widened.
#'
#' \strong{Ties.} Tied observations (pairs at distance 0) add to most
#' criteria a term in \eqn{h^{-(2r+1)}}{h^-(2r+1)} which, once the ties are
#' many enough, is negative and drives the criterion to \eqn{-\infty}{-Inf}
#' as \eqn{h \to 0}{h -> 0}. The criterion's limit is checked at a bandwidth
#' far below the smallest non-zero distance (where the other pairs no
#' longer contribute). When it falls without bound, a warning says so with
#' the number of tied pairs; if the fall shows on the grid (the criterion
#' decreasing to `lower`), it is cut off at the first local maximum of the
#' grid and the lowest minimum above that is returned. Rounded data (with
#' few digits) behave in the same way.
#'
#' \strong{Default interval.} Both ends come from the oversmoothing
#' bandwidth \eqn{h_{OS}}{h_OS} of [bw_oversmooth()], which bounds the
#' asymptotically optimal bandwidth from above for every density of the
#' sample's variance. `lower` is \eqn{h_{OS}/50}{h_OS/50}. `upper` depends on
#' the criterion:
#' \itemize{
#'   \item `"ucv"`, `"tcv"`, `"scv"`: \eqn{2 h_{OS}}{2 h_OS}. These
#'     criteria rise towards their large-\eqn{h} limit beyond their minimum,
#'     so widening the interval upwards does not invite a spurious minimum
#'     there; and their minimiser is a noisy estimate that often exceeds
#'     \eqn{h_{OS}}{h_OS} when the optimum is close to it. For standard
#'     normal samples the UCV minimiser for \eqn{r = 0} exceeded
#'     \eqn{h_{OS}}{h_OS} in 25 of 40 samples of size 100 (at most
#'     \eqn{1.32 h_{OS}}{1.32 h_OS}) and in 17 of 40 of size 1000.
#'   \item `"bcv1"`, `"bcv2"`, `"ccv"`, `"mcv"`: \eqn{h_{OS}}{h_OS}. These
#'     criteria tend to 0 from above as \eqn{h \to \infty}{h -> Inf} and
#'     often keep decreasing beyond the oversmoothed bandwidth, so only a
#'     local minimum below \eqn{h_{OS}}{h_OS} is meaningful.
#' }
#' The ratio of the optimal bandwidth to \eqn{h_{OS}}{h_OS},
#' \eqn{(35 / (243\,R(f^{(r+2)})\,\sigma^{2r+5}))^{1/(2r+5)}}{(35 / (243 R(f^(r+2)) sigma^(2r+5)))^(1/(2r+5))},
#' is 0.93, 0.83, 0.75 (for \eqn{r = 0, 1, 2}) for a normal density, 0.47,
#' 0.40, 0.36 for an equal mixture of \eqn{N(\pm 1, 0.5^2)}{N(+-1, 0.5^2)},
#' 0.19, 0.15, 0.12 for the claw density and 0.096, 0.048, 0.024 for a
#' lognormal: all above the default `lower`. A narrow component of a
#' mixture needs a small bandwidth too: for a sample of 2000 from
#' \eqn{0.7 N(0, 1) + 0.3 N(3, 0.5^2)}{0.7 N(0, 1) + 0.3 N(3, 0.5^2)} the
#' UCV minimum for \eqn{r = 2} lies near \eqn{0.095 h_{OS}}{0.095 h_OS}.
#'
#' \strong{Kernels.} The criteria use derivatives of the kernel up to order
#' \eqn{2r} (UCV, TCV), \eqn{2r + 2} (MCV), \eqn{2r + 4} (CCV, BCV2) or
#' \eqn{r + 2} (BCV1, through the self-convolution). A kernel whose
#' derivative of that order is not a bounded function (the next lower one
#' jumps, so this one has point masses that the sums would drop) is
#' refused with an error naming the kernels that would do: the uniform
#' kernel has bounded derivatives up to order 0, the triangular,
#' Epanechnikov and cosine kernels up to 1, the biweight up to 2, the
#' triweight and tricube up to 3, \eqn{(1 - |x|^s)^t}{(1 - |x|^s)^t} up to
#' \eqn{\lfloor t\rfloor}{floor(t)} (and \eqn{\lfloor s\rfloor}{floor(s)}
#' unless \eqn{s} is even), the Gaussian, logistic and Silverman kernels to
#' every order.
#' The library computes the logistic kernel's derivatives up to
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
#'   `lower < upper`. Defaults (see Details): `lower` is a fiftieth of
#'   [bw_oversmooth()], `upper` twice it for `"ucv"`, `"tcv"` and `"scv"`
#'   and once it for the other criteria.
#' @param grid.density Number of grid bandwidths per factor of 10 of
#'   \eqn{h} (default 20).
#' @param n.grid Number of grid bandwidths in all (at least 3); if given, it
#'   replaces `grid.density`.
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
#'   absolute values of its terms of the exact sum (for TCV's trimmed sum, of
#'   the whole term's over all pairs; a sum that cannot be certified is
#'   computed exactly); `"auto"` (the default), the fast method
#'   where it applies and is cheaper than the exact loop. For the
#'   Epanechnikov, uniform, triangular, biweight, triweight and tricube
#'   kernels and power kernels with whole exponents (t <= 10, s t <= 9) the
#'   fast method is exact: sums of the polynomial pieces over the sorted
#'   sample in \eqn{O(n \log n)}{O(n log n)}, over the same pairs. The
#'   logistic, Silverman and cosine kernels use the exact loop.
#' @param sum.tol Relative tolerance of a fast sum (see `algorithm`), in
#'   \eqn{(0, 1)}{(0, 1)}.
#' @return The bandwidth: a single number, of class `"lumora_bw"`, on the
#'   kernel's own scale (for the kernels supported on \eqn{[-1, 1]}, the
#'   half-width of the support). It is used wherever a number is expected
#'   (arithmetic, comparisons, `density(x, bw = h)`, other packages):
#'   arithmetic and mathematical functions give plain numbers, `c(h, 1)` has
#'   length 2, and `format()` and `summary()` give one line. Its attributes
#'   hold the rest:
#'   \item{value}{the criterion at the bandwidth;}
#'   \item{curve}{a data frame of the grid bandwidths `h` and the criterion
#'     values `value`;}
#'   \item{minima}{a data frame of the local minima of the grid, `h` and
#'     `value` (refined where `refined` is `TRUE`), in order of `h`;}
#'   \item{ties}{the number of tied pairs, and `falls`: whether they make
#'     the criterion fall without bound as \eqn{h \to 0}{h -> 0};}
#'   \item{method, kernel, deriv.order, n, lower, upper}{the settings and
#'     the number of observations used;}
#'   \item{call, data.name}{the call and the deparsed name of `x`.}
#'   Read them with [attr()], for example `attr(h, "curve")`. `as.numeric()`
#'   gives the plain number. `print()` and `plot()` methods show the result
#'   and the criterion curve.
#' @seealso [cv_curve()] for a criterion over a grid of your own, [bw_pi()]
#'   and [bw_ns()] for the plug-in and normal-scale bandwidths,
#'   [bw_compare()] for all of them, [ddensity()] for the estimate.
#' @examples
#' x <- faithful$eruptions
#' h0 <- bw_cv(x, "ucv", threads = 2)
#' h0
#' density(x, bw = h0)  # the Gaussian kernel: the same scale as density()
#' h1 <- bw_cv(x, "ucv", deriv.order = 1, threads = 2)
#' plot(h1)
#' attr(h1, "minima")
#' bw_cv(x, "scv", deriv.order = 1, threads = 2) * 1.1
#' @export
bw_cv <- function(x, method = c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv"),
                  deriv.order = 0, kernel = "gaussian", lower, upper,
                  grid.density = default_grid_density, n.grid = NULL,
                  tol = 1e-5, na.rm = FALSE, threads = getOption("lumora.threads", 0L),
                  progress = interactive(), algorithm = c("auto", "exact", "fast"),
                  sum.tol = 1e-12) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  method <- check_method(method)
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  check_scv_kernel(method, kernel)
  grid.density <- check_positive(grid.density, "grid.density")
  if (!is.null(n.grid)) n.grid <- check_count(n.grid, "n.grid", 3L)
  tol <- check_positive(tol, "tol")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  x <- check_sample(x, na.rm)
  check_criterion_kernel(method, kernel, r)
  check_scv_sample(method, x)
  if (missing(lower) || missing(upper))
    h_os <- oversmoothing_bandwidth(x, r, kernel, hint = " to set the interval; give 'lower' and 'upper'")
  upper <- if (missing(upper)) upper_factor[[method]] * h_os else check_positive(upper, "upper")
  lower <- if (missing(lower)) h_os * lower_fraction else check_positive(lower, "lower")
  if (!(lower < upper))
    stop_arg(sprintf("'lower' (%g) must be less than 'upper' (%g)", lower, upper))
  check_bandwidth_power(lower, r, "lower")
  if (is.null(n.grid))
    n.grid <- max(3L, as.integer(ceiling(grid.density * log10(upper / lower))) + 1L)
  select_bandwidth(x, method, r, kernel, lower, upper, n.grid, tol, threads, progress,
                   call, data.name, algorithm, sum.tol)
}

# The kernel derivatives that the criterion evaluates must exist as
# functions, and the estimate's derivative must not vanish.
check_criterion_kernel <- function(method, kernel, r) {
  check_order_supported(kernel, r, method)
  check_kernel_smoothness(kernel, method_kernel_order(method, r), r,
                          sprintf("the %s criterion", toupper(method)))
  check_order_for_kernel(kernel, r)
}

select_bandwidth <- function(x, method, r, kernel, lower, upper, n.grid, tol, threads,
                             progress, call, data.name, algorithm = "exact", sum.tol = 1e-12) {
  # One sort per selection for the summation engine.
  sorted <- sort_sample(x, threads)
  x_sums <- if (algorithm == "exact") x else sorted
  evaluate <- criterion_evaluator(method, kernel, r, x_sums, threads, algorithm = algorithm,
                                  sum.tol = sum.tol)
  ties <- tie_limit(evaluate, sorted)
  breaks <- criterion_breaks(method, kernel, r, sorted)
  found <- grid_search(evaluate, lower, upper, n.grid, tol, progress, breaks = breaks,
                       bound_below = criterion_lower_bound(method, kernel, r, sorted),
                       falls = ties$falls,
                       jump_size = if (!is.null(breaks)) jump_size_bound(method, kernel, r, length(x)),
                       visits = breaks_affordable(length(x)),
                       noise = sum.tol, pairs = length(x) * (length(x) - 1) / 2)
  if (is.na(found$value))
    stop_arg(sprintf("the %s criterion is not a number anywhere on the grid", toupper(method)))
  if (ties$falls)
    warning(sprintf(paste0(
      "'x' has %.0f tied pairs, which make the %s criterion fall without bound as h -> 0; %s"),
      ties$pairs, toupper(method),
      if (is.na(found$cut)) "the fall lies below the interval, and the minimum inside it is returned"
      else sprintf("the fall is cut off at h = %.4g, and the lowest minimum above it is returned",
                   found$cut)), call. = FALSE)
  if (!is.na(found$end))
    warning(sprintf(paste0("the minimum of the %s criterion occurred at the %s end of the ",
                           "interval [%.4g, %.4g]; consider a wider interval ('lower', 'upper')"),
                    toupper(method), found$end, lower, upper), call. = FALSE)
  new_bw(found$bw, method = method, kernel = kernel, deriv.order = r, n = length(x),
         call = call, data.name = data.name, value = found$value, curve = found$curve,
         minima = found$minima, lower = lower, upper = upper,
         ties = ties$pairs, falls = ties$falls)
}

# Whether tied observations make the criterion fall to -Inf as h -> 0. Far
# below the smallest non-zero distance every other pair contributes 0 (a
# compact kernel exactly, the others below the smallest double), so the
# criterion there is c / h^(2r+1) with c fixed by n and the ties: it falls
# without bound exactly when it is negative there. `sorted`: the sample in
# increasing order, sorted once per selection.
tie_limit <- function(evaluate, sorted) {
  # Strictly increasing: no ties (a pass without allocation).
  if (!is.unsorted(sorted, strictly = TRUE)) return(list(pairs = 0, falls = FALSE))
  gaps <- diff(sorted)
  tied <- gaps == 0
  if (!any(tied)) return(list(pairs = 0, falls = FALSE))
  runs <- rle(tied)
  sizes <- runs$lengths[runs$values] + 1  # a run of k zero gaps is a value seen k + 1 times
  pairs <- sum(sizes * (sizes - 1) / 2)
  distinct <- gaps[!tied]
  tiny <- if (length(distinct)) min(distinct) / 1000 else 1
  v <- evaluate(tiny)
  list(pairs = pairs, falls = !is.na(v) && v < 0)
}

# Break points of a piecewise-smooth criterion between two bandwidths, or
# NULL for a smooth criterion. For a kernel on [-1, 1] a term in
# K^(m)(d/h) or C_m(d/h) changes its formula (and may jump) where h = d or
# h = d/2; TCV's trimming changes where, on the sample divided by s,
# h/s = (n d/s)^(-1/(2r)). `sorted`: the sample in increasing order.
criterion_breaks <- function(method, kernel, r, sorted) {
  compact <- is_compact_kernel(kernel)
  trimmed <- method == "tcv" && r >= 1
  if (!compact && !trimmed) return(NULL)
  # The distances between distinct values are the non-zero pair distances;
  # rounded data have far fewer of them than pairs. Formed on first use:
  # large samples never ask for break points.
  delayedAssign("y", sorted[c(TRUE, diff(sorted) != 0)])
  delayedAssign("s", tcv_scale(sorted))
  n <- length(sorted)
  most <- breaks_affordable(n)
  function(a, b) {
    parts <- list()
    if (compact) {
      half <- pair_distances(y, 2 * a, 2 * b, most)
      parts <- list(pair_distances(y, a, b, most), if (!is.null(half)) half / 2)
    }
    if (trimmed) {
      d <- pair_distances(y, s * (b / s)^(-2 * r) / n, s * (a / s)^(-2 * r) / n, most)
      parts <- c(parts, list(if (is.null(d)) NULL else s * (n * d / s)^(-1 / (2 * r))))
    }
    if (any(vapply(parts, is.null, TRUE))) return(NULL)
    points <- sort(unique(unlist(parts)))
    if (length(points) > most) NULL else points[points > a & points < b]
  }
}

# A lower bound of the criterion on [a, b] (-Inf where none is known), or
# NULL. TCV with the Gaussian kernel and odd r: on the sample divided by
# s, with tau = 1/(n h^(2r+1)), B and A the sums of C_r and of the trimmed
# K^(2r) over the pairs i != j divided by n - 1, and rho(u) = int K^(r)(t)
# K^(r)(t + u) dt = -C_r(u),
#   TCV(h) = tau (R - B) + 2 tau A
#          = tau / (n - 1) (sum_{i,j} rho(u_ij) - R) + 2 tau A,
# R = rho(0) = R(K^(r)). The double sum over all i, j (the diagonal
# included) is h^-1 int (sum_i K^(r)((x - x_i)/h))^2 dx >= 0; and where
# tau lies beyond the largest root of He_2r every trimmed pair has
# K^(2r)(u) = He_2r(u) phi(u) > 0, so A >= 0. There TCV(h) >= -R / (n (n - 1)
# h^(2r+1)), in the data's units as well. This is what lets the search pass
# by the well that the trimming makes where its threshold runs out of pairs.
criterion_lower_bound <- function(method, kernel, r, sorted) {
  if (method != "tcv" || kernel != "gaussian" || r %% 2L != 1L) return(NULL)
  n <- length(sorted)
  # Formed on first use (a pass over the sample): only a grid with a second
  # local minimum asks.
  delayedAssign("s", tcv_scale(sorted))
  root <- hermite_largest_root(2L * r)
  rough <- kernel_constants_raw(kernel, r)[["R"]]
  function(a, b) {
    tau <- 1 / (n * (b / s)^(2 * r + 1))
    if (tau > root * (1 + 1e-9)) -rough / (n * (n - 1) * a^(2 * r + 1)) else -Inf
  }
}

# The largest zero of the Hermite polynomial He_m (m >= 1), from a sign
# change of He_m(x) = x He_(m-1)(x) - (m-1) He_(m-2)(x) below sqrt(4m + 2),
# which bounds its zeros.
hermite_largest_root <- function(m) {
  he <- function(x) {
    prev <- 1
    cur <- x
    for (k in seq_len(m - 1L)) {
      nxt <- x * cur - k * prev
      prev <- cur
      cur <- nxt
    }
    cur
  }
  top <- sqrt(4 * m + 2)
  step <- top / (64 * m)
  x <- top
  while (he(x - step) > 0) x <- x - step
  stats::uniroot(he, c(x - step, x), tol = 1e-14)$root
}

# Break points one bracket may evaluate (both sides of each): `max_breaks`,
# or as many as `break_terms` pair terms pay for at small n.
breaks_affordable <- function(n) max(max_breaks, floor(break_terms / (n * (n - 1))))

# The distinct distances y_j - y_i (i < j, y sorted) within [lo, hi], or
# NULL if there are more than `most` (or more than `distance_scan` pairs
# to look at).
distance_scan <- 1e6
pair_distances <- function(y, lo, hi, most) {
  if (!(lo <= hi) || !is.finite(lo)) return(numeric(0))
  first <- findInterval(y + lo, y, left.open = TRUE) + 1L
  last <- findInterval(y + hi, y)
  first <- pmax(first, seq_along(y) + 1L)
  count <- pmax(0L, last - first + 1L)
  if (sum(count) > max(most, distance_scan)) return(NULL)
  some <- count > 0
  if (!any(some)) return(numeric(0))
  i <- rep(which(some), count[some])
  j <- sequence(count[some], from = first[some])
  d <- unique(y[j] - y[i])
  if (length(d) > most) NULL else d
}

# Global minimum of evaluate() over n.grid log-spaced bandwidths from lower
# to upper: every local minimum of the grid (the `max_refined` lowest) is
# refined, a piecewise criterion at its break points where its jumps matter
# (see below and refine_bracket()). With `falls` (ties drive the criterion
# to -Inf as h -> 0) a fall that shows at the bottom of the grid is cut off
# at the first local maximum. `end` names the end of the interval where the
# refined minimum lies. `pairs` is the sample's number of pairs (the cost
# of one value).
#
# When the break points matter. The criterion changes at a break point by
# one pair's term, its jump (or kink), at most J = jump_size(h, step) =
# O(1/(n^2 h^(2r+1))), O(1/n^2) of the criterion (see jump_size_bound()).
# Around a grid minimum the criterion rises by R (to the higher neighbour)
# over a grid step, so a well there rises by J within step sqrt(J / R) of
# its bottom: that is how far one jump can move the lowest point (and a
# cluster of k jumps, or one jump against a neighbouring well, further).
# The break points are resolved where that reaches 1/32 of a step
# (J >= R / 1024; a quarter of the local scan's spacing): at small n
# (100 - 10^4) a jump is a sizeable part of the well and the break points
# decide the global minimum. J / R falls like 1/n, and at large n a bracket
# holds up to billions of break points whose jumps are 10^4 times smaller
# than the well; their sum is a smooth trend plus a fine jitter that no
# affordable number of evaluations resolves, so the bracket is refined as a
# smooth criterion (one optimize(), about 20 evaluations).
#
# A smooth criterion's minimum is finally located by polish_minimum(),
# insensitive to the rounding or the tolerance of the sums (`noise`, their
# relative error).
grid_search <- function(evaluate, lower, upper, n.grid, tol, progress = FALSE,
                        breaks = NULL, bound_below = NULL, falls = FALSE, jump_size = NULL,
                        visits = max_breaks, noise = 1e-12, pairs = Inf) {
  grid <- exp(seq(log(lower), log(upper), length.out = n.grid))
  grid[c(1L, n.grid)] <- c(lower, upper)
  values <- evaluate(grid, progress = progress)
  curve <- data.frame(h = grid, value = values)
  none <- list(bw = NA_real_, value = NA_real_, curve = curve, end = NA_character_,
               cut = NA_real_, minima = data.frame(h = numeric(0), value = numeric(0), refined = logical(0)))
  if (all(is.na(values))) return(none)
  v <- ifelse(is.na(values), Inf, values)
  m <- n.grid
  first <- 1L
  cut <- NA_real_
  if (falls && v[1] < v[2]) {
    peaks <- which(v[-c(1, m)] >= v[-c(m - 1, m)] & v[-c(1, m)] >= v[-c(1, 2)]) + 1L
    if (length(peaks)) {
      first <- peaks[1]
      cut <- grid[first]
    }
  }
  k <- first:m
  is_min <- is.finite(v[k]) & (k == first | v[k] <= v[pmax(k - 1L, 1L)]) &
    (k == m | v[k] <= v[pmin(k + 1L, m)])
  if (first > 1L) is_min[1] <- FALSE
  at <- k[is_min]
  if (!length(at)) return(none)
  minima <- data.frame(h = grid[at], value = v[at], refined = FALSE)
  chosen <- order(v[at])[seq_len(min(length(at), max_refined))]
  best_value <- Inf
  for (i in chosen) {
    j <- at[i]
    lo <- max(first, j - 1L)
    hi <- min(m, j + 1L)
    rise <- max(v[c(lo, hi)]) - v[j]
    jump <- if (is.null(jump_size)) Inf else jump_size(grid[lo], log(grid[2] / grid[1]))
    resolve <- !is.null(breaks) && !(jump < rise / 1024)
    # A piecewise criterion shows its jitter on the grid as extra local
    # minima, more of them as n grows. Such a minimum is refined only if it
    # can beat the lowest value found: a well sampled at the grid lies below
    # its lowest grid value by at most an eighth of the rise to the higher
    # neighbour (a parabola), here allowed half the rise, and the jumps a
    # refinement visits (at most `visits` of them) lower it by at most their
    # sum.
    if (!is.null(breaks) && v[j] - rise / 2 - visits * jump >= best_value) next
    # The break points shift the lowest piece off the grid's bracket: the
    # search for it spans two grid steps on either side.
    span <- grid[c(max(first, j - 2L), min(m, j + 2L))]
    # Nor is a bracket refined where the criterion provably stays above the
    # lowest value found (beyond the sums' error).
    error <- 10 * noise * max(abs(v[c(lo, j, hi)]), abs(best_value))
    if (!is.null(bound_below) && is.finite(best_value) &&
        bound_below(span[1], span[2]) >= best_value + error) next
    got <- refine_bracket(evaluate, grid[lo], grid[hi], tol, if (resolve) breaks, span)
    if (got$value <= minima$value[i]) minima[i, c("h", "value")] <- c(got$h, got$value)
    minima$refined[i] <- TRUE
    best_value <- min(best_value, minima$value[i])
  }
  # Rounded data (integers, few decimals) repeat their pair distances, so
  # the whole interval holds few break points, each carrying the jumps of
  # many pairs: the wells between them can be narrower than a grid step and
  # a lower one need not show as a local minimum of the grid. Where all of
  # them are affordable (their values cost at most `break_terms` pair terms:
  # small samples), every piece is visited.
  if (!is.null(breaks) && 2 * pairs <= break_terms) {
    from <- grid[first]
    points <- breaks(from, upper)
    if (!is.null(points) && length(points) && 2 * length(points) * pairs <= break_terms) {
      got <- refine_bracket(evaluate, from, upper, tol, breaks)
      if (got$value < min(minima$value))
        minima <- rbind(minima, data.frame(h = got$h, value = got$value, refined = TRUE))
    }
  }
  best <- which.min(minima$value)
  bw <- minima$h[best]
  value <- minima$value[best]
  if (is.null(breaks) && minima$refined[best]) {
    polished <- polish_minimum(evaluate, bw, value, grid, v, noise)
    minima[best, c("h", "value")] <- c(polished$h, polished$value)
    bw <- polished$h
    value <- polished$value
  }
  end <- if (bw <= lower * exp(3 * tol) && first == 1L) "lower"
         else if (bw >= upper * exp(-3 * tol)) "upper" else NA_character_
  list(bw = bw, value = value, curve = curve, end = end, cut = cut, minima = minima)
}

# Lowest value of evaluate() on [a, b]: optimize() on log h; for a piecewise
# criterion (`breaks` given) also both sides of every break point in `span`
# (an interval around [a, b]), reached by zooming when there are too many
# (break_probes()), and then optimize() within the piece around the best of
# these and its neighbours.
refine_bracket <- function(evaluate, a, b, tol, breaks, span = c(a, b)) {
  objective <- function(log_h) {
    v <- evaluate(exp(log_h))
    if (is.na(v)) Inf else v
  }
  found <- stats::optimize(objective, log(c(a, b)), tol = tol)
  h <- exp(found$minimum)
  value <- found$objective
  if (is.null(breaks)) return(list(h = h, value = value))
  probed <- break_probes(evaluate, span[1], span[2], breaks)
  j <- which.min(probed$values)
  if (probed$values[j] < value) {
    h <- probed$h[j]
    value <- probed$values[j]
  }
  knots <- probed$knots
  if (h < knots[1] || h > knots[length(knots)]) return(list(h = h, value = value))
  p <- findInterval(h, knots, rightmost.closed = TRUE)
  sides <- unique(c(max(1L, p - 1L), p, min(length(knots) - 1L, p + 1L)))
  for (q in sides[sides >= 1L & sides < length(knots)]) {
    ends <- log(knots[c(q, q + 1L)])
    if (!(ends[1] < ends[2])) next  # a break point within rounding of a knot
    piece <- stats::optimize(objective, ends, tol = tol)
    if (piece$objective < value) {
      h <- exp(piece$minimum)
      value <- piece$objective
    }
  }
  list(h = h, value = value)
}

# Values of a piecewise criterion on both sides of its break points in
# [a, b]. With more than breaks() takes (see breaks_affordable()), a scan of
# `local_scan` log-spaced points is evaluated and the search zooms into the
# two scan steps around its lowest point (whose middle is that point), at most
# `zoom_levels` times, until the break points there are few enough to be
# evaluated. Returns every bandwidth evaluated, its value, and the knots
# (piece ends) of the last window.
break_probes <- function(evaluate, a, b, breaks) {
  h <- values <- numeric(0)
  for (level in seq_len(zoom_levels)) {
    points <- breaks(a, b)
    if (!is.null(points)) {
      knots <- c(a, points, b)
      probe <- sort(c(a, b, points * (1 - 1e-10), points * (1 + 1e-10)))
      probe <- probe[probe >= a & probe <= b]
    } else {
      knots <- probe <- exp(seq(log(a), log(b), length.out = local_scan))
    }
    pv <- evaluate(probe)
    pv[is.na(pv)] <- Inf
    h <- c(h, probe)
    values <- c(values, pv)
    if (!is.null(points)) break
    k <- which.min(pv)
    a <- probe[max(1L, k - 1L)]
    b <- probe[min(local_scan, k + 1L)]
  }
  list(h = h, values = values, knots = knots)
}

# The largest change of the criterion at one break point, as a function of
# h and the grid step on log h: a pair's term is g(d/h) / h^(2r+1) times
# 2 / (n (n - 1)), so it changes by 2 (|g(u+) - g(u-)| + |g'(u+) - g'(u-)| u
# step) / (n (n - 1) h^(2r+1)) across a grid step at a break u of g: its
# jump, and its kink (the change of slope) over the step, which is all a
# continuous kernel such as the Epanechnikov's gives at u = 1. For a kernel
# on [-1, 1] the breaks are u = 1 (K^(m)) and u = 2 (self-convolutions); g
# is read off the criterion of the two-point samples (0, 1) and (0, L), L so
# far that its pair term is 0, at h = 1/u: their difference is
# g(u) / h^(2r+1) for every criterion (TCV through its untrimmed form, UCV).
# TCV's trimming drops a pair's term -2 K^(2r)(u) at u near 0.
jump_size_bound <- function(method, kernel, r, n) {
  g <- function(u) {
    h <- 1 / u
    m <- if (method == "tcv") "ucv" else method
    near <- native_values(m, h, kernel, r, c(0, 1), 1L, FALSE, pairs_per_call, "exact", 1e-12)
    far <- native_values(m, h, kernel, r, c(0, 1e6), 1L, FALSE, pairs_per_call, "exact", 1e-12)
    (near - far) * h^(2 * r + 1)
  }
  jump <- kink <- 0
  if (is_compact_kernel(kernel)) for (u in c(1, 2)) {
    e <- 1e-6
    v <- g(u + c(-2, -1, 1, 2) * e)
    # One-sided values and slopes at u, extrapolated from each side.
    jump <- max(jump, abs((2 * v[3] - v[4]) - (2 * v[2] - v[1])), na.rm = TRUE)
    kink <- max(kink, abs((v[4] - v[3]) - (v[2] - v[1])) / e * u, na.rm = TRUE)
  }
  if (method == "tcv" && r >= 1)
    jump <- max(jump, 2 * abs(kernel_deriv_raw(kernel, 0, 2L * r, 1L)))
  function(h, step) 2 * (jump + kink * step) / (n * (n - 1) * h^(2 * r + 1))
}

# Final location of a smooth criterion's minimum (from optimize(), at h with
# its value): one Newton step on t = log h from five values at t + (-2, -1,
# 0, 1, 2) s, the derivatives by the five-point differences (errors
# O(s^4)). Near a minimum the criterion is flat, so golden section, which
# compares values, stops anywhere its values are equal within their error;
# the Newton step uses differences over s instead. An error e in each value
# (relative `noise` of the sums, times 10 for cancellation among the terms
# of the criterion: e = 10 noise max|v|) moves the step by at most
# 1.5 e / (s c), c the curvature on t (from the grid), so s is chosen to
# keep that below 1e-9, within [0.001, 0.02]: above 0.02 the step's own
# error s^4 f^(5) / (30 c) (about 1.7 s^4 for UCV, where f^(5) / c is near
# 51) would approach the tolerance. That error is the same for every
# evaluation of the sums, so exact and fast sums give the same bandwidth to
# the noise bound 1.5 e / (s c) (far smaller with the sums' actual error,
# about 1e-13 of |v| against the 1e-12 allowed). The step is kept if it
# moves less than 2 s and its value is not higher than before beyond e.
polish_minimum <- function(evaluate, h, value, grid, v, noise) {
  keep <- list(h = h, value = value)
  m <- length(grid)
  j <- which.min(abs(log(grid) - log(h)))
  j <- min(max(j, 2L), m - 1L)
  if (m < 3L || !all(is.finite(v[j + -1:1]))) return(keep)
  step <- log(grid[j + 1L] / grid[j])
  curvature <- (v[j - 1L] - 2 * v[j] + v[j + 1L]) / step^2
  if (!(curvature > 0)) return(keep)
  error <- 10 * noise * max(abs(v[j + -1:1]), abs(value))
  s <- min(max(1.5 * error / (curvature * 1e-9), 1e-3), 0.02)
  t0 <- log(h)
  if (t0 - 2 * s < log(grid[1]) || t0 + 2 * s > log(grid[m])) return(keep)
  f <- evaluate(exp(t0 + c(-2, -1, 1, 2) * s))
  if (anyNA(f)) return(keep)
  d1 <- (f[1] - 8 * f[2] + 8 * f[3] - f[4]) / (12 * s)
  d2 <- (-f[1] + 16 * f[2] - 30 * value + 16 * f[3] - f[4]) / (12 * s^2)
  if (!(d2 > 0) || abs(d1 / d2) > 2 * s) return(keep)
  t1 <- t0 - d1 / d2
  v1 <- evaluate(exp(t1))
  if (is.na(v1) || v1 > value + error) return(keep)
  list(h = exp(t1), value = v1)
}

# ---- The bandwidth object --------------------------------------------------------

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
  sprintf("%s, kernel \"%s\", %s, n = %d", method_label(a$method), a$kernel,
          if (a$deriv.order == 0) "density" else sprintf("derivative %d", a$deriv.order), a$n)
}

method_label <- function(method)
  switch(method, ns = "normal scale", pi = "plug-in", os = "oversmoothing", toupper(method))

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

# Local minima with values within a tenth of the way from the global minimum
# to the median of the curve, other than the global one.
comparable_minima <- function(x) {
  minima <- attr(x, "minima")
  curve <- attr(x, "curve")
  if (is.null(minima) || nrow(minima) < 2L) return(minima[0, , drop = FALSE])
  best <- attr(x, "value")
  span <- stats::median(curve$value, na.rm = TRUE) - best
  near <- minima$value - best <= 0.1 * span & abs(minima$h - bw_number(x)) > 1e-8 * bw_number(x)
  minima[near, , drop = FALSE]
}

#' @export
print.lumora_bw <- function(x, digits = getOption("digits") - 3L, ...) {
  a <- attributes(x)
  cat(sprintf("\n%s bandwidth for %s\n\n", method_label(a$method), order_phrase(a$deriv.order)))
  cat(sprintf("data: %s (%d obs.);  kernel: \"%s\"\n", a$data.name, a$n, a$kernel))
  h <- format(bw_number(x), digits = digits)
  if (!is.null(a$curve)) {
    cat(sprintf("bw = %s;  criterion = %s\n", h, format(a$value, digits = digits)))
    cat(sprintf("searched: %d log-spaced bandwidths in [%s, %s]; %d local minima, refined\n",
                nrow(a$curve), format(a$lower, digits = digits), format(a$upper, digits = digits),
                nrow(a$minima)))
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
    if (identical(a$method, "pi")) cat(sprintf(";  %d stages", a$nstage))
    cat("\n")
  }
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
  graphics::points(a$minima$h, a$minima$value, pch = 1, col = col.min)
  graphics::points(bw_number(x), a$value, pch = 19, col = col.min)
  graphics::abline(v = bw_number(x), lty = 3, col = col.min)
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
#' @details The values are exactly those that [bw_cv()] minimises (TCV on
#'   the sample divided by its standard deviation, converted back, so that it
#'   does not depend on the data's units); with `algorithm = "exact"` each
#'   costs an exact sum over all pairs of observations, with `"auto"` or
#'   `"fast"` the sums may come from a fast algorithm within `sum.tol` (see
#'   [bw_cv()]). A kernel whose derivative needed by the criterion is not a
#'   function is refused (see [bw_cv()]). Long grids on large samples are
#'   evaluated a few bandwidths at a time (with a progress bar in interactive
#'   use).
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
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  x <- check_sample(x, na.rm)
  check_criterion_kernel(method, kernel, r)
  check_scv_sample(method, x)
  check_bandwidth_power(h, r, "h")
  values <- criterion_values(method, h, kernel, r, x, threads, progress,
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
