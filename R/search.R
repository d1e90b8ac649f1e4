# The search for a criterion's minimum over an interval of bandwidths: a
# log-spaced grid, the refinement of its local minima (at the break points
# of a piecewise criterion), and the final location of a smooth minimum.

# Refinement: at most this many local minima of the grid are refined (the
# lowest ones); a bracket of a piecewise criterion is searched at its break
# points when it holds at most `max_breaks` of them (or as many as cost
# `break_terms` pair terms in all, more at small n: 10^4 for n = 141), else
# on a local grid of `local_scan` points that zooms in (at most
# `zoom_levels` times) on its lowest point until the break points there are
# few enough.
max_refined <- 10L
max_breaks <- 200L
break_terms <- 2e8
local_scan <- 33L
zoom_levels <- 4L

# Global minimum of evaluate() over n.grid log-spaced bandwidths from lower
# to upper: every local minimum of the grid (the `max_refined` lowest) is
# refined, a piecewise criterion at its break points where its jumps matter
# (see below and refine_bracket()). With `falls` (ties drive the criterion
# to -Inf as h -> 0) a fall that shows at the bottom of the grid is cut off
# at the first local maximum. `end` names the end of the interval where the
# refined minimum lies. `pairs` is the sample's number of pairs (the cost
# of one value).
#
# Which minimum is returned (`pick`, see pick_minimum()): the lowest
# ("global"), or the local minimum of the largest bandwidth ("largest");
# either among the minima at or above `floor` only, below which the
# criterion's sampling noise swamps its signal. The minima below it are
# kept in `minima` all the same.
#
# When the break points matter. The criterion changes at a break point by
# one pair's term, its jump (or kink), at most J = jump_size(h, step) =
# O(1/(n^2 h^(2r+1))), O(1/n^2) of the criterion (see jump_size_bound()).
# Around a grid minimum the criterion rises by R (to the higher neighbour)
# over a grid step, so a well there rises by J within step sqrt(J / R) of
# its bottom: that is how far one jump can move the lowest point (and a
# cluster of k jumps, or one jump against a neighbouring well, further).
# The break points are resolved where that reaches 1/32 of a step
# (J >= R / 1024; a quarter of the local scan's spacing): at small n
# (100 - 10^4) a jump is a sizeable part of the well and the break points
# decide the global minimum. J / R falls like 1/n, and at large n a bracket
# holds up to billions of break points whose jumps are 10^4 times smaller
# than the well; their sum is a smooth trend plus a fine jitter that no
# affordable number of evaluations resolves, so the bracket is refined as a
# smooth criterion (one optimize(), about 20 evaluations).
#
# A smooth criterion's minimum is finally located by polish_minimum(),
# insensitive to the rounding or the tolerance of the sums (`noise`, their
# relative error).
grid_search <- function(evaluate, lower, upper, n.grid, tol, progress = FALSE,
                        breaks = NULL, bound_below = NULL, falls = FALSE, jump_size = NULL,
                        visits = max_breaks, noise = 1e-12, pairs = Inf, pick = "global",
                        floor = lower) {
  grid <- exp(seq(log(lower), log(upper), length.out = n.grid))
  grid[c(1L, n.grid)] <- c(lower, upper)
  values <- evaluate(grid, progress = progress)
  curve <- data.frame(h = grid, value = values)
  none <- list(bw = NA_real_, value = NA_real_, curve = curve, end = NA_character_,
               cut = NA_real_, minima = data.frame(h = numeric(0), value = numeric(0), refined = logical(0)))
  if (all(is.na(values))) return(none)
  v <- ifelse(is.na(values), Inf, values)
  m <- n.grid
  first <- 1L
  cut <- NA_real_
  if (falls && v[1] < v[2]) {
    peaks <- which(v[-c(1, m)] >= v[-c(m - 1, m)] & v[-c(1, m)] >= v[-c(1, 2)]) + 1L
    if (length(peaks)) {
      first <- peaks[1]
      cut <- grid[first]
    }
  }
  k <- first:m
  is_min <- is.finite(v[k]) & (k == first | v[k] <= v[pmax(k - 1L, 1L)]) &
    (k == m | v[k] <= v[pmin(k + 1L, m)])
  if (first > 1L) is_min[1] <- FALSE
  at <- k[is_min]
  if (!length(at)) return(none)
  minima <- data.frame(h = grid[at], value = v[at], refined = FALSE)
  chosen <- order(v[at])[seq_len(min(length(at), max_refined))]
  # The rule "largest" needs only its own minimum refined (the others stay
  # as the grid found them); without an interior one above the floor it
  # falls back to the lowest, as "global".
  global <- pick == "global"
  if (!global) {
    eligible <- which(grid[at] >= floor & at < m)
    if (length(eligible)) chosen <- eligible[length(eligible)] else global <- TRUE
  }
  best_value <- Inf
  for (i in chosen) {
    j <- at[i]
    lo <- max(first, j - 1L)
    hi <- min(m, j + 1L)
    rise <- max(v[c(lo, hi)]) - v[j]
    jump <- if (is.null(jump_size)) Inf else jump_size(grid[lo], log(grid[2] / grid[1]))
    resolve <- !is.null(breaks) && !(jump < rise / 1024)
    # A piecewise criterion shows its jitter on the grid as extra local
    # minima, more of them as n grows. Such a minimum is refined only if it
    # can beat the lowest value found: a well sampled at the grid lies below
    # its lowest grid value by at most an eighth of the rise to the higher
    # neighbour (a parabola), here allowed half the rise, and the jumps a
    # refinement visits (at most `visits` of them) lower it by at most their
    # sum.
    if (!is.null(breaks) && global && v[j] - rise / 2 - visits * jump >= best_value) next
    # The break points shift the lowest piece off the grid's bracket: the
    # search for it spans two grid steps on either side.
    span <- grid[c(max(first, j - 2L), min(m, j + 2L))]
    # Nor is a bracket refined where the criterion provably stays above the
    # lowest value found (beyond the sums' error).
    error <- 10 * noise * max(abs(v[c(lo, j, hi)]), abs(best_value))
    if (!is.null(bound_below) && global && is.finite(best_value) &&
        bound_below(span[1], span[2]) >= best_value + error) next
    got <- refine_bracket(evaluate, grid[lo], grid[hi], tol, if (resolve) breaks, span)
    if (got$value <= minima$value[i]) minima[i, c("h", "value")] <- c(got$h, got$value)
    minima$refined[i] <- TRUE
    best_value <- min(best_value, minima$value[i])
  }
  # Rounded data (integers, few decimals) repeat their pair distances, so
  # the whole interval holds few break points, each carrying the jumps of
  # many pairs: the wells between them can be narrower than a grid step and
  # a lower one need not show as a local minimum of the grid. Where all of
  # them are affordable (their values cost at most `break_terms` pair terms:
  # small samples), every piece is visited.
  if (!is.null(breaks) && 2 * pairs <= break_terms) {
    from <- grid[first]
    points <- breaks(from, upper)
    if (!is.null(points) && length(points) && 2 * length(points) * pairs <= break_terms) {
      got <- refine_bracket(evaluate, from, upper, tol, breaks)
      if (got$value < min(minima$value))
        minima <- rbind(minima, data.frame(h = got$h, value = got$value, refined = TRUE))
    }
  }
  best <- pick_minimum(minima, pick, floor, upper * exp(-3 * tol))
  at_floor <- is.na(best)
  if (at_floor) {
    # Nothing eligible above the floor: the criterion falls into it, and
    # its lowest value above the floor is there.
    j <- which(grid >= floor)[1]
    minima <- rbind(minima, data.frame(h = grid[j], value = v[j], refined = FALSE))
    minima <- minima[order(minima$h), , drop = FALSE]
    best <- which(minima$h == grid[j])[1]
  }
  bw <- minima$h[best]
  value <- minima$value[best]
  if (is.null(breaks) && minima$refined[best]) {
    polished <- polish_minimum(evaluate, bw, value, grid, v, noise)
    minima[best, c("h", "value")] <- c(polished$h, polished$value)
    bw <- polished$h
    value <- polished$value
  }
  end <- if (at_floor && floor > lower) "floor"
         else if (bw <= lower * exp(3 * tol) && first == 1L) "lower"
         else if (bw >= upper * exp(-3 * tol)) "upper" else NA_character_
  list(bw = bw, value = value, curve = curve, end = end, cut = cut, minima = minima)
}

# The row of `minima` to return: among those at or above `floor`, the lowest
# ("global"), or the interior one (below `top`, the upper end) of the
# largest bandwidth ("largest"), else the lowest of them; NA when none is at
# or above the floor.
pick_minimum <- function(minima, pick, floor, top) {
  eligible <- which(minima$h >= floor * (1 - 1e-12))
  if (!length(eligible)) return(NA_integer_)
  if (pick == "largest") {
    interior <- eligible[minima$h[eligible] < top]
    if (length(interior)) return(interior[which.max(minima$h[interior])])
  }
  eligible[which.min(minima$value[eligible])]
}

# Lowest value of evaluate() on [a, b]: optimize() on log h; for a piecewise
# criterion (`breaks` given) also both sides of every break point in `span`
# (an interval around [a, b]), reached by zooming when there are too many
# (break_probes()), and then optimize() within the piece around the best of
# these and its neighbours.
refine_bracket <- function(evaluate, a, b, tol, breaks, span = c(a, b)) {
  objective <- function(log_h) {
    v <- evaluate(exp(log_h))
    if (is.na(v)) Inf else v
  }
  found <- stats::optimize(objective, log(c(a, b)), tol = tol)
  h <- exp(found$minimum)
  value <- found$objective
  if (is.null(breaks)) return(list(h = h, value = value))
  probed <- break_probes(evaluate, span[1], span[2], breaks)
  j <- which.min(probed$values)
  if (probed$values[j] < value) {
    h <- probed$h[j]
    value <- probed$values[j]
  }
  knots <- probed$knots
  if (h < knots[1] || h > knots[length(knots)]) return(list(h = h, value = value))
  p <- findInterval(h, knots, rightmost.closed = TRUE)
  sides <- unique(c(max(1L, p - 1L), p, min(length(knots) - 1L, p + 1L)))
  for (q in sides[sides >= 1L & sides < length(knots)]) {
    ends <- log(knots[c(q, q + 1L)])
    if (!(ends[1] < ends[2])) next  # a break point within rounding of a knot
    piece <- stats::optimize(objective, ends, tol = tol)
    if (piece$objective < value) {
      h <- exp(piece$minimum)
      value <- piece$objective
    }
  }
  list(h = h, value = value)
}

# Values of a piecewise criterion on both sides of its break points in
# [a, b]. With more than breaks() takes (see breaks_affordable()), a scan of
# `local_scan` log-spaced points is evaluated and the search zooms into the
# two scan steps around its lowest point (whose middle is that point), at most
# `zoom_levels` times, until the break points there are few enough to be
# evaluated. Returns every bandwidth evaluated, its value, and the knots
# (piece ends) of the last window.
break_probes <- function(evaluate, a, b, breaks) {
  h <- values <- numeric(0)
  for (level in seq_len(zoom_levels)) {
    points <- breaks(a, b)
    if (!is.null(points)) {
      knots <- c(a, points, b)
      probe <- sort(c(a, b, points * (1 - 1e-10), points * (1 + 1e-10)))
      probe <- probe[probe >= a & probe <= b]
    } else {
      knots <- probe <- exp(seq(log(a), log(b), length.out = local_scan))
    }
    pv <- evaluate(probe)
    pv[is.na(pv)] <- Inf
    h <- c(h, probe)
    values <- c(values, pv)
    if (!is.null(points)) break
    k <- which.min(pv)
    a <- probe[max(1L, k - 1L)]
    b <- probe[min(local_scan, k + 1L)]
  }
  list(h = h, values = values, knots = knots)
}

# Final location of a smooth criterion's minimum (from optimize(), at h with
# its value): one Newton step on t = log h from five values at t + (-2, -1,
# 0, 1, 2) s, the derivatives by the five-point differences (errors
# O(s^4)). Near a minimum the criterion is flat, so golden section, which
# compares values, stops anywhere its values are equal within their error;
# the Newton step uses differences over s instead. An error e in each value
# (relative `noise` of the sums, times 10 for cancellation among the terms
# of the criterion: e = 10 noise max|v|) moves the step by at most
# 1.5 e / (s c), c the curvature on t (from the grid), so s is chosen to
# keep that below 1e-9, within [0.001, 0.02]: above 0.02 the step's own
# error s^4 f^(5) / (30 c) (about 1.7 s^4 for UCV, where f^(5) / c is near
# 51) would approach the tolerance. That error is the same for every
# evaluation of the sums, so exact and fast sums give the same bandwidth to
# the noise bound 1.5 e / (s c) (far smaller with the sums' actual error,
# about 1e-13 of |v| against the 1e-12 allowed). The step is kept if it
# moves less than 2 s and its value is not higher than before beyond e.
polish_minimum <- function(evaluate, h, value, grid, v, noise) {
  keep <- list(h = h, value = value)
  m <- length(grid)
  j <- which.min(abs(log(grid) - log(h)))
  j <- min(max(j, 2L), m - 1L)
  if (m < 3L || !all(is.finite(v[j + -1:1]))) return(keep)
  step <- log(grid[j + 1L] / grid[j])
  curvature <- (v[j - 1L] - 2 * v[j] + v[j + 1L]) / step^2
  if (!(curvature > 0)) return(keep)
  error <- 10 * noise * max(abs(v[j + -1:1]), abs(value))
  s <- min(max(1.5 * error / (curvature * 1e-9), 1e-3), 0.02)
  t0 <- log(h)
  if (t0 - 2 * s < log(grid[1]) || t0 + 2 * s > log(grid[m])) return(keep)
  f <- evaluate(exp(t0 + c(-2, -1, 1, 2) * s))
  if (anyNA(f)) return(keep)
  d1 <- (f[1] - 8 * f[2] + 8 * f[3] - f[4]) / (12 * s)
  d2 <- (-f[1] + 16 * f[2] - 30 * value + 16 * f[3] - f[4]) / (12 * s^2)
  if (!(d2 > 0) || abs(d1 / d2) > 2 * s) return(keep)
  t1 <- t0 - d1 / d2
  v1 <- evaluate(exp(t1))
  if (is.na(v1) || v1 > value + error) return(keep)
  list(h = exp(t1), value = v1)
}
