# Benchmark of the pair sums, the convolution of convolutions and the memory
# of a call, each figure printed beside its bound. Run from the package root
# with the package installed (make install), on a quiet machine:
#
#   R_LIBS=.lib Rscript bench/pairs.R [section ...]
#
# Sections: exp criteria threads compact conv2conv memory (default: all).
#
# The yardsticks (bench/yardstick.cpp) are hand-vectorised loops compiled
# here with g++ -O3 -march=native and SLEEF. Every time is the best of a few
# runs, the library and the yardstick taking turns. Takes a few minutes.
suppressPackageStartupMessages(library(lumora))
sections <- commandArgs(trailingOnly = TRUE)
if (!length(sections)) sections <- c("exp", "criteria", "threads", "compact", "conv2conv", "memory")

call <- function(name, ...) .Call(name, ..., PACKAGE = "lumora")
routine <- c(UCV = "_lumora_Cpp_h_ucv", BCV1 = "_lumora_Cpp_h_bcv_1", BCV2 = "_lumora_Cpp_h_bcv_2",
             CCV = "_lumora_Cpp_h_ccv", MCV = "_lumora_Cpp_h_mcv", TCV = "_lumora_Cpp_h_tcv")
crit <- function(method, h, kernel, r, x, threads) call(routine[[method]], h, kernel, r, x, threads)
scv <- function(h, g, r, x, threads) call("_lumora_Cpp_h_scv", h, g, "gaussian", r, x, threads)

# Yardstick shared library.
if (!file.exists("bench/yardstick.cpp")) stop("run bench/pairs.R from the package root")
so <- file.path(tempdir(), paste0("yardstick", .Platform$dynlib.ext))
status <- system2("g++", c("-O3", "-march=native", "-fopenmp", "-shared", "-fPIC",
                           "bench/yardstick.cpp", "-o", so, "-lsleef"))
if (status != 0) stop("could not compile bench/yardstick.cpp (g++ and libsleef-dev needed)")
dyn.load(so)

elapsed <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]
# Best times of two competitors over `reps` alternating runs.
duel <- function(a, b, reps = 3) {
  ta <- tb <- Inf
  for (k in seq_len(reps)) {
    ta <- min(ta, elapsed(a()))
    tb <- min(tb, elapsed(b()))
  }
  c(ta, tb)
}
verdict <- function(ok) if (ok) "ok" else "MISSED"
line <- function(...) cat(sprintf(...), "\n", sep = "")

lib_so <- file.path(system.file(package = "lumora"), "libs", paste0("lumora", .Platform$dynlib.ext))
uses_sleef <- any(grepl("Sleef_expd4_u10avx2", system2("nm", c("-D", lib_so), stdout = TRUE)))
cpu_flags <- grep("^flags", readLines("/proc/cpuinfo"), value = TRUE)[1]
has_avx2 <- grepl("\\bavx2\\b", cpu_flags) && grepl("\\bfma\\b", cpu_flags)
line("lumora built with SLEEF: %s; processor with AVX2 and FMA: %s; %d processors",
     uses_sleef, has_avx2, parallel::detectCores())

# --- SLEEF exp accuracy -------------------------------------------------------
if ("exp" %in% sections) {
cat("\n== SLEEF Sleef_expd4_u10avx2 against long double expl (bound: 1 ulp)\n")
for (range in list(c(-40, 0), c(-745, 0), c(-745, 709))) {
  u <- .C("yard_exp_ulp", as.double(range[1]), as.double(range[2]), as.integer(1e7),
          max = 0, mean = 0, at = 0)
  line("  [%5g, %g], 10^7 points: max %.3f ulp (at %.6g), mean %.3f ulp  %s",
       range[1], range[2], u$max, u$at, u$mean, verdict(u$max <= 1))
}
}

# --- Gaussian criteria against the yardstick ----------------------------------
n <- 20000L
set.seed(1)
x <- rnorm(n)
h <- 0.3
g <- 0.4
kind <- c(UCV = 0L, BCV1 = 1L, BCV2 = 2L, CCV = 3L, MCV = 4L, TCV = 5L)
# The criterion from the yardstick's pair sums S (Gaussian: mu2 = 1, mu4 = 3),
# as its parts: the value is their sum; the sum of their absolute values is
# the scale against which the two programs' agreement is measured (the pair
# parts of CCV and MCV cancel to a small value).
from_sums <- function(method, S, r) {
  R <- call("_lumora_Cpp_kernel_constants", "gaussian", r)[["R"]]
  s <- (-1)^r; D <- n * h^(2 * r + 1); S <- S / (n - 1)
  switch(method,
    UCV = , TCV = c(R / D, S[1] * s / D, -2 * S[2] * s / D),
    BCV1 = , BCV2 = c(R / D, 0.25 * s / D * S[1]),
    CCV = c(R / D, S[1] * s / D, -S[2] * s / D, -0.5 * h^2 * s / (n * h^(2 * r + 3)) * S[3],
            (6 - 3) / 24 * h^4 * s / (n * h^(2 * r + 5)) * S[4]),
    MCV = c(R / D, S[1] * s / D, -S[2] * s / D, -0.5 * S[3] * s / D))
}
scv_scales <- function(r) {
  a <- c(sqrt((g * g + h * h) * 2), sqrt((g + g) * g + h * h), sqrt(2) * g)
  w <- 1 / a^(2 * r + 1)
  list(a = a, c = c(w[1], 2 * w[2], w[3]) / sqrt(2 * pi))
}

if ("criteria" %in% sections) {
cat(sprintf("\n== Gaussian kernel, n = %d, one thread: lumora against the yardstick (bound: ratio <= 2)\n", n))
cat("   (difference: |lumora - yardstick| / sum of the absolute values of the criterion's parts)\n")
line("  %-5s %2s %10s %10s %7s %6s %12s", "crit", "r", "lumora s", "yard s", "ratio", "", "difference")
for (method in c(names(kind), "SCV")) for (r in 0:2) {
  if (method == "SCV") {
    sc <- scv_scales(r)
    value <- NA
    times <- duel(reps = 2, function() value <<- scv(h, g, r, x, 1L),
                  function() S <<- .C("yard_scv", x, n, sc$a, sc$c, as.integer(r), out = 0)$out)
    R <- call("_lumora_Cpp_kernel_constants", "gaussian", r)[["R"]]
    parts <- c((2 / ((n - 1) * n)) * (-1)^r * S, R / (h^(2 * r + 1) * n))
  } else {
    tau <- 1 / (n * h^(2 * r + 1))
    value <- NA
    times <- duel(reps = 2, function() value <<- crit(method, h, "gaussian", r, x, 1L),
                  function() S <<- .C("yard_pairs", x, n, h, as.integer(r), kind[[method]], tau,
                                      out = numeric(4))$out)
    parts <- from_sums(method, S, r)
  }
  ratio <- times[1] / times[2]
  line("  %-5s %2d %10.3f %10.3f %7.2f %6s %12.2e", method, r, times[1], times[2], ratio,
       verdict(ratio <= 2), abs(value - sum(parts)) / sum(abs(parts)))
}
}

# --- Threads ------------------------------------------------------------------
if ("threads" %in% sections) {
cat(sprintf("\n== Gaussian kernel, n = %d, r = 1: two threads against one (bound: speed-up >= 1.8)\n", n))
two <- call("_lumora_Cpp_omp_threads", 2L)
if (two < 2) line("  only %d thread available: skipped", two)
if (two >= 2) for (method in c(names(kind), "SCV")) {
  f <- if (method == "SCV") function(t) scv(h, g, 1L, x, t) else function(t) crit(method, h, "gaussian", 1L, x, t)
  times <- duel(function() f(1L), function() f(2L), reps = 4)
  line("  %-5s one %6.3f s  two %6.3f s  speed-up %5.2f  %s", method, times[1], times[2],
       times[1] / times[2], verdict(times[1] / times[2] >= 1.8))
}
}

# --- Compact kernels: pairs within reach only ---------------------------------
if ("compact" %in% sections) {
nc <- 100000L
set.seed(2)
xc <- rnorm(nc)
hc <- 0.05 * sd(xc)
# A NaN in the sample sends the same call through the all-pairs loop (its value
# is NaN): the same kernel calls, every pair visited.
xnan <- xc
xnan[nc] <- NaN
cat(sprintf("\n== Epanechnikov kernel, n = %d, h = 0.05 sd, UCV, r = 0, two threads: windowed against all pairs (bound: <= 0.1)\n", nc))
win <- all <- Inf
for (k in 1:2) win <- min(win, elapsed(crit("UCV", hc, "epanechnikov", 0L, xc, 2L)))
all <- elapsed(crit("UCV", hc, "epanechnikov", 0L, xnan, 2L))
line("  windowed %.3f s  all pairs %.3f s  ratio %.4f  %s", win, all, win / all, verdict(win / all <= 0.1))
for (kern in c("biweight", "pow(2,3)")) {
  t <- Inf
  for (k in 1:2) t <- min(t, elapsed(crit("BCV1", hc, kern, 0L, xc, 2L)))
  line("  %s BCV1 windowed: %.3f s", kern, t)
}
}

# --- Convolution of convolutions ----------------------------------------------
if ("conv2conv" %in% sections) {
cat("\n== conv2conv, Gaussian, a = b = 0 (and b = 2), one thread: time per point against the yardstick (bound: ratio <= 2)\n")
ca <- call("_lumora_Cpp_kernel_conv", "gaussian", seq(-10, 10, length.out = 100001), 0L, 1L)
pts <- seq(-3, 3, length.out = 200)
for (b in c(0L, 2L)) {
  lum <- function(p) call("_lumora_Cpp_conv2conv", p, 0L, b, "gaussian", "gaussian", 1L)
  yard <- function(p) .C("yard_conv2conv", p, length(p), ca, b, out = numeric(length(p)))
  base <- duel(function() lum(0), function() yard(0), reps = 3)
  full <- duel(function() lum(pts), function() yard(pts), reps = 3)
  per <- (full - base) / length(pts)
  line("  b = %d: lumora %.3f ms/point  yardstick %.3f ms/point  ratio %.2f  %s", b, 1e3 * per[1],
       1e3 * per[2], per[1] / per[2], verdict(per[1] / per[2] <= 2))
}
}

# --- Memory -------------------------------------------------------------------
if ("memory" %in% sections) {
cat("\n== Peak memory of a compact-kernel criterion at n = 10^6 (child R process, VmHWM)\n")
script <- tempfile(fileext = ".R")
writeLines(c(
  sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
  "suppressPackageStartupMessages(library(lumora))",
  "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
  "set.seed(3); x <- rnorm(1e6); invisible(gc())",
  "before <- hwm()",
  "t <- system.time(v <- .Call('_lumora_Cpp_h_ucv', 0.0005, 'epanechnikov', 0L, x, 2L, PACKAGE = 'lumora'))[['elapsed']]",
  "cat(sprintf('%.1f %.1f %.2f %.6g\\n', before, hwm(), t, v))"), script)
out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE)
m <- as.numeric(strsplit(out[length(out)], " ")[[1]])
line("  UCV, epanechnikov, h = 0.0005: VmHWM %.1f MB before the call, %.1f MB after: %.1f MB for the call (%.2f s)",
     m[1], m[2], m[2] - m[1], m[3])
line("  the sample itself is %.1f MB; O(n) bound: sorted copy + window prefix = %.1f MB  %s",
     8e6 / 2^20, 16e6 / 2^20, verdict(m[2] - m[1] <= 2 * 16e6 / 2^20))
}
