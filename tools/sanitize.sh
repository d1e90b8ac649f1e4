#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite under them (R started with the sanitizer
# run times preloaded). Fails when a test fails or any sanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="$PWD/.lib-sanitize"
logs="$(mktemp -d)"
rm -rf "$lib" && mkdir -p "$lib"
find src -name '*.o' -delete; rm -f src/*.so
R_MAKEVARS_USER="$PWD/tools/sanitize.mk" R CMD INSTALL --preclean --no-test-load -l "$lib" . >"$logs/install.log" 2>&1 || { cat "$logs/install.log"; exit 1; }
find src -name '*.o' -delete; rm -f src/*.so

preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
status=0
LD_PRELOAD="$preload" \
ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan" \
R_LIBS="$lib" OMP_THREAD_LIMIT=2 Rscript tools/run_tests.R "$lib" || status=$?

reports=$(find "$logs" -name 'asan*' -o -name 'ubsan*')
if [ -n "$reports" ]; then
    echo "sanitizer reports:"; cat $reports
    exit 1
fi
echo "sanitizers: no reports"
exit $status
