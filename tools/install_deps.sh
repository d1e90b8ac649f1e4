#!/usr/bin/env bash
# Installs what building and testing the package needs, when it is missing:
# R with its headers and a C++ compiler (Debian packages), then Rcpp and
# testthat from CRAN. Safe to run again: present packages are left alone.
set -euo pipefail

if ! command -v R >/dev/null 2>&1 || [ ! -f /usr/share/R/include/R.h ] || ! command -v g++ >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "R, its headers or g++ are missing; run this script as root to install them." >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends r-base-dev g++ make
fi

Rscript --vanilla - <<'RSCRIPT'
repos <- "https://cloud.r-project.org"
need <- function(pkg, min = "0") {
  !requireNamespace(pkg, quietly = TRUE) || utils::packageVersion(pkg) < min
}
wanted <- c(Rcpp = "1.0.13", testthat = "3.0.0")
missing <- names(wanted)[mapply(need, names(wanted), wanted)]
if (length(missing)) {
  lib <- .libPaths()[1]
  if (file.access(lib, 2) != 0) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
  }
  install.packages(missing, lib = lib, repos = repos, Ncpus = 2)
}
for (p in names(wanted)) {
  if (need(p, wanted[[p]])) stop("could not install ", p, " >= ", wanted[[p]])
  message(p, " ", format(utils::packageVersion(p)))
}
RSCRIPT
