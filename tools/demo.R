# The main job: estimate the density of the Old Faithful eruption durations
# and its first derivative with the package's plug-in bandwidths, say which
# modes are real, compare every selector, and draw the estimates with their
# 95% bands, the map of significant slopes and the selectors side by side
# into a PNG file.
#   Rscript tools/demo.R [output.png]   (default: lumora-demo.png)
# `make demo` writes the picture under .build/; `make figures` redraws the
# README's picture, man/figures/lumora-demo.png.
library(lumora)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "lumora-demo.png"

eruptions <- faithful$eruptions
threads <- getOption("lumora.threads", 0L)

# ddensity()'s default bandwidth is the plug-in for the order estimated.
f0 <- ddensity(eruptions, threads = threads)
f1 <- ddensity(eruptions, deriv.order = 1, threads = threads)
print(f0$selection)
print(f1$selection)

# The zeros of the estimated slope, with an interval for each location;
# significant where a simultaneous 95% band for f' is positive on one side
# and negative on the other.
turns <- modes(eruptions, threads = threads)
print(turns)
real <- turns[turns$significant, ]
cat("significant modes:", format(real$location[real$type == "mode"], digits = 3),
    "; antimodes:", format(real$location[real$type == "antimode"], digits = 3), "\n\n")

# Every selector for f' side by side (the durations are rounded to the
# second, and the notes say which criteria that misleads).
cmp <- bw_compare(eruptions, deriv.order = 1, threads = threads)
print(cmp)

map <- feature_map(eruptions, deriv.order = 1, threads = threads)

png(out, width = 1600, height = 1200, res = 150)
op <- par(mfrow = c(2, 2), mar = c(4.5, 4.5, 3.5, 1))
plot(f0, band = TRUE, modes = TRUE, main = "Density of eruption durations")
rug(eruptions, col = "grey40")
plot(f1, band = TRUE, modes = TRUE, main = "Its first derivative")
plot(map, main = "Where the slope is significant")
plot(cmp, main = "Every selector for the first derivative")
par(op)
invisible(dev.off())
cat("wrote", normalizePath(out), "\n")
