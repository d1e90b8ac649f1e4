# The solve-the-equation plug-in for f^(r): the bandwidth h solves
#   h = [(2r+1) R(K^(r)) / (mu2(K)^2 (-1)^r psi_m(g(h)) n)]^(1/(2r+5)),  m = 2r + 4,
# where the pilot of psi_m is tied to h by eliminating n between the
# AMSE-optimal pilot g = [2 phi^(m)(0) / (-psi_(m+2) n)]^(1/(m+3)) and the
# AMISE-optimal h:
#   g(h) = gamma h^((2r+5)/(2r+7)),
#   gamma = [2 phi^(m)(0) mu2(K)^2 (-1)^r psi_m / ((2r+1) R(K^(r)) (-psi_(m+2)))]^(1/(2r+7)),
# with psi_m and psi_(m+2) in gamma estimated by the direct plug-in in
# nstage - 1 stages each. For r = 0, the Gaussian kernel and nstage = 2 this
# is the rule of Sheather and Jones (1991): gamma = 1.357 (psi_4 / -psi_6)^(1/7).

# The constant gamma of the pilot g(h) = gamma h^((2r+5)/(2r+7)), with the
# estimates of psi_m and psi_(m+2) it took (NA for gamma when they have the
# wrong sign).
ste_pilot_constant <- function(x, kernel, r, nstage, sigma, threads, ws = NULL, copies = 1, unit = 1) {
  m <- 2L * r + 4L
  k <- kernel_constants_raw(kernel, r)
  top <- dpi_functional(x, m + 2L, nstage - 1L, sigma, threads, ws, copies, unit)
  low <- dpi_functional(x, m, nstage - 1L, sigma, threads, ws, copies, unit)
  # (-1)^r psi_m = R(f^(r+2)) > 0 and (-1)^r (-psi_(m+2)) = R(f^(r+3)) > 0.
  sign <- (-1)^r
  ratio <- 2 * sign * gauss_deriv_at_0(m) * k[["mu2"]]^2 * (sign * low$psi) /
    ((2 * r + 1) * k[["R"]] * (-sign * top$psi))
  ok <- is.finite(ratio) && sign * low$psi > 0 && -sign * top$psi > 0
  list(gamma = if (ok) ratio^(1 / (2 * r + 7)) else NA_real_,
       psi = c(low$psi, top$psi), pilots = c(top$pilots, low$pilots))
}

# log of the equation's ratio  mu2^2 (-1)^r psi_m(g(h)) n h^(2r+5) / ((2r+1) R(K^(r))),
# which is 1 at the solution, tends to 0 as h -> 0 (psi_m(g) is then its
# diagonal term, of order 1/(n g^(m+1))) and to infinity as h -> infinity (all
# pairs at distance 0): a solution exists whenever gamma does. A functional
# of the wrong sign on the way counts as below 1. The function remembers
# every psi_m it computed, so that the one at the root is not summed again
# (attribute "psi" of its value).
ste_equation <- function(x, kernel, r, gamma, threads, ws = NULL, unit = 1) {
  m <- 2L * r + 4L
  n <- sample_count(x, ws)
  k <- kernel_constants_raw(kernel, r)
  scale <- k[["mu2"]]^2 * n / ((2 * r + 1) * k[["R"]])
  seen <- numeric(0)
  psis <- numeric(0)
  function(log_h) {
    h <- exp(log_h)
    psi <- psis[match(log_h, seen)]
    if (is.na(psi)) {
      psi <- psi_estimate(x, m, gamma * h^((2 * r + 5) / (2 * r + 7)), threads, ws, unit)
      seen <<- c(seen, log_h)
      psis <<- c(psis, psi)
    }
    ratio <- (-1)^r * psi * scale * h^(2 * r + 5)
    structure(if (is.finite(ratio) && ratio > 0) log(ratio) else -1e3, psi = psi)
  }
}

# The solve-the-equation bandwidth of the (standardised) sorted sample x
# (x / unit, see psi_estimate()).
# The root is bracketed from the normal-scale bandwidth h_NS, starting with
# [h_NS / 10, 1.1 h_NS] (as the Sheather-Jones rule starts from [0.1, 1]
# times the oversmoothing bound), each end moved out by factors of 2 until
# the equation changes sign; uniroot() then finds the root on log h.
ste_bandwidth <- function(x, kernel, r, nstage, sigma, threads, ws = NULL, copies = 1, unit = 1) {
  m <- 2L * r + 4L
  pilot <- ste_pilot_constant(x, kernel, r, nstage, sigma, threads, ws, copies, unit)
  if (is.na(pilot$gamma))
    stop_arg(sprintf(paste0("the estimates of psi_%d and psi_%d do not have the signs of a density's ",
                            "functionals, so the equation's pilot bandwidth does not exist; try ",
                            "method = \"dpi\", another 'nstage', or bw_ns()"), m, m + 2L))
  f <- ste_equation(x, kernel, r, pilot$gamma, threads, ws, unit)
  h_ns <- ns_bandwidth(kernel, r, sigma, sample_count(x, ws))
  lower <- log(h_ns / 10)
  upper <- log(1.1 * h_ns)
  f_lower <- f(lower)
  f_upper <- f(upper)
  for (step in seq_len(60L)) {
    if (f_lower <= 0 && f_upper >= 0) break
    if (f_lower > 0) {
      lower <- lower - log(2)
      f_lower <- f(lower)
    }
    if (f_upper < 0) {
      upper <- upper + log(2)
      f_upper <- f(upper)
    }
  }
  if (!(f_lower <= 0 && f_upper >= 0))
    stop_arg(sprintf(paste0("the plug-in equation has no root between %.3g and %.3g times the ",
                            "normal-scale bandwidth; try method = \"dpi\" or bw_ns()"),
                     exp(lower) / h_ns, exp(upper) / h_ns))
  root <- if (f_lower == 0) lower else if (f_upper == 0) upper else
    stats::uniroot(f, c(lower, upper), f.lower = f_lower, f.upper = f_upper,
                   tol = 1e-12, maxiter = 200L)$root
  h <- exp(root)
  list(h = h, psi = attr(f(root), "psi"),
       pilots = c(pilot$pilots, pilot$gamma * h^((2 * r + 5) / (2 * r + 7))))
}
