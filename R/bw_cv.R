# Multiple of the oversmoothing bandwidth at the top of the default search
# interval (see the documentation of bw_cv()).
upper_factor <- c(ucv = 2, tcv = 2, scv = 2, bcv1 = 1, bcv2 = 1, ccv = 1, mcv = 1)

# Bottom of the default interval, as a fraction of the oversmoothing bandwidth.
lower_fraction <- 1 / 50

# Grid bandwidths per factor of 10 of h by default (a spacing of 12 percent).
# Evaluations of the exact sums cost O(n^2), which sets this; a cheaper
# evaluation can afford a denser grid through the same argument.
default_grid_density <- 20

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
#' is equivariant: the data \eqn{c x} give the bandwidth \eqn{c h}, for
#' every \eqn{c} whose data and bandwidth are doubles. The whole search
#' (grid, refinement, ties, break points) runs on the sample divided by a
#' power of two \eqn{2^k} near its standard deviation, which is exact in
#' floating point and keeps the powers of \eqn{h} that the criteria form
#' inside the doubles (\eqn{k = 0}, the data as given, while the standard
#' deviation is within \eqn{2^{\pm 256/(2r+5)}}{2^(+-256/(2r+5))}); the
#' bandwidth, the interval and the curve are converted back. A data set whose
#' bandwidth is not a double (a standard deviation near the largest double)
#' is refused with an error.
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
#'   \eqn{h} (default 20). The grid holds at most \eqn{10^7}{10^7} bandwidths.
#' @param n.grid Number of grid bandwidths in all (3 to \eqn{10^7}{10^7}); if
#'   given, it replaces `grid.density`.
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
#'   \item{value}{the criterion at the bandwidth, in the data's units
#'     (it scales as \eqn{c^{-(2r+1)}}{c^-(2r+1)} with the data: for data
#'     of a scale far from 1, such as \eqn{10^{150}}{10^150} for
#'     \eqn{r = 1}, it underflows to 0 or overflows to \eqn{\pm}{+-}`Inf`;
#'     the search compares the values on the divided sample, where they are
#'     finite);}
#'   \item{curve}{a data frame of the grid bandwidths `h` and the criterion
#'     values `value` (in the data's units, as `value`);}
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
  tol <- check_positive(tol, "tol")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  x <- check_sample(x, na.rm)
  check_criterion_kernel(method, kernel, r)
  # Everything from here on is computed on z = x / 2^k (see scale_budget):
  # bandwidths h / 2^k, criterion values times 2^(k (2r+1)).
  k <- sample_exponent(x, r)
  z <- times_pow2(x, -k)
  check_scv_sample(method, z)
  if (missing(lower) || missing(upper))
    h_os <- oversmoothing_bandwidth(z, r, kernel, hint = " to set the interval; give 'lower' and 'upper'")
  upper <- if (missing(upper)) upper_factor[[method]] * h_os else times_pow2(check_positive(upper, "upper"), -k)
  lower <- if (missing(lower)) h_os * lower_fraction else times_pow2(check_positive(lower, "lower"), -k)
  if (!(lower < upper))
    stop_arg(sprintf("'lower' (%g) must be less than 'upper' (%g)", times_pow2(lower, k),
                     times_pow2(upper, k)))
  check_bandwidth_power(lower, r, "lower", times_pow2(lower, k), k)
  check_bandwidth_top(upper, r, "upper", times_pow2(upper, k), k)
  n.grid <- if (is.null(n.grid)) grid_size(grid.density, lower, upper) else check_grid_size(n.grid)
  select_bandwidth(z, k, method, r, kernel, lower, upper, n.grid, tol, threads, progress,
                   call, data.name, algorithm, sum.tol)
}

# Most bandwidths a search grid may hold: each costs a criterion value, a
# pass over the pairs of observations (or a fast sum over the sample), and
# the grid and its values are kept in the result.
max_grid <- 1e7

# The number of grid bandwidths from `grid.density` per factor of 10 over
# [lower, upper] (at least 3); log10(upper) - log10(lower) where the ratio
# overflows.
grid_size <- function(grid.density, lower, upper) {
  decades <- log10(upper / lower)
  if (!is.finite(decades)) decades <- log10(upper) - log10(lower)
  size <- ceiling(grid.density * decades) + 1
  if (!(size <= max_grid))
    stop_arg(sprintf(paste0("the search grid would hold %.3g bandwidths (grid.density = %g per factor ",
                            "of 10 over %.3g factors of 10), more than the %g a search evaluates: give ",
                            "a smaller 'grid.density' or 'n.grid', or a narrower interval ('lower', 'upper')"),
                     size, grid.density, decades, max_grid))
  max(3L, as.integer(size))
}

check_grid_size <- function(n.grid) {
  if (is_whole_number(n.grid) && n.grid > max_grid)
    stop_arg(sprintf("'n.grid' (%g) must be at most %g: each grid bandwidth costs a criterion value",
                     n.grid, max_grid))
  check_count(n.grid, "n.grid", 3L)
}

# The kernel derivatives that the criterion evaluates must exist as
# functions, and the estimate's derivative must not vanish.
check_criterion_kernel <- function(method, kernel, r) {
  check_order_supported(kernel, r, method)
  check_kernel_smoothness(kernel, method_kernel_order(method, r), r,
                          sprintf("the %s criterion", toupper(method)))
  check_order_for_kernel(kernel, r)
}

# The search on z = x / 2^k, the sample divided by a power of two near its
# scale; `lower` and `upper` are on that scale too. The choice is made there,
# and the bandwidth, the interval and the curve are converted to the data's
# units at the end (bandwidths times 2^k, criterion values times
# 2^(-k (2r+1)), which may round to 0 or Inf where the data's units put
# them beyond the doubles).
select_bandwidth <- function(z, k, method, r, kernel, lower, upper, n.grid, tol, threads,
                             progress, call, data.name, algorithm = "exact", sum.tol = 1e-12) {
  # One sort per selection for the summation engine.
  sorted <- if (is.unsorted(z)) sort_sample(z, threads) else z
  z_sums <- if (algorithm == "exact") z else sorted
  evaluate <- criterion_evaluator(method, kernel, r, z_sums, threads, algorithm = algorithm,
                                  sum.tol = sum.tol)
  ties <- tie_limit(evaluate, sorted)
  breaks <- criterion_breaks(method, kernel, r, sorted)
  found <- grid_search(evaluate, lower, upper, n.grid, tol, progress, breaks = breaks,
                       bound_below = criterion_lower_bound(method, kernel, r, sorted),
                       falls = ties$falls,
                       jump_size = if (!is.null(breaks)) jump_size_bound(method, kernel, r, length(z)),
                       visits = breaks_affordable(length(z)),
                       noise = sum.tol, pairs = length(z) * (length(z) - 1) / 2)
  h_out <- function(h) times_pow2(h, k)
  value_out <- function(v) times_pow2(v, -k * (2 * r + 1))
  lower <- h_out(lower)
  upper <- h_out(upper)
  if (is.na(found$value))
    stop_arg(sprintf(paste0("the %s criterion is not a number at any of the %d grid bandwidths in ",
                            "[%.4g, %.4g]: give an interval ('lower', 'upper') nearer the sample's ",
                            "scale (its standard deviation), or check 'x' for extreme values"),
                     toupper(method), n.grid, lower, upper))
  bw <- h_out(found$bw)
  if (!is.finite(bw))
    stop_arg(sprintf(paste0("the selected bandwidth (%.4g times 2^%d) is beyond the largest double: ",
                            "divide 'x' by a power of 10 and scale the bandwidth back"), found$bw, k))
  if (ties$falls)
    warning(sprintf(paste0(
      "'x' has %.0f tied pairs, which make the %s criterion fall without bound as h -> 0; %s"),
      ties$pairs, toupper(method),
      if (is.na(found$cut)) "the fall lies below the interval, and the minimum inside it is returned"
      else sprintf("the fall is cut off at h = %.4g, and the lowest minimum above it is returned",
                   h_out(found$cut))), call. = FALSE)
  if (!is.na(found$end))
    warning(sprintf(paste0("the minimum of the %s criterion occurred at the %s end of the ",
                           "interval [%.4g, %.4g]; consider a wider interval ('lower', 'upper')"),
                    toupper(method), found$end, lower, upper), call. = FALSE)
  curve <- data.frame(h = h_out(found$curve$h), value = value_out(found$curve$value))
  minima <- found$minima
  minima$h <- h_out(minima$h)
  minima$value <- value_out(minima$value)
  new_bw(bw, method = method, kernel = kernel, deriv.order = r, n = length(z),
         call = call, data.name = data.name, value = value_out(found$value), curve = curve,
         minima = minima, lower = lower, upper = upper,
         ties = ties$pairs, falls = ties$falls)
}
