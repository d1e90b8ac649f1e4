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
#'   \item{[bw_oversmooth()]}{the oversmoothing bound, the top of the default
#'     search interval;}
#'   \item{[kernel_eval()], [kernel_selfconv()], [kernel_constants()]}{the
#'     kernels, their derivatives, self-convolutions and constants.}
#' }
#'
#' @section Threads:
#' Every function that loops takes `threads`: 0 or less means one thread per
#' processor, a positive number that many. The default is the option
#' `lumora.threads` (for instance `options(lumora.threads = 2)`), or 0 when it
#' is unset. The environment variable `OMP_THREAD_LIMIT` caps the count.
#' Results do not depend on the thread count beyond the last bits of a sum.
#'
#' @keywords internal
#' @useDynLib lumora, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
