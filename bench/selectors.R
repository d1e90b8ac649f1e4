# Bandwidth selectors judged by the estimate they produce.
#
# For the Marron-Wand normal mixtures #1 (normal), #2 (skewed), #4
# (kurtotic), #6 (bimodal) and #10 (claw), sample sizes n and derivative
# orders r, each selector's bandwidth h is scored by the loss
#   ISE(h) / ISE(h_opt),  ISE(h) = int (fhat_h^(r) - f^(r))^2,
# where h_opt minimises the ISE of the same sample (Gaussian kernel
# throughout). The ISE is the trapezoid rule on an even grid that covers the
# density's mass and the sample, with a step of at most h/2 (and a quarter of
# the narrowest component's sd), of the estimate lumora::ddensity() gives
# there against the exact f^(r) (normal mixture derivatives through Hermite
# polynomials). The self-check compares this with the closed form of the
# Gaussian kernel's ISE (plain R sums over all pairs).
#
# Usage (arguments name=value, lists comma-separated):
#   R_LIBS=<lib> Rscript bench/selectors.R [mode=run] [density=1,2,4,6,10]
#       [n=100,1000,10000] [r=0,1,2] [reps=50,50,10] [first=1] [selectors=ucv,...,sj.dpi]
#       [skip=ks.hlscv@10000] [threads=1] [out=FILE.rds] [check=TRUE]
#   Rscript bench/selectors.R mode=table in=A.rds,B.rds   table from saved results
#   Rscript bench/selectors.R mode=rules in=A.rds,B.rds   candidate rules for bw_cv
#   Rscript bench/selectors.R mode=check                  self-check only
# reps is one count for every n or one per n, the samples first, ...,
# first + reps - 1 (so that a later run can add samples to a cell). Sample
# rep of (density, n) is drawn after set.seed(100000 + rep) and shared by
# every r and selector.
# skip lists selector@n pairs left out (ks.hlscv builds an n x n matrix: at
# n = 10^4 some 20 s and 2 GB a call). Results are saved after every cell.
#
# Selectors: lumora::bw_cv (ucv bcv1 bcv2 ccv mcv tcv scv), lumora::bw_pi
# (pi), lumora::bw_ns (ns), lumora::bw_oversmooth (os); peers ks::hpi
# (ks.hpi), ks::hlscv with bw.ucv = FALSE (ks.hlscv: its default calls
# stats::bw.ucv and ignores deriv.order), ks::hns (ks.hns), and for r = 0
# stats::bw.SJ (bw.SJ, "ste") and stats::bw.SJ(method = "dpi") (sj.dpi). For
# the Gaussian kernel all of them are on the same scale (the kernel's sd).

suppressPackageStartupMessages(library(lumora))
options(width = 200)

# ---------------------------------------------------------------- arguments

parse_args <- function(args) {
  out <- list()
  for (a in args) {
    kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
    if (length(kv) != 2L) stop("arguments are name=value; got '", a, "'")
    out[[kv[1]]] <- kv[2]
  }
  out
}
split_list <- function(s) trimws(strsplit(s, ",", fixed = TRUE)[[1]])

cv_names <- c("ucv", "bcv1", "bcv2", "ccv", "mcv", "tcv", "scv")
all_selectors <- c(cv_names, "pi", "ste", "ns", "os", "ks.hpi", "ks.hlscv", "ks.hns", "bw.SJ", "sj.dpi")
r0_only <- c("bw.SJ", "sj.dpi")

# ------------------------------------------------------------ the densities

mw <- list(
  "1"  = list(name = "norm", w = 1, mu = 0, sd = 1),
  "2"  = list(name = "skew", w = c(1, 1, 3) / 5, mu = c(0, 1 / 2, 13 / 12), sd = c(1, 2 / 3, 5 / 9)),
  "4"  = list(name = "kurt", w = c(2, 1) / 3, mu = c(0, 0), sd = c(1, 1 / 10)),
  "6"  = list(name = "bimo", w = c(1, 1) / 2, mu = c(-1, 1), sd = c(2, 2) / 3),
  "10" = list(name = "claw", w = c(1 / 2, rep(1 / 10, 5)), mu = c(0, (0:4) / 2 - 1),
              sd = c(1, rep(1 / 10, 5))))

rmix <- function(n, d) {
  k <- sample.int(length(d$w), n, replace = TRUE, prob = d$w)
  stats::rnorm(n, d$mu[k], d$sd[k])
}

# Probabilists' Hermite polynomial He_r(z): phi^(r)(z) = (-1)^r He_r(z) phi(z).
hermite <- function(z, r) {
  if (r == 0) return(rep(1, length(z)))
  h0 <- rep(1, length(z)); h1 <- z
  if (r >= 2) for (k in 1:(r - 1)) { h2 <- z * h1 - k * h0; h0 <- h1; h1 <- h2 }
  h1
}

# f^(r)(x) of the mixture.
mix_deriv <- function(x, d, r) {
  out <- 0
  for (k in seq_along(d$w)) {
    z <- (x - d$mu[k]) / d$sd[k]
    out <- out + d$w[k] * (-1)^r * hermite(z, r) * stats::dnorm(z) / d$sd[k]^(r + 1)
  }
  out
}

# ---------------------------------------------------------------------- ISE

# ISE(h) of the estimate of f^(r) from x, for a vector of h.
ise_function <- function(x, d, r, threads) {
  lo <- min(d$mu - 8 * d$sd); hi <- max(d$mu + 8 * d$sd)
  narrow <- min(d$sd)
  one <- function(h) {
    a <- min(lo, min(x) - 8 * h); b <- max(hi, max(x) + 8 * h)
    step <- min(h / 2, narrow / 4, 0.05)
    G <- min(2^17, ceiling((b - a) / step) + 1)
    est <- ddensity(x, deriv.order = r, bw = h, from = a, to = b, n = G, threads = threads)
    e2 <- (est$y - mix_deriv(est$x, d, r))^2
    (b - a) / (G - 1) * (sum(e2) - (e2[1] + e2[G]) / 2)
  }
  function(h) vapply(h, one, 0)
}

# Closed form of the Gaussian kernel's ISE (plain R, all pairs): with
# phi_s^(2r) the (2r)-th derivative of the N(0, s^2) density,
# ISE = (-1)^r [n^-2 sum_ij phi_{h sqrt2}^(2r)(x_i - x_j)
#        - 2 n^-1 sum_i sum_k w_k phi_{sqrt(h^2 + s_k^2)}^(2r)(x_i - mu_k)
#        + sum_kl w_k w_l phi_{sqrt(s_k^2 + s_l^2)}^(2r)(mu_k - mu_l)].
ise_closed_form <- function(x, d, r, h) {
  dphi <- function(u, s, m) hermite(u / s, m) * stats::dnorm(u / s) / s^(m + 1)
  n <- length(x)
  A <- sum(dphi(outer(x, x, "-"), sqrt(2) * h, 2 * r)) / n^2
  B <- sum(vapply(seq_along(d$w), function(k)
    d$w[k] * sum(dphi(x - d$mu[k], sqrt(h^2 + d$sd[k]^2), 2 * r)), 0)) / n
  C <- sum(outer(seq_along(d$w), seq_along(d$w), function(k, l)
    d$w[k] * d$w[l] * dphi(d$mu[k] - d$mu[l], sqrt(d$sd[k]^2 + d$sd[l]^2), 2 * r)))
  (-1)^r * (A - 2 * B + C)
}

# h minimising the ISE: a scan of 31 log-spaced bandwidths from h_NS/30 to
# 3 h_NS, then optimize() on log h between the neighbours of every scan
# minimum whose ISE is within twice the lowest (so that a second well is
# not missed); the lowest result wins.
ise_optimum <- function(ise, x, r) {
  hns <- stats::sd(x) * (4 / ((2 * r + 3) * length(x)))^(1 / (2 * r + 5))
  hs <- exp(seq(log(hns / 30), log(3 * hns), length.out = 31))
  v <- ise(hs)
  m <- length(hs)
  at <- which(v <= c(Inf, v[-m]) & v <= c(v[-1], Inf))
  at <- at[v[at] <= 2 * min(v)]
  best <- list(h = hs[which.min(v)], ise = min(v))
  for (j in at) {
    lo <- log(hs[max(1, j - 1)]); hi <- log(hs[min(m, j + 1)])
    o <- stats::optimize(function(lh) ise(exp(lh)), c(lo, hi), tol = 1e-3)
    if (o$objective < best$ise) best <- list(h = exp(o$minimum), ise = o$objective)
  }
  best$edge <- which.min(v) %in% c(1, m)
  best$scan <- data.frame(h = hs, ise = v)
  best
}

# ---------------------------------------------------------------- selectors

run_selector <- function(sel, x, r, threads) {
  f <- switch(sel,
    pi = function() bw_pi(x, deriv.order = r, threads = threads),
    ste = function() bw_pi(x, deriv.order = r, threads = threads, method = "ste"),
    ns = function() bw_ns(x, deriv.order = r),
    os = function() bw_oversmooth(x, deriv.order = r),
    ks.hpi = function() ks::hpi(x, deriv.order = r),
    ks.hlscv = function() ks::hlscv(x, deriv.order = r, bw.ucv = FALSE),
    ks.hns = function() ks::hns(x, deriv.order = r),
    bw.SJ = function() stats::bw.SJ(x),
    sj.dpi = function() stats::bw.SJ(x, method = "dpi"),
    function() bw_cv(x, sel, deriv.order = r, threads = threads, progress = FALSE))
  warns <- character(); err <- NA_character_
  t0 <- proc.time()
  h <- withCallingHandlers(
    tryCatch(f(), error = function(e) { err <<- conditionMessage(e); NULL }),
    warning = function(w) { warns <<- c(warns, conditionMessage(w)); invokeRestart("muffleWarning") })
  t <- proc.time() - t0
  list(h = h, time = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]], warns = warns, err = err)
}

# Lower ends of the candidate intervals: c times h_NS(r) and c times bw_pi(r).
lower_factors <- c(1 / 4, 1 / 3, 1 / 2)

run_sample <- function(di, n, rep, r, selectors, threads) {
  d <- mw[[di]]
  seed <- 100000 + rep
  set.seed(seed)
  x <- rmix(n, d)
  ise <- ise_function(x, d, r, threads)
  opt <- ise_optimum(ise, x, r)
  rows <- list()
  refs <- list()
  for (sel in selectors) {
    got <- run_selector(sel, x, r, threads)
    h <- if (is.null(got$h)) NA_real_ else as.numeric(got$h)
    if (sel %in% c("ns", "pi")) refs[[sel]] <- h
    e <- if (is.finite(h) && h > 0) ise(h) else NA_real_
    minima <- NULL; lower <- upper <- NA_real_
    if (sel %in% cv_names && !is.null(got$h)) {
      # The local minima and the interval (absent from a build that does not
      # record them: the rules analysis then skips the row).
      minima <- attr(got$h, "minima")
      if (!is.null(minima)) {
        minima <- minima[, intersect(c("h", "value", "refined"), names(minima)), drop = FALSE]
        minima$ise <- ise(minima$h)
      }
      if (!is.null(attr(got$h, "lower"))) lower <- attr(got$h, "lower")
      if (!is.null(attr(got$h, "upper"))) upper <- attr(got$h, "upper")
    }
    rows[[sel]] <- data.frame(selector = sel, density = di, n = n, r = r, rep = rep, seed = seed,
                              h = h, h_opt = opt$h, ise = e, ise_opt = opt$ise, ratio = e / opt$ise,
                              warned = length(got$warns) > 0, error = got$err, time = got$time, cpu = got$cpu,
                              lower = lower, upper = upper, stringsAsFactors = FALSE)
    rows[[sel]]$warnings <- list(got$warns)
    rows[[sel]]$minima <- list(minima)
  }
  out <- do.call(rbind, rows)
  # Criterion and ISE at the candidate lower ends, for the rules analysis.
  bases <- unlist(refs[c("ns", "pi")])
  bases <- bases[is.finite(bases)]
  at_lower <- NULL
  if (length(bases)) {
    at_lower <- expand.grid(c = lower_factors, base = names(bases), stringsAsFactors = FALSE)
    at_lower$L <- at_lower$c * bases[at_lower$base]
    at_lower$ise <- ise(at_lower$L)
  }
  out$at_lower <- rep(list(NULL), nrow(out))
  for (i in which(out$selector %in% cv_names & !is.na(out$h))) {
    if (is.null(at_lower)) next
    a <- at_lower
    a[["value"]] <- tryCatch(cv_curve(x, a$L, method = out$selector[i], deriv.order = r,
                                 threads = threads, progress = FALSE)$value,
                        error = function(e) rep(NA_real_, nrow(a)))
    out$at_lower[[i]] <- a
  }
  out$opt_edge <- opt$edge
  out$scan <- rep(list(opt$scan), nrow(out))
  out
}

run_study <- function(densities, ns, rs, reps, first, selectors, skip, threads, out) {
  results <- NULL
  for (ni in seq_along(ns)) {
    n <- ns[ni]
    for (di in densities) for (r in rs) {
      sels <- selectors[!(selectors %in% r0_only & r > 0)]
      sels <- sels[!paste0(sels, "@", n) %in% skip]
      t0 <- proc.time()[["elapsed"]]
      cell <- do.call(rbind, lapply(first - 1 + seq_len(reps[ni]), function(rep)
        run_sample(di, n, rep, r, sels, threads)))
      results <- rbind(results, cell)
      saveRDS(results, out)
      cat(sprintf("[%s] density %s n %d r %d: %d reps in %.0f s\n", format(Sys.time(), "%H:%M:%S"),
                  di, n, r, reps[ni], proc.time()[["elapsed"]] - t0))
    }
  }
  results
}

# ------------------------------------------------------------------- tables

cell_label <- function(di, n)
  sprintf("%s/%s", vapply(as.character(di), function(k) mw[[k]]$name, ""), ifelse(n >= 1000, sprintf("1e%d", round(log10(n))), n))

geo_mean <- function(v) exp(mean(log(v[is.finite(v) & v > 0])))

# Median ratio per selector and cell; an error counts as an infinite ratio.
print_tables <- function(res) {
  res$loss <- ifelse(is.na(res$ratio), Inf, res$ratio)
  for (r in sort(unique(res$r))) {
    s <- res[res$r == r, ]
    cells <- unique(s[order(s$n, match(s$density, names(mw))), c("density", "n")])
    labels <- cell_label(cells$density, cells$n)
    sels <- intersect(all_selectors, unique(s$selector))
    med <- matrix(NA_real_, length(sels), nrow(cells), dimnames = list(sels, labels))
    for (i in seq_along(sels)) for (j in seq_len(nrow(cells))) {
      v <- s$loss[s$selector == sels[i] & s$density == cells$density[j] & s$n == cells$n[j]]
      if (length(v)) med[i, j] <- stats::median(v)
    }
    reps <- vapply(seq_len(nrow(cells)), function(j)
      sum(s$density == cells$density[j] & s$n == cells$n[j] & s$selector == s$selector[1]), 0)
    cat(sprintf("\n=== r = %d: median ISE ratio per cell (density/n; reps %s)\n", r,
                paste(unique(reps), collapse = "/")))
    print(round(med, 2))
    claw <- cells$density == "10"
    summary <- t(vapply(sels, function(sel) {
      v <- s[s$selector == sel, ]
      c(samples = nrow(v), errors = sum(!is.na(v$error)), warned = mean(v$warned | !is.na(v$error)),
        gt2 = mean(v$loss > 2), gt20 = mean(v$loss > 20),
        gt20_silent = mean(v$loss > 20 & !v$warned & is.na(v$error)),
        geomean = geo_mean(med[sel, ]), max_noclaw = max(med[sel, !claw], -Inf),
        median_time = stats::median(v$time),
        median_cpu = if (is.null(v$cpu)) NA else stats::median(v$cpu))
    }, numeric(10)))
    cat(sprintf("\n--- r = %d: shares of samples (ratio > 2, > 20, > 20 without a warning), geometric mean of cell medians, worst cell outside the claw, median elapsed and CPU time (s)\n", r))
    print(round(summary, 3))
  }
  w <- res[lengths(res$warnings) > 0 | !is.na(res$error), ]
  if (nrow(w)) {
    texts <- c(unlist(w$warnings), stats::na.omit(w$error))
    who <- c(rep(w$selector, lengths(w$warnings)), w$selector[!is.na(w$error)])
    kind <- c(rep("warning", length(unlist(w$warnings))), rep("error", sum(!is.na(w$error))))
    pattern <- gsub("(?<![A-Za-z0-9_])-?[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?", "#", texts, perl = TRUE)
    tab <- stats::aggregate(list(count = rep(1, length(texts))),
                            list(selector = who, kind = kind, text = pattern), sum)
    tab <- tab[order(match(tab$selector, all_selectors), -tab$count), ]
    cat("\n=== warnings and errors (numbers replaced by #): selector, kind, count, text\n")
    cat(sprintf("%-9s %-7s %5d  %s\n", tab$selector, tab$kind, tab$count, tab$text), sep = "")
  }
  if (any(res$opt_edge)) cat(sprintf("\nnote: h_opt at the edge of its scan in %d of %d samples\n",
                                     sum(res$opt_edge[!duplicated(res[c("density", "n", "r", "rep")])]),
                                     sum(!duplicated(res[c("density", "n", "r", "rep")]))))
  invisible(res)
}

# --------------------------------------------------------------- rule study

# The bandwidth, ISE ratio and end flag (the choice lies at an end of the
# interval searched, where bw_cv() warns) that a rule gives for one bw_cv
# row. Interior minima exclude the interval's ends (where the grid minimum
# sits at an end the criterion may fall beyond it).
rule_choice <- function(row, rule, base = NA, cf = NA) {
  none <- c(h = NA_real_, ratio = NA_real_, end = NA_real_)
  pick <- function(h, ise, end) c(h = h, ratio = ise / row$ise_opt, end = end)
  today <- c(h = row$h, ratio = row$ratio, end = row$warned)
  m <- row$minima[[1]]
  if (is.null(m) || !nrow(m)) return(none)
  interior <- m$h > row$lower * 1.0001 & m$h < row$upper / 1.0001
  if (rule == "global") return(today)
  if (rule == "largest") {
    if (!any(interior)) return(today)
    k <- which(interior)[which.max(m$h[interior])]
    return(pick(m$h[k], m$ise[k], FALSE))
  }
  a <- row$at_lower[[1]]
  if (is.null(a)) return(none)
  a <- a[a[["base"]] == base & abs(a[["c"]] - cf) < 1e-9, ]
  if (nrow(a) != 1L || !is.finite(a[["value"]])) return(none)
  L <- a$L
  if (L >= row$upper) return(none)
  above <- m$h >= L
  if (rule == "largest_above" && any(interior & above)) {
    k <- which(interior & above)[which.max(m$h[interior & above])]
    return(pick(m$h[k], m$ise[k], FALSE))
  }
  # Global minimum over [L, upper]: the lowest of the minima above L and L.
  cand_h <- c(m$h[above], L)
  cand_v <- c(m$value[above], a[["value"]])
  cand_e <- c(m$ise[above], a[["ise"]])
  k <- which.min(cand_v)
  pick(cand_h[k], cand_e[k], k == length(cand_h) || cand_h[k] >= row$upper / 1.0001)
}

print_rules <- function(res) {
  rules <- data.frame(rule = c("global", "largest"), base = NA, cf = NA, stringsAsFactors = FALSE)
  for (b in c("ns", "pi")) for (cf in lower_factors) for (rl in c("global_above", "largest_above"))
    rules <- rbind(rules, data.frame(rule = rl, base = b, cf = cf))
  label <- ifelse(is.na(rules$base), c(global = "glob", largest = "larg")[rules$rule],
                  sprintf("%s>%s/%d", ifelse(rules$rule == "global_above", "g", "l"),
                          rules$base, round(1 / rules$cf)))
  cv <- res[res$selector %in% cv_names & !is.na(res$h), ]
  pi_h <- res$h[res$selector == "pi"]
  names(pi_h) <- with(res[res$selector == "pi", ], paste(density, n, r, rep))
  rows <- NULL
  stats <- list(geomean = NULL, worst_noclaw = NULL, claw = NULL, gt2 = NULL, gt20 = NULL,
                silent20_pi3 = NULL, false_pi3 = NULL, silent20_pi2 = NULL, false_pi2 = NULL)
  for (sel in intersect(cv_names, unique(cv$selector))) for (r in sort(unique(cv$r))) {
    s <- cv[cv$selector == sel & cv$r == r, ]
    if (!nrow(s)) next
    rows <- c(rows, sprintf("%s r%d", sel, r))
    ref <- pi_h[paste(s$density, s$n, s$r, s$rep)]
    v <- vapply(seq_len(nrow(rules)), function(k) {
      got <- vapply(seq_len(nrow(s)), function(i)
        rule_choice(s[i, ], rules$rule[k], rules$base[k], rules$cf[k]), numeric(3))
      ratio <- got["ratio", ]
      meds <- tapply(ratio, paste(s$density, s$n), stats::median, na.rm = TRUE)
      claw <- grepl("^10 ", names(meds))
      # With a warning when the choice is at an end of its interval or below c bw_pi.
      flagged <- function(cf) got["end", ] == 1 | got["h", ] < cf * ref
      c(geo_mean(meds), max(meds[!claw], -Inf), geo_mean(meds[claw]),
        mean(ratio > 2, na.rm = TRUE), mean(ratio > 20, na.rm = TRUE),
        mean(ratio > 20 & !flagged(1 / 3), na.rm = TRUE), mean(ratio < 2 & got["h", ] < ref / 3, na.rm = TRUE),
        mean(ratio > 20 & !flagged(1 / 2), na.rm = TRUE), mean(ratio < 2 & got["h", ] < ref / 2, na.rm = TRUE))
    }, numeric(9))
    for (j in seq_along(stats)) stats[[j]] <- rbind(stats[[j]], v[j, ])
  }
  titles <- c(geomean = "geometric mean of cell medians", worst_noclaw = "worst cell median outside the claw",
              claw = "geometric mean of the claw cells' medians", gt2 = "share of samples with ratio > 2",
              gt20 = "share of samples with ratio > 20",
              silent20_pi3 = "share of samples with ratio > 20 and no warning, warning at an end or below bw_pi/3",
              false_pi3 = "share of samples with ratio < 2 below bw_pi/3 (false alarms of that warning)",
              silent20_pi2 = "share of samples with ratio > 20 and no warning, warning at an end or below bw_pi/2",
              false_pi2 = "share of samples with ratio < 2 below bw_pi/2 (false alarms of that warning)")
  cat("\n=== candidate rules for bw_cv. glob: global minimum (today); larg: largest interior local",
      "minimiser; g>B/k: global minimum over [B/k, upper]; l>B/k: largest interior local minimiser",
      "above B/k (else as g>B/k); B = bw_ns (ns) or bw_pi (pi) of the same sample and r\n")
  for (j in names(stats)) {
    m <- stats[[j]]
    dimnames(m) <- list(rows, label)
    cat(sprintf("\n--- %s\n", titles[[j]]))
    print(round(m, if (j %in% c("geomean", "worst_noclaw", "claw")) 2 else 3))
  }
  # Warning rule: selection below c x bw_pi (or bw_ns) of the same sample and r.
  cat("\n=== warning rule 'h < c x B' (B = bw_pi or bw_ns of the same sample and r): per selector and r,",
      "bad = samples with ratio > 20 (silent = of them without a warning today),",
      "then per rule caught/bad and false alarms (flagged among ratio < 2)/good\n")
  key <- paste(res$density, res$n, res$r, res$rep)
  ref <- lapply(c(pi = "pi", ns = "ns"), function(b) {
    v <- res$h[res$selector == b]
    names(v) <- key[res$selector == b]
    v
  })
  cfs <- c(1 / 5, 1 / 4, 1 / 3, 1 / 2)
  wr <- NULL
  for (sel in setdiff(intersect(all_selectors, unique(res$selector)), c("pi", "ns")))
    for (r in sort(unique(res$r))) {
      s <- res[res$selector == sel & res$r == r & !is.na(res$h), ]
      if (!nrow(s)) next
      bad <- s$ratio > 20; good <- s$ratio < 2
      cells <- NULL
      for (b in c("pi", "ns")) for (cf in cfs) {
        flag <- s$h < cf * ref[[b]][paste(s$density, s$n, s$r, s$rep)]
        cells <- c(cells, sprintf("%d/%d", sum(flag & good, na.rm = TRUE), sum(good)))
        cells[length(cells)] <- sprintf("%3d %5s", sum(flag & bad, na.rm = TRUE), cells[length(cells)])
      }
      wr <- rbind(wr, c(sprintf("%s r%d", sel, r), sum(bad), sum(bad & !s$warned), cells))
    }
  colnames(wr) <- c("selector", "bad", "silent",
                    paste0(rep(c("pi", "ns"), each = length(cfs)), "/", rep(round(1 / cfs), 2)))
  wr <- wr[as.numeric(wr[, "bad"]) > 0, , drop = FALSE]
  rownames(wr) <- wr[, "selector"]
  print(noquote(wr[, -1, drop = FALSE]), right = TRUE)
  # The plug-in rules per cell at r = 0.
  z <- res[res$r == 0 & res$selector %in% c("pi", "bw.SJ", "sj.dpi", "ks.hpi", "ucv"), ]
  if (nrow(z)) {
    z$loss <- ifelse(is.na(z$ratio), Inf, z$ratio)
    z$cell <- factor(cell_label(z$density, z$n), levels = unique(cell_label(z$density, z$n)[order(z$n)]))
    tab <- with(z, tapply(loss, list(cell, selector), stats::median))
    tab <- tab[, intersect(c("pi", "sj.dpi", "bw.SJ", "ks.hpi", "ucv"), colnames(tab)), drop = FALSE]
    cat("\n=== r = 0: median ISE ratio per cell of the plug-in rules (pi = bw_pi, sj.dpi and bw.SJ =",
        "stats::bw.SJ 'dpi' and 'ste')\n")
    print(round(tab, 2))
    if (all(c("pi", "bw.SJ") %in% colnames(tab)))
      cat(sprintf("bw_pi / bw.SJ median ratio per cell: %s\n",
                  paste(sprintf("%s %.2f", rownames(tab), tab[, "pi"] / tab[, "bw.SJ"]), collapse = ", ")))
  }
  invisible(stats)
}

# Where the selections fall relative to h_opt, per selector and r: median
# h/h_opt, shares below h_opt/2 and above 2 h_opt, and shares that stopped
# at an end of bw_cv's interval (from the warnings); for TCV at r >= 1 the
# standardised trimming threshold 1/(n (h/s)^(2r+1)) at the selection.
print_diagnostics <- function(res) {
  res <- res[!is.na(res$h), ]
  at_end <- function(w, end) vapply(w, function(t) any(grepl(paste(end, "end of the interval"), t)), TRUE)
  key <- interaction(res$selector, res$r, drop = TRUE, lex.order = TRUE)
  tab <- do.call(rbind, lapply(split(res, key), function(s) {
    q <- s$h / s$h_opt
    data.frame(selector = s$selector[1], r = s$r[1], samples = nrow(s),
               median_h_ratio = round(stats::median(q), 3), below_half = round(mean(q < 1 / 2), 3),
               above_twice = round(mean(q > 2), 3),
               at_lower_end = round(mean(at_end(s$warnings, "lower")), 3),
               at_upper_end = round(mean(at_end(s$warnings, "upper")), 3))
  }))
  tab <- tab[order(match(tab$selector, all_selectors), tab$r), ]
  cat("\n=== selections against h_opt: median h/h_opt, shares h < h_opt/2 and h > 2 h_opt,",
      "shares stopped at the lower or upper end of bw_cv's interval\n")
  print(tab, row.names = FALSE)
  for (sel in intersect(c("ucv", "bcv1", "mcv"), unique(res$selector))) {
    s <- res[res$selector == sel & res$n == min(res$n) & res$r == 0, ]
    if (nrow(s)) cat(sprintf("%s, n = %d, r = 0: stopped at the upper end in %d of %d samples\n", sel,
                             min(res$n), sum(at_end(s$warnings, "upper")), nrow(s)))
  }
  tcv <- res[res$selector == "tcv" & res$r >= 1, ]
  if (nrow(tcv)) {
    thr <- vapply(seq_len(nrow(tcv)), function(i) {
      set.seed(tcv$seed[i])
      x <- rmix(tcv$n[i], mw[[tcv$density[i]]])
      1 / (tcv$n[i] * (tcv$h[i] / stats::sd(x))^(2 * tcv$r[i] + 1))
    }, 0)
    cat("\nTCV, r >= 1: standardised trimming threshold 1/(n (h/s)^(2r+1)) at the selection, quartiles per density and r\n")
    q <- stats::aggregate(list(threshold = thr), list(density = tcv$density, r = tcv$r),
                          function(v) round(stats::quantile(v, c(0.25, 0.5, 0.75)), 3))
    print(q)
  }
  invisible(tab)
}

# --------------------------------------------------------------- self-check

self_check <- function() {
  # Mixture derivatives against D() of the written-out claw density and
  # against central differences for every density.
  claw_expr <- quote(0.5 * dnorm(x) + 0.1 * (dnorm((x + 1) / 0.1) + dnorm((x + 0.5) / 0.1) +
    dnorm(x / 0.1) + dnorm((x - 0.5) / 0.1) + dnorm((x - 1) / 0.1)) / 0.1)
  x <- c(-2.3, -1, -0.47, 0, 0.26, 0.5, 1.7)
  d1 <- D(claw_expr, "x"); d2 <- D(d1, "x")
  stopifnot(isTRUE(all.equal(eval(claw_expr), mix_deriv(x, mw[["10"]], 0), tolerance = 1e-12)),
            isTRUE(all.equal(eval(d1), mix_deriv(x, mw[["10"]], 1), tolerance = 1e-12)),
            isTRUE(all.equal(eval(d2), mix_deriv(x, mw[["10"]], 2), tolerance = 1e-12)))
  for (di in names(mw)) {
    d <- mw[[di]]
    stopifnot(abs(stats::integrate(function(x) mix_deriv(x, d, 0), -Inf, Inf)$value - 1) < 1e-8)
    e <- 1e-4
    for (r in 1:2) {
      num <- (mix_deriv(x + e, d, r - 1) - mix_deriv(x - e, d, r - 1)) / (2 * e)
      stopifnot(max(abs(num - mix_deriv(x, d, r))) < 1e-5 * max(1, abs(num)))
    }
  }
  # The grid ISE (ddensity + trapezoid) against the closed form, down to
  # small bandwidths.
  set.seed(7)
  worst <- 0
  for (di in c("1", "10")) for (r in 0:2) {
    d <- mw[[di]]
    x <- rmix(300, d)
    ise <- ise_function(x, d, r, 1)
    for (h in c(0.005, 0.03, 0.2, 0.8)) {
      a <- ise(h); b <- ise_closed_form(x, d, r, h)
      worst <- max(worst, abs(a / b - 1))
    }
  }
  stopifnot(worst < 1e-6)
  cat(sprintf("self-check: mixture derivatives agree with D() and differences; grid ISE within %.1e of the closed form\n",
              worst))
}

# --------------------------------------------------------------------- main

# Saved results of several runs in one data frame (a column that an older
# run did not record is NA there); a sample saved twice is kept once.
read_results <- function(files) {
  parts <- lapply(files, readRDS)
  cols <- unique(unlist(lapply(parts, names)))
  parts <- lapply(parts, function(p) {
    for (k in setdiff(cols, names(p))) p[[k]] <- NA
    p[cols]
  })
  res <- do.call(rbind, parts)
  res[!duplicated(res[c("selector", "density", "n", "r", "rep")]), ]
}

main <- function() {
  a <- parse_args(commandArgs(trailingOnly = TRUE))
  known <- c("mode", "in", "check", "density", "n", "r", "reps", "first", "selectors", "skip",
             "threads", "out")
  if (length(bad <- setdiff(names(a), known)))
    stop("unknown argument(s) ", paste(bad, collapse = ", "), "; known: ", paste(known, collapse = ", "))
  mode <- if (is.null(a[["mode"]])) "run" else a[["mode"]]
  if (mode %in% c("table", "rules")) {
    if (is.null(a[["in"]])) stop("give in=FILE.rds[,FILE2.rds]")
    res <- read_results(split_list(a[["in"]]))
    if (mode == "table") print_tables(res) else {
      print_diagnostics(res)
      print_rules(res)
    }
    return(invisible())
  }
  if (mode == "check" || !identical(a[["check"]], "FALSE")) self_check()
  if (mode == "check") return(invisible())
  densities <- if (is.null(a[["density"]])) names(mw) else split_list(a[["density"]])
  stopifnot(all(densities %in% names(mw)))
  ns <- if (is.null(a[["n"]])) c(100, 1000, 10000) else as.numeric(split_list(a[["n"]]))
  rs <- if (is.null(a[["r"]])) 0:2 else as.integer(split_list(a[["r"]]))
  reps <- if (is.null(a[["reps"]])) ifelse(ns >= 10000, 10, 50) else as.integer(split_list(a[["reps"]]))
  reps <- rep_len(reps, length(ns))
  first <- if (is.null(a[["first"]])) 1L else as.integer(a[["first"]])
  selectors <- if (is.null(a[["selectors"]])) all_selectors else split_list(a[["selectors"]])
  stopifnot(all(selectors %in% all_selectors))
  if (any(grepl("^(ks)", selectors)) && !requireNamespace("ks", quietly = TRUE))
    stop("the ks peers need the package ks: install.packages(\"ks\")")
  skip <- if (is.null(a[["skip"]])) character() else split_list(a[["skip"]])
  threads <- if (is.null(a[["threads"]])) 1L else as.integer(a[["threads"]])
  out <- if (is.null(a[["out"]])) file.path(tempdir(), "selectors.rds") else a[["out"]]
  cat(sprintf("lumora %s; densities %s; n %s; r %s; reps %s from %d; threads %d; out %s\n",
              utils::packageVersion("lumora"), paste(densities, collapse = ","),
              paste(ns, collapse = ","), paste(rs, collapse = ","), paste(reps, collapse = ","),
              first, threads, out))
  if (length(skip)) cat("skipped:", skip, "\n")
  res <- run_study(densities, ns, rs, reps, first, selectors, skip, threads, out)
  print_tables(res)
}

main()
