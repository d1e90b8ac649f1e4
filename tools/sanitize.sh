#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (flags in tools/sanitize.mk) and runs the whole test suite under them, R
# started with the sanitizer run times preloaded; child R processes started by
# the tests inherit them. Fails when a test fails or any sanitizer reports.
# Usage: tools/sanitize.sh   (or: make sanitize). Takes about 3 to 4 minutes.
#
# AddressSanitizer writes its reports to files (collected below). Undefined
# behaviour aborts the process that meets it, after a report on its standard
# error: in this process the run fails, in a child the test that started it.
# Memory that R hands out from its own pages (vectors of up to 128 bytes) has
# no red zones, so reads just past such a vector go unseen; tables and long
# vectors come from malloc and are fully checked.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
lib="$root/.lib-sanitize"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Build from a copy, leaving the object files of the working tree alone.
mkdir -p "$work/pkg" "$work/logs"
tar --exclude='./.lib*' --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$work/pkg"
rm -rf "$lib" && mkdir -p "$lib"
R_MAKEVARS_USER="$root/tools/sanitize.mk" R CMD INSTALL --no-test-load -l "$lib" "$work/pkg" \
    >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
status=0
LD_PRELOAD="$preload" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$work/logs/asan" \
UBSAN_OPTIONS="print_stacktrace=1:abort_on_error=1" \
LUMORA_TIMEOUT_SCALE=5 R_LIBS="$lib" OMP_THREAD_LIMIT=2 \
    Rscript tools/run_tests.R "$lib" 2>&1 | tee "$work/run.log" || status=$?

reports=$(find "$work/logs" -type f)
if [ -n "$reports" ] || grep -q "runtime error:\|ERROR: AddressSanitizer" "$work/run.log"; then
    echo "sanitizer reports:"
    [ -z "$reports" ] || cat $reports
    grep -A 12 "runtime error:" "$work/run.log" || true
    exit 1
fi
[ "$status" -eq 0 ] && echo "sanitizers: no reports" || echo "sanitizers: no reports, but the test run failed"
exit $status
