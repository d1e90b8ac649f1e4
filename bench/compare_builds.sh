#!/bin/sh
# Per-value criterion times of two builds of the package, side by side:
#   sh bench/compare_builds.sh OLD_LIB NEW_LIB n
# Runs bench/polynomial_criteria.R for each kernel and r, alternating the
# builds so that both see the same load; prints
#   kernel r method h old_s new_s old/new relative_difference_of_values
old=$1; new=$2; n=$3
out=${TMPDIR:-/tmp}/compare_builds.$$
for kernel in epanechnikov biweight; do
  for r in 0 1; do
    Rscript bench/polynomial_criteria.R "$old" "$n" $kernel $r > "$out.old"
    Rscript bench/polynomial_criteria.R "$new" "$n" $kernel $r > "$out.new"
    paste -d ' ' "$out.old" "$out.new" | awk '{
      d = $7 - $14; s = ($7 < 0 ? -$7 : $7); if (d < 0) d = -d;
      printf "%-12s %d %-4s %9.4g %7.3f %7.3f %6.2f %9.1e\n", $2, $3, $4, $5, $6, $13,
             ($13 > 0 ? $6 / $13 : 0), (s > 0 ? d / s : d) }'
  done
done
rm -f "$out.old" "$out.new"
