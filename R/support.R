# Bounded support: the checks of `support`, the boundary-corrected Gaussian
# estimate, its mass for the density, and the reflected sample on which the
# selectors choose a bandwidth.
#
# Near an end of the support [a, b] the estimate uses, at each point y, the
# boundary kernel B_y(u) = phi(u) (c_0 + c_1 u + ... + c_{r+1} u^{r+1}) on
# the range of u = (y - x)/h over the support, [(y - b)/h, (y - a)/h], whose
# coefficients solve the moment conditions
#   int u^j B_y(u) du = (-1)^r r! delta_{jr},  j = 0, ..., r + 1,
# over that range. Then f^(r)(y) = h^-(r+1) mean(B_y(u_i)) has bias O(h^2)
# up to the ends (Jones, 1993, for r = 0; Cheng, Fan and Marron, 1997, for
# derivatives). Over the whole line the
# solution is (-1)^r He_r(u) phi(u) = phi^(r)(u), the ordinary kernel.

# The support as given: two numbers, lower < upper, either end infinite.
check_support <- function(support) {
  if (!is.numeric(support) || length(support) != 2L || anyNA(support))
    stop_arg("'support' must be two numbers c(lower, upper), neither NA nor NaN ",
             "(use -Inf or Inf for an open end)")
  support <- as.double(support)
  if (!(support[1L] < support[2L]))
    stop_arg(sprintf("'support' must have lower < upper; it is c(%g, %g)", support[1L], support[2L]))
  support
}

is_bounded <- function(support) any(is.finite(support))

# The support checked against the sample (already cleaned by check_sample()
# or check_weighted_sample()) and the kernel: observations on an end are
# allowed, beyond it not; only the Gaussian kernel has the boundary
# correction.
check_support_for <- function(support, x, kernel) {
  support <- check_support(support)
  if (!is_bounded(support)) return(support)
  if (kernel != "gaussian")
    stop_arg(sprintf(paste0("a finite 'support' needs kernel = \"gaussian\", the kernel whose ",
                            "boundary correction is implemented; kernel \"%s\" works only with ",
                            "support = c(-Inf, Inf)"), kernel))
  below <- sum(x < support[1L])
  above <- sum(x > support[2L])
  if (below || above)
    stop_arg(sprintf(paste0("'x' has %d value(s) outside the support [%g, %g] (%d below, %d above; ",
                            "the extremes are %g and %g): widen 'support' or remove them"),
                     below + above, support[1L], support[2L], below, above, min(x), max(x)))
  support
}

support_label <- function(support)
  sprintf("%s%g, %g%s", if (is.finite(support[1L])) "[" else "(", support[1L], support[2L],
          if (is.finite(support[2L])) "]" else ")")

# ---- The corrected estimate --------------------------------------------------

# Distance from an end, in bandwidths, beyond which the truncated Gaussian
# moments up to order 2r + 2 equal the full ones to double precision (their
# tails are about t^(2r+1) phi(t)): there the boundary kernel is phi^(r)
# itself and the ordinary estimate is used, unchanged.
boundary_reach <- function(r) {
  t <- 8
  while (t^(2 * r + 1) * stats::dnorm(t) > 1e-18) t <- t + 0.25
  t
}

# int_lo^hi u^m phi(u) du for m = 0, ..., top, by the recursion
# mu_m = lo^(m-1) phi(lo) - hi^(m-1) phi(hi) + (m - 1) mu_(m-2).
truncated_moments <- function(lo, hi, top) {
  edge <- function(u, p) if (is.infinite(u)) 0 else u^p * stats::dnorm(u)
  mu <- numeric(top + 1L)
  mu[1L] <- if (lo > 0) stats::pnorm(lo, lower.tail = FALSE) - stats::pnorm(hi, lower.tail = FALSE)
            else stats::pnorm(hi) - stats::pnorm(lo)
  if (top >= 1L) mu[2L] <- edge(lo, 0) - edge(hi, 0)
  for (m in seq_len(top - 1L) + 1L) mu[m + 1L] <- edge(lo, m - 1) - edge(hi, m - 1) + (m - 1) * mu[m - 1L]
  mu
}

# Coefficients c_0..c_{r+1} of the boundary kernel on [lo, hi].
boundary_coefficients <- function(lo, hi, r) {
  mu <- truncated_moments(lo, hi, 2L * r + 2L)
  size <- r + 2L
  moments <- matrix(mu[outer(seq_len(size), seq_len(size), `+`) - 1L], size, size)
  rhs <- numeric(size)
  rhs[r + 1L] <- (-1)^r * factorial(r)
  if (rcond(moments) < 1e-13)
    stop_arg(sprintf(paste0("the boundary correction cannot be computed: the bandwidth is too ",
                            "large for the support (its range is %.3g bandwidths at a point); ",
                            "use a smaller 'bw' or a wider 'support'"), hi - lo))
  solve(moments, rhs)
}

# u^k phi(u) = sum_m A[k+1, m+1] (-1)^m phi^(m)(u), from
# u^k = sum_{j} k! / (m! j! 2^j) He_m(u) with m = k - 2j, and
# He_m(u) phi(u) = (-1)^m phi^(m)(u).
monomial_to_derivatives <- function(top) {
  A <- matrix(0, top + 1L, top + 1L)
  for (k in 0:top) for (j in 0:(k %/% 2L)) {
    m <- k - 2L * j
    A[k + 1L, m + 1L] <- (-1)^m * factorial(k) / (factorial(m) * factorial(j) * 2^j)
  }
  A
}

# The corrected estimate of f^(r) at `points` (all within the support, on
# the scale of the computation): for each point, factors w_m on the
# ordinary estimates of orders m = 0..r+1, f^(r)(y) = sum_m w_m h^(m-r)
# f_m(y), where f_m are kernel sums through the summation engine (with the
# observations' `weights`, summing to 1, the weighted sums).
corrected_raw <- function(points, z, h, support, r, threads, algorithm, tol, weights = NULL) {
  if (!length(points)) return(numeric(0))
  A <- monomial_to_derivatives(r + 1L)
  factors <- vapply(points, function(y) {
    coef <- boundary_coefficients((y - support[2L]) / h, (y - support[1L]) / h, r)
    drop(coef %*% A)
  }, numeric(r + 2L))
  factors <- matrix(factors, nrow = r + 2L)
  total <- numeric(length(points))
  for (m in 0:(r + 1L)) {
    sums <- estimate_raw(points, z, h, "gaussian", m, threads, algorithm, tol, weights)
    total <- total + factors[m + 1L, ] * h^(m - r) * sums
  }
  total
}

# The estimate of f^(r) at `points` on a bounded support, in the data's
# units: 0 outside the support; the ordinary estimate farther than
# boundary_reach(r) bandwidths from a finite end; the corrected one nearer.
# For the density (r = 0) the corrected values are clipped at 0 and every
# value divided by `mass`, the integral of the clipped estimate. `weights`:
# the observations' weights (summing to 1), or NULL.
bounded_estimate <- function(points, x, h, r, support, threads, algorithm = "exact", tol = 1e-12,
                             mass = 1, weights = NULL) {
  out <- numeric(length(points))
  out[is.na(points)] <- NA_real_
  inside <- !is.na(points) & points >= support[1L] & points <= support[2L]
  reach <- boundary_reach(r) * h
  near <- inside & (points - support[1L] < reach | support[2L] - points < reach)
  far <- inside & !near
  if (any(far))
    out[far] <- scaled_estimate(points[far], x, h, "gaussian", r, threads, algorithm, tol, weights)
  if (any(near)) {
    k <- sample_exponent(x, r)
    value <- corrected_raw(times_pow2(points[near], -k), times_pow2(x, -k), times_pow2(h, -k),
                           times_pow2(support, -k), r, threads, algorithm, tol, weights)
    value <- times_pow2(value, -k * (r + 1))
    out[near] <- if (r == 0L) pmax(value, 0) else value
  }
  if (r == 0L) out / mass else out
}

# ---- The mass of the clipped density estimate --------------------------------

# Nodes and weights of the k-point Gauss-Legendre rule on [-1, 1]
# (Golub and Welsch).
gauss_legendre <- function(k) {
  i <- seq_len(k - 1L)
  jacobi <- matrix(0, k, k)
  jacobi[cbind(i, i + 1L)] <- jacobi[cbind(i + 1L, i)] <- i / sqrt(4 * i^2 - 1)
  e <- eigen(jacobi, symmetric = TRUE)
  list(nodes = e$values, weights = 2 * e$vectors[1L, ]^2)
}

# int over [lo, hi] of a smooth function by Gauss-Legendre panels of width
# about `width`; `f` takes a vector of points.
panel_integral <- function(f, lo, hi, width, rule = gauss_legendre(10L)) {
  if (!(hi > lo)) return(0)
  ends <- seq(lo, hi, length.out = ceiling((hi - lo) / width) + 1L)
  half <- diff(ends) / 2
  mid <- ends[-1L] - half
  nodes <- outer(rule$nodes, half) + rep(mid, each = length(rule$nodes))
  sum(f(as.vector(nodes)) * rep(rule$weights, length(mid)) * rep(half, each = length(rule$nodes)))
}

# The mass over the support of the clipped corrected density estimate
# (before its division by the mass). Away from the ends it is the ordinary
# Gaussian estimate, whose mass over an interval is a sum of normal
# probabilities; within boundary_reach(0) bandwidths of a finite end the
# clipped estimate is integrated by Gauss-Legendre panels of width h/2,
# split at the zeros of the unclipped estimate (found on a finer grid of each
# panel and by uniroot()) so that each piece is smooth. With `weights`
# (summing to 1) the normal probabilities are weighted too.
support_mass <- function(x, h, support, threads, algorithm = "exact", tol = 1e-12, weights = NULL) {
  a <- support[1L]
  b <- support[2L]
  reach <- boundary_reach(0L) * h
  inner <- c(if (is.finite(a)) a + reach else -Inf, if (is.finite(b)) b - reach else Inf)
  zones <- list()
  if (inner[1L] < inner[2L]) {
    if (is.finite(a)) zones <- c(zones, list(c(a, inner[1L])))
    if (is.finite(b)) zones <- c(zones, list(c(inner[2L], b)))
    inside <- stats::pnorm((inner[2L] - x) / h) - stats::pnorm((inner[1L] - x) / h)
    middle <- if (is.null(weights)) mean(inside) else sum(weights * inside)
  } else {
    zones <- list(c(a, b))
    middle <- 0
  }
  # Nothing to integrate beyond the reach of the data.
  data_range <- c(min(x) - reach, max(x) + reach)
  unclipped <- function(y) {
    k <- sample_exponent(x, 0L)
    times_pow2(corrected_raw(times_pow2(y, -k), times_pow2(x, -k), times_pow2(h, -k),
                             times_pow2(support, -k), 0L, threads, algorithm, tol, weights), -k)
  }
  rule <- gauss_legendre(10L)
  boundary <- 0
  for (zone in zones) {
    lo <- max(zone[1L], data_range[1L])
    hi <- min(zone[2L], data_range[2L])
    if (!(hi > lo)) next
    boundary <- boundary + positive_part_integral(unclipped, lo, hi, h / 2, rule)
  }
  middle + boundary
}

# int over [lo, hi] of max(f, 0) for a smooth f: panels of about `width`,
# each checked for sign changes on 17 points; a panel where f changes sign
# is cut at its zeros and only its positive pieces are integrated.
positive_part_integral <- function(f, lo, hi, width, rule) {
  ends <- seq(lo, hi, length.out = ceiling((hi - lo) / width) + 1L)
  check <- 16L
  probe <- unique(as.vector(outer(seq(0, 1, length.out = check + 1L), diff(ends)) +
                              rep(ends[-length(ends)], each = check + 1L)))
  probe <- sort(c(probe, hi))
  values <- f(probe)
  if (all(values >= 0)) return(panel_integral(f, lo, hi, width, rule))
  # Cut [lo, hi] at every zero bracketed by the probe points.
  change <- which(diff(sign(values)) != 0)
  cuts <- vapply(change, function(i) {
    if (values[i] == 0) return(probe[i])
    if (values[i + 1L] == 0) return(probe[i + 1L])
    stats::uniroot(f, c(probe[i], probe[i + 1L]), f.lower = values[i], f.upper = values[i + 1L],
                   tol = 1e-12 * width)$root
  }, 0)
  pieces <- unique(c(lo, cuts, hi))
  total <- 0
  for (i in seq_len(length(pieces) - 1L)) {
    p <- pieces[i]
    q <- pieces[i + 1L]
    if (!(q > p)) next
    if (f((p + q) / 2) > 0) total <- total + panel_integral(f, p, q, width, rule)
  }
  total
}

# ---- The sample the selectors see --------------------------------------------

# bw_pi(), bw_cv() and cv_curve() work on the sample reflected at each
# finite end that lies within reach of the data (boundary_reach(r)
# oversmoothing bandwidths of the nearest observation): x, 2a - x and/or
# 2b - x. With c copies, the reflected density f/c over c intervals has c
# times less roughness R(f^(r+2)) for c times more observations, so the
# AMISE-optimal bandwidth they aim at is that of f itself, without the jump
# at the end that would otherwise drive it down. A far end changes nothing
# near the data and is not reflected.
#
# Weights (`ws`, the summary of check_weighted_sample(), in the order of x):
# each reflected point carries the weight of its original, and the
# reflected sample is a weighted sample like any other, its summary made
# from the repeated weights. So its sample size is c times the original's
# (Kish's effective size, or the total count), as the unweighted reflected
# sample has c n observations; the reach uses the weighted oversmoothing
# bandwidth. Counts give the repeated sample's reflection. Returns the
# reflected x and its weights' summary (NULL for none). bw_pi() takes the
# scale of its normal reference from the reflection (reflection_scale()).
reflected_sample <- function(x, support, r, kernel, ws = NULL) {
  ends <- near_ends(x, support, r, kernel, ws)
  if (!length(ends)) return(list(x = x, ws = ws))
  reflected <- c(x, unlist(lapply(ends, function(e) 2 * e - x)))
  if (is.null(ws)) return(list(x = reflected, ws = ws))
  copies <- length(ends) + 1L
  list(x = reflected,
       ws = check_weighted_sample(reflected, rep(ws$given, copies), frequency = isTRUE(ws$frequency))$ws)
}

# The finite ends of the support within reach of the data, the ones the
# selectors reflect at (lower end first): boundary_reach(r) oversmoothing
# bandwidths (weighted with `ws`) of the nearest observation.
near_ends <- function(x, support, r, kernel, ws = NULL) {
  if (!is_bounded(support)) return(numeric(0))
  std <- standardise(x)
  h_os <- times_pow2(oversmoothing_bandwidth(std$x, r, kernel, ws = ws), std$exponent)
  reach <- boundary_reach(r) * h_os
  c(if (is.finite(support[1L]) && min(x) - support[1L] < reach) support[1L],
    if (is.finite(support[2L]) && support[2L] - max(x) < reach) support[2L])
}

# The scale of bw_pi()'s normal reference on a bounded support: the scale
# (sample_scale(), with the weights) of the sample reflected at one near
# end, the smallest over the near ends. The functionals are those of the
# reflected density, a shape symmetric about the end, whose spread the
# one-sided sample understates (the half-normal: 0.60 for 1 of the normal
# it reflects to); as the reference's psi_m grows as sigma^-(m+1), that
# understatement made the top functional of the chain far too large, every
# pilot too small and the plug-in bandwidth too small (Exp(1), Beta(2, 5)
# and the half-normal in bench/support_bandwidth.R). `x` (ascending) and
# `ends` on the same scale; `ws` in the order of x.
reflection_scale <- function(x, ends, scale, ws = NULL, threads = 1L) {
  min(vapply(ends, function(e) {
    mirrored <- c(x, 2 * e - x)
    mirrored_ws <- if (is.null(ws)) NULL else
      check_weighted_sample(mirrored, rep(ws$given, 2L), frequency = isTRUE(ws$frequency))$ws
    ordered <- sort_weighted(mirrored, mirrored_ws, threads)
    sample_scale(ordered$x, scale, sorted = TRUE, ordered$ws)
  }, 0))
}

# A bandwidth object chosen on a bounded support records it, the number of
# observations given and their weights' summary `ws` (not those of the
# reflected sample).
with_support <- function(h, support, n, ws = NULL) {
  if (!is_bounded(support)) return(h)
  attr(h, "n") <- n
  attr(h, "support") <- support
  attr(h, "weights") <- weights_record(ws)
  h
}
