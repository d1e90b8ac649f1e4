#!/bin/sh
# Unweighted speed of two builds of the package, side by side:
#   sh bench/compare_speed.sh OLD_LIB NEW_LIB [rounds] [script]
# Runs `script` (default bench/unweighted_calls.R) with each build in turn,
# `rounds` times (default 2), so that both see the same load; prints per
# task the least time of each build and old/new, and the load (uptime).
old=$1; new=$2; rounds=${3:-2}; script=${4:-bench/unweighted_calls.R}
uptime
out=${TMPDIR:-/tmp}/compare_speed.$$
: > "$out.old"; : > "$out.new"
i=0
while [ $i -lt "$rounds" ]; do
  R_LIBS="$old" Rscript "$script" >> "$out.old"
  R_LIBS="$new" Rscript "$script" >> "$out.new"
  i=$((i + 1))
done
Rscript -e '
  read <- function(f) { d <- read.delim(f, header = FALSE, col.names = c("task", "s")); tapply(d$s, d$task, min)[unique(d$task)] }
  a <- commandArgs(TRUE); old <- read(a[1]); new <- read(a[2])
  cat(sprintf("%-36s %9s %9s %8s\n", "task", "old s", "new s", "old/new"))
  cat(sprintf("%-36s %9.4f %9.4f %8.3f\n", names(old), old, new[names(old)], old / new[names(old)]), sep = "")' \
  "$out.old" "$out.new"
uptime
rm -f "$out.old" "$out.new"
