# Multiple of the oversmoothing bandwidth at the top of the default search
# interval (see the documentation of bw_cv()).
upper_factor <- c(ucv = 2, tcv = 2, scv = 2, bcv1 = 1, bcv2 = 1, ccv = 1, mcv = 1)

# Bottom of the default interval, as a fraction of the oversmoothing bandwidth.
lower_fraction <- 1 / 50

#' Bandwidth selection by cross-validation
#'
#' Chooses the bandwidth of a kernel estimate of the `deriv.order`-th
#' derivative \eqn{f^{(r)}} of a density by minimising a cross-validation
#' criterion over an interval.
#'
#' @details
#' The criteria estimate, up to a term that does not depend on \eqn{h}, the
#' integrated squared error of the estimate of \eqn{f^{(r)}} or its mean:
#' \describe{
#'   \item{`"ucv"`}{unbiased (least-squares) cross-validation;}
#'   \item{`"bcv1"`, `"bcv2"`}{biased cross-validation, with the roughness of
#'     \eqn{f^{(r+2)}} estimated through the self-convolution of
#'     \eqn{K^{(r+2)}} or through \eqn{K^{(2r+4)}};}
#'   \item{`"ccv"`}{complete cross-validation;}
#'   \item{`"mcv"`}{modified cross-validation;}
#'   \item{`"tcv"`}{trimmed cross-validation (pairs closer than
#'     \eqn{1/(n h^{2r+1})} bandwidths leave out their \eqn{K^{(2r)}} term);
#'     the threshold is taken on the sample divided by its standard
#'     deviation, so that the selection does not depend on the data's units;}
#'   \item{`"scv"`}{smoothed cross-validation, Gaussian kernel only, with the
#'     normal-reference pilot bandwidth
#'     \eqn{g = 0.9266\,\hat\sigma\,n^{-2/13}}{g = 0.9266 s n^(-2/13)}.}
#' }
#' Each evaluation is a sum over all \eqn{n(n-1)/2} pairs of observations
#' (no binning), spread over `threads` threads: exact, or through a fast
#' algorithm certified to `sum.tol` (see `algorithm`). Every criterion
#' is equivariant: the data \eqn{c x} give the bandwidth \eqn{c h}, for
#' every \eqn{c} whose data and bandwidth are doubles. The whole search
#' (grid, refinement, ties, break points) runs on the sample divided by a
#' power of two \eqn{2^k} near its standard deviation, which is exact in
#' floating point and keeps the powers of \eqn{h} that the criteria form
#' inside the doubles (\eqn{k = 0}, the data as given, while the standard
#' deviation is within \eqn{2^{\pm 256/(2r+5)}}{2^(+-256/(2r+5))}); the
#' bandwidth, the interval and the curve are converted back. A data set whose
#' bandwidth is not a double (a standard deviation near the largest double)
#' is refused with an error.
#' Cross-validation is highly variable for derivatives (its relative error
#' shrinks like \eqn{n^{-1/10}}{n^(-1/10)}); [bw_pi()] is the usual choice
#' there, and [bw_compare()] shows every selector on one sample.
#'
#' \strong{Which minimum.} A cross-validation criterion for a derivative
#' often has its global minimum in a dip of its own sampling noise far below
#' the best bandwidth. Judged by the integrated squared error (ISE) of the
#' estimate each choice produces (`bench/selectors.R`: five normal mixtures
#' of Marron and Wand, 1992, including the kurtotic and claw densities;
#' \eqn{n = 100}, 1000 and \eqn{10^4}{10^4}; ratio of the ISE to the best
#' ISE over \eqn{h}), the global minimum of UCV for \eqn{r = 2} lies below
#' half the best bandwidth in 64\% of samples (median ratio above 1000),
#' and BCV1 and MCV, which fall towards 0 as \eqn{h} grows, end at the top
#' of the interval in over half of them. `minimum = "auto"` (the default)
#' therefore returns:
#' \itemize{
#'   \item for the density (\eqn{r = 0}) with UCV, TCV and SCV, the lowest
#'     minimum, whose fine minima serve a fine density (the claw) best;
#'   \item otherwise the local minimum of the largest bandwidth (Hall and
#'     Marron, 1991), not counting one at the upper end of the interval;
#' }
#' in both cases among the minima at or above a noise floor of a quarter of
#' the plug-in bandwidth [bw_pi()] for the same order and kernel (with the
#' default `lower` only; below it the criterion's minima are noise rather
#' than signal). With these rules the geometric mean over the benchmark's
#' 15 cells of the median ISE ratio of UCV is 1.12, 1.31 and 1.43 for
#' \eqn{r = 0, 1, 2} (the global minimum: 1.12, 1.51 and 1026), of BCV1
#' 1.20, 1.25, 1.54 (1.38, 1.96, 2.39) and of MCV 1.20, 1.31, 2.66 (1.41,
#' 2.16, 2034); the plug-in bandwidth's is 1.32, 1.51 and 1.53.
#' `minimum = "global"` returns the
#' lowest minimum over the whole interval, `"largest"` the local minimum of
#' the largest bandwidth; `attr(h, "minima")` holds every local minimum
#' found, below the floor too.
#'
#' Some criteria give no usable bandwidth for a derivative whatever the
#' rule: TCV (for \eqn{r = 2} its trimming threshold, not the data, places
#' the minimum, at \eqn{1/(n (h/s)^5) \approx 2.42}{1/(n (h/s)^5) = 2.42}
#' for every density; for \eqn{r = 1} it oversmooths by a factor of about
#' 2), BCV2 and CCV for \eqn{r \ge 1}{r >= 1} (their global minima
#' undersmooth by factors of 3 to 10, and their other minima still give an
#' ISE above 20 times the best in 9\% (\eqn{r = 1}) to 25\% (\eqn{r = 2})
#' of samples), and MCV from \eqn{r = 2} on (22\%). `bw_cv()` warns for
#' them and names the plug-in
#' bandwidth. It also warns when the selection lies below half the plug-in
#' bandwidth (likely a noise minimum), when it lies at an end of the
#' interval or at the noise floor (the criterion keeps falling there), and
#' when the criterion of a compact kernel is a sawtooth of jumps (more than
#' 8 local minima, and more than a sixth of the grid's points): every
#' warning says what to use instead.
#'
#' \strong{Search.} The criterion is evaluated on a grid of bandwidths spaced
#' evenly on the log scale from `lower` to `upper`, `grid.density` of them
#' per factor of 10 (by default 20: a spacing of 12 percent). The local
#' minima of the grid (the lowest 10; for `"largest"` only the one the rule
#' returns) are refined by [stats::optimize()] on \eqn{\log h}{log h}; the chosen one of
#' a smooth criterion (Gaussian, logistic and Silverman kernels) then by a
#' Newton step spaced so that the error of the fast sums cannot move it
#' (`"exact"` and `"auto"` agree to about \eqn{10^{-9}}). The criteria of
#' the kernels supported on \eqn{[-1, 1]}, and TCV for
#' \eqn{r \ge 1}{r >= 1}, are only piecewise smooth (a pair's term changes
#' where \eqn{h} crosses its distance, or where the trimming starts); where
#' one jump can move the minimum (samples of up to some \eqn{10^4}{10^4}
#' observations) the refinement visits the break points near it, and a
#' small sample of rounded data has every piece visited. The details are in
#' `docs/engineering.md` of the source.
#'
#' \strong{Ties.} Tied observations (pairs at distance 0) add to most
#' criteria a term in \eqn{h^{-(2r+1)}}{h^-(2r+1)} which, once the ties are
#' many enough, is negative and drives the criterion to \eqn{-\infty}{-Inf}
#' as \eqn{h \to 0}{h -> 0}. The criterion's limit is checked at a bandwidth
#' far below the smallest non-zero distance (where the other pairs no
#' longer contribute). When it falls without bound, a warning says so with
#' the number of tied pairs; if the fall shows on the grid (the criterion
#' decreasing to `lower`), it is cut off at the first local maximum of the
#' grid and the lowest minimum above that is returned. Rounded data (with
#' few digits) behave in the same way.
#'
#' \strong{Default interval.} Both ends come from the oversmoothing
#' bandwidth \eqn{h_{OS}}{h_OS} of [bw_oversmooth()], which bounds the
#' asymptotically optimal bandwidth from above for every density of the
#' sample's variance. `lower` is \eqn{h_{OS}/50}{h_OS/50}. `upper` depends on
#' the criterion:
#' \itemize{
#'   \item `"ucv"`, `"tcv"`, `"scv"`: \eqn{2 h_{OS}}{2 h_OS}. These
#'     criteria rise towards their large-\eqn{h} limit beyond their minimum,
#'     so widening the interval upwards does not invite a spurious minimum
#'     there; and their minimiser is a noisy estimate that often exceeds
#'     \eqn{h_{OS}}{h_OS} when the optimum is close to it. For standard
#'     normal samples the UCV minimiser for \eqn{r = 0} exceeded
#'     \eqn{h_{OS}}{h_OS} in 25 of 40 samples of size 100 (at most
#'     \eqn{1.32 h_{OS}}{1.32 h_OS}) and in 17 of 40 of size 1000.
#'   \item `"bcv1"`, `"bcv2"`, `"ccv"`, `"mcv"`: \eqn{h_{OS}}{h_OS}. These
#'     criteria tend to 0 from above as \eqn{h \to \infty}{h -> Inf} and
#'     often keep decreasing beyond the oversmoothed bandwidth, so only a
#'     local minimum below \eqn{h_{OS}}{h_OS} is meaningful.
#' }
#' The ratio of the optimal bandwidth to \eqn{h_{OS}}{h_OS},
#' \eqn{(35 / (243\,R(f^{(r+2)})\,\sigma^{2r+5}))^{1/(2r+5)}}{(35 / (243 R(f^(r+2)) sigma^(2r+5)))^(1/(2r+5))},
#' is 0.93, 0.83, 0.75 (for \eqn{r = 0, 1, 2}) for a normal density, 0.47,
#' 0.40, 0.36 for an equal mixture of \eqn{N(\pm 1, 0.5^2)}{N(+-1, 0.5^2)},
#' 0.19, 0.15, 0.12 for the claw density and 0.096, 0.048, 0.024 for a
#' lognormal: all above the default `lower`. For a sample of 2000 from
#' \eqn{0.7 N(0, 1) + 0.3 N(3, 0.5^2)}{0.7 N(0, 1) + 0.3 N(3, 0.5^2)} the
#' UCV criterion for \eqn{r = 2} has its global minimum near
#' \eqn{0.095 h_{OS}}{0.095 h_OS}, below the noise floor, where the ISE of
#' the estimate is 7 times that at its other minimum, which the rule returns
#' (the best bandwidth lies near that one).
#'
#' A fourth-order kernel (the Silverman kernel: \eqn{\mu_2 = 0}{mu2 = 0},
#' \eqn{\mu_4 = -24}{mu4 = -24}) has no oversmoothing bound; its interval
#' takes the place of \eqn{h_{OS}}{h_OS} from the bandwidth that minimises
#' the kernel's AMISE when \eqn{f} is normal with the sample's standard
#' deviation \eqn{s}:
#' \eqn{h^{2r+9} = 72 (2r+1) R(K^{(r)}) / (\mu_4^2 R(f^{(r+4)}) n)}{h^(2r+9) = 72 (2r+1) R(K^(r)) / (mu4^2 R(f^(r+4)) n)}
#' with \eqn{R(f^{(q)}) = (2q)! / (2^{2q+1} q! \sqrt\pi s^{2q+1})}{R(f^(q)) = (2q)! / (2^(2q+1) q! sqrt(pi) s^(2q+1))}.
#'
#' \strong{Kernels.} The criteria use derivatives of the kernel up to order
#' \eqn{2r} (UCV, TCV), \eqn{2r + 2} (MCV), \eqn{2r + 4} (CCV, BCV2) or
#' \eqn{r + 2} (BCV1, through the self-convolution). A kernel whose
#' derivative of that order is not a bounded function (the next lower one
#' jumps, so this one has point masses that the sums would drop) is
#' refused with an error naming the kernels that would do: the uniform
#' kernel has bounded derivatives up to order 0, the triangular,
#' Epanechnikov and cosine kernels up to 1, the biweight up to 2, the
#' triweight and tricube up to 3, \eqn{(1 - |x|^s)^t}{(1 - |x|^s)^t} up to
#' \eqn{\lfloor t\rfloor}{floor(t)} (and \eqn{\lfloor s\rfloor}{floor(s)}
#' unless \eqn{s} is even), the Gaussian, logistic and Silverman kernels to
#' every order.
#' The library computes the logistic kernel's derivatives up to
#' order 20 and the power family's up to order 16 (a power kernel that is a
#' polynomial of degree at most 16 is exact at every order); an order whose
#' criterion needs more is refused with an error that names the highest
#' supported `deriv.order` (for the logistic kernel: 10 for UCV and TCV,
#' 18 for BCV1, 9 for MCV, 8 for BCV2 and CCV).
#'
#' \strong{Long work.} One criterion value costs \eqn{O(n^2)}; for large
#' samples the grid is evaluated one bandwidth at a time, so the computation
#' can be interrupted between grid points, and in an interactive session a
#' progress bar is shown when the work is large (from about \eqn{10^8}
#' pairs).
#'
#' @section Weights:
#' With weights \eqn{w_i}{w_i} (normalised to sum 1) the estimate is
#' \eqn{\sum_i w_i K_h^{(r)}(y - x_i)}{sum_i w_i K_h^(r)(y - x_i)} (see
#' [ddensity()]), and each criterion is its unweighted formula with two
#' changes, both chosen so that every term keeps its expectation:
#' \itemize{
#'   \item a sum over the pairs \eqn{i \ne j}{i != j} divided by
#'     \eqn{n(n-1)} becomes \eqn{\sum_{i \ne j} w_i w_j L(x_i - x_j)}{sum_{i != j} w_i w_j L(x_i - x_j)}
#'     divided by \eqn{1 - \sum_i w_i^2}{1 - sum w_i^2}: for independent
#'     \eqn{X_i}{X_i}, \eqn{E \sum_{i \ne j} w_i w_j L(X_i - X_j) = (1 - \sum_i w_i^2) E L(X_1 - X_2)}{E sum_{i != j} w_i w_j L(X_i - X_j) = (1 - sum w_i^2) E L(X_1 - X_2)},
#'     so the ratio is unbiased, as the unweighted average over pairs is;
#'   \item the sample size \eqn{n} elsewhere (the roughness term
#'     \eqn{R(K^{(r)})/(n h^{2r+1})}{R(K^(r))/(n h^(2r+1))}, TCV's threshold
#'     \eqn{1/(n h^{2r+1})}{1/(n h^(2r+1))}, SCV's pilot
#'     \eqn{0.9266\,\hat\sigma\,n^{-2/13}}{0.9266 s n^(-2/13)}) becomes Kish's
#'     effective size \eqn{n_{eff} = 1/\sum_i w_i^2}{n_eff = 1 / sum w_i^2}: the
#'     variance of a weighted mean of independent terms is that of a plain
#'     mean of \eqn{n_{eff}}{n_eff} of them, and the roughness term is the
#'     diagonal \eqn{\sum_i w_i^2 R(K^{(r)})/h^{2r+1}}{sum_i w_i^2 R(K^(r))/h^(2r+1)}
#'     of \eqn{\int \hat f^{(r)2}}{int f^(r)^2}.
#' }
#' For UCV this gives \eqn{\int \hat f^{(r)2}}{int f^(r)^2} with the diagonal
#' \eqn{\sum_i w_i^2}{sum w_i^2} and the leave-one-out cross term normalised
#' by \eqn{1 - \sum w^2}{1 - sum w^2}, which is \eqn{1/(n(n-1))} after the
#' factor \eqn{n^2} for equal weights. The scale \eqn{\hat\sigma}{s} (SCV's pilot,
#' TCV's units, the default interval through [bw_oversmooth()]) is the
#' weighted standard deviation \eqn{(\sum_i w_i (x_i - \bar x_w)^2 / (1 - \sum_i w_i^2))^{1/2}}{(sum_i w_i (x_i - m)^2 / (1 - sum w_i^2))^(1/2)}.
#' Equal weights give the unweighted criteria exactly.
#'
#' \strong{Frequency data.} With `frequency = TRUE` the weights are counts
#' \eqn{c_i}{c_i}: the result is that of the sample in which \eqn{x_i}{x_i}
#' appears \eqn{c_i}{c_i} times, \eqn{N = \sum_i c_i}{N = sum c_i}
#' observations, to rounding. The sample size is \eqn{N}, the scale the
#' standard deviation of the repeated sample, and the pair sums add the
#' \eqn{\sum_i c_i (c_i - 1)}{sum c_i (c_i - 1)} pairs of the repeats at
#' distance 0. Those pairs are ties of the repeated sample: the tie count,
#' the check of the criterion's fall as \eqn{h \to 0}{h -> 0} and its warning
#' are those of the repeated sample (repeats of a value count as tied
#' pairs), so that the selection is the same either way.
#'
#' The weighted pair sums take the fast paths of `algorithm` with weighted
#' moments: for the Gaussian kernel the fast Gauss transform, certified
#' against \eqn{\sum_{i \ne j} w_i w_j |L(u_{ij})|}{sum_{i != j} w_i w_j |L(u_ij)|}
#' (its own sum of \eqn{|terms|}), for the compact polynomial kernels, the
#' cosine (`"optcosine"`) and the Silverman kernels the exact sorted sums;
#' those of the logistic kernel are exact loops over the pairs:
#' \eqn{O(n^2)}{O(n^2)} per criterion value.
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
#' @param method Criterion: one of `"ucv"`, `"bcv1"`, `"bcv2"`, `"ccv"`,
#'   `"mcv"`, `"tcv"`, `"scv"` (case is ignored).
#' @inheritParams kernel_eval
#' @param lower,upper Ends of the search interval, positive with
#'   `lower < upper`. Defaults (see Details): `lower` is a fiftieth of
#'   [bw_oversmooth()], `upper` twice it for `"ucv"`, `"tcv"` and `"scv"`
#'   and once it for the other criteria.
#' @param grid.density Number of grid bandwidths per factor of 10 of
#'   \eqn{h} (default 20). The grid holds at most \eqn{10^7}{10^7} bandwidths.
#' @param n.grid Number of grid bandwidths in all (3 to \eqn{10^7}{10^7}); if
#'   given, it replaces `grid.density`.
#' @param tol Tolerance of the refinement on \eqn{\log h}{log h}, that is a
#'   relative tolerance on \eqn{h}.
#' @param na.rm Logical: drop missing values of `x`? If `FALSE`, missing
#'   values are an error. Infinite values are left out with a warning.
#' @param progress Logical: show a progress bar for long work in an
#'   interactive session?
#' @param algorithm How the pair sums of the criteria are computed:
#'   `"exact"`, the exact loop over all pairs; `"fast"`, for the Gaussian
#'   kernel a fast Gauss transform (sums in \eqn{O(n)} after one sort) whose
#'   every sum is certified to lie within `sum.tol` times the sum of the
#'   absolute values of its terms of the exact sum (for TCV's trimmed sum, of
#'   the whole term's over all pairs; a sum that cannot be certified is
#'   computed exactly); `"auto"` (the default), the fast method
#'   where it applies and is cheaper than the exact loop. For the
#'   Epanechnikov, uniform, triangular, biweight, triweight and tricube
#'   kernels and power kernels with whole exponents (t <= 10, s t <= 9) the
#'   fast method is exact: sums of the polynomial pieces over the sorted
#'   sample in \eqn{O(n \log n)}{O(n log n)}, over the same pairs; so it is
#'   for the cosine (`"optcosine"`) and Silverman kernels, whose terms are
#'   sums of products of exponentials and sines that separate over the sorted
#'   sample (except TCV's trimmed sum and odd orders, which use the exact
#'   loop). For the logistic kernel the fast method sums the pairs within four
#'   bandwidths by Taylor polynomials of the kernel about the points of a grid
#'   and those beyond by its series of exponentials, in \eqn{O(n)}{O(n)} after the
#'   sort, each with a stated error bound; a sum is taken where that bound is
#'   within `sum.tol` of the sum of the absolute values of its terms (`"auto"`:
#'   from 400 observations; weights, TCV's trimmed sum and odd orders use the
#'   exact loop).
#' @param sum.tol Relative tolerance of a fast sum (see `algorithm`), in
#'   \eqn{(0, 1)}{(0, 1)}.
#' @param weights Optional weights of the observations: non-negative
#'   finite numbers, one per observation, not all zero (see "Weights"). They
#'   are normalised to sum 1, as in [stats::density()]; observations of
#'   weight 0 are left out, and with `na.rm = TRUE` the weights of the
#'   missing observations are dropped with them. Weights that are all equal
#'   give exactly the unweighted result.
#' @param frequency Logical: are `weights` counts (whole numbers), so that
#'   the result is that of the sample with each observation repeated as many
#'   times? See "Weights".
#' @param minimum Which local minimum of the criterion is returned:
#'   `"auto"` (the default; see "Which minimum" in Details), `"largest"` (the
#'   local minimum of the largest bandwidth) or `"global"` (the lowest).
#' @param support The support of the density, `c(lower, upper)`, either end
#'   possibly infinite (by default the whole line, with today's results).
#'   Observations beyond an end are an error; observations on it are
#'   allowed. A finite end needs the Gaussian kernel, the one whose boundary
#'   correction [ddensity()] implements. The bandwidth is chosen for that
#'   corrected estimate by an approximation: the criteria of [bw_cv()] and
#'   [cv_curve()] and the functionals of [bw_pi()] are computed on the sample
#'   reflected at each finite end that lies within reach of the data (within
#'   about 10 oversmoothing bandwidths of an observation): the sample with
#'   its mirror images \eqn{2a - x}{2a - x} and/or \eqn{2b - x}{2b - x}. The
#'   density of that sample, \eqn{f} spread over \eqn{c} copies, has
#'   \eqn{c} times less roughness \eqn{R(f^{(r+2)})} for \eqn{c} times more
#'   observations, so the rules aim at the bandwidth of \eqn{f} itself
#'   without the jump at the end, which would otherwise make them undersmooth
#'   (for Exp(1) samples the plug-in bandwidth about doubles, to near the
#'   optimum of the interior). [bw_pi()] takes the scale of its normal
#'   reference from the sample reflected at one near end (the smaller of the
#'   two ends' scales when both are near), the spread of the symmetric shape
#'   whose functionals it estimates (the scale of the one-sided sample
#'   understates it, 0.6 for the 1 of the half-normal's reflection, and
#'   made the pilots and the bandwidth too small), and shares the reference
#'   among the copies; the criterion values of [bw_cv()] and [cv_curve()] are those of
#'   the reflected sample. [bw_ns()] and [bw_oversmooth()] depend only on the
#'   sample's scale and size, and only check the support. An end far from
#'   the data changes nothing. `bench/support.R` measures the resulting
#'   boundary estimates (see [ddensity()]). With `weights`, each reflected
#'   point carries the weight of its original and the reflected sample is
#'   weighted like any other: its sample size is \eqn{c} times the
#'   original's (\eqn{c\,n_{eff}}{c n_eff}, or \eqn{c} times the total count),
#'   as the unweighted reflected sample has \eqn{c n} observations, and the
#'   reach is that of the weighted oversmoothing bandwidth. Equal weights give
#'   the unweighted bandwidth exactly, counts the repeated sample's. The
#'   result records the sample and weights as given.
#' @references Hall, P. and Marron, J. S. (1991). Local minima in
#'   cross-validation functions. \emph{Journal of the Royal Statistical
#'   Society, Series B}, 53, 245--252.
#'
#'   Marron, J. S. and Wand, M. P. (1992). Exact mean integrated squared
#'   error. \emph{The Annals of Statistics}, 20, 712--736.
#' @return The bandwidth: a single number, of class `"lumora_bw"`, on the
#'   kernel's own scale (for the kernels supported on \eqn{[-1, 1]}, the
#'   half-width of the support). It is used wherever a number is expected
#'   (arithmetic, comparisons, `density(x, bw = h)`, other packages):
#'   arithmetic and mathematical functions give plain numbers, `c(h, 1)` has
#'   length 2, and `format()` and `summary()` give one line. Its attributes
#'   hold the rest:
#'   \item{value}{the criterion at the bandwidth, in the data's units
#'     (it scales as \eqn{c^{-(2r+1)}}{c^-(2r+1)} with the data: for data
#'     of a scale far from 1, such as \eqn{10^{150}}{10^150} for
#'     \eqn{r = 1}, it underflows to 0 or overflows to \eqn{\pm}{+-}`Inf`;
#'     the search compares the values on the divided sample, where they are
#'     finite);}
#'   \item{curve}{a data frame of the grid bandwidths `h` and the criterion
#'     values `value` (in the data's units, as `value`);}
#'   \item{minima}{a data frame of the local minima of the grid, `h` and
#'     `value` (refined where `refined` is `TRUE`), in order of `h`;}
#'   \item{ties}{the number of tied pairs, and `falls`: whether they make
#'     the criterion fall without bound as \eqn{h \to 0}{h -> 0};}
#'   \item{method, kernel, deriv.order, n, lower, upper}{the settings and
#'     the number of observations used;}
#'   \item{weights}{for a weighted sample, a list: `frequency` (whether the
#'     weights were counts) and `n.eff`, the sample size of the formulas
#'     (\eqn{n_{eff}}{n_eff}, or \eqn{N} for counts); absent otherwise;}
#'   \item{call, data.name}{the call and the deparsed name of `x`.}
#'   Read them with [attr()], for example `attr(h, "curve")`. `as.numeric()`
#'   gives the plain number. `print()` and `plot()` methods show the result
#'   and the criterion curve.
#' @seealso [cv_curve()] for a criterion over a grid of your own, [bw_pi()]
#'   and [bw_ns()] for the plug-in and normal-scale bandwidths,
#'   [bw_compare()] for all of them, [ddensity()] for the estimate.
#' @examples
#' set.seed(1)
#' x <- c(rnorm(300), rnorm(200, mean = 3, sd = 0.6))
#' h0 <- bw_cv(x, "ucv", threads = 2)
#' h0
#' density(x, bw = h0)  # the Gaussian kernel: the same scale as density()
#' h1 <- bw_cv(x, "ucv", deriv.order = 1, threads = 2)
#' plot(h1)
#' attr(h1, "minima")
#' bw_cv(x, "scv", deriv.order = 1, threads = 2) * 1.1
#' @export
bw_cv <- function(x, method = c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv"),
                  deriv.order = 0, kernel = "gaussian", lower, upper,
                  grid.density = 20, n.grid = NULL,
                  tol = 1e-5, na.rm = FALSE, threads = getOption("lumora.threads", 0L),
                  progress = interactive(), algorithm = c("auto", "exact", "fast"),
                  sum.tol = 1e-12, minimum = c("auto", "largest", "global"), weights = NULL,
                  frequency = FALSE, support = c(-Inf, Inf)) {
  call <- match.call()
  data.name <- deparse1(substitute(x))
  method <- check_method(method)
  r <- check_order(deriv.order)
  kernel <- check_kernel(kernel)
  check_scv_kernel(method, kernel)
  grid.density <- check_positive(grid.density, "grid.density")
  tol <- check_positive(tol, "tol")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm)
  sum.tol <- check_sum_tol(sum.tol)
  minimum <- check_choice(minimum, c("auto", "largest", "global"), "minimum")
  sample <- check_weighted_sample(x, weights, na.rm, frequency)
  x <- sample$x
  ws <- sample$ws
  support <- check_support_for(support, x, kernel)
  check_criterion_kernel(method, kernel, r)
  given <- length(x)
  given_ws <- ws
  reflected <- reflected_sample(x, support, r, kernel, ws)
  x <- reflected$x
  ws <- reflected$ws
  # Everything from here on is computed on z = x / 2^k (see scale_budget):
  # bandwidths h / 2^k, criterion values times 2^(k (2r+1)).
  k <- sample_exponent(x, r)
  z <- times_pow2(x, -k)
  # A weighted sample is ordered once here, its weights with it.
  if (!is.null(ws)) {
    ordered <- sort_weighted(z, ws, threads)
    z <- ordered$x
    ws <- ordered$ws
  }
  check_scv_sample(method, z, ws)
  if (missing(lower) || missing(upper))
    h_os <- interval_reference(z, r, kernel, hint = " to set the interval; give 'lower' and 'upper'",
                               ws = ws)
  upper <- if (missing(upper)) upper_factor[[method]] * h_os else times_pow2(check_positive(upper, "upper"), -k)
  default_lower <- missing(lower)
  lower <- if (default_lower) h_os * lower_fraction else times_pow2(check_positive(lower, "lower"), -k)
  if (!(lower < upper))
    stop_arg(sprintf("'lower' (%g) must be less than 'upper' (%g)", times_pow2(lower, k),
                     times_pow2(upper, k)))
  check_bandwidth_power(lower, r, "lower", times_pow2(lower, k), k)
  check_bandwidth_top(upper, r, "upper", times_pow2(upper, k), k)
  n.grid <- if (is.null(n.grid)) grid_size(grid.density, lower, upper) else check_grid_size(n.grid)
  # One sort per selection, shared by the plug-in reference and the search.
  sorted <- if (is.unsorted(z)) sort_sample(z, threads) else z
  rule <- selection_rule(method, r, kernel, minimum, sorted, threads, if (default_lower) lower, ws)
  with_support(select_bandwidth(z, k, method, r, kernel, lower, upper, n.grid, tol, threads,
                                progress, call, data.name, algorithm, sum.tol, rule, sorted, ws),
               support, given, given_ws)
}

# Which minimum bw_cv() returns, and the bandwidths its warnings compare
# with (see "Which minimum" in ?bw_cv). Judged by the error of the estimate
# each choice produces (bench/selectors.R, five normal mixtures, n = 100 to
# 10^4, r = 0 to 2):
# - "largest": the local minimum of the largest bandwidth (Hall and Marron,
#   1991), among those at or above the noise floor. For derivatives every
#   criterion's global minimum is often a dip of its sampling noise far
#   below the optimum (UCV for r = 2: in 64% of samples below half the
#   optimum, a median ISE 1000 times the best); BCV1 and MCV fall towards
#   0 beyond their meaningful minimum, so their global minimum is the end
#   of the interval. For the density, UCV, TCV and SCV keep their global
#   minimum, which serves better there (the claw density's fine minimum).
# - the floor: a quarter of the plug-in bandwidth for the same order and
#   kernel, below which a minimum of the criterion is noise rather than
#   signal; it applies to the default interval with minimum = "auto" only
#   (a `lower` given by the user is taken as meant, and "global" and
#   "largest" look at the whole interval).
# - `reference`: the plug-in bandwidth; a selection below half of it is
#   likely noise and gets a warning.
selection_rule <- function(method, r, kernel, minimum, z, threads, default_lower, ws = NULL) {
  pick <- if (minimum != "auto") minimum
          else if (r == 0 && method %in% c("ucv", "tcv", "scv")) "global" else "largest"
  reference <- reference_bandwidth(z, r, kernel, threads, ws)
  floor <- if (minimum != "auto" || is.null(default_lower) || is.na(reference)) NULL
           else max(default_lower, reference * floor_fraction)
  list(pick = pick, floor = floor, reference = reference,
       unreliable = unreliable_criterion(method, r))
}

# Fractions of the plug-in bandwidth: the noise floor of the default
# interval, and the level below which a selection is called likely noise.
floor_fraction <- 1 / 4
noise_fraction <- 1 / 2

# The plug-in bandwidth of the (scaled) sample for order r, or the
# normal-scale one where the plug-in rule fails, or NA for a kernel of zero
# second moment; with the weights of `ws` (in the order of z).
reference_bandwidth <- function(z, r, kernel, threads, ws = NULL) {
  if (!(kernel_constants_raw(kernel, 0L)[["mu2"]] > 0)) return(NA_real_)
  weights <- ws$given
  frequency <- isTRUE(ws$frequency)
  h <- tryCatch(bw_pi(z, deriv.order = r, kernel = kernel, threads = threads, weights = weights,
                      frequency = frequency),
                error = function(e) tryCatch(bw_ns(z, deriv.order = r, kernel = kernel, weights = weights,
                                                   frequency = frequency),
                                             error = function(e) NA_real_))
  as.double(h)
}

# Criteria that give no usable bandwidth for this order on the benchmark's
# densities even with the rule above (ISE more than 20 times the best in a
# tenth of the samples or more, or most samples beyond twice it): TCV for
# every derivative (its trimming threshold, not the data, places the
# minimum for r = 2; it oversmooths for r = 1), BCV2 and CCV for every
# derivative, MCV from r = 2 on.
unreliable_criterion <- function(method, r) {
  (r >= 1 && method %in% c("tcv", "bcv2", "ccv")) || (r >= 2 && method == "mcv")
}

# Most bandwidths a search grid may hold: each costs a criterion value, a
# pass over the pairs of observations (or a fast sum over the sample), and
# the grid and its values are kept in the result.
max_grid <- 1e7

# The number of grid bandwidths from `grid.density` per factor of 10 over
# [lower, upper] (at least 3); log10(upper) - log10(lower) where the ratio
# overflows.
grid_size <- function(grid.density, lower, upper) {
  decades <- log10(upper / lower)
  if (!is.finite(decades)) decades <- log10(upper) - log10(lower)
  size <- ceiling(grid.density * decades) + 1
  if (!(size <= max_grid))
    stop_arg(sprintf(paste0("the search grid would hold %.3g bandwidths (grid.density = %g per factor ",
                            "of 10 over %.3g factors of 10), more than the %g a search evaluates: give ",
                            "a smaller 'grid.density' or 'n.grid', or a narrower interval ('lower', 'upper')"),
                     size, grid.density, decades, max_grid))
  max(3L, as.integer(size))
}

check_grid_size <- function(n.grid) {
  if (is_whole_number(n.grid) && n.grid > max_grid)
    stop_arg(sprintf("'n.grid' (%g) must be at most %g: each grid bandwidth costs a criterion value",
                     n.grid, max_grid))
  check_count(n.grid, "n.grid", 3L)
}

# The kernel derivatives that the criterion evaluates must exist as
# functions, and the estimate's derivative must not vanish.
check_criterion_kernel <- function(method, kernel, r) {
  check_order_supported(kernel, r, method)
  check_kernel_smoothness(kernel, method_kernel_order(method, r), r,
                          sprintf("the %s criterion", toupper(method)))
  check_order_for_kernel(kernel, r)
}

# The search on z = x / 2^k, the sample divided by a power of two near its
# scale; `lower` and `upper` are on that scale too. The choice is made there,
# and the bandwidth, the interval and the curve are converted to the data's
# units at the end (bandwidths times 2^k, criterion values times
# 2^(-k (2r+1)), which may round to 0 or Inf where the data's units put
# them beyond the doubles).
select_bandwidth <- function(z, k, method, r, kernel, lower, upper, n.grid, tol, threads,
                             progress, call, data.name, algorithm = "exact", sum.tol = 1e-12,
                             rule = list(pick = "global", floor = NULL, reference = NA_real_,
                                         unreliable = FALSE),
                             sorted = if (is.unsorted(z)) sort_sample(z, threads) else z, ws = NULL) {
  # A weighted sample is sorted already, its weights in its order.
  z_sums <- if (algorithm == "exact") z else sorted
  evaluate <- criterion_evaluator(method, kernel, r, z_sums, threads, algorithm = algorithm,
                                  sum.tol = sum.tol, ws = ws)
  ties <- tie_limit(evaluate, sorted, ws)
  breaks <- criterion_breaks(method, kernel, r, sorted, ws)
  found <- grid_search(evaluate, lower, upper, n.grid, tol, progress, breaks = breaks,
                       bound_below = criterion_lower_bound(method, kernel, r, sorted, ws),
                       falls = ties$falls,
                       jump_size = if (!is.null(breaks)) jump_size_bound(method, kernel, r, length(z), ws),
                       visits = breaks_affordable(length(z)),
                       noise = sum.tol, pairs = length(z) * (length(z) - 1) / 2,
                       pick = rule$pick, floor = if (is.null(rule$floor)) lower else rule$floor)
  h_out <- function(h) times_pow2(h, k)
  value_out <- function(v) times_pow2(v, -k * (2 * r + 1))
  lower <- h_out(lower)
  upper <- h_out(upper)
  if (is.na(found$value))
    stop_arg(sprintf(paste0("the %s criterion is not a number at any of the %d grid bandwidths in ",
                            "[%.4g, %.4g]: give an interval ('lower', 'upper') nearer the sample's ",
                            "scale (its standard deviation), or check 'x' for extreme values"),
                     toupper(method), n.grid, lower, upper))
  bw <- h_out(found$bw)
  if (!is.finite(bw))
    stop_arg(sprintf(paste0("the selected bandwidth (%.4g times 2^%d) is beyond the largest double: ",
                            "divide 'x' by a power of 10 and scale the bandwidth back"), found$bw, k))
  for (message in selection_warnings(method, r, kernel, found, ties, rule, n.grid,
                                     lower, upper, h_out))
    warning(message, call. = FALSE)
  curve <- data.frame(h = h_out(found$curve$h), value = value_out(found$curve$value))
  minima <- found$minima
  minima$h <- h_out(minima$h)
  minima$value <- value_out(minima$value)
  new_bw(bw, method = method, kernel = kernel, deriv.order = r, n = length(z),
         call = call, data.name = data.name, value = value_out(found$value), curve = curve,
         minima = minima, lower = lower, upper = upper,
         ties = ties$pairs, falls = ties$falls, weights = weights_record(ws))
}

# The warnings of a selection, each with one piece of advice: the plug-in
# bandwidth bw_pi() wherever the criterion's choice is likely noise. Ties
# that drive the criterion down explain a minimum at the lower end, so that
# end gets no second warning.
selection_warnings <- function(method, r, kernel, found, ties, rule, n.grid, lower, upper, h_out) {
  name <- toupper(method)
  reference <- h_out(rule$reference)
  use_pi <- if (is.finite(reference)) sprintf("use bw_pi() (here %.4g)", reference) else "use bw_pi()"
  bw <- h_out(found$bw)
  out <- character()
  if (ties$falls)
    out <- c(out, sprintf(paste0(
      "'x' has %.0f tied pairs (rounded data), which make the %s criterion fall without bound as ",
      "h -> 0; %s. For rounded or integer data, %s"),
      ties$pairs, name,
      if (is.na(found$cut)) "the fall lies below the interval, and the minimum inside it is returned"
      else sprintf("the fall is cut off at h = %.4g, and the lowest minimum above it is returned",
                   h_out(found$cut)), use_pi))
  if (rule$unreliable)
    return(c(out, sprintf(paste0(
      "%s gives no usable bandwidth for %s: in simulations its selections miss the best bandwidth ",
      "by large factors (see ?bw_cv, \"Which minimum\"); %s"), name, order_phrase(r), use_pi)))
  end <- found$end
  if (!is.na(end) && end == "floor")
    return(c(out, sprintf(paste0(
      "the %s criterion falls below a quarter of the plug-in bandwidth, where its dips are sampling ",
      "noise: the bandwidth at that floor (%.4g) is returned and is likely too small; %s, or give ",
      "'lower' to search below the floor"), name, bw, use_pi)))
  if (!is.na(end) && !(end == "lower" && ties$falls))
    out <- c(out, sprintf(paste0(
      "the minimum of the %s criterion occurred at the %s end of the interval [%.4g, %.4g]; %s"),
      name, end, lower, upper,
      if (end == "upper") sprintf("the criterion may fall further beyond it: give a larger 'upper', or %s", use_pi)
      else sprintf("give a smaller 'lower' if the data call for it, or %s", use_pi)))
  else if (is.finite(reference) && bw < noise_fraction * reference)
    out <- c(out, sprintf(paste0(
      "the %s bandwidth %.4g is below half the plug-in bandwidth for %s: likely a dip of the ",
      "criterion's sampling noise rather than its minimum; %s"), name, bw, order_phrase(r), use_pi))
  # A piecewise criterion whose jumps make a sawtooth: its narrow dips win
  # by chance.
  if (is_compact_kernel(kernel) && nrow(found$minima) > max(8, n.grid / 6))
    out <- c(out, sprintf(paste0(
      "the %s criterion of the %s kernel is a sawtooth of jumps here (%d local minima on %d grid ",
      "points): its lowest dip is not a reliable choice; use the Gaussian kernel's criterion, or %s"),
      name, kernel, nrow(found$minima), n.grid, use_pi))
  out
}
