# Reference bandwidths for the r-th derivative: the oversmoothing bound, the
# normal-scale rule and the plug-in rule.

# The rules compute on the standardised sample x 2^-e, with 2^e the power of
# two at or below the sample's half-range: multiplying by a power of two is
# exact, so the pair differences and every order statistic are those of x,
# and the powers of the bandwidth and of the scale (h^(2r+5), sigma^-(m+1))
# stay far from overflow and underflow whatever the data's units. The
# bandwidth is then multiplied back by 2^e.
spread_exponent <- function(lo, hi) {
  half <- hi / 2 - lo / 2  # no overflow even for data near +-1.8e308
  if (!(half > 0)) stop_arg("'x' has no spread (its values are all equal), so there is no reference bandwidth")
  floor(log2(half))
}

# The sample in ascending order, for callers that sum over it many times:
# the summation engine takes an ascending sample as it is, without a sorted
# copy of its own. The native sort, not R's: it answers an
# interrupt within milliseconds, and it is the faster on one thread too.
ascending <- function(x, threads) {
  if (!is.unsorted(x)) x else sort_sample(x, threads)
}

# The sample and its exponent e; the sample is returned as x 2^-e.
standardise <- function(x, lo = min(x), hi = max(x)) {
  e <- spread_exponent(lo, hi)
  list(x = if (e == 0) x else times_pow2(x, -e), exponent = e)
}

# A bandwidth of the standardised sample in the data's units, with an error
# where the doubles cannot hold it.
bandwidth_in_units <- function(h, e) {
  value <- times_pow2(h, e)
  if (!is.finite(value) || value < .Machine$double.xmin)
    stop_arg(sprintf(paste0("the bandwidth, about 2^%.0f, is %s the range of normal doubles: ",
                            "the data's spread (about 2^%.0f) is too close to its limits: %s 'x' by a power of 10 and ",
                            "scale the bandwidth back"),
                     log2(h) + e, if (is.finite(value)) "below" else "beyond", e,
                     if (is.finite(value)) "multiply" else "divide"))
  value
}

# Type-7 quartiles, those of stats::quantile() and stats::IQR(), from the
# order statistics at floor and ceiling of their positions, taken by index
# from a sorted sample or else by selection (order_statistics(): O(n), no
# sort and no copy), with quantile()'s arithmetic.
sample_quartiles <- function(x, sorted, ws = NULL) {
  if (!is.null(ws)) return(weighted_quartiles(x, ws))
  index <- 1 + (length(x) - 1) * c(0.25, 0.75)
  lo <- floor(index)
  hi <- ceiling(index)
  # Ascending as they stand (lo <= hi, and the first quartile's below the
  # third's): no sort, whose dispatch cost more than a selection at n = 30.
  ranks <- unique(c(lo[1L], hi[1L], lo[2L], hi[2L]))
  values <- if (sorted) x[ranks] else order_statistics(x, ranks)
  q <- values[match(lo, ranks)]
  above <- values[match(hi, ranks)]
  mix <- index > lo & above != q
  h <- (index - lo)[mix]
  q[mix] <- (1 - h) * q[mix] + h * above[mix]
  q
}

# Quartiles of a weighted sample, x sorted with its weights (`ws`). For
# counts, the type-7 quartiles of the sample with every point repeated (its
# order statistics found through the cumulative counts). For importance
# weights, the piecewise linear interpolation of type 7 with the i-th point
# at the level (W_i - w_i/2 - w_1/2) / (1 - w_1/2 - w_n/2), W the cumulative
# weights: (i - 1)/(n - 1) for equal weights, as type 7.
weighted_quartiles <- function(x, ws) {
  p <- c(0.25, 0.75)
  if (ws$frequency) {
    counts <- ws$given
    at <- function(position) x[findInterval(position - 1, cumsum(counts)) + 1L]
    index <- 1 + (ws$n - 1) * p
    lo <- floor(index)
    q <- at(lo)
    above <- at(ceiling(index))
    mix <- index > lo & above != q
    h <- (index - lo)[mix]
    q[mix] <- (1 - h) * q[mix] + h * above[mix]
    return(q)
  }
  w <- ws$w
  n <- length(w)
  level <- (cumsum(w) - w / 2 - w[1L] / 2) / (1 - w[1L] / 2 - w[n] / 2)
  stats::approx(level, x, xout = p, ties = "ordered", rule = 2)$y
}

# Scale of a sample: the standard deviation, or the robust min(sd, IQR/1.349),
# the sd of a normal with the sample's spread that is not inflated by a heavy
# tail or a second mode. Weighted (`ws`, x sorted): the weighted sd and the
# weighted quartiles.
sample_scale <- function(x, scale, sorted, ws = NULL) {
  s <- sample_sd(x, ws)
  if (scale == "sd") return(check_spread(s))
  q <- diff(sample_quartiles(x, sorted, ws)) / 1.349
  check_spread(if (q > 0) min(s, q) else s)
}

# psi_m = int f^(m) f for the N(0, sigma^2) density, m even:
# (-1)^(m/2) m! / ((2 sigma)^(m+1) (m/2)! sqrt(pi)).
psi_normal <- function(m, sigma)
  (-1)^(m / 2) * exp(lfactorial(m) - lfactorial(m / 2) - (m + 1) * log(2 * sigma)) / sqrt(pi)

# phi^(m)(0) for the standard normal density, m even: (-1)^(m/2) (m-1)!! / sqrt(2 pi).
gauss_deriv_at_0 <- function(m)
  (-1)^(m / 2) * exp(lfactorial(m) - lfactorial(m / 2) - (m / 2) * log(2)) / sqrt(2 * pi)

# Kernel estimate of psi_m with the Gaussian kernel and pilot bandwidth g,
# the diagonal included:
# psi_m(g) = n^-2 g^-(m+1) [n phi^(m)(0) + sum_{i != j} phi^(m)((x_i - x_j)/g)].
# Weighted: sum_i sum_j w_i w_j phi_g^(m)(x_i - x_j), the same formula with
# n the weights' sample size and the pair sum scale S_w + diagonal phi^(m)(0)
# (see check_weighted_sample(); for counts, the repeated sample's psi_m).
# The standardised sample is x / unit (unit a power of two): its pair sums
# are those of x at the bandwidth g unit, the same doubles wherever neither
# scaling leaves the normal range (see bw_pi()), without a scaled copy.
psi_estimate <- function(x, m, g, threads, ws = NULL, unit = 1) {
  n <- sample_count(x, ws)
  pairs <- pair_sum_raw(x, g * unit, "gaussian", as.integer(m), threads, weights = ws$w)
  if (!is.null(ws)) pairs <- ws$scale * pairs + ws$diagonal * gauss_deriv_at_0(m)
  (n * gauss_deriv_at_0(m) + pairs) / (n^2 * g^(m + 1))
}

# AMSE-optimal pilot for psi_m (Gaussian kernel, diagonal included), given
# psi_(m+2): g = [2 phi^(m)(0) / (-psi_(m+2) n)]^(1/(m+3)).
psi_pilot <- function(m, psi_next, n) {
  ratio <- 2 * gauss_deriv_at_0(m) / (-psi_next * n)
  if (!is.finite(ratio) || ratio <= 0) return(NA_real_)
  ratio^(1 / (m + 3))
}

# AMISE-optimal bandwidth for f^(r) given the roughness R(f^(r+2)):
# h = [(2r+1) R(K^(r)) / (mu2(K)^2 R(f^(r+2)) n)]^(1/(2r+5)).
amise_bandwidth <- function(kernel, r, roughness, n) {
  k <- kernel_constants_raw(kernel, r)
  ((2 * r + 1) * k[["R"]] / (k[["mu2"]]^2 * roughness * n))^(1 / (2 * r + 5))
}

ns_bandwidth <- function(kernel, r, sigma, n)
  amise_bandwidth(kernel, r, abs(psi_normal(2 * r + 4, sigma)), n)

# The kernel must have a non-zero second moment (a second-order kernel).
check_second_order <- function(kernel, what) {
  if (!(kernel_constants_raw(kernel, 0L)[["mu2"]] > 0))
    stop_arg(sprintf(paste0("kernel \"%s\" has a zero second moment, so it has no %s ",
                            "bandwidth; choose a second-order kernel such as \"gaussian\""),
                     kernel, what))
}

check_spread <- function(sigma) {
  if (!is.finite(sigma) || !(sigma > 0))
    stop_arg("'x' has no finite positive spread (sd and IQR), so there is no reference bandwidth")
  sigma
}

#' Normal-scale bandwidth for a density derivative
#'
#' The bandwidth that minimises the asymptotic mean integrated squared error
#' (AMISE) of the kernel estimate of \eqn{f^{(r)}} when \eqn{f} is a normal
#' density of the sample's scale:
#' \deqn{h_{NS} = \left(\frac{(2r+1)\,R(K^{(r)})}{\mu_2(K)^2\,R(\phi_\sigma^{(r+2)})\,n}\right)^{1/(2r+5)},
#'   \qquad R(\phi_\sigma^{(s)}) = \frac{(2s)!}{2^{2s+1}\,s!\,\sqrt\pi\,\sigma^{2s+1}}.}{h_NS = ((2r+1) R(K^(r)) / (mu2(K)^2 R(phi_sigma^(r+2)) n))^(1/(2r+5)),  R(phi_sigma^(s)) = (2s)! / (2^(2s+1) s! sqrt(pi) sigma^(2s+1)).}
#' For the Gaussian kernel this is
#' \eqn{\sigma\,(4 / ((2r+3)\,n))^{1/(2r+5)}}{sigma (4/((2r+3) n))^(1/(2r+5))}.
#'
#' @details
#' The scale \eqn{\sigma}{sigma} is by default the robust
#' \eqn{\min(s, \mathrm{IQR}/1.349)}{min(sd, IQR/1.349)}, so that a heavy tail
#' or a second mode, which inflate the standard deviation but call for a
#' smaller bandwidth, do not inflate \eqn{h}; `scale = "sd"` uses the
#' standard deviation alone, as `ks::hns()` does (the two then agree to
#' rounding for the Gaussian kernel). The rule is reliable only for
#' densities close to normal: it oversmooths multimodal and skewed densities,
#' and more so for higher derivatives. It is a quick reference, and the
#' starting point of the plug-in selector [bw_pi()].
#'
#' The bandwidth is on the kernel's own scale (for the kernels supported on
#' \eqn{[-1, 1]}, the half-width of the support), like every bandwidth of
#' this package.

#' The result does not depend on the data's units: see the section on units
#' of [bw_pi()].
#'
#' @section Weights:
#' With weights \eqn{w_i}{w_i} (normalised to sum 1) the rule takes the
#' weighted scale and Kish's effective size
#' \eqn{n_{eff} = 1/\sum_i w_i^2}{n_eff = 1 / sum w_i^2} in place of
#' \eqn{n}: the AMISE's variance term is that of a weighted sum,
#' \eqn{\sum_i w_i^2 R(K^{(r)})/h^{2r+1}}{sum_i w_i^2 R(K^(r))/h^(2r+1)}. The
#' standard deviation is \eqn{(\sum_i w_i (x_i - \bar x_w)^2 / (1 - \sum_i w_i^2))^{1/2}}{(sum_i w_i (x_i - m)^2 / (1 - sum w_i^2))^(1/2)},
#' \eqn{\bar x_w = \sum_i w_i x_i}{m = sum_i w_i x_i}; the quartiles interpolate
#' the sorted sample linearly with its \eqn{i}-th point at the level
#' \eqn{(W_i - w_i/2 - w_1/2)/(1 - w_1/2 - w_n/2)}{(W_i - w_i/2 - w_1/2) / (1 - w_1/2 - w_n/2)},
#' \eqn{W_i}{W_i} the cumulative weight (for equal weights
#' \eqn{(i-1)/(n-1)}, those of [stats::quantile()]). With
#' `frequency = TRUE` (counts \eqn{c_i}{c_i}) the size is
#' \eqn{N = \sum_i c_i}{N = sum c_i} and the scale that of the sample with
#' every point repeated \eqn{c_i}{c_i} times (its standard deviation and
#' type-7 quartiles), so that the bandwidth is the repeated sample's.
#'
#' @inheritParams bw_cv
#' @param scale `"robust"` (the default) for
#'   \eqn{\min(s, \mathrm{IQR}/1.349)}{min(sd, IQR/1.349)}, or `"sd"`.
#' @return The bandwidth: a number of class `"lumora_bw"` (see [bw_cv()]) with
#'   attributes `method` (`"ns"`), `kernel`, `deriv.order`, `n`, `scale` (the
#'   \eqn{\sigma}{sigma} used), `call` and `data.name`, and `weights` for a
#'   weighted sample (see [bw_cv()]).
#' @references Wand, M. P. and Jones, M. C. (1995). \emph{Kernel Smoothing}.
#'   Chapman and Hall, sections 2.5 and 3.2.
#'
#'   Chacon, J. E. and Duong, T. (2018). \emph{Multivariate Kernel Smoothing
#'   and Its Applications}. CRC Press, chapter 5.
#' @seealso [bw_pi()], [bw_cv()], [bw_compare()].
#' @examples
#' bw_ns(faithful$eruptions, deriv.order = 1)
#' bw_ns(faithful$eruptions, deriv.order = 1, kernel = "biweight")
#' @export
bw_ns <- function(x, deriv.order = 0, kernel = "gaussian", scale = c("robust", "sd"),
                  na.rm = FALSE, weights = NULL, frequency = FALSE, support = c(-Inf, Inf)) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  scale <- match.arg(scale)
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- sample$x
  ws <- sample$ws
  support <- check_support_for(support, x, kernel)
  check_kernel_smoothness(kernel, r, r, "the estimate")
  check_order_for_kernel(kernel, r)
  check_second_order(kernel, "normal-scale")
  if (!is.null(ws)) {
    ordered <- sort_weighted(x, ws, 1L)
    x <- ordered$x
    ws <- ordered$ws
  }
  std <- standardise(x)
  sigma <- sample_scale(std$x, scale, sorted = !is.null(ws), ws)
  h <- ns_bandwidth(kernel, r, sigma, sample_count(x, ws))
  with_support(new_bw(bandwidth_in_units(h, std$exponent), method = "ns", kernel = kernel,
                      deriv.order = r, n = length(x), call = call, data.name = data.name,
                      scale = times_pow2(sigma, std$exponent), weights = weights_record(ws)),
               support, length(x), ws)
}

#' Plug-in bandwidth for a density derivative
#'
#' The AMISE-optimal bandwidth for the kernel estimate of \eqn{f^{(r)}},
#' \deqn{h_{PI} = \left(\frac{(2r+1)\,R(K^{(r)})}{\mu_2(K)^2\,(-1)^r\hat\psi_{2r+4}\,n}\right)^{1/(2r+5)},}{h_PI = ((2r+1) R(K^(r)) / (mu2(K)^2 (-1)^r psi_(2r+4) n))^(1/(2r+5)),}
#' with the density functional
#' \eqn{\psi_{2r+4} = \int f^{(2r+4)} f = (-1)^r R(f^{(r+2)})}{psi_(2r+4) = int f^(2r+4) f = (-1)^r R(f^(r+2))}
#' estimated from the sample in `nstage` stages (the direct plug-in).
#'
#' @details
#' \strong{Functional estimates.} For even \eqn{m},
#' \deqn{\hat\psi_m(g) = \frac{1}{n^2 g^{m+1}} \sum_{i=1}^n \sum_{j=1}^n \phi^{(m)}\!\left(\frac{x_i - x_j}{g}\right),}{psi_m(g) = 1/(n^2 g^(m+1)) sum_i sum_j phi^(m)((x_i - x_j)/g),}
#' a Gaussian kernel estimate with the diagonal \eqn{i = j} kept (its bias
#' then partly cancels the leading smoothing bias). Its asymptotic mean
#' squared error is smallest at
#' \deqn{g_m = \left(\frac{2\,\phi^{(m)}(0)}{-\psi_{m+2}\,n}\right)^{1/(m+3)},}{g_m = (2 phi^(m)(0) / (-psi_(m+2) n))^(1/(m+3)),}
#' which needs the next functional. With \eqn{\ell}{l} = `nstage` stages,
#' \eqn{\psi_{2r+4+2\ell}}{psi_(2r+4+2l)} is taken from a normal density of
#' scale \eqn{\sigma}{sigma},
#' \eqn{\psi_m^{NS} = (-1)^{m/2} m! / ((2\sigma)^{m+1} (m/2)!\,\sqrt\pi)}{psi_m^NS = (-1)^(m/2) m! / ((2 sigma)^(m+1) (m/2)! sqrt(pi))},
#' and then \eqn{\psi_{2r+2+2\ell}, \dots, \psi_{2r+4}}{psi_(2r+2+2l), ..., psi_(2r+4)}
#' are estimated in turn, each at the pilot \eqn{g_m} computed from the one
#' before. `nstage = 0` gives the normal-scale bandwidth with the same
#' \eqn{\sigma}{sigma}. Two stages are the usual choice: the selected
#' bandwidth then converges at the relative rate \eqn{n^{-5/14}} for
#' \eqn{r = 0}, against \eqn{n^{-1/10}} for cross-validation. The pilots are
#' Gaussian whatever `kernel` is; the kernel enters only through
#' \eqn{R(K^{(r)})} and \eqn{\mu_2(K)}{mu2(K)}, so every kernel with a
#' non-zero second moment and a square-integrable \eqn{K^{(r)}} gets its own
#' plug-in bandwidth.
#'
#' Each \eqn{\hat\psi_m}{psi_m} is an exact sum over all pairs (no binning),
#' through the package's summation engine on the sample in its own order (the
#' Gaussian sums from one pass over the cells of a grid; no sort where those
#' are few).
#'
#' \strong{Scale.} \eqn{\sigma}{sigma} is by default
#' \eqn{\min(s, \mathrm{IQR}/1.349)}{min(sd, IQR/1.349)}, as in the
#' plug-in rule of Sheather and Jones and in [stats::bw.SJ()].
#'
#' \strong{Agreement with other implementations.} With the Gaussian kernel
#' and `scale = "sd"` the result agrees with the unbinned `ks::hpi()` for
#' \eqn{r = 1, 2} to about \eqn{10^{-8}}, relative; for \eqn{r = 0}
#' `ks::hpi()` uses a robust scale like the default here. With the default
#' scale and \eqn{r = 0} it agrees with
#' `stats::bw.SJ(x, method = "dpi")` to about \eqn{10^{-3}}: that
#' function bins the sample (1000 bins by default) and rounds the pilot
#' constants (1.23 for \eqn{(2\cdot 15/\sqrt{2\pi}\cdot 32\sqrt\pi/105)^{1/9} = 1.2302}{(2*15/sqrt(2 pi) * 32 sqrt(pi)/105)^(1/9) = 1.2302}
#' and 2.394 for \eqn{6/\sqrt{2\pi} = 2.3937}{6/sqrt(2 pi) = 2.3937}).
#'
#' With the diagonal kept, \eqn{(-1)^{m/2}\hat\psi_m(g) = \int (\hat f_{g/\sqrt 2}^{(m/2)})^2}{(-1)^(m/2) psi_m(g) = int (f_(g/sqrt 2)^(m/2))^2},
#' the integral of a squared Gaussian kernel estimate, so the estimates
#' have the signs of the functionals they estimate. An estimate of the
#' wrong sign, which only rounding can produce, gives an error that
#' suggests fewer stages or another selector.
#'
#' \strong{Solve-the-equation rule} (`method = "ste"`). Instead of a pilot
#' that depends on \eqn{n} only, the pilot of \eqn{\hat\psi_{2r+4}}{psi_(2r+4)}
#' is expressed through \eqn{h} itself: eliminating \eqn{n} between \eqn{g_m}
#' above (\eqn{m = 2r+4}) and the AMISE-optimal \eqn{h} gives
#' \deqn{g(h) = \gamma\,h^{(2r+5)/(2r+7)}, \qquad \gamma = \left(\frac{2\,\phi^{(2r+4)}(0)\,\mu_2(K)^2\,(-1)^r\psi_{2r+4}}{(2r+1)\,R(K^{(r)})\,(-\psi_{2r+6})}\right)^{1/(2r+7)},}{g(h) = gamma h^((2r+5)/(2r+7)),  gamma = (2 phi^(2r+4)(0) mu2(K)^2 (-1)^r psi_(2r+4) / ((2r+1) R(K^(r)) (-psi_(2r+6))))^(1/(2r+7)),}
#' and the bandwidth is the solution of
#' \deqn{h = \left(\frac{(2r+1)\,R(K^{(r)})}{\mu_2(K)^2\,(-1)^r\hat\psi_{2r+4}(g(h))\,n}\right)^{1/(2r+5)}.}{h = ((2r+1) R(K^(r)) / (mu2(K)^2 (-1)^r psi_(2r+4)(g(h)) n))^(1/(2r+5)).}
#' The two functionals in \eqn{\gamma}{gamma} are estimated by the direct
#' plug-in with `nstage - 1` stages each (\eqn{\psi_{2r+4}}{psi_(2r+4)}
#' from the normal \eqn{\psi_{2r+6}}{psi_(2r+6)}, \eqn{\psi_{2r+6}}{psi_(2r+6)}
#' from the normal \eqn{\psi_{2r+8}}{psi_(2r+8)} for the default
#' `nstage = 2`; with `nstage = 1` \eqn{\gamma}{gamma} is that of the normal,
#' and `nstage = 0` gives the normal-scale bandwidth as for `"dpi"`). For
#' \eqn{r = 0}, the Gaussian kernel and `nstage = 2` this is the rule of
#' Sheather and Jones (1991), \eqn{\gamma = 1.357\,(\hat\psi_4/(-\hat\psi_6))^{1/7}}{gamma = 1.357 (psi_4/(-psi_6))^(1/7)},
#' and agrees with `stats::bw.SJ(x, method = "ste")` to about
#' \eqn{10^{-3}} (that function bins the sample, divides its pair sums by
#' \eqn{n(n-1)} and stops its root search at a coarse tolerance); for
#' \eqn{r \ge 1}{r >= 1} it is the same construction for the functional
#' \eqn{\psi_{2r+4}}{psi_(2r+4)} of the derivative (Wand and Jones, 1995,
#' section 3.6; Chacon and Duong, 2018, chapter 5). The equation is solved
#' by [stats::uniroot()] on \eqn{\log h}{log h}, each evaluation one exact
#' pair sum on the sample, starting from the bracket
#' \eqn{[h_{NS}/10,\ 1.1\,h_{NS}]}{[h_NS/10, 1.1 h_NS]} around the
#' normal-scale bandwidth and widening it by factors of 2 until the equation
#' changes sign. Its left side over its right tends to 0 as
#' \eqn{h \to 0}{h -> 0} and to infinity as \eqn{h \to \infty}{h -> Inf}, so
#' a root always exists once \eqn{\gamma}{gamma} does; were the estimates of
#' \eqn{\psi_{2r+4}}{psi_(2r+4)} and \eqn{\psi_{2r+6}}{psi_(2r+6)} of the
#' wrong signs (which, as above, only rounding can cause),
#' \eqn{\gamma}{gamma} would not exist, and the error suggests
#' `method = "dpi"`, another `nstage` or [bw_ns()]. Where the equation has
#' several roots, the one found in the bracket is returned.
#'
#' \strong{Units.} Every reference rule ([bw_ns()], [bw_oversmooth()] and
#' this one) computes on the sample divided by \eqn{2^e}, the power of two
#' at or below its half-range, and multiplies the bandwidth back by
#' \eqn{2^e}: the division is exact, so the result is the same whatever the
#' data's units, \code{bw_pi(x * c) = c * bw_pi(x)} to rounding for any
#' \eqn{c} from \eqn{10^{-300}} to \eqn{10^{300}} that keeps the data
#' representable. The attributes `scale`, `pilots` and `psi` are given in
#' the data's units; \eqn{\psi_{2r+4}}{psi_(2r+4)} scales as
#' \eqn{c^{-(2r+5)}}{c^-(2r+5)} and becomes 0 or `Inf` where the doubles
#' cannot hold it (the bandwidth is not affected). A bandwidth that itself
#' falls outside the normal doubles is an error.
#'
#' @section Weights:
#' With weights \eqn{w_i}{w_i} (normalised to sum 1) both rules take the
#' weighted scale of [bw_ns()] (its section "Weights"), the weighted
#' functional estimates, the diagonal included as without weights,
#' \deqn{\hat\psi_m(g) = \sum_i \sum_j w_i w_j \phi_g^{(m)}(x_i - x_j),}{psi_m(g) = sum_i sum_j w_i w_j phi_g^(m)(x_i - x_j),}
#' and Kish's effective size \eqn{n_{eff} = 1/\sum_i w_i^2}{n_eff = 1 / sum w_i^2}
#' wherever a rule has \eqn{n} (the pilots and the AMISE bandwidth): the
#' diagonal of \eqn{\hat\psi_m}{psi_m}, \eqn{\sum_i w_i^2 \phi_g^{(m)}(0)}{sum w_i^2 phi_g^(m)(0)},
#' is then the \eqn{\phi_g^{(m)}(0)/n}{phi_g^(m)(0)/n} of the unweighted
#' estimate. With `frequency = TRUE` (counts \eqn{c_i}{c_i}) the size is
#' \eqn{N = \sum_i c_i}{N = sum c_i} and the estimate adds the
#' \eqn{\sum_i c_i (c_i - 1)}{sum c_i (c_i - 1)} pairs of the repeats, so
#' that every functional and the bandwidth are those of the repeated sample.
#' The weighted pair sums of the Gaussian kernel go through the fast Gauss
#' transform with weighted moments (certified against the weighted sum of
#' \eqn{|terms|}), as the unweighted ones do.
#'
#' @inheritParams bw_ns
#' @inheritParams bw_cv
#' @param nstage Number of stages of functional estimation (0 or more;
#'   default 2).
#' @param method `"dpi"` (the default) for the direct plug-in, `"ste"` for
#'   the solve-the-equation rule.
#' @return The bandwidth: a number of class `"lumora_bw"` (see [bw_cv()]) with
#'   attributes `method` (`"pi"`), `rule` (`"dpi"` or `"ste"`), `kernel`,
#'   `deriv.order`, `n`, `scale`, `nstage`, `psi` (the estimate of
#'   \eqn{\psi_{2r+4}}{psi_(2r+4)} at the last pilot), `pilots` (the pilot
#'   bandwidths, highest functional first; for `"ste"` those of
#'   \eqn{\psi_{2r+6}}{psi_(2r+6)} and \eqn{\psi_{2r+4}}{psi_(2r+4)} in
#'   \eqn{\gamma}{gamma}, then \eqn{g(h)}), `call` and `data.name`, and
#'   `weights` for a weighted sample (see [bw_cv()]).
#' @references Wand, M. P. and Jones, M. C. (1995). \emph{Kernel Smoothing}.
#'   Chapman and Hall, sections 3.5 and 3.6.
#'
#'   Chacon, J. E. and Duong, T. (2018). \emph{Multivariate Kernel Smoothing
#'   and Its Applications}. CRC Press, chapter 5.
#'
#'   Sheather, S. J. and Jones, M. C. (1991). A reliable data-based bandwidth
#'   selection method for kernel density estimation. \emph{Journal of the
#'   Royal Statistical Society, Series B}, 53, 683--690.
#' @seealso [bw_ns()], [bw_cv()], [bw_compare()], [ddensity()], whose default
#'   bandwidth this is.
#' @examples
#' x <- faithful$eruptions
#' bw_pi(x)
#' bw_pi(x, deriv.order = 1)
#' bw_pi(x, deriv.order = 2, kernel = "triweight")
#' bw_pi(x, method = "ste")
#' bw_pi(x, deriv.order = 1, method = "ste")
#' @export
bw_pi <- function(x, deriv.order = 0, kernel = "gaussian", nstage = 2,
                  scale = c("robust", "sd"), na.rm = FALSE,
                  threads = getOption("lumora.threads", 0L), method = c("dpi", "ste"),
                  weights = NULL, frequency = FALSE, support = c(-Inf, Inf)) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  nstage <- check_count(nstage, "nstage", 0L)
  scale <- match.arg(scale)
  method <- check_choice(method, c("dpi", "ste"), "method")
  threads <- check_threads(threads)
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- sample$x
  ws <- sample$ws
  support <- check_support_for(support, x, kernel)
  check_kernel_smoothness(kernel, r, r, "the estimate")
  check_order_for_kernel(kernel, r)
  check_second_order(kernel, "plug-in")
  given <- length(x)
  # Unweighted, the direct rule keeps the sample in its order: the
  # quartiles come by selection and the engine sums the pairs of an unsorted
  # sample by the cells of a grid (it sorts a copy itself where those do not
  # serve), which costs less than a sort for its two or three sums. The
  # solve-the-equation rule sums some fifteen times: the sample sorted once.
  in_order <- !is.null(ws) || (method == "ste" && nstage > 0L)
  if (is.null(ws)) {
    if (in_order) x <- ascending(x, threads)
    lo_hi <- if (in_order) x[c(1L, given)] else .Call("_lumora_Cpp_sample_range", x, PACKAGE = "lumora")[2:3]
  } else {
    ordered <- sort_weighted(x, ws, threads)
    x <- ordered$x
    ws <- ordered$ws
    lo_hi <- x[c(1L, given)]
  }
  # The rules compute on x 2^-e (see spread_exponent()). Within the normal
  # range that sample is x itself with every length in units of 2^e, the
  # same doubles: no scaled copy (at n = 10^6 allocating and writing it
  # cost a third of a selection).
  e <- spread_exponent(lo_hi[1L], lo_hi[2L])
  unscaled <- abs(e) <= 960 && max(abs(lo_hi)) < 2^1000
  unit <- if (unscaled) 2^e else 1
  std <- list(x = if (unscaled) x else times_pow2(x, -e), exponent = e)
  sigma <- sample_scale(std$x, scale, sorted = in_order, ws) / unit
  # On a bounded support the functionals are estimated on the sample
  # reflected at the near ends (weighted: each copy with its original's
  # weight), whose normal reference, with the scale of the sample reflected
  # at one end, is shared among its copies (see reflected_sample() and
  # reflection_scale()).
  ends <- near_ends(x, support, r, kernel, ws)
  if (length(ends))
    sigma <- reflection_scale(std$x, if (unscaled) ends else times_pow2(ends, -e), scale, ws, threads) / unit
  given_ws <- ws
  reflected <- reflected_sample(x, support, r, kernel, ws)
  x <- reflected$x
  copies <- length(x) / given
  n <- length(x)
  if (copies > 1) {
    if (is.null(ws)) {
      if (in_order) x <- ascending(x, threads)
    } else {
      ordered <- sort_weighted(x, reflected$ws, threads)
      x <- ordered$x
      ws <- ordered$ws
    }
    std$x <- if (unscaled) x else times_pow2(x, -e)
  }
  target <- 2L * r + 4L
  fit <- if (method == "ste" && nstage > 0L) ste_bandwidth(std$x, kernel, r, nstage, sigma, threads, ws, copies, unit)
         else dpi_bandwidth(std$x, kernel, r, nstage, sigma, threads, ws, copies, unit)
  if (method == "ste" && nstage > 0L && r >= 2L &&
      (if (is.null(given_ws)) given else given_ws$n) < ste_reliable_n) {
    direct <- dpi_bandwidth(std$x, kernel, r, nstage, sigma, threads, ws, copies, unit)$h
    if (fit$h < ste_below_direct * direct)
      warning(sprintf(paste0(
        "the solve-the-equation bandwidth for %s (%.4g) is %.2g times the direct plug-in ",
        "bandwidth (%.4g): on smooth densities such a gap is noise of the pilot estimate of ",
        "psi_%d, and the estimate is then mostly noise; it can be right for a density with sharp ",
        "peaks or many modes. Use method = \"dpi\" unless bw_compare() shows such structure"),
        order_phrase(r), bandwidth_in_units(fit$h, e), fit$h / direct,
        bandwidth_in_units(direct, e), target), call. = FALSE)
  }
  with_support(new_bw(bandwidth_in_units(fit$h, e), method = "pi", kernel = kernel, deriv.order = r,
                      n = n, call = call, data.name = data.name, scale = times_pow2(sigma, e),
                      nstage = nstage, rule = method,
                      psi = times_pow2(fit$psi, -e * (target + 1)),
                      pilots = times_pow2(fit$pilots, e), weights = weights_record(ws)),
               support, given, given_ws)
}

# For r >= 2 and fewer than ste_reliable_n observations a solve-the-equation
# bandwidth below this fraction of the direct one gets a warning. In
# bench/selectors.R (Gaussian kernel, five normal mixtures, n = 100 and
# 1000, 500 samples at r = 2) 15 of the 17 selections whose ISE was above 20
# times the best were below it, all on the normal and skewed densities; the
# claw's correct small bandwidths are too. From 3000 observations on (n =
# 3000: 120 samples; n = 10^4: 50) no selection was above 20 times the best
# and the rule beat the direct one in every cell but the normal's at 3000
# (1.20 against 1.11): there it is ddensity()'s default for every order.
ste_below_direct <- 0.7
ste_reliable_n <- 2000

# psi_target estimated in `nstage` stages of the direct plug-in, starting
# from psi_(target + 2 nstage) of the normal of scale sigma; the pilots come
# highest functional first.
dpi_functional <- function(x, target, nstage, sigma, threads, ws = NULL, copies = 1, unit = 1) {
  n <- sample_count(x, ws)
  psi <- psi_normal(target + 2L * nstage, sigma) / copies
  pilots <- numeric(0)
  for (m in target + 2L * rev(seq_len(nstage) - 1L)) {
    g <- psi_pilot(m, psi, n)
    if (is.na(g))
      stop_arg(sprintf(paste0("the estimate of psi_%d has the wrong sign, so the pilot ",
                              "bandwidth of psi_%d does not exist; try fewer stages ",
                              "('nstage') or bw_ns()"), m + 2L, m))
    psi <- psi_estimate(x, m, g, threads, ws, unit)
    pilots <- c(pilots, g)
  }
  list(psi = psi, pilots = pilots)
}

dpi_bandwidth <- function(x, kernel, r, nstage, sigma, threads, ws = NULL, copies = 1, unit = 1) {
  target <- 2L * r + 4L
  fit <- dpi_functional(x, target, nstage, sigma, threads, ws, copies, unit)
  roughness <- (-1)^r * fit$psi
  if (!is.finite(roughness) || roughness <= 0)
    stop_arg(sprintf(paste0("the estimate of psi_%d has the wrong sign; try fewer stages ",
                            "('nstage'), method = \"ste\" or bw_ns()"), target))
  c(list(h = amise_bandwidth(kernel, r, roughness, sample_count(x, ws))), fit)
}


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
#' with. It is computed on the sample divided by a power of two near its
#' spread, so that \code{bw_oversmooth(x * c) = c * bw_oversmooth(x)} for any
#' \eqn{c} that keeps the data representable (see the section on units of
#' [bw_pi()]).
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
#' With weights, \eqn{\hat\sigma}{s} is the weighted standard deviation and
#' \eqn{n} Kish's effective size \eqn{1/\sum_i w_i^2}{1 / sum w_i^2} (see
#' [bw_ns()]); with `frequency = TRUE` both are those of the sample with
#' every point repeated.
#'
#' @inheritParams kernel_eval
#' @inheritParams bw_cv
#' @param na.rm Logical: drop missing values of `x`? If `FALSE`, missing
#'   values are an error. Infinite values are left out with a warning.
#' @return The bandwidth, a single number.
#' @references Terrell, G. R. (1990). The maximal smoothing principle in
#'   density estimation. \emph{Journal of the American Statistical
#'   Association}, 85, 470--477.
#' @inheritParams bw_cv
#' @seealso [bw_cv()], which searches below this bound.
#' @examples
#' bw_oversmooth(faithful$eruptions)
#' bw_oversmooth(faithful$eruptions, deriv.order = 1, kernel = "biweight")
#' @export
bw_oversmooth <- function(x, deriv.order = 0, kernel = "gaussian", na.rm = FALSE, weights = NULL,
                          frequency = FALSE, support = c(-Inf, Inf)) {
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- sample$x
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  support <- check_support_for(support, x, kernel)
  check_kernel_smoothness(kernel, r, r, "the oversmoothing bandwidth")
  std <- standardise(x)
  bandwidth_in_units(oversmoothing_bandwidth(std$x, r, kernel, ws = sample$ws), std$exponent)
}

# The reference bandwidth that sets bw_cv()'s default interval: the
# oversmoothing bandwidth of a second-order kernel; for a fourth-order kernel
# (mu2 = 0, mu4 != 0: the Silverman kernel), which has no oversmoothing
# bound, the AMISE-optimal bandwidth when f is normal with the sample's
# standard deviation s: the AMISE R(K^(r)) / (n h^(2r+1)) + h^8 mu4^2 / 4!^2
# R(f^(r+4)) is least at
#   h^(2r+9) = 72 (2r+1) R(K^(r)) / (mu4^2 R(f^(r+4)) n),
# with R(f^(q)) = (2q)! / (2^(2q+1) q! sqrt(pi) s^(2q+1)) for the normal
# (weighted: the weighted sd and the weights' sample size).
interval_reference <- function(x, r, kernel, hint = "", ws = NULL) {
  k <- kernel_constants_raw(kernel, r)
  if (k[["mu2"]] != 0 || !is.finite(k[["mu4"]]) || k[["mu4"]] == 0)
    return(oversmoothing_bandwidth(x, r, kernel, hint, ws))
  s <- sample_sd(x, ws)
  if (!(s > 0)) stop_arg("'x' has no spread: the normal-scale bandwidth is not positive")
  n <- if (is.null(ws)) length(x) else ws$n
  q <- r + 4
  roughness <- exp(lfactorial(2 * q) - (2 * q + 1) * log(2) - lfactorial(q) - 0.5 * log(pi) -
                     (2 * q + 1) * log(s))
  (72 * (2 * r + 1) * k[["R"]] / (k[["mu4"]]^2 * roughness * n))^(1 / (2 * r + 9))
}

# The bound for the sample x as it is (bw_cv() sets its search interval with
# it on the sample it has scaled itself). Weighted (`ws`): the weighted sd
# and the weights' sample size.
oversmoothing_bandwidth <- function(x, r, kernel, hint = "", ws = NULL) {
  check_order_supported(kernel, r)
  check_order_for_kernel(kernel, r)
  # The factor is n^(-1/(2r+5)) times its value at n = 1: a weighted
  # sample's size need not be a whole number.
  factor <- if (is.null(ws)) oversmooth_factor(kernel, r, length(x))
            else oversmooth_factor(kernel, r, 1L) * ws$n^(-1 / (2 * r + 5))
  h <- factor * sample_sd(x, ws)
  if (is.infinite(h))
    stop_arg(sprintf(paste0("kernel \"%s\" has a zero second moment, so there is no ",
                            "oversmoothing bandwidth%s"), kernel, hint))
  if (!(h > 0))
    stop_arg("'x' has no spread: the oversmoothing bandwidth is not positive")
  h
}
