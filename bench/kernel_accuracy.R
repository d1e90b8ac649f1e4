# Accuracy of the kernel library against the high-precision references of
# tests/testthat/fixtures/kernel_refs.csv, grouped as the audit of the
# logistic and power-family values was: the largest error of each group,
# for one or more installed builds side by side. Error: |value - reference|
# over the row's scale (max |K^(r)| or R(K^(r))), relative where the scale is
# 0 or the group measures relative error; "missed" where an infinite
# reference came back finite or NaN, or a finite one came back infinite.
#
#   Rscript bench/kernel_accuracy.R LIB [LIB ...]
libs <- normalizePath(commandArgs(trailingOnly = TRUE))
if (!length(libs)) stop("usage: Rscript bench/kernel_accuracy.R LIB [LIB ...]")
fixture <- normalizePath("tests/testthat/fixtures/kernel_refs.csv")

groups <- quote(list(
  "logistic C_r, r = 10" = w == "conv" & k == "logistic" & r == 10 & x < 16,
  "logistic C_r, r = 11" = w == "conv" & k == "logistic" & r == 11 & x < 16,
  "logistic C_r, r = 12" = w == "conv" & k == "logistic" & r == 12 & x < 16,
  "logistic C_r, r = 15" = w == "conv" & k == "logistic" & r == 15 & x < 16,
  "logistic C_r, r = 18" = w == "conv" & k == "logistic" & r == 18 & x < 16,
  "logistic C_r, r = 20" = w == "conv" & k == "logistic" & r == 20 & x < 16,
  "logistic C_r(d), d >= 28 (relative)" = w == "conv" & k == "logistic" & x >= 28,
  "logistic K^(r), |x| <= 1, r = 7..20" = w == "deriv" & k == "logistic" & r >= 7 & abs(x) <= 1,
  "logistic R(K^(r)), r = 0..20" = w == "rough" & k == "logistic",
  "pow(2,3) C_3 off-grid" = w == "conv" & k == "pow(2,3)" & r == 3,
  "pow(3,3) C_3 off-grid" = w == "conv" & k == "pow(3,3)" & r == 3,
  "pow(2,1), pow(2,3), pow(3,3) C_r, all r" = w == "conv" & k %in% c("pow(2,1)", "pow(2,3)", "pow(3,3)"),
  "pow(2,2.5) C_3 (finite points)" = w == "conv" & k == "pow(2,2.5)" & r == 3 & is.finite(v),
  "pow(1.5,3.7) C_4 (finite points)" = w == "conv" & k == "pow(1.5,3.7)" & r == 4 & is.finite(v),
  "fractional pow C_r, finite points" = w == "conv" & k %in% c("pow(2,2.5)", "pow(2,0.5)", "pow(1.5,3.7)", "pow(0.7,1.5)") & is.finite(v),
  "fractional pow C_r, infinite points" = w == "conv" & !is.finite(v),
  "pow(0.7,1.5) R(K')" = w == "rough" & k == "pow(0.7,1.5)" & r == 1,
  "power R(K^(r)), finite" = w == "rough" & k != "logistic" & is.finite(v),
  "power R(K^(r)), infinite" = w == "rough" & !is.finite(v),
  "power K^(r) at 0 and +-1" = w == "deriv" & k != "logistic" & abs(x) %in% c(0, 1),
  "power K^(r) inside (-1, 1)" = w == "deriv" & k != "logistic" & abs(x) > 0 & abs(x) < 1))

one_lib <- function(lib) {
  code <- sprintf('
    .libPaths(c(%s, .libPaths()))
    suppressPackageStartupMessages(library(lumora))
    call <- function(name, ...) .Call(name, ..., PACKAGE = "lumora")
    f <- read.csv(%s, stringsAsFactors = FALSE, colClasses = c("character", "character", "integer", "numeric", "numeric", "numeric"))
    got <- vapply(seq_len(nrow(f)), function(i) switch(f$what[i],
      deriv = call("_lumora_Cpp_kernel_deriv", f$kernel[i], f$x[i], f$r[i], 1L),
      conv = call("_lumora_Cpp_kernel_conv", f$kernel[i], f$x[i], f$r[i], 1L),
      rough = call("_lumora_Cpp_kernel_constants", f$kernel[i], f$r[i])[["R"]]), 0)
    saveRDS(got, %s)', deparse(lib), deparse(fixture), deparse(out <- tempfile()))
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script))
  readRDS(out)
}

f <- read.csv(fixture, stringsAsFactors = FALSE,
              colClasses = c("character", "character", "integer", "numeric", "numeric", "numeric"))
sel <- eval(groups, list(w = f$what, k = f$kernel, r = f$r, x = f$x, v = f$value))
relative <- grepl("relative", names(sel))
cat(sprintf("%-42s", "group (rows)"), sprintf("%14s", basename(dirname(paste0(libs, "/x")))), "\n")
res <- lapply(libs, one_lib)
for (g in seq_along(sel)) {
  rows <- which(sel[[g]])
  cells <- vapply(res, function(got) {
    want <- f$value[rows]
    yard <- if (relative[g]) abs(want) else ifelse(f$scale[rows] > 0, f$scale[rows], abs(want))
    y <- got[rows]
    bad <- xor(is.infinite(want), is.infinite(y)) | (is.infinite(want) & !(!is.na(y) & y == want)) |
      (is.finite(want) & is.na(y))
    err <- ifelse(is.finite(want) & is.finite(y), ifelse(yard > 0, abs(y - want) / yard, abs(y)), 0)
    if (any(bad)) sprintf("missed %d/%d", sum(bad), length(rows)) else sprintf("%.1e", max(err))
  }, "")
  cat(sprintf("%-42s", sprintf("%s (%d)", names(sel)[g], length(rows))), sprintf("%14s", cells), "\n")
}
