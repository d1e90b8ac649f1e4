#' Kernel estimate of a density derivative
#'
#' Estimates the `deriv.order`-th derivative of the density of `x` on an
#' evenly spaced grid, in the manner of [stats::density()]:
#' \deqn{\hat f^{(r)}(y) = \frac{1}{n h^{r+1}} \sum_{i=1}^n K^{(r)}\!\left(\frac{y - x_i}{h}\right).}{f^(r)(y) = 1/(n h^(r+1)) sum_i K^(r)((y - x_i)/h).}
#'
#' The sum is computed at every grid point without binning or fast Fourier
#' transform, in native code on `threads` threads: exactly, or for the
#' Gaussian kernel (by default on large samples) by a fast Gauss transform
#' with a certified relative error (see `algorithm`). For a kernel
#' supported on \eqn{[-1, 1]} each point visits only the observations within
#' one bandwidth of it, found by binary search in a sorted copy of the
#' sample. The object keeps the sample, so that `predict()` gives the exact
#' estimate at any new points. The sum is formed on the sample, the points and
#' the bandwidth divided by a power of two near the sample's scale and
#' multiplied back, so that the data \eqn{c x} with the bandwidth \eqn{c h}
#' give the estimate \eqn{c^{-(r+1)} \hat f^{(r)}(y/c)}{c^-(r+1) f^(r)(y/c)}
#' wherever that is a double (beyond, it underflows to 0).
#'
#' \strong{Default bandwidth.} The default, `bw = "plugin"`, is a plug-in
#' bandwidth of [bw_pi()] for the order and kernel at hand: the
#' solve-the-equation rule (`"ste"`) for the density and its first
#' derivative, and from the second derivative on for samples of 2000
#' observations or more (the effective size, with weights); the direct rule
#' (`"pi"`) for higher derivatives of smaller samples. A bandwidth good
#' for \eqn{f} is too small for \eqn{f^{(r)}}: the optimal bandwidth grows
#' with \eqn{r} (its rate is \eqn{n^{-1/(2r+5)}}), so it must be selected
#' for the derivative. Among the selectors for derivatives, cross-validation
#' is unbiased but highly variable (relative error of order
#' \eqn{n^{-1/10}}{n^(-1/10)} whatever \eqn{r}, with criteria that often
#' have several local minima), and the normal-scale rule is stable but
#' oversmooths any density far from normal; the plug-in rule estimates the
#' unknown roughness \eqn{R(f^{(r+2)})} from the data with pilot
#' bandwidths chosen for that functional, and so combines a small variance
#' with an adaptation to the density. This is the usual choice for
#' derivatives in the kernel smoothing literature (Wand and Jones, 1995,
#' ch. 3; Chacon and Duong, 2018, ch. 5). The solve-the-equation form, whose
#' pilot bandwidth follows \eqn{h} itself, adapts to fine structure that the
#' direct plug-in rule smooths over: judged by the integrated squared error
#' of the estimate on five normal mixtures (`bench/selectors.R`), it matches
#' [stats::bw.SJ()] for the density and beats the direct rule and
#' `ks::hpi()` on the claw and kurtotic densities. For \eqn{r \ge 2}{r >= 2}
#' and small samples its pilot estimate of \eqn{\psi_{2r+4}}{psi_(2r+4)} is
#' so variable on smooth densities that about one sample in ten gets a
#' bandwidth of half the optimum or less, an estimate of \eqn{f''} that is
#' mostly noise (normal samples of 100 and 1000: integrated squared error
#' above 20 times the best in 9 and 3 of 50), where the direct rule never
#' is; so the default there is the direct rule, which oversmooths fine
#' structure instead. From 3000 observations no sample of the study was
#' above 20 times the best, and the rule's geometric mean of the cells'
#' median ratios for \eqn{f''} was 1.13 at n = 3000 and 1.09 at n = 10^4,
#' against 1.77 and 1.61 for the direct rule (which on the claw was 4.5 and
#' 5.6 times the best). [bw_compare()] shows all selectors on a sample.
#'
#' @section Bounded support:
#' With a finite end in `support` \eqn{= (a, b)}{= c(a, b)} (Gaussian kernel
#' only) the estimate is 0 outside \eqn{[a, b]}: the default grid stops at
#' the ends, and `predict()` gives 0 at points beyond them. Near a finite
#' end (within \eqn{t_r} bandwidths, \eqn{t_r = 9.25 + r/2}{t_r = 9.25 + r/2},
#' beyond which the truncated moments below equal the full ones in double
#' precision) the estimate at \eqn{y} uses the boundary kernel
#' \deqn{B_y(u) = \phi(u)\,(c_0 + c_1 u + \dots + c_{r+1} u^{r+1})}{B_y(u) = phi(u) (c_0 + c_1 u + ... + c_(r+1) u^(r+1))}
#' on the range of \eqn{u = (y - x)/h} over the support,
#' \eqn{[(y - b)/h, (y - a)/h]}, with coefficients that solve
#' \eqn{\int u^j B_y(u)\,du = (-1)^r r!\,\delta_{jr}}{int u^j B_y(u) du = (-1)^r r! delta_jr}
#' over that range for \eqn{j = 0, \dots, r+1}{j = 0, ..., r+1} (moments of the
#' truncated Gaussian in closed form), and
#' \eqn{\hat f^{(r)}(y) = h^{-(r+1)} n^{-1} \sum_i B_y((y - x_i)/h)}{f^(r)(y) = h^-(r+1) mean(B_y((y - x_i)/h))}.
#' Its bias is \eqn{O(h^2)} up to the ends, as inside: the linear boundary
#' kernel of Jones (1993) for \eqn{r = 0}, the local-polynomial boundary
#' kernels for derivatives (Cheng, Fan and Marron, 1997); Jones and Foster
#' (1996) discuss making such a corrected density estimate non-negative,
#' which the clipping below does more simply. Over the whole line \eqn{B_y = \phi^{(r)}}{B_y = phi^(r)}, so away
#' from the ends the estimate is the ordinary one, unchanged. The sums
#' \eqn{\sum_i u_i^k \phi(u_i)}{sum_i u_i^k phi(u_i)} are combinations of the
#' Gaussian derivative sums of orders up to \eqn{r + 1}, so they go through
#' the same summation engine (fast and certified for large samples).
#'
#' For the density (\eqn{r = 0}) the corrected estimate can be negative near
#' an end and need not integrate to 1: it is clipped at 0 and divided by its
#' mass over the support (component `mass`), computed from normal
#' probabilities away from the ends and by Gauss-Legendre panels of width
#' \eqn{h/2}, cut at the estimate's zeros, near them; the result integrates
#' to 1 over the support (to \eqn{10^{-6}} or better). For \eqn{r \ge 1}{r >= 1}
#' the corrected estimate is returned as it is (a derivative has no sign or
#' mass to keep); it is therefore not the derivative of the estimate for
#' \eqn{r = 0}.
#'
#' A bandwidth selected by name is chosen with the same `support` (see
#' `support` in [bw_cv()]: on the sample reflected at its near ends). In
#' `bench/support.R` (Exp(1), Beta(2, 5) and half-normal samples,
#' \eqn{n = 1000} with 40 samples and \eqn{10^4}{10^4} with 10) the corrected
#' density estimate at the boundary has 1.9 to 14.7 times less root mean
#' squared error than the estimate that ignores the support (1.9 for
#' Beta(2, 5) at \eqn{n = 1000}, 2.0 with 200 samples: its density is 0 at
#' the end, where the clipping at 0 leaves a positive bias), and 0.2 to 0.9
#' times that of the
#' local-polynomial estimate of the lpdensity package; at the median it is
#' 1.4 to 1.7 times better than the ordinary estimate for Exp(1) and the
#' half-normal (whose ordinary plug-in bandwidth the jump at 0 drives down)
#' and level with it for Beta(2, 5) (1.02 times better at \eqn{n = 1000},
#' 40 samples, 1.07 with 200; 0.98 at \eqn{10^4}{10^4}, 10 samples), since the plug-in's
#' normal reference takes the scale of the reflected sample (before, with
#' the one-sided sample's scale, 3 to 7\% worse). The first derivative at
#' the boundary is 2.3 to 18 times better than the ordinary one's, but for
#' Exp(1) 1.6 to 2.9 times worse than lpdensity's, whose bandwidth is
#' chosen for each point.
#'
#' With `weights` the corrected estimate is
#' \eqn{h^{-(r+1)} \sum_i w_i B_y((y - x_i)/h)}{h^-(r+1) sum_i w_i B_y((y - x_i)/h)}
#' (weights normalised to sum 1; the weighted Gaussian derivative sums), the
#' mass of the clipped density is taken with the weights, and `predict()`
#' uses both; equal weights give exactly the unweighted estimate, integer
#' weights with `frequency = TRUE` that of the repeated sample.
#'
#' @section Bandwidth scale:
#' A bandwidth \eqn{h} here scales the kernel as [kernel_eval()] defines it:
#' the estimate uses \eqn{K(u/h)/h}, so for a kernel supported on
#' \eqn{[-1, 1]} \eqn{h} is the half-width of the support (for the Gaussian,
#' its standard deviation). [stats::density()] and its `bw.*` selectors take
#' the kernel's standard deviation instead, \eqn{h \sqrt{\mu_2(K)}}{h sqrt(mu2(K))}
#' (\eqn{h/\sqrt 5}{h/sqrt(5)} for the Epanechnikov kernel, \eqn{h} for the
#' Gaussian): [bw_to_density()] and [bw_from_density()] convert.
#' @section Weights:
#' With `weights` \eqn{w_i}{w_i}, normalised to sum 1 as in
#' [stats::density()], the estimate is
#' \deqn{\hat f^{(r)}(y) = h^{-(r+1)} \sum_{i=1}^n w_i K^{(r)}\!\left(\frac{y - x_i}{h}\right),}{f^(r)(y) = h^-(r+1) sum_i w_i K^(r)((y - x_i)/h),}
#' which is the formula above for \eqn{w_i = 1/n}{w_i = 1/n}. Equal weights
#' give exactly the unweighted estimate, integer weights that of the sample
#' with every point repeated (to rounding), and observations of weight 0 are
#' left out. A selector named by `bw` gets the same weights (and
#' `frequency`): the weighted criteria of [bw_cv()] and rules of [bw_pi()]
#' and [bw_ns()] are defined in their "Weights" sections, and the sample
#' size in them is Kish's effective size \eqn{n_{eff} = 1/\sum_i w_i^2}{n_eff = 1 / sum w_i^2},
#' or with `frequency = TRUE` the total count. The object keeps the weights
#' for `predict()`; `print()` shows \eqn{n_{eff}}{n_eff}. The weighted sums
#' at the grid take the same fast paths as unweighted ones, with weighted
#' moments: the Gaussian kernel's fast Gauss transform is certified against
#' \eqn{\sum_i w_i |K^{(r)}((y - x_i)/h)|}{sum_i w_i |K^(r)((y - x_i)/h)|}.
#' Weights combine with a finite `support` (see "Bounded support").
#'
#' @param x Numeric vector of observations.
#' @param deriv.order Order \eqn{r \ge 0} of the derivative (0: the density).
#' @param bw The bandwidth, on the kernel's own scale (for the kernels
#'   supported on \eqn{[-1, 1]}, the half-width of the support): a positive
#'   number; a bandwidth object from [bw_pi()], [bw_ns()] or [bw_cv()]; or
#'   the name of a selector, which selects it for this `deriv.order` and
#'   `kernel`: `"plugin"` (the default: the plug-in rule recommended for
#'   the order and the sample size, see Details), `"ste"` (the
#'   solve-the-equation plug-in, `bw_pi(method = "ste")`), `"pi"` (the direct
#'   plug-in, [bw_pi()]), `"ns"` (normal
#'   scale, [bw_ns()]), `"os"` (oversmoothing, [bw_oversmooth()]) or a
#'   criterion of [bw_cv()] (`"ucv"`, `"bcv1"`, `"bcv2"`, `"ccv"`, `"mcv"`,
#'   `"tcv"`, `"scv"`).
#' @inheritParams kernel_eval
#' @inheritParams bw_cv
#' @param n Number of grid points; a grid whose vectors would not fit in the
#'   memory available (about 40 bytes a point) is refused before anything is
#'   allocated.
#' @param from,to Ends of the grid; by default `cut` bandwidths beyond the
#'   extreme observations.
#' @param cut Number of bandwidths by which the default grid extends beyond
#'   the data.
#' @param na.rm Logical: drop missing values of `x`? If `FALSE`, missing
#'   values are an error. Infinite values are left out with a warning.
#' @param algorithm,sum.tol How the kernel sums at the grid points (and
#'   the criterion's pair sums when `bw` names one) are computed: `"exact"`
#'   sums every term; `"fast"` uses, for the Gaussian kernel, a fast Gauss
#'   transform whose sum at each point is certified to lie within `sum.tol`
#'   times the sum of the absolute values of its terms of the exact sum (a
#'   point that cannot be certified is summed exactly); `"auto"` (the
#'   default) the fast method where it applies and is cheaper. The compact
#'   polynomial kernels, the cosine and the Silverman kernels get exact
#'   sorted sums (see [bw_cv()]); the logistic kernel (from 400
#'   observations) Taylor expansions on blocks of the sample and series of
#'   exponentials beyond four bandwidths, certified at each point as the
#'   Gaussian's.
#'   `predict()` always sums exactly.
#' @param support The support of the density, `c(lower, upper)`; by default
#'   the whole line (the ordinary estimate). Either end may be infinite;
#'   observations beyond an end are an error. A finite end needs the
#'   Gaussian kernel: see "Bounded support".
#' @param ... Further arguments for the selector when `bw` is a name (such
#'   as `nstage` for [bw_pi()], `lower`, `upper`, `n.grid` for [bw_cv()]).
#' @return An object of class `"lumora_ddensity"`, a list with
#'   \item{x}{the grid points;}
#'   \item{y}{the estimate \eqn{\hat f^{(r)}} at `x`;}
#'   \item{bw}{the bandwidth used;}
#'   \item{n}{the number of observations used;}
#'   \item{call, data.name}{the call and the deparsed name of `x`;}
#'   \item{deriv.order, kernel}{the order and the kernel;}
#'   \item{bw.method}{the selector that chose `bw`, or `NA` for a number;}
#'   \item{selection}{the bandwidth object when a selector chose `bw`, else `NULL`;}
#'   \item{sample}{the observations used, for `predict()`;}
#'   \item{weights, weighted}{for a weighted sample, the weights of the
#'     observations used (summing to 1) and the record of [bw_cv()]'s
#'     `weights` attribute (`frequency`, `n.eff`); `NULL` otherwise.}
#'   \item{support, mass}{with a finite end in `support` only: the support,
#'     and for \eqn{r = 0} the mass of the clipped estimate before its
#'     division (1 for \eqn{r \ge 1}{r >= 1}).}
#'   It has `print()`, `plot()`, `lines()` and `predict()` methods.
#' @references Wand, M. P. and Jones, M. C. (1995). \emph{Kernel Smoothing}.
#'   Chapman and Hall.
#'
#'   Jones, M. C. (1993). Simple boundary correction for kernel density
#'   estimation. \emph{Statistics and Computing}, 3, 135--146.
#'
#'   Jones, M. C. and Foster, P. J. (1996). A simple nonnegative
#'   boundary correction method for kernel density estimation.
#'   \emph{Statistica Sinica}, 6, 1005--1013.
#'
#'   Cheng, M.-Y., Fan, J. and Marron, J. S. (1997). On automatic boundary
#'   corrections. \emph{The Annals of Statistics}, 25, 1691--1708.
#'
#'   Chacon, J. E. and Duong, T. (2018). \emph{Multivariate Kernel Smoothing
#'   and Its Applications}. CRC Press.
#' @seealso [bw_pi()], [bw_cv()], [bw_compare()], [stats::density()].
#' @examples
#' x <- faithful$eruptions
#' f1 <- ddensity(x, deriv.order = 1, threads = 2)  # plug-in bandwidth
#' f1
#' plot(f1)
#' # the estimated slope at the two modes is close to 0
#' predict(f1, c(2, 4.4))
#' f0 <- ddensity(x, bw = 0.1, kernel = "epanechnikov", threads = 2)
#' plot(f0)
#' # a density on [0, Inf): no mass below 0, no dip at the boundary
#' set.seed(1)
#' w <- rexp(500)
#' fw <- ddensity(w, support = c(0, Inf), threads = 2)
#' plot(fw)
#' lines(ddensity(w, threads = 2), lty = 2)
#' curve(dexp(x), add = TRUE, col = "grey50")
#' @export
ddensity <- function(x, deriv.order = 0, bw = "plugin", kernel = "gaussian", n = 512, from, to,
                     cut = 3, na.rm = FALSE, threads = getOption("lumora.threads", 0L),
                     algorithm = c("auto", "exact", "fast"), sum.tol = 1e-12, weights = NULL,
                     frequency = FALSE, support = c(-Inf, Inf), ...) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  n.points <- check_count(n, "n", 1L)
  check_grid_memory(n.points)
  cut <- check_finite(cut, "cut")
  if (cut < 0) stop_arg("'cut' must not be negative")
  threads <- check_threads(threads)
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- sample$x
  ws <- sample$ws
  support <- check_support_for(support, x, kernel)
  check_order_supported(kernel, r)
  check_kernel_smoothness(kernel, r, r, "the estimate")
  check_order_for_kernel(kernel, r)

  selection <- NULL
  if (is.character(bw)) {
    selector <- if (identical(tolower(bw), "plugin")) recommended_selector(r, sample_count(x, ws))
                else check_bw_method(bw)
    selection <- select_by_name(selector, x, r, kernel, threads, algorithm, sum.tol, ws = ws,
                                support = support, ...)
    attr(selection, "data.name") <- data.name
  } else {
    no_extra_args(...)
    if (inherits(bw, "lumora_bw")) {
      if (attr(bw, "deriv.order") != r || attr(bw, "kernel") != kernel)
        warning(sprintf(paste0("'bw' was selected for deriv.order = %d and kernel \"%s\"; ",
                               "it is used here for deriv.order = %d and kernel \"%s\""),
                        attr(bw, "deriv.order"), attr(bw, "kernel"), r, kernel), call. = FALSE)
      selection <- bw
    }
  }
  h <- if (is.null(selection)) check_positive(bw, "bw") else as.double(selection)
  check_estimate_factor(h, r, length(x))

  # The default grid stops at the ends of the support.
  from <- if (missing(from)) max(default_end(min(x) - cut * h, "from", h, cut), support[1L])
          else check_finite(from, "from")
  to <- if (missing(to)) min(default_end(max(x) + cut * h, "to", h, cut), support[2L])
        else check_finite(to, "to")
  bounded <- is_bounded(support)
  grid <- even_grid(from, to, n.points)
  mass <- if (bounded && r == 0L) support_mass(x, h, support, threads, algorithm, sum.tol, ws$w) else 1
  y <- if (bounded) bounded_estimate(grid, x, h, r, support, threads, algorithm, sum.tol, mass, ws$w)
       else {
         warn_long_estimate(grid, x, h, kernel, r, threads, algorithm, sum.tol, ws$w)
         scaled_estimate(grid, x, h, kernel, r, threads, algorithm, sum.tol, ws$w)
       }
  out <- list(x = grid, y = y, bw = h, n = length(x), call = call, data.name = data.name,
              deriv.order = r, kernel = kernel,
              bw.method = if (is.null(selection)) NA_character_
                          else if (is.character(bw)) selector else attr(selection, "method"),
              selection = selection, sample = x, threads = threads,
              weights = ws$w, weighted = weights_record(ws))
  if (bounded) out <- c(out, list(support = support, mass = mass))
  structure(out, class = "lumora_ddensity")
}

# The estimate is 1/(n h^(r+1)) times a kernel sum; a bandwidth so small
# that this factor overflows would give Inf or NaN everywhere.
check_estimate_factor <- function(h, r, n) {
  if (!is.finite(1 / (n * h^(r + 1))))
    stop_arg(sprintf(paste0("'bw' (%g) is too small for deriv.order = %d: the factor 1/(n bw^(r+1)) ",
                            "of the estimate overflows"), h, r))
}

# The estimate at `points`, computed on the sample, the points and the
# bandwidth divided by 2^k, a power of two near the sample's scale (see
# scale_budget), and multiplied back by 2^(-k (r+1)): the sum is the same
# and its factor 1/(n h^(r+1)) stays within the doubles, so the data x c
# give the estimate c^-(r+1) f^(r)(y/c) wherever that is a double.
# `weights`: NULL, or the observations' weights summing to 1.
scaled_estimate <- function(points, x, h, kernel, r, threads, algorithm = "exact", tol = 1e-12,
                            weights = NULL) {
  k <- sample_exponent(x, r)
  y <- estimate_raw(times_pow2(points, -k), times_pow2(x, -k), times_pow2(h, -k), kernel, r,
                    threads, algorithm, tol, weights)
  times_pow2(y, -k * (r + 1))
}

# Before a large estimate (n m >= 2e8 terms), the time of 4 and of 16 grid
# points is measured and the whole grid's extrapolated along the line
# through them: an exact sum costs the same at every point, a fast one
# mostly a fixed pass over the sample, which the line leaves out of the
# slope. When the estimate would take more than about 10 s, a message says
# how long and what is faster.
terms_worth_timing <- 2e8

warn_long_estimate <- function(grid, x, h, kernel, r, threads, algorithm, sum.tol, weights) {
  m <- length(grid)
  if (m < 64L || as.numeric(length(x)) * m < terms_worth_timing) return(invisible())
  # A fast method costs a few passes over the sample: nothing to time (the
  # timing itself would cost two of its calls).
  if (algorithm != "exact" &&
      .Call("_lumora_Cpp_kdde_fast_method", native_kernel(kernel), r, PACKAGE = "lumora"))
    return(invisible())
  time_points <- function(k) system.time(scaled_estimate(grid[seq_len(k)], x, h, kernel, r, threads,
                                                         algorithm, sum.tol, weights),
                                          gcFirst = FALSE)[["elapsed"]]
  t4 <- time_points(4L)
  t16 <- time_points(16L)
  per_point <- max(t16 - t4, 0) / 12
  total <- max(t4 - 4 * per_point, 0) + per_point * m
  if (total < long_work_seconds) return(invisible())
  message(sprintf(paste0("the estimate at %d points will take about %s: with the \"%s\" kernel ",
                         "every point sums all %d observations; the Gaussian, cosine, Silverman, logistic and ",
                         "compact polynomial kernels have fast sums (algorithm \"auto\")"),
                  m, format_seconds(total), kernel, length(x)))
}

# Bytes per grid point that ddensity() holds at its peak: the grid, its
# differences and their test, the estimate, and their copies on the scale
# of the computation.
grid_point_bytes <- 40

# Bytes of memory the system can still give (MemAvailable of
# /proc/meminfo), or Inf where it does not say.
memory_available <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character(0),
                   warning = function(w) character(0))
  line <- grep("^MemAvailable:", info, value = TRUE)
  kb <- suppressWarnings(as.numeric(gsub("[^0-9]", "", line[1L])))
  if (length(line) && is.finite(kb)) kb * 1024 else Inf
}

# Refuses, before anything is allocated, a grid whose vectors would not fit
# in the memory available.
check_grid_memory <- function(n) {
  need <- grid_point_bytes * n
  have <- memory_available()
  if (need > have)
    stop_arg(sprintf(paste0("a grid of %.0f points ('n') needs about %.3g GB for the grid and the ",
                            "estimate, more than the %.3g GB of memory available: use fewer points, ",
                            "or predict() at the points needed"), n, need / 1e9, have / 1e9))
}

# An end of the default grid, `cut` bandwidths beyond the extreme observation.
default_end <- function(end, arg, h, cut) {
  side <- if (arg == "from") "min(x) - cut * bw" else "max(x) + cut * bw"
  if (!is.finite(end))
    stop_arg(sprintf(paste0("the default '%s' = %s is not a finite number (bw = %g, cut = %g): ",
                            "give '%s' or use a smaller 'cut'"), arg, side, h, cut, arg))
  end
}

# n evenly spaced points from `from` to `to`, distinct unless from == to: a
# step below the spacing of the doubles near the ends would repeat points.
even_grid <- function(from, to, n) {
  if (from > to) stop_arg("'from' must not be greater than 'to'")
  grid <- seq(from, to, length.out = n)
  if (from < to && n > 1L && any(diff(grid) <= 0))
    stop_arg(sprintf(paste0("the grid of %d points from %.17g to %.17g would repeat points: its step ",
                            "(%g) is below the resolution of double precision there; ",
                            "use fewer points ('n') or a wider range"),
                     n, from, to, to / (n - 1) - from / (n - 1)))
  grid
}

# Selector names that ddensity() and bw_compare() accept: the criteria of
# bw_cv(), "pi" (bw_pi()), "ns" (bw_ns()) and "os" (bw_oversmooth()).
bw_selectors <- c("ste", "pi", "ns", "os", cv_methods)

check_bw_method <- function(bw) {
  if (length(bw) != 1L || is.na(bw) || !(tolower(bw) %in% bw_selectors))
    stop_arg("'bw' must be a positive number, a bandwidth object, or one of ",
             paste0("\"", c("plugin", bw_selectors), "\"", collapse = ", "))
  tolower(bw)
}

# The bandwidth of the named selector for this sample, order and kernel;
# `...` goes to the selector (so the first argument is not called `method`,
# which bw_pi() takes through `...`). `ws`: the weights' summary of
# check_weighted_sample() (NULL for none); the selector gets the weights
# as they were given.
select_by_name <- function(selector, x, r, kernel, threads, algorithm = "auto", sum.tol = 1e-12,
                           ws = NULL, support = c(-Inf, Inf), ...) {
  weights <- ws$given
  frequency <- isTRUE(ws$frequency)
  switch(selector,
    ste = bw_pi(x, deriv.order = r, kernel = kernel, threads = threads, method = "ste",
                weights = weights, frequency = frequency, support = support, ...),
    pi = bw_pi(x, deriv.order = r, kernel = kernel, threads = threads, weights = weights,
               frequency = frequency, support = support, ...),
    ns = bw_ns(x, deriv.order = r, kernel = kernel, weights = weights, frequency = frequency,
               support = support, ...),
    os = {
      no_extra_args(...)
      with_support(new_bw(bw_oversmooth(x, deriv.order = r, kernel = kernel, weights = weights,
                                        frequency = frequency, support = support),
                          method = "os", kernel = kernel, deriv.order = r, n = length(x),
                          call = NULL, data.name = NULL, weights = weights_record(ws)),
                   support, length(x), ws)
    },
    bw_cv(x, selector, deriv.order = r, kernel = kernel, threads = threads,
          progress = interactive(), algorithm = algorithm, sum.tol = sum.tol, weights = weights,
          frequency = frequency, support = support, ...))
}

#' @export
print.lumora_ddensity <- function(x, digits = NULL, ...) {
  cat("\nCall:\n\t", deparse1(x$call), "\n\n", sep = "")
  how <- if (is.na(x$bw.method)) "" else sprintf(" (%s)", method_label(x$bw.method))
  cat(sprintf("Data: %s (%d obs.%s);\tBandwidth 'bw' = %s%s\n", x$data.name, x$n,
              weights_phrase(x$weighted), format(signif(x$bw, 4L)), how))
  cat(sprintf("Estimate of %s; kernel \"%s\"%s\n\n", order_phrase(x$deriv.order), x$kernel,
              if (is.null(x$support)) "" else sprintf("; support %s", support_label(x$support))))
  print(summary(as.data.frame(x[c("x", "y")])), digits = digits, ...)
  invisible(x)
}

#' Plot an estimate, with a confidence band and its turning points
#'
#' Draws the estimate of [ddensity()]; optionally the robust pointwise
#' confidence band of [confint()] behind it, and the zeros of [modes()]
#' (for an estimate of the density or of \eqn{f'}) or of [inflections()]
#' (for \eqn{f''}) on it, the significant ones filled.
#'
#' @param x An estimate from [ddensity()].
#' @param main,xlab,ylab,type Titles and line type, as in [graphics::plot()].
#' @param zero.line Logical: draw the line \eqn{y = 0} (by default for derivatives).
#' @param band `FALSE` (the default), `TRUE` for the 95\% band, or a
#'   confidence level: shades the pointwise robust confidence band (Gaussian
#'   kernel only). The band is centred on the bias-corrected estimate, so
#'   it is not symmetric about the curve drawn: it reaches higher at peaks
#'   and lower in troughs, where the estimate's smoothing bias lies.
#' @param modes Logical: mark the modes and antimodes (order 0 or 1) or the
#'   inflection points (order 2) of the estimate, at its bandwidth, with a
#'   legend; significant ones (at level 0.95, or `band`'s level) filled.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @seealso [confint.lumora_ddensity()], [modes()].
#' @examples
#' f <- ddensity(faithful$eruptions, threads = 1)
#' plot(f, band = TRUE, modes = TRUE)
#' @export
plot.lumora_ddensity <- function(x, main = NULL, xlab = NULL, ylab = NULL, type = "l",
                                 zero.line = x$deriv.order > 0, band = FALSE, modes = FALSE, ...) {
  # Under the default title, the kernel and the bandwidth's origin.
  subtitle <- if (is.null(main))
    sprintf("kernel \"%s\"; bandwidth: %s", x$kernel,
            if (is.na(x$bw.method)) "given" else method_label(x$bw.method))
  if (is.null(main)) main <- deparse1(x$call)
  if (is.null(xlab)) xlab <- sprintf("N = %d   Bandwidth = %s", x$n, format(signif(x$bw, 4L)))
  if (is.null(ylab))
    ylab <- if (x$deriv.order == 0) "Density" else sprintf("Density derivative (order %d)", x$deriv.order)
  level <- if (isTRUE(band)) 0.95 else if (isFALSE(band)) NULL else check_level(band)
  modes <- check_flag(modes, "modes")
  ci <- if (is.null(level)) NULL else confint(x, level = level)
  dots <- list(...)
  ylim <- if (is.null(ci) || !is.null(dots$ylim)) dots$ylim else range(x$y, ci$lower, ci$upper)
  dots$ylim <- NULL
  do.call(graphics::plot.default, c(list(x$x, x$y, type = type, main = main, xlab = xlab,
                                         ylab = ylab, ylim = ylim), dots))
  if (!is.null(ci)) {
    # The band is shaded under the estimate, which is drawn again on top.
    graphics::polygon(c(ci$x, rev(ci$x)), c(ci$lower, rev(ci$upper)), col = "grey85", border = NA)
    graphics::lines(x$x, x$y, type = type, col = if (is.null(dots$col)) "black" else dots$col,
                    lwd = if (is.null(dots$lwd)) 1 else dots$lwd)
  }
  if (!is.null(subtitle)) graphics::mtext(subtitle, side = 3, line = 0.3, cex = 0.8)
  if (isTRUE(zero.line)) graphics::abline(h = 0, lty = 3, col = "grey50")
  if (!is.null(x$support)) graphics::abline(v = x$support[is.finite(x$support)], col = "grey75")
  if (modes) mark_turning_points(x, if (is.null(level)) 0.95 else level)
  invisible(x)
}

# Marks the zeros of f' (estimates of order 0 or 1) or f'' (order 2) on
# the plotted estimate: triangles up for modes and convex-to-concave
# inflections, down for the others, filled when significant.
mark_turning_points <- function(x, level) {
  if (x$deriv.order > 2L) stop_arg("'modes' marks estimates of order 0, 1 or 2")
  zeros <- if (x$deriv.order <= 1L) modes(x, level = level) else inflections(x, level = level)
  if (!nrow(zeros)) return(invisible(NULL))
  up <- zeros$type %in% c("mode", "convex-to-concave")
  colour <- ifelse(up, "firebrick", "steelblue")
  graphics::points(zeros$location, stats::predict(x, zeros$location), pch = ifelse(up, 24, 25),
                   col = colour, bg = ifelse(zeros$significant, colour, "white"), cex = 1.3)
  kinds <- unique(zeros$type)
  graphics::legend("topright", bty = "n", cex = 0.85,
                   legend = c(kinds, "filled: significant"),
                   pch = c(ifelse(kinds %in% c("mode", "convex-to-concave"), 24, 25), NA),
                   col = c(ifelse(kinds %in% c("mode", "convex-to-concave"), "firebrick", "steelblue"), NA))
}

#' @export
lines.lumora_ddensity <- function(x, type = "l", ...) {
  graphics::lines.default(x$x, x$y, type = type, ...)
  invisible(x)
}

#' Estimate at new points
#'
#' The exact kernel estimate of the density derivative at any points, from
#' the sample kept in the object (with its weights, for a weighted estimate).
#' On a bounded support (see [ddensity()]) it is 0 at points outside the
#' support and corrected near its ends, as the estimate on the grid.
#'
#' @param object An object returned by [ddensity()].
#' @param newdata Numeric vector of points; missing values give `NA`. If
#'   omitted, the estimate at the object's grid.
#' @param threads Number of threads (by default the one the estimate used).
#' @param ... Unused.
#' @return A numeric vector of the length of `newdata`.
#' @examples
#' f <- ddensity(faithful$eruptions, bw = 0.2, threads = 1)
#' predict(f, c(2, 3, 4.5))
#' @export
predict.lumora_ddensity <- function(object, newdata, threads = object$threads, ...) {
  no_extra_args(...)
  if (missing(newdata)) return(object$y)
  if (!is.numeric(newdata)) stop_arg("'newdata' must be a numeric vector")
  threads <- check_threads(threads)
  points <- as.double(newdata)
  if (!is.null(object$support))
    return(bounded_estimate(points, object$sample, object$bw, object$deriv.order, object$support,
                            threads, mass = object$mass, weights = object$weights))
  scaled_estimate(points, object$sample, object$bw, object$kernel, object$deriv.order, threads,
                  weights = object$weights)
}
