# Inference for the Gaussian-kernel estimate of f^(r): standard errors,
# robust bias correction, pointwise and simultaneous critical values, and
# the sign of f^(r) at each point (significantly positive, negative, or
# neither), which confint(), modes(), inflections() and feature_map() share.
#
# An estimate is sum_i omega_i T_i(y) with T_i(y) = h^-(r+1) L_y((y - x_i)/h),
# omega_i = 1/n or the observations' weights, and L_y = phi p_y with a
# polynomial p_y: the same at every point on the whole line (L = phi^(r), or
# phi^(r) - phi^(r+2)/2 with the bias corrected), the boundary kernels near
# a finite end of a bounded support. The product of two such kernels at
# points y1, y2 is phi at the bandwidth h/sqrt2 about their midpoint times a
# polynomial, so the sums of the squared terms (the variance) and of the
# products of neighbouring points' terms (their correlation) are
# combinations of Gaussian derivative sums: every sum over the sample goes
# through the summation engine, none through an R loop over the sample.

# Highest order with intervals: the coefficients of the squared kernel on
# the Gaussian derivatives grow like (2r+4)! and their cancellation costs
# digits beyond this.
max_inference_order <- 10L

# ---- Gaussian derivative combinations ----------------------------------------

# Coefficients a_0..a_(r+2) of L = sum_j a_j phi^(j): phi^(r) itself, or
# the bias-corrected phi^(r) - (mu2/2) phi^(r+2), mu2 = 1 (Calonico, Cattaneo
# and Farrell, 2018, with the pilot bandwidth equal to h).
band_kernel <- function(r, bias) {
  a <- numeric(r + 3L)
  a[r + 1L] <- 1
  if (bias == "robust") a[r + 3L] <- -0.5
  a
}

# Monomial coefficients (constant first) of the Hermite polynomial He_k,
# from He_(j+1)(x) = x He_j(x) - j He_(j-1)(x).
hermite_monomials <- function(k) {
  if (k == 0L) return(1)
  prev <- 1
  cur <- c(0, 1)
  for (j in seq_len(k - 1L)) {
    nxt <- c(0, cur) - j * c(prev, 0, 0)
    prev <- cur
    cur <- nxt
  }
  cur
}

# The polynomial P of L = sum_j a_j phi^(j) = P phi, by monomials:
# phi^(j)(u) = (-1)^j He_j(u) phi(u).
combination_polynomial <- function(a) {
  p <- numeric(length(a))
  for (j in which(a != 0) - 1L) {
    he <- hermite_monomials(j)
    p[seq_along(he)] <- p[seq_along(he)] + a[j + 1L] * (-1)^j * he
  }
  p
}

# R(L) = int L^2 for L = sum_j a_j phi^(j):
# int phi^(j) phi^(k) = (-1)^j 2^(-(j+k+1)/2) phi^(j+k)(0), zero for odd j + k.
combination_roughness <- function(a) {
  total <- 0
  for (j in which(a != 0) - 1L) for (k in which(a != 0) - 1L) {
    if ((j + k) %% 2L != 0L) next
    total <- total + a[j + 1L] * a[k + 1L] * (-1)^j * 2^(-(j + k + 1) / 2) * gauss_deriv_at_0(j + k)
  }
  total
}

# ---- The kernel of the estimate at each point --------------------------------
#
# Every estimate here is h^-(r+1) sum_i omega_i L_y((y - x_i)/h) with
# L_y(u) = phi(u) p_y(u), p_y a polynomial that may change with the point y
# (near an end of a bounded support). The polynomials of a set of points are
# the rows of a matrix of monomial coefficients, constant term first.

# The rows of the estimate of f^(r) (bias = "none") or of the bias-corrected
# estimate (bias = "robust") at the points, on the whole line or, within reach
# of a finite end of `support`, with the boundary kernels of support.R. Near
# an end the bias of the order-r boundary kernel B_y is
# h^2 beta_y f^(r+2)(y) with beta_y = (-1)^r int u^(r+2) B_y(u) du / (r+2)!
# (1/2 on the whole line), and the corrected kernel is B_y - beta_y B2_y,
# B2_y the boundary kernel of order r + 2 on the same range: the estimate of
# f^(r) minus h^2 beta_y times the boundary-corrected estimate of f^(r+2).
band_polynomials <- function(points, h, r, bias, support = NULL) {
  base <- combination_polynomial(band_kernel(r, bias))
  P <- matrix(0, length(points), r + 4L)
  P[, seq_along(base)] <- rep(base, each = length(points))
  if (is.null(support) || !is_bounded(support)) return(P)
  reach <- boundary_reach(if (bias == "robust") r + 2L else r) * h
  near <- which(points - support[1L] < reach | support[2L] - points < reach)
  for (i in near) {
    lo <- (points[i] - support[2L]) / h
    hi <- (points[i] - support[1L]) / h
    p <- boundary_coefficients(lo, hi, r)
    row <- c(p, 0, 0)
    if (bias == "robust") {
      mu <- truncated_moments(lo, hi, 2L * r + 3L)
      beta <- (-1)^r * sum(p * mu[seq_along(p) + r + 2L]) / factorial(r + 2L)
      row <- row - beta * boundary_coefficients(lo, hi, r + 2L)
    }
    P[i, ] <- row
  }
  P
}

# Monomial coefficients in v of p(v/sqrt2 + d) for each row p of P (and d
# per row): (v/sqrt2 + d)^k = sum_j choose(k, j) 2^(-j/2) v^j d^(k-j).
shifted_scaled_polynomials <- function(P, d) {
  out <- matrix(0, nrow(P), ncol(P))
  for (k in seq_len(ncol(P)) - 1L) {
    if (!any(P[, k + 1L] != 0)) next
    for (j in 0:k) out[, j + 1L] <- out[, j + 1L] + P[, k + 1L] * choose(k, j) * 2^(-j / 2) * d^(k - j)
  }
  out
}

# Coefficients on the Gaussian derivatives phi^(m)(v) (one row per point) of
# the product L1(u) L2(u') of two kernels L = phi p centred at y1 and y2, as
# a function of v = (y1 + y2 - 2x)/(sqrt2 h): with d = (y1 - y2)/(2h),
# u = v/sqrt2 + d and u' = v/sqrt2 - d, so u^2 + u'^2 = v^2 + 2d^2 and
# L1 L2 = phi(v) exp(-d^2) / sqrt(2 pi) p1(v/sqrt2 + d) p2(v/sqrt2 - d): a
# sum over the sample of it is a combination of Gaussian derivative sums at
# the bandwidth h/sqrt2 at the midpoints. With y1 = y2 (d = 0) it is L^2.
product_coefficients <- function(P1, P2, d = 0) {
  d <- rep_len(d, nrow(P1))
  A <- shifted_scaled_polynomials(P1, d)
  B <- shifted_scaled_polynomials(P2, -d)
  top <- ncol(A) + ncol(B) - 1L
  prod <- matrix(0, nrow(A), top)
  for (k in seq_len(ncol(A))) {
    if (!any(A[, k] != 0)) next
    idx <- k - 1L + seq_len(ncol(B))
    prod[, idx] <- prod[, idx] + A[, k] * B
  }
  prod %*% monomial_to_derivatives(top - 1L) * (exp(-d^2) / sqrt(2 * pi))
}

# Coefficients on phi^(m)(u) of the kernels L = phi p themselves.
kernel_coefficients <- function(P) P %*% monomial_to_derivatives(ncol(P) - 1L)

# ---- Sums over the sample -----------------------------------------------------

# The sample as the inference sums take it: `x` ascending, `w` the weights
# in the same order (summing to 1; NULL without weights), `n` the sample
# size of the formulas (the number of observations, the total count of
# frequency weights, Kish's 1/sum w^2 for other weights) and `pooled`:
# whether the variance is that of a mean of n draws (no weights, or counts)
# or that of a weighted mean with fixed weights.
inference_sample <- function(x, w = NULL, n = length(x), frequency = FALSE, threads = 1L) {
  if (is.null(w)) return(list(x = ascending(x, threads), w = NULL, n = length(x), pooled = TRUE))
  if (is.unsorted(x)) {
    o <- order(x, method = "radix")
    x <- x[o]
    w <- w[o]
  }
  list(x = x, w = w, n = n, pooled = isTRUE(frequency))
}

# The inference sample of an estimate of ddensity().
fit_sample <- function(fit, threads)
  inference_sample(fit$sample, fit$weights, fit_size(fit), isTRUE(fit$weighted$frequency), threads)

# The sample size of the formulas for an estimate of ddensity(): the number
# of observations, or the weights' effective size.
fit_size <- function(fit) if (is.null(fit$weighted)) length(fit$sample) else fit$weighted$n.eff

# The bandwidth of confint()'s robust intervals. A selected bandwidth has
# the rate n^(-1/(2r+5)) that minimises the estimate's mean squared error.
# The bias-corrected estimate keeps a bias h^4/8 f^(r+4) (its kernel
# phi^(r) - phi^(r+2)/2 is of order four), against a standard error of order
# (n h^(2r+1))^(-1/2), so the coverage error of the interval is of order
# 1/(nh) + n h^(2r+9) (Calonico, Cattaneo and Farrell, 2018), smallest at
# the rate n^(-1/(r+5)): at the first rate the bias's share of the standard
# error falls only as n^(-2/(2r+5)), so slowly for derivatives that a
# selected bandwidth's intervals miss at sharp peaks. A selected bandwidth
# h becomes h n^(-r/((r+5)(2r+5))), the rule of thumb that keeps its
# constant and takes the coverage-optimal rate: h itself for the density,
# whose two rates agree. A bandwidth given as a number, and the intervals
# without bias correction, keep h.
interval_bandwidth <- function(fit, bias) {
  h <- fit$bw
  if (bias != "robust" || is.na(fit$bw.method)) return(h)
  r <- fit$deriv.order
  h * fit_size(fit)^(-r / ((r + 5) * (2 * r + 5)))
}

# sum_i omega_i phi^(k)((y - x_i)/h) at the points y for each order k (one
# column per order), omega_i = 1/n or the weights given, through the
# summation engine on a sorted sample (not sorted again per call). This is
# the one place where the inference sums meet the sample.
gauss_derivative_means <- function(points, sorted, h, orders, threads, algorithm, tol, weights = NULL) {
  if (!length(orders)) return(matrix(0, length(points), 0L))
  estimates <- estimate_orders_raw(points, sorted, h, orders, threads, algorithm, tol, weights)
  sweep(estimates, 2L, h^(orders + 1), `*`)
}

# sum_i omega_i L_y((y - x_i)/h) at each point y for each matrix of
# coefficients on phi^(m) (rows: points) in `coefs`: the orders they use are
# summed once.
combination_sums <- function(points, sorted, h, coefs, threads, algorithm, tol, weights = NULL) {
  width <- max(vapply(coefs, ncol, 0L))
  used <- Reduce(`|`, lapply(coefs, function(C) c(colSums(C != 0) > 0, logical(width - ncol(C)))))
  orders <- which(used) - 1L
  means <- gauss_derivative_means(points, sorted, h, orders, threads, algorithm, tol, weights)
  lapply(coefs, function(C) {
    keep <- orders[orders < ncol(C)]
    rowSums(means[, match(keep, orders), drop = FALSE] * C[, keep + 1L, drop = FALSE])
  })
}

# The variance of the estimate sum_i omega_i T_i from the sums
# m1 = sum omega T, m2 = sum omega T^2 (pooled) or q1 = sum w^2 T,
# q2 = sum w^2 T^2 (weighted), with s2 = sum w^2, s3 = sum w^3:
#   pooled:   (m2 - m1^2) / (n - 1), the sample variance of the terms over n;
#   weighted: (q2 - 2 m1 q1 + m1^2 s2) s2 / (s2 - 2 s3 + s2^2),
# sum_i w_i^2 (T_i - m1)^2 times the factor that makes it unbiased for
# sum w_i^2 Var(T) (its mean is Var(T) (s2 - 2 s3 + s2^2)); for equal
# weights both are the first. Written for two sets of points (y1, y2) it is
# their covariance, with m2 (q2) the sums of the products.
term_covariance <- function(sample, m1a, m1b, m2, q1a = NULL, q1b = NULL, q2 = NULL) {
  if (sample$pooled) return((m2 - m1a * m1b) / (sample$n - 1))
  s2 <- sum(sample$w^2)
  s3 <- sum(sample$w^3)
  (q2 - m1a * q1b - m1b * q1a + m1a * m1b * s2) * s2 / (s2 - 2 * s3 + s2^2)
}

# At the points: the estimate of f^(r) (`estimate`), the estimate whose
# interval is formed (`center`: with bias = "robust" the bias-corrected one),
# its standard error (`se`), and the ordinary estimates of the `extra`
# orders f^(k) (one column each), from the inference sample `sample`, on
# the whole line or (with a finite end in `support`) with the boundary
# kernels near the ends. With `kappa` the tube's kappa0 of the normalised
# process through the points in the given order (see process_kappa0()). Computed on the
# sample divided by 2^e, a power of two near its scale (see
# sample_exponent()), and scaled back.
inference_sums <- function(points, sample, h, r, bias, threads, algorithm = "auto", tol = 1e-12,
                           extra = integer(), e = inference_exponent(sample$x, r), support = NULL,
                           kappa = FALSE) {
  xs <- times_pow2(sample$x, -e)
  ys <- times_pow2(as.double(points), -e)
  hs <- times_pow2(h, -e)
  sup <- if (is.null(support)) NULL else times_pow2(support, -e)
  P <- band_polynomials(ys, hs, r, bias, sup)
  P0 <- if (bias == "none") P else band_polynomials(ys, hs, r, "none", sup)
  omega <- if (is.null(sample$w)) NULL else sample$w
  w2 <- if (sample$pooled) NULL else sample$w^2
  extras <- lapply(extra, function(k) { C <- matrix(0, length(ys), k + 1L); C[, k + 1L] <- 1; C })
  first <- combination_sums(ys, xs, hs, c(list(kernel_coefficients(P), kernel_coefficients(P0)), extras),
                            threads, algorithm, tol, omega)
  m1 <- first[[1L]]
  squares <- product_coefficients(P, P)
  m2 <- q1 <- q2 <- NULL
  if (sample$pooled) {
    m2 <- combination_sums(ys, xs, hs / sqrt(2), list(squares), threads, algorithm, tol, omega)[[1L]]
  } else {
    q1 <- combination_sums(ys, xs, hs, list(kernel_coefficients(P)), threads, algorithm, tol, w2)[[1L]]
    q2 <- combination_sums(ys, xs, hs / sqrt(2), list(squares), threads, algorithm, tol, w2)[[1L]]
  }
  var_l <- pmax(term_covariance(sample, m1, m1, m2, q1, q1, q2), 0)
  back <- function(v, k) times_pow2(v / hs^(k + 1), -e * (k + 1))
  out <- list(estimate = back(first[[2L]], r), center = back(m1, r), se = back(sqrt(var_l), r),
              extra = matrix(vapply(seq_along(extra), function(j) back(first[[2L + j]], extra[j]),
                                    numeric(length(points))), length(points), length(extra)))
  if (kappa) out$kappa <- process_kappa0(ys, xs, hs, P, sample, m1, q1, var_l, threads, algorithm, tol)
  out
}

# The exponent of the power of two the inference sums divide the sample by:
# that of the estimate of order 2r + 2, the highest power of h they form
# (h^(2r+2) in the mean of the squared terms). One pass over the sample: a
# caller that sums at many bandwidths finds it once.
inference_exponent <- function(sorted, r) sample_exponent(sorted, 2L * r + 2L)

# kappa0 of the tube formula from the process itself: the length of the
# path that the normalised estimate Z(y) = (g(y) - E g(y)) / sd(y) traces
# on the unit sphere as y runs over the points, int |d/dy Z(y)| dy (Sun and
# Loader, 1994, for processes that are not stationary), as the sum of the
# angles arccos(rho) between neighbouring points, rho the estimated
# correlation of the estimates there (from the sums of the products of
# their terms at the midpoints). Each angle is one step's share of kappa0;
# NA where a point has no variance.
process_kappa0 <- function(ys, xs, hs, P, sample, m1, q1, var_l, threads, algorithm, tol) {
  k <- length(ys)
  if (k < 2L) return(numeric(0))
  a <- seq_len(k - 1L)
  b <- a + 1L
  mid <- (ys[a] + ys[b]) / 2
  d <- (ys[a] - ys[b]) / (2 * hs)
  cross <- product_coefficients(P[a, , drop = FALSE], P[b, , drop = FALSE], d)
  omega <- if (sample$pooled) sample$w else sample$w^2
  s <- combination_sums(mid, xs, hs / sqrt(2), list(cross), threads, algorithm, tol, omega)[[1L]]
  cov <- if (sample$pooled) term_covariance(sample, m1[a], m1[b], s)
         else term_covariance(sample, m1[a], m1[b], NULL, q1[a], q1[b], s)
  rho <- cov / sqrt(var_l[a] * var_l[b])
  acos(pmin(pmax(rho, -1), 1))
}

# ---- Critical values ----------------------------------------------------------

# The two-sided normal critical value of a pointwise interval.
pointwise_critical_value <- function(level) stats::qnorm(1 - (1 - level) / 2)

# kappa0 of the volume-of-tube formula for a band of L-estimates over an
# interval of the given length: the normalised process is approximately
# stationary with correlation (L*L)(d/h)/R(L), whose second spectral moment
# is R(L')/(h^2 R(L)), so kappa0 = length/h sqrt(R(L')/R(L)).
tube_kappa0 <- function(length, h, r, bias) {
  a <- band_kernel(r, bias)
  length / h * sqrt(combination_roughness(c(0, a)) / combination_roughness(a))
}

# The c with P(sup |Z| > c) = 1 - level by the volume-of-tube formula
# (Sun and Loader, 1994): (kappa0/pi) exp(-c^2/2) + 2 (1 - Phi(c)) = 1 - level.
# Never below the pointwise value.
tube_critical_value <- function(level, kappa0) {
  alpha <- 1 - level
  excess <- function(c) kappa0 / pi * exp(-c^2 / 2) + 2 * stats::pnorm(c, lower.tail = FALSE) - alpha
  lo <- pointwise_critical_value(level)
  if (!(kappa0 > 0) || excess(lo) <= 0) return(lo)
  hi <- lo + 1
  while (excess(hi) > 0) hi <- hi + 1
  stats::uniroot(excess, c(lo, hi), tol = 1e-10)$root
}

# The interval's ends center -+ crit se, for the density (r = 0) formed on
# the square-root scale: the variance of a density estimate is about
# proportional to the density, so the studentised estimate has a long lower
# tail where few observations lie (a low estimate comes with a low standard
# error), while sqrt(f) has a variance nearly free of f. With the delta
# method's standard error se / (2 sqrt(center)) the interval is
# (sqrt(center) -+ crit se / (2 sqrt(center)))^2, the lower end at least 0;
# where center < crit se / 2, too near 0 for the delta method, it is
# [0, 2 crit se], its value at that threshold.
interval_ends <- function(center, se, crit, r) {
  if (r != 0L) return(list(lower = center - crit * se, upper = center + crit * se))
  near_zero <- !(center > crit * se / 2)
  root <- sqrt(pmax(center, 0))
  half <- crit * se / (2 * root)
  lower <- ifelse(near_zero, 0, (root - half)^2)
  upper <- ifelse(near_zero, 2 * crit * se, (root + half)^2)
  list(lower = lower, upper = upper)
}

# ---- Signs of f^(r) -----------------------------------------------------------

# Observations within a bandwidth of y, as SiZer counts them:
# sum_i K((y - x_i)/h)/K(0) = n h f(y) sqrt(2 pi), with n the sample size of
# the formulas (Kish's effective size for weights). A point with fewer than
# this many is "sparse": too few data for a statement about it.
sparse_below <- 5

# At evenly spaced points: the inference sums, the effective sample size,
# and the sign of f^(r) at each point: +1 where the interval (simultaneous
# over the points that are not sparse by default) lies above 0, -1 below 0,
# 0 where it covers 0, NA where the point is sparse. The simultaneous
# critical value takes for the tube's length the spacing times the number of
# points that are not sparse; on a bounded support, kappa0 of the process
# itself over the steps between points that are not sparse.
signs_of_derivative <- function(points, sample, h, r, level, bias, simultaneous, threads,
                                algorithm = "auto", tol = 1e-12, e = inference_exponent(sample$x, r),
                                support = NULL) {
  bounded <- !is.null(support) && is_bounded(support)
  s <- inference_sums(points, sample, h, r, bias, threads, algorithm, tol, extra = 0L, e = e,
                      support = support, kappa = simultaneous && bounded)
  ess <- sample$n * h * sqrt(2 * pi) * s$extra[, 1L]
  dense <- ess >= sparse_below
  step <- if (length(points) > 1L) (max(points) - min(points)) / (length(points) - 1L) else 0
  crit <- if (!simultaneous) pointwise_critical_value(level)
          else if (bounded) tube_critical_value(level, steps_kappa0(s$kappa, dense))
          else tube_critical_value(level, tube_kappa0(sum(dense) * step, h, r, bias))
  sign <- ifelse(s$center - crit * s$se > 0, 1L, ifelse(s$center + crit * s$se < 0, -1L, 0L))
  sign[!dense] <- NA_integer_
  c(s, list(ess = ess, sign = sign, critical = crit))
}

# kappa0 over the steps between neighbouring points that are both kept.
steps_kappa0 <- function(angles, keep = rep(TRUE, length(angles) + 1L)) {
  if (!length(angles)) return(0)
  both <- keep[-1L] & keep[-length(keep)]
  sum(angles[both & is.finite(angles)])
}

# ---- Argument checks ------------------------------------------------------------

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || !(level > 0 && level < 1))
    stop_arg("'level' must be a single number strictly between 0 and 1")
  as.double(level)
}

# Intervals and signs need the squared terms as Gaussian derivative sums.
check_inference_kernel <- function(kernel, what) {
  if (!identical(kernel, "gaussian"))
    stop_arg(sprintf(paste0("%s are available for kernel = \"gaussian\" only (the variance's squared ",
                            "terms are sums of Gaussian derivatives); this estimate uses kernel \"%s\""),
                     what, kernel))
}

check_inference_order <- function(r, what) {
  if (r > max_inference_order)
    stop_arg(sprintf("%s are available for deriv.order up to %d", what, max_inference_order))
}

# Points for intervals on a bounded support lie within it.
check_points_in_support <- function(points, support) {
  if (is.null(support)) return(invisible())
  outside <- points < support[1L] | points > support[2L]
  if (any(outside))
    stop_arg(sprintf(paste0("'parm' has %d point(s) outside the support %s, where the estimate is 0 ",
                            "by definition"), sum(outside), support_label(support)))
}

# ---- confint() ----------------------------------------------------------------

#' Confidence intervals and bands for a density derivative
#'
#' Pointwise confidence intervals, or a simultaneous confidence band, for
#' \eqn{f^{(r)}} from a Gaussian-kernel estimate of [ddensity()], with robust
#' bias correction by default.
#'
#' @details
#' \strong{Standard error.} The estimate is the mean of the terms
#' \eqn{T_i(y) = h^{-(r+1)} L((y - x_i)/h)}, and its standard error is that
#' of a mean,
#' \deqn{\widehat{se}^2(y) = \frac{1}{n-1}\Big[\frac1n\sum_i T_i(y)^2 - \Big(\frac1n\sum_i T_i(y)\Big)^2\Big],}{se^2(y) = [mean_i T_i(y)^2 - (mean_i T_i(y))^2] / (n - 1),}
#' the sample variance of the terms (divisor \eqn{n - 1}) over \eqn{n}. The
#' squared terms are summed exactly as the estimate is (no binning): for the
#' Gaussian kernel \eqn{L = P\phi}{L = P phi} with a polynomial \eqn{P}, so
#' \eqn{L(u)^2 = P(u)^2 \phi(\sqrt2 u)/\sqrt{2\pi}}{L(u)^2 = P(u)^2 phi(sqrt2 u)/sqrt(2 pi)},
#' a combination of Gaussian derivatives at the bandwidth \eqn{h/\sqrt2}{h/sqrt2}.
#'
#' \strong{Bias.} With `bias = "robust"` (robust bias correction, Calonico,
#' Cattaneo and Farrell, 2018, with the pilot bandwidth equal to \eqn{h})
#' the interval is centred on the bias-corrected estimate
#' \eqn{\hat f^{(r)} - (h^2/2)\hat f^{(r+2)}}{f^(r) - (h^2/2) f^(r+2)}, the
#' estimate with \eqn{L = \phi^{(r)} - \phi^{(r+2)}/2}{L = phi^(r) - phi^(r+2)/2},
#' and its standard error is that of this estimate. With `bias = "none"`
#' \eqn{L = \phi^{(r)}}{L = phi^(r)}
#' and the interval is centred on the estimate; it covers
#' \eqn{f^{(r)}} only when the bandwidth undersmooths (is much smaller than
#' the optimal one); otherwise it covers the smoothed
#' \eqn{E\hat f^{(r)}}{E f^(r)}.
#'
#' \strong{Bandwidth.} The corrected kernel
#' \eqn{\phi^{(r)} - \phi^{(r+2)}/2}{phi^(r) - phi^(r+2)/2} is of order
#' four, so the centre keeps a bias
#' \eqn{-(h^4/8) f^{(r+4)}}{-(h^4/8) f^(r+4)}, against a standard error of
#' order \eqn{(nh^{2r+1})^{-1/2}}{(n h^(2r+1))^(-1/2)}: the interval's
#' coverage error is of order \eqn{1/(nh) + nh^{2r+9}}{1/(nh) + n h^(2r+9)}
#' (Calonico, Cattaneo and Farrell, 2018), smallest at the rate
#' \eqn{n^{-1/(r+5)}}{n^(-1/(r+5))}. A selected bandwidth (the default
#' plug-in of [ddensity()], or any selector) minimises the estimate's mean
#' squared error, at the rate \eqn{n^{-1/(2r+5)}}{n^(-1/(2r+5))}; there the
#' bias's share of the standard error falls only as
#' \eqn{n^{-2/(2r+5)}}{n^(-2/(2r+5))}, slowly for derivatives, and at sharp
#' peaks it costs coverage (bimodal mixture below, \eqn{f''}{f''}, n = 500:
#' 0.908 at \eqn{h}, the bias a third of the standard error). So the robust
#' intervals of a selected bandwidth \eqn{h} are formed at
#' \deqn{h_c = h\, n^{-r/((r+5)(2r+5))},}{h_c = h n^(-r/((r+5)(2r+5))),}
#' the coverage-optimal rate with the constant of \eqn{h}: \eqn{h}
#' itself for the density (\eqn{r = 0}, whose two rates agree), 0.86
#' \eqn{h} for \eqn{f'}{f'} and 0.82 \eqn{h} for \eqn{f''}{f''} at n =
#' 500. The intervals are longer for it (by
#' \eqn{(h/h_c)^{r+1/2}}{(h/h_c)^(r+1/2)}: 1.25 and 1.64 at n = 500). A
#' bandwidth given as a number, and `bias = "none"`, are used as they
#' are; the bandwidth of the intervals is the attribute `bw` of the result,
#' and `estimate` is always the estimate at its own bandwidth. \eqn{n} is
#' the weights' effective size for a weighted estimate.
#'
#' \strong{The density} (\eqn{r = 0}). The variance of a density estimate
#' is about proportional to the density (\eqn{R(L) f(y)/(nh)}), so where few
#' observations lie a low estimate comes with a low standard error and the
#' studentised estimate has a long lower tail: in the valley between two
#' modes the symmetric band \eqn{c \pm z\,se}{c +- z se} misses from below
#' (bimodal mixture, n = 500: 0.895 against 0.933 with the true standard
#' error). The square root stabilises the variance: the intervals for the
#' density are formed for \eqn{\sqrt f}{sqrt(f)}, with the delta method's
#' standard error \eqn{se/(2\sqrt c)}{se/(2 sqrt(c))}, and squared back,
#' \deqn{\Big(\sqrt c \mp \frac{z\,se}{2\sqrt c}\Big)^2,}{(sqrt(c) -+ z se / (2 sqrt(c)))^2,}
#' \eqn{c} the centre and \eqn{z} the critical value; they are never below
#' 0. Where \eqn{c < z\,se/2}{c < z se/2}, too near 0 for the delta method, the
#' interval is \eqn{[0, 2z\,se]}{[0, 2 z se]}, its value at that threshold.
#' For \eqn{r \ge 1}{r >= 1} the interval is \eqn{c \pm z\,se}{c +- z se}.
#'
#' \strong{Simultaneous band} (`type = "uniform"`). The critical value
#' \eqn{c} solves the volume-of-tube formula (Sun and Loader, 1994)
#' \deqn{\frac{\kappa_0}{\pi} e^{-c^2/2} + 2\,(1 - \Phi(c)) = 1 - \mathrm{level},
#'   \qquad \kappa_0 = \frac{b - a}{h}\sqrt{\frac{R(L')}{R(L)}},}{(kappa0/pi) exp(-c^2/2) + 2 (1 - Phi(c)) = 1 - level,  kappa0 = (b - a)/h sqrt(R(L')/R(L)),}
#' for the points' range \eqn{[a, b]}, with \eqn{R(g) = \int g^2}{R(g) = int g^2},
#' from the stationary approximation of the normalised process, whose
#' correlation at lag \eqn{d} is \eqn{(L*L)(d/h)/R(L)}. For the Gaussian
#' kernel \eqn{\sqrt{R(L')/R(L)}}{sqrt(R(L')/R(L))} is
#' \eqn{\sqrt{(2r+1)/2}}{sqrt((2r+1)/2)} without bias correction. The band
#' covers the curve over \eqn{[a, b]} (on a fine grid of points: the
#' band is checked only at the points); a range reaching into the tails,
#' where few observations lie, widens it and there the normal approximation
#' is poor: give `parm` the range of interest.
#'
#' \strong{Weights.} For a weighted estimate \eqn{\sum_i w_i T_i(y)}{sum_i w_i T_i(y)}
#' (weights summing to 1, taken as fixed) the variance is
#' \eqn{\sum_i w_i^2 \mathrm{Var}\,T}{sum_i w_i^2 Var(T)}, estimated by
#' \deqn{\widehat{se}^2 = \frac{s_2}{s_2 - 2s_3 + s_2^2}\sum_i w_i^2 (T_i - \hat g)^2,
#'   \qquad s_k = \sum_i w_i^k,}{se^2 = s2 / (s2 - 2 s3 + s2^2) sum_i w_i^2 (T_i - g)^2,  s_k = sum_i w_i^k,}
#' \eqn{\hat g = \sum_i w_i T_i}{g = sum_i w_i T_i}: the sum has mean
#' \eqn{\mathrm{Var}\,T\,(s_2 - 2s_3 + s_2^2)}{Var(T) (s2 - 2 s3 + s2^2)}, so the
#' factor makes it unbiased; for equal weights it is the formula above.
#' Expanded, \eqn{\sum_i w_i^2 T_i^2 - 2\hat g \sum_i w_i^2 T_i + \hat g^2 s_2}{sum w^2 T^2 - 2 g sum w^2 T + g^2 s2},
#' its sums are Gaussian derivative sums with the weights \eqn{w_i^2}{w_i^2}.
#' The sandwich form holds also when the weights depend on the observations
#' (inverse-probability weights). With `frequency = TRUE` (counts) the
#' estimate is that of the sample with every point repeated, and so are the
#' intervals: the formula above with \eqn{n} the total count (equal to the
#' replicated sample's to rounding).
#'
#' \strong{Bounded support.} Near a finite end the estimate is the mean of
#' the boundary kernel's terms \eqn{T_i(y) = h^{-(r+1)} B_y((y - x_i)/h)}{T_i(y) = h^-(r+1) B_y((y - x_i)/h)}
#' (see [ddensity()]), and its standard error is their sample standard
#' deviation over \eqn{\sqrt n}{sqrt(n)}, as above; \eqn{B_y = \phi\,p_y}{B_y = phi p_y}
#' with a polynomial \eqn{p_y}, so \eqn{B_y^2}{B_y^2} is again a combination of
#' Gaussian derivatives at \eqn{h/\sqrt2}{h/sqrt2}. The bias of \eqn{B_y} is
#' \eqn{h^2\beta_y f^{(r+2)}(y)}{h^2 beta_y f^(r+2)(y)}, \eqn{\beta_y = (-1)^r \int u^{r+2} B_y(u)\,du/(r+2)!}{beta_y = (-1)^r int u^(r+2) B_y(u) du / (r+2)!}
#' over the range of \eqn{u} (1/2 on the whole line); with `bias = "robust"`
#' the centre subtracts \eqn{h^2\beta_y} times the boundary-corrected
#' estimate of \eqn{f^{(r+2)}} (the boundary kernel of order \eqn{r + 2},
#' same \eqn{h}): the kernel \eqn{B_y - \beta_y B^{(r+2)}_y}{B_y - beta_y B2_y},
#' well defined up to the end itself, where its variance is large (at
#' \eqn{y = 0} for Exp(1), n = 1000, the interval for \eqn{f} is about 9
#' times as long as at the median). For \eqn{r = 0} the centre and the
#' standard error are divided by the mass of the clipped estimate, as the
#' estimate is; `estimate` is the estimate itself (clipped, as `predict()`
#' gives it). Points outside the support are refused. The band's
#' \eqn{\kappa_0} near an end is not that of a stationary process (the kernel
#' changes with the point), so on a bounded support it is computed from the
#' process itself: \eqn{\kappa_0 = \int \|\partial_y Z(y)\|\,dy}{kappa0 = int |d/dy Z(y)| dy},
#' the length of the path of the normalised process \eqn{Z} on the unit
#' sphere (Sun and Loader's formula for processes that are not stationary),
#' as the sum of the angles \eqn{\arccos\hat\rho_j}{arccos(rho_j)} between
#' neighbouring points, \eqn{\hat\rho_j}{rho_j} the estimated correlation of
#' the estimates there (from the sums of the products of their terms, again
#' Gaussian derivative sums at the midpoints). It needs points closer than
#' a bandwidth, as the default grid is.
#'
#' \strong{Coverage.} In simulations (`bench/inference.R`: a normal and a
#' bimodal density, n = 500 and 5000, r = 0, 1, 2, the default plug-in
#' bandwidth, 500 samples) the 95\% robust pointwise intervals covered
#' between 0.934 and 0.974 at interior points, except one point of the
#' normal density's \eqn{f''} at n = 5000 (0.978, where the bias is
#' negligible; 0.958 to 0.971 at every point over 2000 samples). At the
#' estimate's own bandwidth the bimodal density's \eqn{f''} at n = 500 was
#' covered 0.908 and 0.910 at two points near its peaks (0.936 to 0.970 at
#' \eqn{h_c}). The band over the central 90\% of the data covered between
#' 0.940 and 0.962 for \eqn{r = 0} (the symmetric band: 0.902 for the
#' bimodal density at n = 500), 0.944 to 0.984 for \eqn{r = 1} and 0.942
#' to 0.982 for \eqn{r = 2}. On Exp(1) with support \eqn{[0, \infty)}{[0, Inf)}, n = 1000,
#' the pointwise intervals at 0, \eqn{h}, \eqn{2h} and the median covered
#' 0.968, 0.956, 0.964, 0.932 for \eqn{f}, 0.942 to 0.962 for \eqn{f'} and 0.940
#' to 0.958 for \eqn{f''}; the band over \eqn{[0, q_{0.9}]}{[0, q_0.9]} 0.934, 0.954
#' and 0.954.
#'
#' @param object An estimate from [ddensity()] with the Gaussian kernel.
#' @param parm The points at which to give intervals: a numeric vector,
#'   evenly spaced for `type = "uniform"`; by default the estimate's grid.
#' @param level The confidence level, strictly between 0 and 1.
#' @param type `"pointwise"` (the default) for an interval at each point,
#'   or `"uniform"` for a band that covers \eqn{f^{(r)}} at all the points
#'   at once with probability `level`.
#' @param bias `"robust"` (the default) for robust bias correction, or
#'   `"none"` (valid only when undersmoothing).
#' @param threads Number of threads (by default the one the estimate used).
#' @param ... Unused.
#' @return A data frame with columns `x` (the points), `estimate` (the
#'   estimate \eqn{\hat f^{(r)}}{f^(r)} there, as `predict()` gives it),
#'   `center` (the centre of the interval: the bias-corrected estimate for
#'   `bias = "robust"`, the estimate for `"none"`), `lower`, `upper` and
#'   `se` (the standard error of `center`); attributes `level`, `type`,
#'   `bias`, `critical` (the critical value \eqn{c}: the interval is
#'   `center` \eqn{\pm c}{+-c} `se` for \eqn{r \ge 1}{r >= 1}, and formed on
#'   the square-root scale for the density, see Details) and `bw` (the
#'   bandwidth of `center` and `se`, see Details).
#' @references Calonico, S., Cattaneo, M. D. and Farrell, M. H. (2018). On
#'   the effect of bias estimation on coverage accuracy in nonparametric
#'   inference. \emph{Journal of the American Statistical Association},
#'   113, 767--779.
#'
#'   Sun, J. and Loader, C. R. (1994). Simultaneous confidence bands for
#'   linear regression and smoothing. \emph{The Annals of Statistics}, 22,
#'   1328--1345.
#' @seealso [ddensity()], [modes()], [feature_map()]; `plot(object, band =
#'   TRUE)` draws the band.
#' @examples
#' f1 <- ddensity(faithful$eruptions, deriv.order = 1, threads = 1)
#' ci <- confint(f1, parm = c(2, 3, 4.4))
#' ci
#' band <- confint(f1, type = "uniform")
#' plot(f1, band = TRUE)
#' @importFrom stats confint
#' @export
confint.lumora_ddensity <- function(object, parm, level = 0.95, type = c("pointwise", "uniform"),
                                    bias = c("robust", "none"), threads = object$threads, ...) {
  no_extra_args(...)
  level <- check_level(level)
  type <- check_choice(type, c("pointwise", "uniform"), "type")
  bias <- check_choice(bias, c("robust", "none"), "bias")
  threads <- check_threads(threads)
  check_inference_kernel(object$kernel, "confidence intervals")
  check_inference_order(object$deriv.order, "confidence intervals")
  points <- if (missing(parm)) object$x else parm
  if (!is.numeric(points) || !length(points) || !all(is.finite(points)))
    stop_arg("'parm' must be a non-empty vector of finite points")
  points <- as.double(points)
  support <- object$support
  check_points_in_support(points, support)
  h <- interval_bandwidth(object, bias)
  r <- object$deriv.order
  bounded <- !is.null(support)
  # On a bounded support the band's kappa0 follows the process through the
  # points in ascending order.
  o <- order(points)
  s <- inference_sums(points[o], fit_sample(object, threads), h, r, bias, threads, support = support,
                      kappa = bounded && type == "uniform")
  back <- order(o)
  center <- s$center[back]
  se <- s$se[back]
  # The estimate at its own bandwidth (the sums were at the intervals').
  estimate <- if (bounded || h != object$bw) stats::predict(object, points, threads = threads)
              else s$estimate[back]
  if (bounded && r == 0L) {
    # The density is divided by the mass of its clipped estimate.
    center <- center / object$mass
    se <- se / object$mass
  }
  crit <- if (type == "pointwise") pointwise_critical_value(level)
          else if (bounded) tube_critical_value(level, steps_kappa0(s$kappa))
          else tube_critical_value(level, tube_kappa0(diff(range(points)), h, r, bias))
  ends <- interval_ends(center, se, crit, r)
  structure(data.frame(x = points, estimate = estimate, center = center,
                       lower = ends$lower, upper = ends$upper, se = se),
            level = level, type = type, bias = bias, critical = crit, bw = h)
}
