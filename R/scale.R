#' Bandwidths on the scale of stats::density()
#'
#' Converts a bandwidth of this package to the bandwidth that
#' [stats::density()] needs for the same estimate, and back.
#'
#' Here a bandwidth \eqn{h} scales the kernel as it is defined (see
#' [kernel_eval()]): the estimate uses \eqn{K(u / h) / h}. For the kernels
#' supported on \eqn{[-1, 1]} \eqn{h} is therefore the half-width of the
#' support, and for the Gaussian kernel its standard deviation.
#' [stats::density()] (and [stats::bw.nrd0()], [stats::bw.ucv()] and the other
#' `bw.*` selectors) instead takes the \emph{standard deviation} of the scaled
#' kernel as its `bw`. The two are related by
#' \deqn{bw_{density} = h \sqrt{\mu_2(K)},}{bw_density = h sqrt(mu2(K)),}
#' with \eqn{\mu_2(K) = \int x^2 K(x)\,dx}{mu2(K) = int x^2 K(x) dx} the
#' kernel's second moment ([kernel_constants()]). The factor
#' \eqn{\sqrt{\mu_2(K)}}{sqrt(mu2(K))} is 1 for `"gaussian"`,
#' \eqn{1/\sqrt 5}{1/sqrt(5)} for `"epanechnikov"`, \eqn{1/\sqrt 3}{1/sqrt(3)}
#' for `"uniform"` (density()'s `"rectangular"`), \eqn{1/\sqrt 6}{1/sqrt(6)}
#' for `"triangular"`, \eqn{1/\sqrt 7}{1/sqrt(7)} for `"biweight"` and
#' \eqn{\sqrt{1 - 8/\pi^2}}{sqrt(1 - 8/pi^2)} for `"optcosine"`. The same
#' number given to both functions thus gives different estimates for every
#' kernel but the Gaussian.
#'
#' density()'s `"cosine"` kernel, \eqn{(1 + \cos \pi x)/2}{(1 + cos(pi x))/2}
#' on \eqn{[-1, 1]}, is not one of this package's kernels, and the name
#' `"cosine"` is refused; this package's cosine kernel,
#' \eqn{(\pi/4) \cos(\pi x / 2)}{(pi/4) cos(pi x/2)}, is density()'s
#' `"optcosine"`. The Silverman kernel has \eqn{\mu_2 = 0}{mu2 = 0} (it is of
#' fourth order), so it has no standard deviation and no density() scale.
#'
#' @param h Bandwidths of this package: positive numbers, or an object
#'   returned by [bw_cv()].
#' @param bw Bandwidths on the scale of [stats::density()] (standard
#'   deviations of the kernel): positive numbers.
#' @param kernel Kernel name, as in [kernel_eval()]; density()'s names
#'   `"rectangular"` and `"optcosine"` are accepted. When `h` comes from
#'   [bw_cv()] the kernel may be left out: it is the one `h` was selected for.
#' @return A numeric vector of the length of `h` (or `bw`), without
#'   attributes.
#' @seealso [stats::density()], [kernel_constants()].
#' @examples
#' x <- faithful$eruptions
#' h <- 0.5                                  # half-width of the Epanechnikov support
#' bw <- bw_to_density(h, "epanechnikov")    # h / sqrt(5)
#' f <- ddensity(x, bw = h, kernel = "epanechnikov", threads = 1)
#' d <- density(x, bw = bw, kernel = "epanechnikov")
#' plot(f); lines(d, col = 2, lty = 2)       # the same curve
#' bw_from_density(bw.nrd0(x), "epanechnikov")
#' @export
bw_to_density <- function(h, kernel) {
  kernel <- if (missing(kernel)) selection_kernel(h) else check_selection_kernel(h, kernel)
  finite_bandwidths(check_scale_values(h, "h") * kernel_sd(kernel))
}

#' @rdname bw_to_density
#' @export
bw_from_density <- function(bw, kernel) {
  if (missing(kernel)) stop_arg("argument 'kernel' is missing: give the kernel of 'bw'")
  finite_bandwidths(check_scale_values(bw, "bw") / kernel_sd(check_kernel(kernel)))
}

finite_bandwidths <- function(value) {
  if (any(is.infinite(value))) stop_arg("the converted bandwidth overflows the doubles")
  value
}

# sqrt(mu2(K)): the standard deviation of the kernel on its own scale.
kernel_sd <- function(kernel) {
  mu2 <- kernel_constants_raw(kernel, 0L)[["mu2"]]
  if (!(mu2 > 0))
    stop_arg(sprintf(paste0("kernel \"%s\" has a zero second moment (it is of higher order), so ",
                            "it has no standard deviation and no stats::density() scale"), kernel))
  sqrt(mu2)
}

check_scale_values <- function(value, arg) {
  value <- if (inherits(value, "lumora_bw")) as.double(value) else value
  if (!is.numeric(value) || length(value) == 0L || anyNA(value) || any(!is.finite(value)) ||
      any(value <= 0))
    stop_arg(sprintf("'%s' must be positive finite bandwidths", arg))
  as.vector(value, "double")
}

# The kernel a bw_cv() result was selected for.
selection_kernel <- function(h) {
  if (!inherits(h, "lumora_bw"))
    stop_arg("argument 'kernel' is missing: give the kernel of 'h'")
  kernel <- if (is.list(h)) h$kernel else attr(h, "kernel")
  check_kernel(kernel)
}

check_selection_kernel <- function(h, kernel) {
  kernel <- check_kernel(kernel)
  if (inherits(h, "lumora_bw") && selection_kernel(h) != kernel)
    stop_arg(sprintf("'h' was selected for kernel \"%s\", not \"%s\"", selection_kernel(h), kernel))
  kernel
}

# The kernels of this package that stats::density() also knows, and their
# names there.
density_kernels <- c("gaussian", "epanechnikov", "uniform", "triangular", "biweight", "optcosine")
density_name <- function(kernel) if (kernel == "uniform") "rectangular" else kernel
