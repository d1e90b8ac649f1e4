#' lumora: kernel estimation of density derivatives and bandwidth selection
#'
#' Kernel estimates of a density and of its derivatives, and the choice of
#' their bandwidth by cross-validation, computed exactly (no binning) in
#' native code on several threads.
#'
#' @section Main functions:
#' \describe{
#'   \item{[bw_cv()]}{selects the bandwidth by one of seven cross-validation
#'     criteria; [cv_curve()] evaluates a criterion on a grid of your own;}
#'   \item{[bw_pi()], [bw_ns()]}{the plug-in and normal-scale bandwidths for
#'     the r-th derivative; [bw_compare()] runs every selector on a sample;}
#'   \item{[ddensity()]}{estimates the density or one of its derivatives;}
#'   \item{[confint()][confint.lumora_ddensity()], [modes()], [inflections()], [feature_map()]}{confidence
#'     intervals and simultaneous bands for an estimate, the modes, antimodes
#'     and inflection points with their significance, and the map of
#'     significant slopes or curvature over bandwidths (Gaussian kernel);}
#'   \item{[bw_oversmooth()]}{the oversmoothing bound, the top of the default
#'     search interval;}
#'   \item{[kernel_eval()], [kernel_selfconv()], [kernel_constants()]}{the
#'     kernels, their derivatives, self-convolutions and constants;}
#'   \item{[bw_to_density()], [bw_from_density()]}{convert bandwidths to and
#'     from the scale of [stats::density()] (the kernel's standard deviation).}
#' }
#' `vignette("lumora")` walks through an example.
#'
#' @section Threads:
#' The functions that loop over a sample or over points take `threads`:
#' [bw_cv()], [cv_curve()], [ddensity()] and its `predict()` and `confint()`
#' methods, [modes()], [inflections()], [feature_map()],
#' [kernel_eval()] and [kernel_selfconv()]. [bw_oversmooth()],
#' [kernel_constants()], [bw_to_density()] and [bw_from_density()] compute
#' closed forms and take none. `threads` is a positive number of threads, or 0
#' or less for the default count; the argument's default is the option
#' `lumora.threads` (for instance `options(lumora.threads = 2)`), or 0 when it
#' is unset; the default count is the environment variable `LUMORA_THREADS`
#' when it holds a positive whole number, else half the processors (at least
#' one). The count is then lowered: by `OMP_THREAD_LIMIT`, to 1024, to what
#' the process's address-space limit leaves room for, to the threads the
#' system grants, to one thread for small work (fewer than about 32768 kernel
#' evaluations per thread; the environment variable `LUMORA_MIN_THREAD_WORK`
#' sets that number), and to one thread in a child made by fork (as
#' `parallel::mclapply()` does). Results do not depend on the thread count
#' beyond the last bits of a sum. A user interrupt (Ctrl-C) stops a native
#' loop within a few milliseconds.
#'
#' @section Large samples:
#' A call orders the sample once and shares that order between all its
#' steps: the scale, every functional of [bw_pi()], every bandwidth of
#' [bw_cv()] and [cv_curve()], every selector of [bw_compare()]. A sample
#' already in ascending order is recognised in one pass and not sorted
#' again, so for many calls on one large sample sort it once yourself:
#' `xs <- sort(x)`, then `bw_cv(xs)`, `cv_curve(xs, h)`, `bw_pi(xs)`. (The
#' Gaussian estimate of [ddensity()] groups an unsorted sample by cells in
#' one pass and does not sort it.)
#'
#' @keywords internal
#' @useDynLib lumora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
