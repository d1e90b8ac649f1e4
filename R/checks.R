# Argument checks shared by the exported functions. Each returns the cleaned
# value or stops with an error that names the argument; they run before any
# native routine is called.

fixed_kernels <- c("gaussian", "silverman", "epanechnikov", "uniform", "triangular",
                   "triweight", "tricube", "biweight", "cosine", "logistic")

# Kernels supported on [-1, 1]; the others have the whole line as support.
compact_kernels <- c("epanechnikov", "uniform", "triangular", "triweight", "tricube",
                     "biweight", "cosine")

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
  missing_values <- is.na(x)
  if (any(missing_values)) {
    if (!na.rm) stop_arg("'x' contains missing values; use na.rm = TRUE to drop them")
    x <- x[!missing_values]
  }
  infinite <- is.infinite(x)
  if (any(infinite)) {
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

check_threads <- function(threads) {
  if (!is_whole_number(threads) || abs(threads) > .Machine$integer.max)
    stop_arg("'threads' must be a single whole number (0 or less: one thread per processor)")
  as.integer(threads)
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

check_bandwidths <- function(h, arg = "h") {
  if (!is.numeric(h) || length(h) == 0L || anyNA(h) || any(!is.finite(h)) || any(h <= 0))
    stop_arg(sprintf("'%s' must be a non-empty vector of positive finite bandwidths", arg))
  as.double(h)
}

# The name handed to the native routines: one of the ten fixed names (a unique
# abbreviation is completed, as stats::density does) or "pow(s,t)" with
# s > 0 and t >= 0, rewritten without blanks.
check_kernel <- function(kernel) {
  bad <- function() stop_arg(
    "'kernel' must be one of ", paste0("\"", fixed_kernels, "\"", collapse = ", "),
    ", or \"pow(s,t)\" with numbers s > 0 and t >= 0")
  if (!is.character(kernel) || length(kernel) != 1L || is.na(kernel)) bad()
  if (startsWith(kernel, "pow(")) {
    pattern <- sprintf("^pow\\(\\s*(%s)\\s*,\\s*(%s)\\s*\\)$", number_pattern, number_pattern)
    if (!grepl(pattern, kernel, perl = TRUE)) bad()
    s <- sub(pattern, "\\1", kernel, perl = TRUE)
    t <- sub(pattern, "\\2", kernel, perl = TRUE)
    if (!(as.numeric(s) > 0) || !(as.numeric(t) >= 0) || !is.finite(as.numeric(s)) ||
        !is.finite(as.numeric(t))) bad()
    return(paste0("pow(", s, ",", t, ")"))
  }
  hit <- pmatch(kernel, fixed_kernels)
  if (is.na(hit) || !nzchar(kernel)) bad()
  fixed_kernels[hit]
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

# ---- Smoothness of the kernels ------------------------------------------------
# The highest order m for which K^(m) is a bounded function: K^(m-1) is then
# continuous, so K^(m) has jumps at worst and no point masses (which the
# formulas would drop). A kernel (1 - |x|^s)^t on [-1, 1] has a zero of order
# t at the ends, so K^(t) is the last bounded derivative there (for a whole
# t; floor(t) otherwise); |x|^s is smooth at 0 for an even whole s and has a
# bounded derivative of order floor(s) at most otherwise.
kernel_smoothness <- c(gaussian = Inf, logistic = Inf, silverman = Inf, uniform = 0,
                       triangular = 1, epanechnikov = 1, cosine = 1, biweight = 2,
                       triweight = 3, tricube = 3)

highest_sound_order <- function(kernel) {
  if (kernel %in% names(kernel_smoothness)) return(kernel_smoothness[[kernel]])
  st <- as.numeric(strsplit(sub("^pow\\((.*)\\)$", "\\1", kernel), ",")[[1]])
  at_zero <- if (st[1] %% 2 == 0) Inf else floor(st[1])
  min(floor(st[2]), at_zero)
}

# Highest order of kernel derivative that each criterion evaluates pointwise:
# K^(2r) (UCV, TCV), K^(2r+2) (MCV), K^(2r+4) (CCV, BCV2), K^(r+2) through
# its self-convolution (BCV1), K^(r) for the estimate and the references.
criterion_order <- function(method, r) {
  switch(method, ucv = , tcv = , scv = 2L * r, mcv = 2L * r + 2L, ccv = , bcv2 = 2L * r + 4L,
         bcv1 = r + 2L, r)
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
