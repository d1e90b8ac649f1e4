#!/usr/bin/env bash
# Counts how often each lazily filled convolution table is filled when 16
# threads (more than the processors) meet the unfilled tables at once: the
# logistic tables of orders 0..20 and the power-family tables of orders 0..16
# must be filled once per order, 21 and 17 times in all.
#
# R runs under gdb, which counts the calls of the functions that fill a
# table: fill_logis_conv_table (a logistic table) and fill_pow_conv_table (a
# power table). The package is built for this without optimisation, so that
# neither is inlined. Takes a few minutes.
# Usage: tools/count_table_fills.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Build from a copy, leaving the object files of the working tree alone.
mkdir -p "$work/pkg" "$work/lib"
tar --exclude='./.lib*' --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . | tar -xf - -C "$work/pkg"
printf 'CXXFLAGS = -g -O0\nCXX14FLAGS = -g -O0\nCXX17FLAGS = -g -O0\n' >"$work/O0.mk"
R_MAKEVARS_USER="$work/O0.mk" R CMD INSTALL --no-test-load -l "$work/lib" "$work/pkg" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

cat >"$work/stress.R" <<'EOF'
suppressPackageStartupMessages(library(lumora))
conv <- function(kernel, x, r) .Call('_lumora_Cpp_kernel_conv', kernel, x, r, 16L, PACKAGE = 'lumora')
stopifnot(.Call('_lumora_Cpp_omp_threads', 16L, PACKAGE = 'lumora') == 16L)
for (r in 0:20) conv('logistic', seq(-41, 41, length.out = 16 * 97), r)
for (r in 0:16) conv('pow(2.5,3)', seq(-2.05, 2.05, length.out = 16 * 97), r)
# Second use of every order: no table may be filled again.
for (r in 0:20) conv('logistic', 0.5, r)
for (r in 0:16) conv('pow(2.5,3)', 0.5, r)
EOF

cat >"$work/gdb.cmd" <<EOF
set breakpoint pending on
set pagination off
set print thread-events off
break fill_logis_conv_table
commands
silent
continue
end
break fill_pow_conv_table
commands
silent
continue
end
run
info breakpoints
EOF

R_LIBS="$work/lib" OMP_THREAD_LIMIT=16 OMP_DYNAMIC=false \
    R -d gdb --debugger-args="-batch -x $work/gdb.cmd" --vanilla -f "$work/stress.R" >"$work/gdb.log" 2>&1 || true

hits() { awk -v n="$1" '/^[0-9]+ +breakpoint/ { bp = $1 } /already hit/ && bp == n { print $4; exit }' "$work/gdb.log"; }
logistic=$(hits 1)
power=$(hits 2)
echo "logistic table fills: ${logistic:-0} (orders 0..20: 21 expected)"
echo "power table fills: ${power:-0} (orders 0..16: 17 expected)"
if [ "${logistic:-0}" != 21 ] || [ "${power:-0}" != 17 ]; then
    echo "unexpected fill count; gdb log:"; tail -40 "$work/gdb.log"; exit 1
fi
