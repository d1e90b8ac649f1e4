#!/usr/bin/env bash
# Installs what building, installing and testing the package needs, when it
# is missing: R with its headers and a C++ compiler (Debian packages, as
# root), SLEEF's headers and library (libsleef-dev, optional), then from R's
# configured package repository Rcpp, knitr and markdown (the vignette is
# built with them, without pandoc or LaTeX), and with --test testthat.
# With --check it also installs pandoc, devscripts and qpdf (Debian), whose
# pandoc, checkbashisms and qpdf R CMD check --as-cran uses.
# Safe to run again: present packages are left alone.
set -euo pipefail

want_test=false
want_check=false
for arg in "$@"; do
    case "$arg" in
        --test) want_test=true ;;
        --check) want_check=true; want_test=true ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done

as_root() { [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; }

# R's headers: wherever this R keeps them (R.h under R's include directory).
have_r_headers() {
    command -v R >/dev/null 2>&1 || return 1
    local inc
    inc="$(Rscript --vanilla -e 'cat(R.home("include"))' 2>/dev/null)" || return 1
    [ -f "$inc/R.h" ]
}

if ! have_r_headers || ! command -v g++ >/dev/null 2>&1 || ! command -v make >/dev/null 2>&1; then
    if ! as_root; then
        echo "R with its headers, g++ or make is missing; install them (on Debian, as root: apt-get install r-base-dev g++ make)." >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends r-base-dev g++ make
fi

# SLEEF's vector exp speeds up the Gaussian pair sums; the package builds and
# passes its tests without it (configure then leaves it out).
multiarch="$(gcc -print-multiarch 2>/dev/null || true)"
if [ ! -f /usr/include/sleef.h ] && { [ -z "$multiarch" ] || [ ! -f "/usr/include/$multiarch/sleef.h" ]; }; then
    if as_root; then
        { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libsleef-dev; } ||
            echo "libsleef-dev could not be installed: building without SLEEF." >&2
    else
        echo "libsleef-dev is missing (install it as root for faster Gaussian pair sums): building without SLEEF." >&2
    fi
fi

if $want_check && { ! command -v pandoc >/dev/null 2>&1 || ! command -v checkbashisms >/dev/null 2>&1 || ! command -v qpdf >/dev/null 2>&1; }; then
    if as_root; then
        { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends pandoc devscripts qpdf; } ||
            echo "pandoc or devscripts could not be installed: R CMD check will say so." >&2
    else
        echo "pandoc or checkbashisms is missing (install pandoc and devscripts as root): R CMD check will say so." >&2
    fi
fi

LUMORA_WANT_TEST="$want_test" Rscript --vanilla - <<'RSCRIPT'
# R's configured repository; where none is set, the first of R's own mirror list.
repos <- getOption("repos")
if (is.null(repos) || !length(repos) || any(repos == "@CRAN@")) {
  utils::chooseCRANmirror(graphics = FALSE, ind = 1, local.only = TRUE)
  repos <- getOption("repos")
}
need <- function(pkg, min = "0") {
  !requireNamespace(pkg, quietly = TRUE) || utils::packageVersion(pkg) < min
}
wanted <- c(Rcpp = "1.0.13", knitr = "1.22", markdown = "1.3")
if (Sys.getenv("LUMORA_WANT_TEST") == "true") wanted <- c(wanted, testthat = "3.0.0")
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
