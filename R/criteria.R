# The cross-validation criteria as functions of the bandwidth, what the
# search knows of their shape (ties, break points, jumps, lower bounds), and
# cv_curve().

# The criterion as a function of the bandwidths, for one sample. The callers
# pass the sample divided by a power of two near its scale (see
# scale_budget), which leaves every criterion's choice as it is
# (CV_x(h) = CV_{x/c}(h/c) / c^(2r+1)) and keeps its powers of h in range.
# TCV is evaluated on the sample divided by its standard deviation s and
# converted back in the same way, because its trimming threshold
# 1/(n h^(2r+1)) is not free of the data's units; a power of two before it
# changes nothing (x / s is the same double either way). The scale and the
# divided sample are formed once, not at every evaluation. `ws`: the
# weights' summary of check_weighted_sample(), or NULL.
criterion_evaluator <- function(method, kernel, r, x, threads, chunk_pairs = pairs_per_call,
                                algorithm = "exact", sum.tol = 1e-12, ws = NULL) {
  s <- if (method == "tcv") tcv_scale(x, ws) else 1
  if (s != 1) x <- x / s
  told <- FALSE
  function(h, progress = FALSE) {
    if (!told && length(x) * (length(x) - 1) / 2 * length(h) >= pairs_worth_timing) {
      told <<- TRUE
      warn_long_work(method, kernel, r, x, h / s, threads, algorithm, sum.tol, ws)
    }
    native_values(method, h / s, kernel, r, x, threads, progress, chunk_pairs, algorithm,
                  sum.tol, ws) / s^(2 * r + 1)
  }
}

# Before the first large call of a search or a curve whose values come from
# the exact loops (a kernel without fast sums, an order beyond them, or
# algorithm "exact"), whose time grows as n^2, one value is timed on a
# subsample of 2000 points and the call's time extrapolated; when it would
# take more than about 10 s, a message says how long and what is faster.
pairs_worth_timing <- 5e8
long_work_seconds <- 10
timing_sample <- 2000

warn_long_work <- function(method, kernel, r, x, h, threads, algorithm, sum.tol, ws = NULL) {
  n <- length(x)
  idx <- unique(round(seq(1, n, length.out = timing_sample)))
  sub <- x[idx]
  at <- stats::median(h)
  took <- system.time(value <- if (!is.null(ws)) {
    weights <- native_weights(ws)
    weights$w <- weights$w[idx]
    criterion_engine_raw(native_method(method), at, kernel, r, sub, threads, algorithm, sum.tol,
                         weights)
  } else if (algorithm == "exact") criterion_curve_raw(native_method(method), at, kernel, r, sub, threads)
  else criterion_engine_raw(native_method(method), at, kernel, r, sort_sample(sub, threads),
                            threads, algorithm, sum.tol), gcFirst = FALSE)[["elapsed"]]
  if (isTRUE(attr(value, "fast"))) return(invisible())
  total <- max(took, 1e-3) * (n / length(sub))^2 * length(h)
  if (total < long_work_seconds) return(invisible())
  message(sprintf(paste0("%s at %d bandwidths will take about %s: with the \"%s\" kernel for ",
                         "order %d every value sums all n^2 = %.3g pairs exactly; the Gaussian, cosine, ",
                         "Silverman, logistic (unweighted) and compact polynomial kernels have fast sums ",
                         "(algorithm \"auto\"), and ",
                         "bw_pi() takes a fraction of the time"),
                  toupper(method), length(h), format_seconds(total), kernel, r, as.numeric(n)^2))
}

format_seconds <- function(t)
  if (t < 120) sprintf("%.0f s", t) else if (t < 7200) sprintf("%.0f min", t / 60) else
    sprintf("%.1f h", t / 3600)

# Criterion values at the bandwidths h, in order.
criterion_values <- function(method, h, kernel, r, x, threads, progress = FALSE,
                             chunk_pairs = pairs_per_call, algorithm = "exact", sum.tol = 1e-12,
                             ws = NULL)
  criterion_evaluator(method, kernel, r, x, threads, chunk_pairs, algorithm, sum.tol, ws)(h, progress)

tcv_scale <- function(x, ws = NULL) {
  s <- if (is.null(ws)) stats::sd(x) else weighted_sd(x, ws)
  if (is.finite(s) && s > 0) s else 1
}

# Large jobs go to the native routine a few bandwidths at a time, so that a
# progress bar can advance. With algorithm "auto" or "fast" the values come
# from the summation engine, which sorts a copy of x for its fast sums once
# per call; x is sorted here once when there are several calls (a caller
# that calls repeatedly sorts it once itself). "exact" is the exact loop of
# the library.
native_values <- function(method, h, kernel, r, x, threads, progress, chunk_pairs, algorithm,
                          sum.tol, ws = NULL) {
  # A weighted sample goes to the engine whatever the algorithm (its
  # weighted sums are exact), in the order of its weights.
  weighted <- !is.null(ws)
  curve <- if (weighted) {
    weights <- native_weights(ws)
    function(h) as.vector(criterion_engine_raw(native_method(method), h, kernel, r, x, threads,
                                               algorithm, sum.tol, weights))
  } else if (algorithm == "exact") {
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
  if (!weighted && algorithm != "exact" && is.unsorted(x)) x <- sort_sample(x, threads)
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

# Whether tied observations make the criterion fall to -Inf as h -> 0. Far
# below the smallest non-zero distance every other pair contributes 0 (a
# compact kernel exactly, the others below the smallest double), so the
# criterion there is c / h^(2r+1) with c fixed by n and the ties: it falls
# without bound exactly when it is negative there. `sorted`: the sample in
# increasing order, sorted once per selection. With counts (`ws` of
# frequency data) the tied pairs are those of the sample with every point
# repeated: the repeats are ties too.
tie_limit <- function(evaluate, sorted, ws = NULL) {
  counts <- if (!is.null(ws) && ws$frequency) ws$given
  # Strictly increasing: no ties (a pass without allocation).
  if (!is.unsorted(sorted, strictly = TRUE) && !any(counts > 1)) return(list(pairs = 0, falls = FALSE))
  gaps <- diff(sorted)
  tied <- gaps == 0
  if (!any(tied) && !any(counts > 1)) return(list(pairs = 0, falls = FALSE))
  sizes <- if (is.null(counts)) {
    runs <- rle(tied)
    runs$lengths[runs$values] + 1  # a run of k zero gaps is a value seen k + 1 times
  } else {
    vapply(split(counts, cumsum(c(TRUE, !tied))), sum, 0)
  }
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
# h/s = (n d/s)^(-1/(2r)). `sorted`: the sample in increasing order; `ws`
# its weights' summary (n its sample size, s its weighted sd) or NULL.
criterion_breaks <- function(method, kernel, r, sorted, ws = NULL) {
  compact <- is_compact_kernel(kernel)
  trimmed <- method == "tcv" && r >= 1
  if (!compact && !trimmed) return(NULL)
  # The distances between distinct values are the non-zero pair distances;
  # rounded data have far fewer of them than pairs. Formed on first use:
  # large samples never ask for break points.
  delayedAssign("y", sorted[c(TRUE, diff(sorted) != 0)])
  delayedAssign("s", tcv_scale(sorted, ws))
  n <- sample_count(sorted, ws)
  most <- breaks_affordable(length(sorted))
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
# With weights the same holds with n the weights' sample size (the double
# sum sum_{i,j} w_i w_j rho(u_ij) >= 0 gives -R / (n_eff (n_eff - 1))).
criterion_lower_bound <- function(method, kernel, r, sorted, ws = NULL) {
  if (method != "tcv" || kernel != "gaussian" || r %% 2L != 1L) return(NULL)
  n <- sample_count(sorted, ws)
  # Formed on first use (a pass over the sample): only a grid with a second
  # local minimum asks.
  delayedAssign("s", tcv_scale(sorted, ws))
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
# TCV's trimming drops a pair's term -2 K^(2r)(u) at u near 0. With weights
# a pair's term carries w_i w_j scale / (n (n - 1)) in place of
# 1 / (n (n - 1)) (n the weights' sample size): the largest is bounded with
# the largest weight.
jump_size_bound <- function(method, kernel, r, n, ws = NULL) {
  pair_weight <- if (is.null(ws)) 1 / (n * (n - 1)) else max(ws$w)^2 * ws$scale / (ws$n * (ws$n - 1))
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
  function(h, step) 2 * (jump + kink * step) * pair_weight / h^(2 * r + 1)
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
#'   does not depend on the data's units), in the data's units: they are
#'   computed on the sample divided by a power of two near its scale and
#'   multiplied back, so that a value beyond the doubles (data of a scale far
#'   from 1) is 0 or \eqn{\pm}{+-}`Inf` rather than a wrong number; with `algorithm = "exact"` each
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
                     algorithm = c("auto", "exact", "fast"), sum.tol = 1e-12, weights = NULL,
                     frequency = FALSE, support = c(-Inf, Inf)) {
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
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- sample$x
  ws <- sample$ws
  support <- check_support_for(support, x, kernel)
  check_criterion_kernel(method, kernel, r)
  given <- length(x)
  record <- weights_record(ws)
  reflected <- reflected_sample(x, support, r, kernel, ws)
  x <- reflected$x
  ws <- reflected$ws
  # Computed on the sample divided by 2^k (see scale_budget) and converted back.
  k <- sample_exponent(x, r)
  z <- times_pow2(x, -k)
  check_scv_sample(method, z, ws)
  h_z <- times_pow2(h, -k)
  check_bandwidth_power(h_z, r, "h", h, k)
  values <- times_pow2(criterion_values(method, h_z, kernel, r, z, threads, progress,
                                        algorithm = algorithm, sum.tol = sum.tol, ws = ws),
                       -k * (2 * r + 1))
  out <- list(h = h, value = values, method = method, kernel = kernel, deriv.order = r,
              n = given, weights = record, call = call, data.name = data.name)
  if (is_bounded(support)) out$support <- support
  structure(out, class = "lumora_cv")
}

#' @export
print.lumora_cv <- function(x, digits = getOption("digits") - 3L, ...) {
  cat(sprintf("\n%s criterion for %s at %d bandwidths\n\n", toupper(x$method),
              order_phrase(x$deriv.order), length(x$h)))
  cat(sprintf("data: %s (%d obs.%s);  kernel: \"%s\"\n", x$data.name, x$n,
              weights_phrase(x$weights), x$kernel))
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
