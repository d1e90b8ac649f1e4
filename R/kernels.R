#' Kernel functions, their derivatives and self-convolutions
#'
#' `kernel_eval()` evaluates the `deriv.order`-th derivative \eqn{K^{(r)}} of a
#' kernel, `kernel_selfconv()` the self-convolution of that derivative,
#' \eqn{(K^{(r)} * K^{(r)})(x) = \int K^{(r)}(u) K^{(r)}(x - u)\,du}{(K^(r) * K^(r))(x) = int K^(r)(u) K^(r)(x - u) du},
#' at every element of `x`.
#'
#' The kernels are on their own scale (no bandwidth): `"gaussian"`,
#' `"logistic"` and `"silverman"` live on the whole line, the others on
#' \eqn{[-1, 1]}. `"pow(s,t)"` is the family
#' \eqn{K(x) = c\,(1 - |x|^s)^t}{K(x) = c (1 - |x|^s)^t} on \eqn{[-1, 1]} with
#' \eqn{s > 0}, \eqn{t \ge 0}; it contains the Epanechnikov (`"pow(2,1)"`),
#' biweight, triweight, tricube, triangular and uniform kernels. A unique
#' abbreviation of a fixed name is accepted, as in [stats::density()].
#' `"optcosine"` is \eqn{(\pi/4) \cos(\pi x / 2)}{(pi/4) cos(pi x/2)} on
#' \eqn{[-1, 1]}, the kernel of that name in [stats::density()].
#'
#' Beyond a polynomial kernel's degree its derivatives are 0 (for instance
#' every derivative of `"uniform"`); the logistic kernel is computed up to
#' order 20 and the power family up to order 16, and both give 0 above
#' (which is not their value: the criteria and the estimate refuse such
#' orders). The self-convolutions of the logistic and power kernels are
#' computed to rounding, from tables built on first use. A power kernel with
#' fractional exponents can have infinite derivatives at 0 or at the ends
#' of its support, and infinite self-convolutions; those come back as
#' `Inf` or `-Inf`, and as `NaN` where the integral does
#' not exist.
#'
#' @param x Numeric vector or matrix of points; a matrix keeps its dimensions.
#' @param kernel Kernel name: one of `"gaussian"`, `"silverman"`,
#'   `"epanechnikov"`, `"uniform"` (or `"rectangular"`), `"triangular"`,
#'   `"triweight"`, `"tricube"`, `"biweight"`, `"optcosine"`, `"logistic"`,
#'   or `"pow(s,t)"`. The names that [stats::density()] knows mean the same
#'   kernels there (only the bandwidth scale differs: see [bw_to_density()]);
#'   `"cosine"` is refused, because density()'s `"cosine"` is another kernel.
#' @param deriv.order Order \eqn{r \ge 0} of the derivative.
#' @param threads Number of threads; 0 or less means the default count (the
#'   environment variable `LUMORA_THREADS`, else half the processors).
#'   The default is `getOption("lumora.threads", 0L)`.
#' @return A numeric vector (or matrix) of the shape of `x`.
#' @seealso [kernel_constants()] for the moments and roughness.
#' @examples
#' u <- seq(-3, 3, by = 0.5)
#' kernel_eval(u, "gaussian", deriv.order = 1, threads = 1)
#' # the first derivative of the standard normal density
#' all.equal(kernel_eval(u, "gaussian", 1, threads = 1), -u * dnorm(u))
#' kernel_selfconv(u, "epanechnikov", threads = 1)
#' @export
kernel_eval <- function(x, kernel = "gaussian", deriv.order = 0, threads = getOption("lumora.threads", 0L)) {
  if (!is.numeric(x)) stop_arg("'x' must be a numeric vector or matrix")
  kernel <- check_kernel(kernel)
  r <- check_order(deriv.order)
  threads <- check_threads(threads)
  kernel_deriv_raw(kernel, x, r, threads)
}

#' @rdname kernel_eval
#' @export
kernel_selfconv <- function(x, kernel = "gaussian", deriv.order = 0, threads = getOption("lumora.threads", 0L)) {
  if (!is.numeric(x)) stop_arg("'x' must be a numeric vector or matrix")
  kernel <- check_kernel(kernel)
  r <- check_order(deriv.order)
  threads <- check_threads(threads)
  kernel_conv_raw(kernel, x, r, threads)
}

#' Kernel constants
#'
#' The constants that enter the bandwidth criteria: the second and fourth
#' moments of the kernel and the roughness of its `deriv.order`-th derivative.
#'
#' @inheritParams kernel_eval
#' @return A named numeric vector:
#'   \describe{
#'     \item{`c`}{the normalising constant of a kernel of the power family,
#'       \eqn{K(x) = c (1 - |x|^s)^t}{K(x) = c (1 - |x|^s)^t},
#'       \eqn{c = s / (2 B(1/s, t + 1))}: for `"pow(s,t)"` and the named
#'       kernels of the family (`"uniform"` (s, t) = (1, 0), `"triangular"`
#'       (1, 1), `"epanechnikov"` (2, 1), `"biweight"` (2, 2),
#'       `"triweight"` (2, 3), `"tricube"` (3, 3)); `NA` for the kernels
#'       outside it;}
#'     \item{`mu2`}{\eqn{\mu_2(K) = \int x^2 K(x)\,dx}{mu2(K) = int x^2 K(x) dx}
#'       (0 for the Silverman kernel, which is of fourth order);}
#'     \item{`mu4`}{\eqn{\mu_4(K) = \int x^4 K(x)\,dx}{mu4(K) = int x^4 K(x) dx};}
#'     \item{`R`}{the roughness
#'       \eqn{R(K^{(r)}) = \int K^{(r)}(x)^2\,dx}{R(K^(r)) = int K^(r)(x)^2 dx}.}
#'   }
#' @examples
#' kernel_constants("gaussian")              # mu2 = 1, mu4 = 3, R = 1/(2 sqrt(pi))
#' kernel_constants("pow(2,3)", deriv.order = 1)
#' @export
kernel_constants <- function(kernel = "gaussian", deriv.order = 0) {
  kernel <- check_kernel(kernel)
  r <- check_order(deriv.order)
  out <- kernel_constants_raw(kernel, r)
  family <- power_family_member[kernel]
  if (!is.na(family)) out[["c"]] <- kernel_constants_raw(family, 0L)[["c"]]
  out
}

# The named kernels that are members of the power family c (1 - |x|^s)^t.
power_family_member <- c(uniform = "pow(1,0)", triangular = "pow(1,1)",
                         epanechnikov = "pow(2,1)", biweight = "pow(2,2)",
                         triweight = "pow(2,3)", tricube = "pow(3,3)")
