# Data frames of the package's results, for plotting with other tools.

#' Results as data frames
#'
#' `as.data.frame()` methods for an estimate ([ddensity()]), a criterion
#' curve ([cv_curve()]) and a bandwidth ([bw_cv()], [bw_pi()], [bw_ns()]).
#'
#' @param x An object of class `"lumora_ddensity"`, `"lumora_cv"` or
#'   `"lumora_bw"`.
#' @param row.names,optional Unused; for compatibility with the generic.
#' @param ... Unused.
#' @return
#' \describe{
#'   \item{estimate}{columns `x` and `y`, the grid and the estimate of
#'     \eqn{f^{(r)}} there;}
#'   \item{criterion curve}{columns `h` and `value`;}
#'   \item{bandwidth}{one row: `method`, `kernel`, `deriv.order`, `n`, `bw`
#'     (on the kernel's own scale) and `bw_density` (the same bandwidth on
#'     the scale of [stats::density()], `NA` for a kernel it does not know).
#'     The criterion curve of a cross-validation bandwidth is
#'     `attr(h, "curve")`, already a data frame.}
#' }
#' @examples
#' x <- faithful$waiting
#' head(as.data.frame(ddensity(x, deriv.order = 1, threads = 1)))
#' as.data.frame(bw_pi(x, kernel = "epanechnikov"))
#' @name as.data.frame.lumora
NULL

#' @rdname as.data.frame.lumora
#' @export
as.data.frame.lumora_ddensity <- function(x, row.names = NULL, optional = FALSE, ...)
  data.frame(x = x$x, y = x$y)

#' @rdname as.data.frame.lumora
#' @export
as.data.frame.lumora_cv <- function(x, row.names = NULL, optional = FALSE, ...)
  data.frame(h = x$h, value = x$value)

#' @rdname as.data.frame.lumora
#' @export
as.data.frame.lumora_bw <- function(x, row.names = NULL, optional = FALSE, ...) {
  a <- attributes(x)
  h <- bw_number(x)
  data.frame(method = a$method, kernel = a$kernel, deriv.order = a$deriv.order, n = a$n, bw = h,
             bw_density = if (a$kernel %in% density_kernels) bw_to_density(h, a$kernel) else NA_real_,
             stringsAsFactors = FALSE)
}
