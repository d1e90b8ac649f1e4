# Argument checks shared by the exported functions. Each returns the cleaned
# value or stops with an error that names the argument; they run before any
# native routine is called.

# The kernels by the names the R functions take. The cosine kernel
# (pi/4) cos(pi x / 2) is called "optcosine", as in stats::density(), because
# density()'s "cosine" is another kernel; the native routines call it
# "cosine" (see native_kernel()).
fixed_kernels <- c("gaussian", "silverman", "epanechnikov", "uniform", "triangular",
                   "triweight", "tricube", "biweight", "optcosine", "logistic")

# Other names of the same kernels: stats::density()'s names where they differ
# ("triangular", "epanechnikov", "biweight", "gaussian" and "optcosine" are
# the same names). Only the scale of the bandwidth differs: see bw_to_density().
kernel_aliases <- c(rectangular = "uniform")

# Kernels supported on [-1, 1]; the others have the whole line as support.
compact_kernels <- c("epanechnikov", "uniform", "triangular", "triweight", "tricube",
                     "biweight", "optcosine")

cv_methods <- c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")

# Orders above this are refused: the native routines form 2r + 5 and
# 243 (2r + 1) in 32-bit integers, and no kernel estimate of such an order
# is of use.
max_deriv_order <- 100L

# A plain decimal number as the power-family name accepts it.
number_pattern <- "[-+]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?"

stop_arg <- function(...) stop(..., call. = FALSE)

check_sample <- function(x, na.rm = FALSE) {
  na.rm <- check_flag(na.rm, "na.rm")
  if (!is.numeric(x)) stop_arg("'x' must be a numeric vector")
  x <- as.double(x)
  # One native pass for NA, min and max (interruptible, no mask of n
  # logicals and no copy); the masks are formed only when needed.
  scan <- .Call("_lumora_Cpp_sample_range", x, PACKAGE = "lumora")
  if (scan[1L] != 0) {
    if (!na.rm) stop_arg("'x' contains missing values; use na.rm = TRUE to drop them")
    x <- x[!is.na(x)]
  }
  if (length(x) && !(is.finite(scan[2L]) && is.finite(scan[3L]))) {
    infinite <- is.infinite(x)
    warning(sprintf("'x' has %d infinite value(s); they are left out", sum(infinite)),
            call. = FALSE)
    x <- x[!infinite]
  }
  if (length(x) < 2L) stop_arg("'x' must contain at least 2 finite values")
  # The criteria and the reference bandwidth count observations in 32-bit integers.
  if (length(x) > .Machine$integer.max)
    stop_arg("'x' has more than ", .Machine$integer.max, " values, more than the criteria can count")
  x
}

# The sample and its weights, checked together (see "Weights" in
# ?ddensity). Returns list(x, ws): x the observations used, ws NULL for an
# unweighted sample (no weights, equal importance weights, or counts all 1)
# or the summary the sums and the rules take:
#   w         the weights of x, summing to 1;
#   given     the weights of x as given (counts for frequency data), which
#             the selectors that a function calls check again;
#   n         the sample size of the formulas: Kish's effective size
#             1 / sum w^2 for importance weights, sum c for counts;
#   scale, diagonal  the weighted pair sum S_w = sum_{i != j} w_i w_j L
#             enters the formulas as scale S_w + diagonal L(0) (n^2 and 0;
#             for counts N^2 and sum c (c - 1), the pairs of the repeats);
#   frequency whether the weights are counts.
# Missing or infinite observations are dropped with their weights, and so
# are observations of weight 0. The weights are never printed.
check_weighted_sample <- function(x, weights, na.rm = FALSE, frequency = FALSE) {
  frequency <- check_flag(frequency, "frequency")
  if (is.null(weights)) {
    if (frequency) stop_arg("'frequency = TRUE' needs 'weights': the counts of the observations")
    return(list(x = check_sample(x, na.rm), ws = NULL))
  }
  na.rm <- check_flag(na.rm, "na.rm")
  if (!is.numeric(x)) stop_arg("'x' must be a numeric vector")
  check_weight_values(weights, length(x), frequency)
  x <- as.double(x)
  weights <- as.double(weights)
  if (anyNA(x)) {
    if (!na.rm) stop_arg("'x' contains missing values; use na.rm = TRUE to drop them")
    keep <- !is.na(x)
    x <- x[keep]
    weights <- weights[keep]
  }
  if (length(x) && !(is.finite(min(x)) && is.finite(max(x)))) {
    infinite <- is.infinite(x)
    warning(sprintf("'x' has %d infinite value(s); they are left out with their weights",
                    sum(infinite)), call. = FALSE)
    x <- x[!infinite]
    weights <- weights[!infinite]
  }
  # Subsetting costs a copy of both vectors: only where a weight is 0.
  if (length(weights) && min(weights) == 0) {
    positive <- weights > 0
    x <- x[positive]
    weights <- weights[positive]
  }
  total <- sum(weights)
  if (length(x) < 2L || (frequency && total < 2))
    stop_arg("'x' must contain at least 2 finite values of positive weight")
  if (length(x) > .Machine$integer.max)
    stop_arg("'x' has more than ", .Machine$integer.max, " values, more than the criteria can count")
  limits <- range(weights)
  if (limits[1L] == limits[2L] && (!frequency || limits[1L] == 1))
    return(list(x = x, ws = NULL))
  w <- weights / total
  ws <- if (frequency) {
    list(w = w, given = weights, n = total, scale = total^2, diagonal = sum(weights * (weights - 1)),
         frequency = TRUE)
  } else {
    n_eff <- 1 / sum(w^2)
    list(w = w, given = weights, n = n_eff, scale = n_eff^2, diagonal = 0, frequency = FALSE)
  }
  list(x = x, ws = ws)
}

# The weights themselves: one non-negative finite number per observation,
# not all zero; whole numbers for counts. The messages describe, never print.
check_weight_values <- function(weights, n, frequency) {
  if (!is.numeric(weights))
    stop_arg("'weights' must be a numeric vector")
  if (length(weights) != n)
    stop_arg(sprintf("'weights' must have one value per observation: it has %.0f values, 'x' has %.0f",
                     length(weights), n))
  if (anyNA(weights)) stop_arg(sprintf("'weights' has %d missing value(s)", sum(is.na(weights))))
  if (!length(weights)) stop_arg("'weights' are all zero")
  # The range answers the other checks in one pass (no vector of flags).
  limits <- range(weights)
  if (!all(is.finite(limits))) stop_arg("'weights' must be finite")
  if (limits[1L] < 0) stop_arg(sprintf("'weights' must not be negative (%d are)", sum(weights < 0)))
  if (limits[2L] == 0) stop_arg("'weights' are all zero")
  if (frequency && any(weights != floor(weights)))
    stop_arg("with 'frequency = TRUE' the weights are counts: they must be whole numbers")
  invisible(NULL)
}

# The sample size of the formulas: n, or that of the weights' summary.
sample_count <- function(x, ws) if (is.null(ws)) length(x) else ws$n

# The weights' summary as the native criteria take it (NULL for none).
native_weights <- function(ws) if (is.null(ws)) NULL else ws[c("w", "n", "scale", "diagonal")]

# x and its weights' summary in ascending order of x (the weights go with
# their observations); the sample sorted as before when unweighted.
sort_weighted <- function(x, ws, threads) {
  if (is.null(ws)) return(list(x = if (is.unsorted(x)) sort_sample(x, threads) else x, ws = NULL))
  if (!is.unsorted(x)) return(list(x = x, ws = ws))
  o <- order(x, method = "radix")
  ws$w <- ws$w[o]
  ws$given <- ws$given[o]
  list(x = x[o], ws = ws)
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    stop_arg(sprintf("'%s' must be TRUE or FALSE", arg))
  value
}

is_whole_number <- function(value) {
  is.numeric(value) && length(value) == 1L && !is.na(value) && is.finite(value) &&
    value == round(value)
}

check_order <- function(deriv.order) {
  if (!is_whole_number(deriv.order) || deriv.order < 0 || deriv.order > max_deriv_order)
    stop_arg(sprintf("'deriv.order' must be a single whole number from 0 to %d", max_deriv_order))
  as.integer(deriv.order)
}

# A positive request is passed on as it is (the native thread rule still
# lowers it to what the process can start and to one thread for small work);
# 0 or less asks for the default count, default_threads().
check_threads <- function(threads) {
  if (!is_whole_number(threads) || abs(threads) > .Machine$integer.max)
    stop_arg("'threads' must be a single whole number (0 or less: the default count)")
  if (threads <= 0) default_threads() else as.integer(threads)
}

# The default thread count: the environment variable LUMORA_THREADS when it
# holds a positive whole number, else half the processors the session may run
# on (at least one). A shared server is not filled by one session, and the
# pair loops gain little from a processor's second hardware thread.
default_threads <- function() {
  text <- Sys.getenv("LUMORA_THREADS")
  value <- suppressWarnings(as.numeric(text))
  if (nzchar(text) && is_whole_number(value) && value >= 1 && value <= .Machine$integer.max)
    return(as.integer(value))
  .Call("_lumora_Cpp_default_threads", PACKAGE = "lumora")
}

check_count <- function(value, arg, min) {
  if (!is_whole_number(value) || value < min || value > .Machine$integer.max)
    stop_arg(sprintf("'%s' must be a single whole number of at least %d", arg, min))
  as.integer(value)
}

check_positive <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1L || is.na(value) || !is.finite(value) || value <= 0)
    stop_arg(sprintf("'%s' must be a single positive finite number", arg))
  as.double(value)
}

check_finite <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1L || !is.finite(value))
    stop_arg(sprintf("'%s' must be a single finite number", arg))
  as.double(value)
}

# ---- The sample's scale ------------------------------------------------------
# The selectors and the estimate compute on the sample divided by 2^k, a power
# of two near its standard deviation: the division is exact in floating point,
# and it keeps the powers of h that the criteria form (up to h^(2r+5)) and the
# criterion values inside the doubles whatever the data's units, so that the
# data x c give the bandwidth h c. Ordinary data are computed as given
# (k = 0): while the standard deviation s has |log2 s| (2r + 5) <= 256, those
# powers stay within 2^(+-256) times their values for s = 1.
scale_budget <- 256

# Length from which a pass over a vector is done natively (interruptible).
long_vector <- 1e5

# v 2^k, exact unless the result leaves the doubles: in steps, because 2^k
# itself need not be a double (the steps have k's sign, so no step over- or
# underflows unless the result does).
times_pow2 <- function(v, k) {
  if (k == 0) return(v)
  # A long sample natively: one interruptible pass, no temporaries.
  if (length(v) > long_vector && abs(k) <= .Machine$integer.max && is.null(attributes(v)))
    return(.Call("_lumora_Cpp_times_pow2", as.double(v), as.integer(k), PACKAGE = "lumora"))
  while (abs(k) > 1000) {
    step <- sign(k) * 1000
    v <- v * 2^step
    k <- k - step
  }
  v * 2^k
}

# The sample standard deviation as sd 2^e, from the sample divided by 2^e,
# the power of two at its largest magnitude (values within (-2, 2)), so that
# neither the squares nor the standard deviation itself leave the doubles
# (for ordinary data e = 0 gives stats::sd(x) itself as sd); sd = 0 without
# spread.
scaled_sd <- function(x, ws = NULL) {
  if (is.null(ws)) {
    # Natively: the same arithmetic as stats::sd(), without copies of x, and
    # interruptible at any length.
    v <- .Call("_lumora_Cpp_scaled_sd", x, PACKAGE = "lumora")
    return(list(sd = v[1L], e = v[2L]))
  }
  top <- max(abs(x))
  if (!(top > 0)) return(list(sd = 0, e = 0))
  e <- if (top >= 2^-8 && top < 2^8) 0 else floor(log2(top))
  y <- times_pow2(x, -e)
  list(sd = weighted_sd(y, ws), e = e)
}

# The weighted standard deviation, s^2 = n / (n - 1) sum w_i (x_i - m)^2
# with m = sum w_i x_i and n the weights' sample size: for counts the sd of
# the sample with each point repeated, for importance weights the unbiased
# form with Kish's effective size (1 / (1 - sum w^2) in place of n / (n - 1)).
weighted_sd <- function(x, ws) {
  m <- sum(ws$w * x)
  sqrt(sum(ws$w * (x - m)^2) * ws$n / (ws$n - 1))
}

# The exponent k of the scale 2^k on which the criteria for f^(r) are
# computed (see scale_budget).
sample_exponent <- function(x, r) {
  s <- scaled_sd(x)
  log_s <- log2(s$sd) + s$e
  if (!is.finite(log_s) || abs(log_s) * (2 * r + 5) <= scale_budget) 0L else as.integer(round(log_s))
}

# Sample standard deviation, which sets the oversmoothing bandwidth and the
# SCV pilot bandwidth, without the overflow or underflow of its sum of
# squares (for values beyond about 1e154 or below 1e-154).
sample_sd <- function(x, ws = NULL) {
  s <- scaled_sd(x, ws)
  sd <- times_pow2(s$sd, s$e)
  if (is.infinite(sd))
    stop_arg(sprintf(paste0("the standard deviation of 'x' is beyond the largest double (the values ",
                            "run from %g to %g): divide 'x' by a power of 10 and scale the result back"),
                     min(x), max(x)))
  sd
}

check_scv_sample <- function(method, x, ws = NULL) {
  if (method == "scv" && !(sample_sd(x, ws) > 0))
    stop_arg("'x' has no spread: the SCV pilot bandwidth (0.9266 sd(x) n^(-2/13)) is 0")
}

# The criteria for f^(r) divide by h^(2r+1); below this the power underflows
# to 0 and every criterion value is Inf or NaN. `h` is on the scale of the
# computation (the sample divided by 2^k); `given` is what the user gave.
check_bandwidth_power <- function(h, r, arg, given = h, k = 0L) {
  if (any(!is.finite(1 / h^(2 * r + 1))))
    stop_arg(sprintf(paste0("'%s' (%g) is too small for deriv.order = %d: h^(2r+1) underflows to 0%s, ",
                            "so the criterion cannot be computed; give a larger '%s'"),
                     arg, min(given), r, scale_phrase(k), arg))
}

# At the top of the search interval the criteria form h^(2r+5) (through the
# kernel derivatives of order 2r + 4 that BCV2 and CCV sum); where that
# overflows a criterion value would round to 0 and could win the search.
check_bandwidth_top <- function(h, r, arg, given = h, k = 0L) {
  if (!is.finite(h^(2 * r + 5)))
    stop_arg(sprintf(paste0("'%s' (%g) is too large for deriv.order = %d: h^(2r+5) overflows%s, ",
                            "so the criterion cannot be computed; give a smaller '%s' (below %.3g)"),
                     arg, given, r, scale_phrase(k), arg,
                     times_pow2(2^(1023 / (2 * r + 5)), k)))
}

# How the bandwidth is measured when the sample is divided by 2^k.
scale_phrase <- function(k)
  if (k == 0L) "" else sprintf(" (even on the sample divided by 2^%d, a power of two near its scale)", k)

check_bandwidths <- function(h, arg = "h") {
  if (!is.numeric(h) || length(h) == 0L || anyNA(h) || any(!is.finite(h)) || any(h <= 0))
    stop_arg(sprintf("'%s' must be a non-empty vector of positive finite bandwidths", arg))
  as.double(h)
}

# The kernel's name in the R functions: one of the ten fixed names or an alias
# of one (a unique abbreviation is completed, as stats::density does), or
# "pow(s,t)" with s > 0 and t >= 0, rewritten without blanks. "cosine" is
# refused: it means different kernels here and in stats::density().
check_kernel <- function(kernel) {
  bad <- function() stop_arg(
    "'kernel' must be one of ", paste0("\"", fixed_kernels, "\"", collapse = ", "),
    " (or \"rectangular\" for \"uniform\"), or \"pow(s,t)\" with numbers s > 0 and t >= 0")
  if (!is.character(kernel) || length(kernel) != 1L || is.na(kernel)) bad()
  if (startsWith(kernel, "pow(")) return(check_power_kernel(kernel, bad))
  names <- c(fixed_kernels, names(kernel_aliases))
  hit <- pmatch(kernel, names)
  if (nzchar(kernel) && is.na(hit) && startsWith("cosine", kernel)) stop_arg(cosine_message)
  if (is.na(hit) || !nzchar(kernel)) bad()
  name <- names[hit]
  if (name %in% names(kernel_aliases)) kernel_aliases[[name]] else name
}

cosine_message <- paste(
  "kernel \"cosine\" is ambiguous: in stats::density() it is (1 + cos(pi x))/2 on [-1, 1],",
  "a kernel lumora does not have; lumora's cosine kernel, (pi/4) cos(pi x/2) on [-1, 1],",
  "is density()'s \"optcosine\": write kernel = \"optcosine\"")

# "pow(s,t)": both numbers finite, s > 0, t >= 0, and the kernel's constants
# finite and positive.
check_power_kernel <- function(kernel, bad) {
  pattern <- sprintf("^pow\\(\\s*(%s)\\s*,\\s*(%s)\\s*\\)$", number_pattern, number_pattern)
  if (!grepl(pattern, kernel, perl = TRUE)) bad()
  s <- sub(pattern, "\\1", kernel, perl = TRUE)
  t <- sub(pattern, "\\2", kernel, perl = TRUE)
  if (!(as.numeric(s) > 0) || !(as.numeric(t) >= 0) || !is.finite(as.numeric(s)) ||
      !is.finite(as.numeric(t))) bad()
  name <- paste0("pow(", s, ",", t, ")")
  # Extreme s or t put the constants of the family out of the doubles
  # (c = s / (2 B(1/s, t + 1)) overflows for s = 1e-300, mu2 underflows for
  # t = 1e300): the kernel could then only give NaN or a degenerate answer.
  # The gamma functions' own warnings on the way say less than the error below.
  constants <- suppressWarnings(kernel_constants_raw(name, 0L))[c("c", "mu2", "mu4", "R")]
  if (!all(is.finite(constants) & constants > 0))
    stop_arg(sprintf(paste0("kernel \"%s\" cannot be computed in double precision: its constants ",
                            "are %s (they must be finite and positive); choose less extreme s and t"),
                     name, paste(names(constants), "=", signif(constants, 3), collapse = ", ")))
  name
}

is_compact_kernel <- function(kernel) kernel %in% compact_kernels || startsWith(kernel, "pow(")

# Lower-case method name as the user writes it; the default vector means its
# first element, as with match.arg().
check_method <- function(method) {
  if (identical(method, cv_methods)) return(cv_methods[1L])
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
      !(tolower(method) %in% cv_methods))
    stop_arg("'method' must be one of ", paste0("\"", cv_methods, "\"", collapse = ", "))
  tolower(method)
}

# One of `choices` (lower case); the whole vector means its first element.
check_choice <- function(value, choices, arg) {
  if (identical(value, choices)) return(choices[1L])
  if (!is.character(value) || length(value) != 1L || is.na(value) || !(tolower(value) %in% choices))
    stop_arg(sprintf("'%s' must be one of %s", arg, paste0("\"", choices, "\"", collapse = ", ")))
  tolower(value)
}

check_scv_kernel <- function(method, kernel) {
  if (method == "scv" && kernel != "gaussian")
    stop_arg("method \"scv\" is available only with kernel = \"gaussian\"")
}

# The kernel's r-th derivative must not vanish (as it does beyond a
# polynomial kernel's degree): an estimate built on it would be 0 everywhere.
check_order_for_kernel <- function(kernel, r) {
  rough <- kernel_constants_raw(kernel, r)[["R"]]
  if (!is.na(rough) && rough == 0)
    stop_arg(sprintf(paste0("kernel \"%s\" has no non-zero derivative of order %d; ",
                            "choose a smoother kernel or a lower 'deriv.order'"), kernel, r))
}

no_extra_args <- function(...) {
  if (...length() > 0L)
    stop_arg("unused argument(s): ", paste(names(list(...)), collapse = ", "))
}

# Highest derivative order that the kernel library computes for a kernel:
# the logistic kernel's derivatives and convolutions up to 20, the power
# family's up to 16. Above it the native functions return 0, which is the
# true value only for a polynomial kernel past its degree (the named compact
# kernels, and "pow(s,t)" with whole s and t <= 10 and s t <= 16); Inf where
# every order is computed or is exactly 0.
kernel_order_limit <- function(kernel) {
  if (kernel == "logistic") return(20L)
  if (startsWith(kernel, "pow(")) {
    st <- as.numeric(strsplit(sub("^pow\\((.*)\\)$", "\\1", kernel), ",")[[1]])
    whole <- all(st == round(st))
    if (whole && st[2] <= 10 && st[1] * st[2] <= 16) return(Inf)
    return(16L)
  }
  Inf
}

# Highest kernel derivative order that a criterion (or the estimate itself,
# method "estimate") evaluates for the target order r: UCV and TCV use
# K^(2r) and C_r, BCV1 the convolution of K^(r+2), BCV2 and CCV K^(2r+4),
# MCV K^(2r+2), SCV Gaussian derivatives of order 2r.
method_kernel_order <- function(method, r) {
  switch(method, ucv = , tcv = , scv = 2 * r, bcv1 = r + 2, bcv2 = , ccv = 2 * r + 4,
         mcv = 2 * r + 2, estimate = r)
}

# Refuses a deriv.order whose criterion or estimate would need kernel
# derivatives above the library's highest order for the kernel: those terms
# would be 0 and the result silently wrong.
check_order_supported <- function(kernel, r, method = "estimate") {
  limit <- kernel_order_limit(kernel)
  need <- method_kernel_order(method, r)
  if (need <= limit) return(invisible(NULL))
  highest <- 0L
  while (method_kernel_order(method, highest + 1L) <= limit) highest <- highest + 1L
  what <- if (method == "estimate") "the estimate" else sprintf("method \"%s\"", method)
  stop_arg(sprintf(paste0(
    "kernel \"%s\" supports deriv.order up to %d for %s: deriv.order = %d needs the ",
    "kernel's derivatives of order %d, and the library computes them only up to order %d"),
    kernel, highest, what, r, need, limit))
}

# Summation algorithms of the criteria and the estimate (see bw_cv()).
sum_algorithms <- c("auto", "exact", "fast")

check_algorithm <- function(algorithm) {
  if (identical(algorithm, sum_algorithms)) return("auto")
  if (!is.character(algorithm) || length(algorithm) != 1L || is.na(algorithm) ||
      !(algorithm %in% sum_algorithms))
    stop_arg("'algorithm' must be one of \"auto\", \"exact\", \"fast\"")
  algorithm
}

# Below min_sum_tol no sum in double arithmetic can be certified (the
# rounding of the fast sums alone is about 1e-14 of the sum of |terms|).
min_sum_tol <- 1e-14

check_sum_tol <- function(sum.tol) {
  sum.tol <- check_positive(sum.tol, "sum.tol")
  if (sum.tol >= 1) stop_arg("'sum.tol' must be less than 1")
  if (sum.tol < min_sum_tol)
    stop_arg(sprintf("'sum.tol' = %g is below what double arithmetic can certify: use at least %g (default 1e-12)",
                     sum.tol, min_sum_tol))
  sum.tol
}

# ---- Smoothness of the kernels ------------------------------------------------
# The highest order m for which K^(m) is a bounded function: K^(m-1) is then
# continuous, so K^(m) has jumps at worst and no point masses (which the
# formulas would drop). A kernel (1 - |x|^s)^t on [-1, 1] has a zero of order
# t at the ends, so K^(t) is the last bounded derivative there (for a whole
# t; floor(t) otherwise); |x|^s is smooth at 0 for an even whole s and has a
# bounded derivative of order floor(s) at most otherwise.
kernel_smoothness <- c(gaussian = Inf, logistic = Inf, silverman = Inf, uniform = 0,
                       triangular = 1, epanechnikov = 1, optcosine = 1, biweight = 2,
                       triweight = 3, tricube = 3)

highest_sound_order <- function(kernel) {
  if (kernel %in% names(kernel_smoothness)) return(kernel_smoothness[[kernel]])
  st <- as.numeric(strsplit(sub("^pow\\((.*)\\)$", "\\1", kernel), ",")[[1]])
  at_zero <- if (st[1] %% 2 == 0) Inf else floor(st[1])
  min(floor(st[2]), at_zero)
}

# Refuses a kernel whose derivative of order `needed` is not a function.
check_kernel_smoothness <- function(kernel, needed, r, what) {
  top <- highest_sound_order(kernel)
  if (needed <= top) return(invisible(kernel))
  smooth_first <- kernel_smoothness[order(-kernel_smoothness)]
  fit <- names(smooth_first)[smooth_first >= needed]
  stop_arg(sprintf(paste0(
    "kernel \"%s\" has bounded derivatives only up to order %d (the next one has point ",
    "masses or is unbounded), and %s for deriv.order = %d uses its derivative of order %d; ",
    "kernels that would do: %s, or \"pow(2,t)\" with t >= %d"),
    kernel, top, what, r, needed, paste0("\"", fit, "\"", collapse = ", "), needed))
}
