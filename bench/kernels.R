# Speed of the kernel library in the pair loops: criteria and a criterion
# curve with the logistic kernel and with power-family kernels (whole and
# fractional exponents), for two installed builds of the package side by
# side (e.g. the current tree and the main line installed into a second
# library). Every figure is the best of a few runs, each in a fresh child
# process, the builds taking turns; the table fills of the first call are
# timed apart from the loops.
#
#   Rscript bench/kernels.R LIB_A LIB_B
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: Rscript bench/kernels.R LIB_A LIB_B")
libs <- normalizePath(args)

cases <- list(
  list(label = "UCV logistic r=0", code = "h_crit('UCV', 0.3, 'logistic', 0L, x)"),
  list(label = "UCV logistic r=4", code = "h_crit('UCV', 0.3, 'logistic', 4L, x)"),
  list(label = "UCV logistic r=10", code = "h_crit('UCV', 0.3, 'logistic', 10L, x)"),
  list(label = "BCV2 logistic r=2", code = "h_crit('BCV2', 0.3, 'logistic', 2L, x)"),
  list(label = "curve UCV logistic r=1", code = "plot_cv('UCV', seq(0.1, 1, length.out = 10), 'logistic', 1L, x)"),
  list(label = "UCV pow(2,3) r=1", code = "h_crit('UCV', 0.3, 'pow(2,3)', 1L, x)"),
  list(label = "UCV pow(3,3) r=2", code = "h_crit('UCV', 0.3, 'pow(3,3)', 2L, x)"),
  list(label = "UCV pow(2.5,3) r=1", code = "h_crit('UCV', 0.3, 'pow(2.5,3)', 1L, x)"),
  list(label = "UCV pow(2,3.5) r=1", code = "h_crit('UCV', 0.3, 'pow(2,3.5)', 1L, x)"))

child <- function(lib, code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(lumora))",
    "call <- function(name, ...) .Call(name, ..., PACKAGE = 'lumora')",
    "h_crit <- function(m, h, k, r, x) call(c(UCV = '_lumora_Cpp_h_ucv', BCV2 = '_lumora_Cpp_h_bcv_2')[[m]], h, k, r, x, 1L)",
    "plot_cv <- function(m, grid, k, r, x) call('_lumora_Cpp_plot_cv', m, grid, k, r, x, 1L)",
    "set.seed(1); x <- rnorm(3000)",
    sprintf("first <- system.time(%s)[['elapsed']]", code),
    sprintf("loop <- min(replicate(3, system.time(%s)[['elapsed']]))", code),
    "cat(first, loop, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

cat(sprintf("A = %s\nB = %s\nn = 3000, one thread; seconds (best of 4 processes x 3 calls, the builds taking turns)\n\n", libs[1], libs[2]))
cat(sprintf("%-26s %9s %9s %7s   %9s %9s\n", "case", "A loop", "B loop", "B/A", "A first", "B first"))
for (case in cases) {
  a <- b <- c(Inf, Inf)
  for (k in 1:4) {
    a <- pmin(a, child(libs[1], case$code))
    b <- pmin(b, child(libs[2], case$code))
  }
  cat(sprintf("%-26s %9.3f %9.3f %7.2f   %9.3f %9.3f\n", case$label, a[2], b[2], b[2] / a[2], a[1], b[1]))
}
