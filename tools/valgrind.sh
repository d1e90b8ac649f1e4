#!/usr/bin/env bash
# Runs the test suite (or the named test files) under valgrind's memcheck and
# reports the invalid reads and writes, uses of uninitialised values and bad
# frees that involve lumora.so: in the reported stack, or, for an
# uninitialised value, in the stack that created it. Errors that lie wholly
# inside R or its libraries are counted apart and not judged here.
# Usage: tools/valgrind.sh [test files...]   e.g. tools/valgrind.sh tests/testthat/test-hostile.R
# The whole suite takes about 15 minutes on two cores; the hostile-argument
# sweep runs in this process (LUMORA_SWEEP_IN_PROCESS) so that memcheck sees
# it, and the tests that need fresh processes run theirs outside memcheck.
# Exits non-zero when memcheck finds an error involving lumora.so. Test
# failures are listed but not judged: valgrind computes long double in double
# precision, so a test that compares with R's long-double sums can miss by a
# rounding.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
work="$(mktemp -d)"
lib="$work/lib"
trap 'rm -rf "$work"' EXIT

# Build from a copy with R's usual flags (-g -O2), leaving the working tree alone.
mkdir -p "$work/pkg" "$work/xml"
tar --exclude='./.lib*' --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$work/pkg"
mkdir -p "$lib"
R CMD INSTALL --no-test-load -l "$lib" "$work/pkg" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

files=("$@")
[ ${#files[@]} -gt 0 ] || files=(tests/testthat/test-*.R)
cat >"$work/run.R" <<EOF
library(testthat)
suppressPackageStartupMessages(library(lumora, lib.loc = "$lib"))
files <- c($(printf '"%s",' "${files[@]}" | sed 's/,$//'))
failed <- 0
for (f in files) {
  res <- as.data.frame(test_file(file.path("$root", f), package = "lumora", load_package = "installed",
                                 reporter = "summary"))
  failed <- failed + sum(res\$failed) + sum(res\$error)
}
cat(sprintf("tests: %d failed\n", failed))
EOF

start=$(date +%s)
LUMORA_SWEEP_IN_PROCESS=1 LUMORA_TIMEOUT_SCALE=20 OMP_THREAD_LIMIT=2 R_LIBS="$lib" \
    R -d "valgrind --tool=memcheck --leak-check=no --track-origins=yes --max-threads=3000 --error-limit=no --xml=yes --xml-file=$work/xml/vg.%p.xml" \
    --vanilla -f "$work/run.R" >"$work/run.log" 2>&1 || true
end=$(date +%s)
grep -E "^(tests:|══|── )" "$work/run.log" || true

status=0
Rscript --vanilla - "$work/xml" <<'EOF' || status=$?
dir <- commandArgs(trailingOnly = TRUE)[1]
blocks <- unlist(lapply(list.files(dir, full.names = TRUE), function(f) {
  x <- paste(readLines(f, warn = FALSE), collapse = "\n")
  strsplit(x, "<error>", fixed = TRUE)[[1]][-1]
}))
kind <- sub("(?s).*?<kind>([^<]*)</kind>.*", "\\1", blocks, perl = TRUE)
blocks <- blocks[!startsWith(kind, "Leak_")]
kind <- kind[!startsWith(kind, "Leak_")]
ours <- grepl("lumora\\.so", blocks)
cat(sprintf("memcheck errors involving lumora.so: %d\n", sum(ours)))
if (any(ours)) {
  print(table(kind[ours]))
  field <- function(x, tag) {
    m <- regmatches(x, regexpr(sprintf("(?s)<%s>.*?</%s>", tag, tag), x, perl = TRUE))
    if (!length(m)) return("")
    m <- gsub("<[^>]+>", "", m)
    gsub("&amp;", "&", gsub("&gt;", ">", gsub("&lt;", "<", m, fixed = TRUE), fixed = TRUE), fixed = TRUE)
  }
  for (b in utils::head(blocks[ours], 10)) {
    what <- field(b, "what")
    if (!nzchar(what)) what <- field(field(b, "xwhat"), "text")
    frames <- regmatches(b, gregexpr("(?s)<frame>.*?</frame>", b, perl = TRUE))[[1]]
    where <- vapply(frames, function(f) sprintf("%s (%s:%s)", field(f, "fn"), field(f, "file"), field(f, "line")), "")
    cat(what, paste("   at", utils::head(where[grepl("lumora|\\.cpp", frames)], 6)), "", sep = "\n")
  }
}
cat(sprintf("memcheck errors inside R and its libraries only (not judged): %d\n", sum(!ours)))
if (any(!ours)) print(table(kind[!ours]))
quit(status = if (any(ours)) 1 else 0)
EOF
echo "valgrind run took $((end - start)) s"
if ! grep -q "^tests: [0-9]* failed" "$work/run.log"; then
    echo "the run under valgrind did not finish:"; tail -40 "$work/run.log"; exit 1
fi
if ! grep -q "^tests: 0 failed" "$work/run.log"; then
    echo "test failures under valgrind (not judged here):"
    grep -A 6 "^── " "$work/run.log" || tail -40 "$work/run.log"
fi
exit $status
