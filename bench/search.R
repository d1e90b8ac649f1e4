# Audit of the cross-validation search: on a panel of real and simulated
# samples, every criterion, r = 0, 1, 2 and three kernels, each selection is
# checked against a dense scan of its own criterion over its own interval.
# Run from the package root with the package installed:
#
#   R_LIBS=.lib Rscript bench/search.R [lib]
#
# With a library path as argument the package is loaded from there (to audit
# another build). Prints, for the sound kernel-order pairs:
#   misses    - selections whose criterion value lies above the dense scan's
#               minimum (by more than 1e-4 of the curve's depth);
#   spurious  - end-of-interval warnings whose dense minimum is interior;
#   units     - the largest |h(60 x) / (60 h(x)) - 1|;
# and the unsound pairs (a kernel derivative that is not a function) accepted.
#
# With a second argument "budget=N" it prints instead, for x = rnorm(N), the
# number of criterion values and the time of a whole bw_cv() for the costly
# cases (the search's budget at large n):
#
#   R_LIBS=.lib Rscript bench/search.R .lib budget=1e6
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(lumora))
cat("lumora from", find.package("lumora"), "\n")

budget <- grep("^budget=", args, value = TRUE)
if (length(budget)) {
  n <- as.numeric(sub("^budget=", "", budget[1]))
  set.seed(1)
  x <- rnorm(n)
  ns <- asNamespace("lumora")
  native <- get("native_values", ns)
  values <- 0
  counted <- function(method, h, kernel, r, x, ...) {
    if (length(x) > 2) values <<- values + length(h)  # not the two-point jump probes
    native(method, h, kernel, r, x, ...)
  }
  unlockBinding("native_values", ns)
  assign("native_values", counted, ns)
  cases <- list(c("gaussian", "ucv", 0), c("biweight", "ucv", 1), c("epanechnikov", "ucv", 0),
                c("gaussian", "tcv", 1), c("gaussian", "tcv", 2), c("gaussian", "bcv2", 2),
                c("gaussian", "scv", 2))
  for (cs in cases) {
    values <- 0
    time <- system.time(h <- suppressWarnings(bw_cv(x, cs[2], as.integer(cs[3]), cs[1], threads = 2,
                                                     progress = FALSE)))[["elapsed"]]
    cat(sprintf("n = %g, %-12s %-4s r = %s: %4d values, %6.1f s, h = %.6g, %d grid minima (%d refined)\n",
                n, cs[1], cs[2], cs[3], values, time, as.numeric(h), nrow(attr(h, "minima")),
                sum(attr(h, "minima")$refined)))
  }
  assign("native_values", native, ns)
  quit(save = "no")
}

set.seed(20)
rclaw <- function(n) {
  k <- sample(0:5, n, TRUE, prob = c(0.5, rep(0.1, 5)))
  ifelse(k == 0, rnorm(n), rnorm(n, (k - 1) / 2 - 1, 0.1))
}
panel <- list(eruptions = faithful$eruptions, waiting = faithful$waiting,
              galaxies = MASS::galaxies / 1000, precip = unname(precip), logrivers = log(rivers),
              normal = rnorm(200), bimodal = c(rnorm(140), rnorm(60, 3, 0.5)),
              lognormal = rlnorm(200), claw = rclaw(100))
methods <- c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")
kernels <- c("gaussian", "epanechnikov", "biweight")
smooth <- c(gaussian = Inf, epanechnikov = 1, biweight = 2)
needed <- function(m, r) switch(m, ucv = , tcv = , scv = 2 * r, mcv = 2 * r + 2, ccv = , bcv2 = 2 * r + 4, bcv1 = r + 2)

# Works with a selection that is a list (field bw) or a number with attributes.
field <- function(h, name) if (is.list(h)) h[[name]] else attr(h, name)
number <- function(h) if (is.list(h)) h$bw else as.numeric(h)

misses <- spurious <- sound <- ties <- 0
accepted_unsound <- unsound <- 0
worst <- NULL
for (d in names(panel)) for (k in kernels) for (r in 0:2) for (m in methods) {
  if (m == "scv" && k != "gaussian") next
  x <- panel[[d]]
  ok <- needed(m, r) <= smooth[[k]]
  warns <- character()
  h <- tryCatch(withCallingHandlers(bw_cv(x, m, r, k, threads = 2, progress = FALSE),
                                    warning = function(w) {
                                      warns <<- c(warns, conditionMessage(w))
                                      invokeRestart("muffleWarning")
                                    }), error = function(e) NULL)
  if (!ok) {
    unsound <- unsound + 1
    if (!is.null(h)) accepted_unsound <- accepted_unsound + 1
    next
  }
  if (is.null(h)) next
  sound <- sound + 1
  grid <- exp(seq(log(field(h, "lower")), log(field(h, "upper")), length.out = 1500))
  v <- cv_curve(x, grid, m, r, k, threads = 2, progress = FALSE)$value
  # Ties that drive the criterion to -Inf as h -> 0 (it is negative far
  # below the smallest gap): the genuine minimum lies above the first local
  # maximum of the scan when the fall shows at its bottom.
  gaps <- diff(sort(unique(x)))
  tied <- anyDuplicated(x) > 0 &&
    cv_curve(x, min(gaps) / 1000, m, r, k, threads = 2, progress = FALSE)$value < 0
  from <- 1L
  if (tied && v[1] < v[2]) {
    peaks <- which(diff(sign(diff(v))) < 0) + 1L
    if (length(peaks)) from <- peaks[1]
  }
  ties <- ties + tied
  best <- from - 1L + which.min(v[from:length(v)])
  depth <- stats::median(v, na.rm = TRUE) - v[best]
  if (field(h, "value") > v[best] + 1e-4 * abs(depth)) {
    misses <- misses + 1
    worst <- rbind(worst, data.frame(data = d, kernel = k, r = r, method = m, h = number(h),
                                     dense = grid[best], ratio = number(h) / grid[best]))
  }
  if (any(grepl("end of the interval", warns)) && best > from && best < length(grid)) spurious <- spurious + 1
}
cat(sprintf("sound cases %d (%d with a tie-driven fall): misses %d, spurious end warnings %d\n",
            sound, ties, misses, spurious))
cat(sprintf("unsound kernel-order-criterion cases %d: accepted %d\n", unsound, accepted_unsound))
if (!is.null(worst)) print(worst[order(-abs(log(worst$ratio))), ][seq_len(min(10, nrow(worst))), ], digits = 4)

units <- 0
for (d in c("eruptions", "normal", "logrivers")) for (m in methods) for (r in 0:2) {
  x <- panel[[d]]
  one <- suppressWarnings(number(bw_cv(x, m, r, threads = 2, progress = FALSE)))
  sixty <- suppressWarnings(number(bw_cv(60 * x, m, r, threads = 2, progress = FALSE)))
  units <- max(units, abs(sixty / (60 * one) - 1))
}
cat(sprintf("units: largest |h(60 x) / (60 h(x)) - 1| = %.2g\n", units))
