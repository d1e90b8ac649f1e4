# The main job: choose bandwidths for the density of the Old Faithful
# eruption durations and for its first derivative by unbiased
# cross-validation, print them, and draw the criterion curves and the two
# estimates into a PNG file.
#   Rscript tools/demo.R [output.png]   (default: lumora-demo.png)
# `make demo` writes the picture under .build/; `make figures` redraws the
# README's picture, man/figures/lumora-demo.png.
library(lumora)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "lumora-demo.png"

eruptions <- faithful$eruptions
threads <- getOption("lumora.threads", 0L)

# The eruption durations are rounded (ties): bw_cv() warns that they drive
# the criterion to -Inf as h -> 0 and returns the genuine minimum above.
sel0 <- suppressWarnings(bw_cv(eruptions, "ucv", deriv.order = 0, threads = threads))
sel1 <- suppressWarnings(bw_cv(eruptions, "ucv", deriv.order = 1, threads = threads))
print(sel0)
print(sel1)
print(bw_pi(eruptions, deriv.order = 1, threads = threads))
print(bw_compare(eruptions, deriv.order = 1, threads = threads))

f0 <- ddensity(eruptions, deriv.order = 0, bw = sel0, threads = threads)
f1 <- ddensity(eruptions, deriv.order = 1, bw = sel1, threads = threads)
print(f1)

# Where the estimated slope changes sign: from + to - at a mode of the
# density, from - to + at an antimode; significant where a simultaneous
# 95% band for f' shows the slope positive on one side and negative on
# the other.
turns <- modes(f1)
print(turns)
modes <- turns$location[turns$type == "mode"]
antimodes <- turns$location[turns$type == "antimode"]
# Dashed: significant; dotted: not.
turn_lty <- function(type) ifelse(turns$significant[turns$type == type], 2, 3)
cat("modes near:", format(modes, digits = 3), "\n")
cat("antimodes near:", format(antimodes, digits = 3), "\n\n")

png(out, width = 1600, height = 1200, res = 150)
op <- par(mfrow = c(2, 2), mar = c(4.5, 4.5, 3, 1))
# The criterion curves, drawn on a finer grid than the search used.
for (sel in list(sel0, sel1)) {
  r <- attr(sel, "deriv.order")
  h <- exp(seq(log(attr(sel, "lower")), log(attr(sel, "upper")), length.out = 200))
  curve <- cv_curve(eruptions, h, "ucv", deriv.order = r, threads = threads)
  plot(curve, log = "x", col.min = NA,
       main = sprintf("UCV criterion, %s", c("density", "first derivative")[r + 1]))
  points(sel, attr(sel, "value"), pch = 19, col = "red")
  abline(v = sel, lty = 3, col = "red")
}
plot(f0, main = "Density of eruption durations")
abline(v = modes, lty = turn_lty("mode"), col = "firebrick")
abline(v = antimodes, lty = turn_lty("antimode"), col = "steelblue")
rug(eruptions, col = "grey40")
plot(f1, main = "First derivative of the density")
abline(v = modes, lty = turn_lty("mode"), col = "firebrick")
abline(v = antimodes, lty = turn_lty("antimode"), col = "steelblue")
rug(eruptions, col = "grey40")
par(op)
invisible(dev.off())
cat("wrote", normalizePath(out), "\n")
