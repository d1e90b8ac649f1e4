#!/usr/bin/env bash
# Installs what building and testing the package needs, when it is missing:
# R with its headers and a C++ compiler (Debian packages), SLEEF's headers
# and library (libsleef-dev, optional), then Rcpp and testthat from CRAN, and
# knitr and markdown, which build the vignette (R CMD build / make check)
# without pandoc or LaTeX.
# With --check it also installs pandoc, devscripts and qpdf (Debian), whose pandoc,
# checkbashisms and qpdf R CMD check --as-cran uses.
# Safe to run again: present packages are left alone.
set -euo pipefail

if ! command -v R >/dev/null 2>&1 || [ ! -f /usr/share/R/include/R.h ] || ! command -v g++ >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "R, its headers or g++ are missing; run this script as root to install them." >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends r-base-dev g++ make
fi

# SLEEF's vector exp speeds up the Gaussian pair sums; the package builds and
# passes its tests without it (configure then leaves it out).
multiarch="$(gcc -print-multiarch 2>/dev/null || true)"
if [ ! -f /usr/include/sleef.h ] && { [ -z "$multiarch" ] || [ ! -f "/usr/include/$multiarch/sleef.h" ]; }; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libsleef-dev; } ||
            echo "libsleef-dev could not be installed: building without SLEEF." >&2
    else
        echo "libsleef-dev is missing (install it as root for faster Gaussian pair sums): building without SLEEF." >&2
    fi
fi

if [ "${1:-}" = "--check" ] && { ! command -v pandoc >/dev/null 2>&1 || ! command -v checkbashisms >/dev/null 2>&1 || ! command -v qpdf >/dev/null 2>&1; }; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends pandoc devscripts qpdf; } ||
            echo "pandoc or devscripts could not be installed: R CMD check will say so." >&2
    else
        echo "pandoc or checkbashisms is missing (install pandoc and devscripts as root): R CMD check will say so." >&2
    fi
fi

Rscript --vanilla - <<'RSCRIPT'
repos <- "https://cloud.r-project.org"
need <- function(pkg, min = "0") {
  !requireNamespace(pkg, quietly = TRUE) || utils::packageVersion(pkg) < min
}
wanted <- c(Rcpp = "1.0.13", testthat = "3.0.0", knitr = "1.22", markdown = "1.3")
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
