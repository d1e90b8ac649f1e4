# The README's map picture: where the slope of the density of the Old
# Faithful eruption durations is significantly positive or negative, over
# a range of bandwidths, with the plug-in bandwidth for f' dashed.
#   Rscript tools/map_figure.R [output.png]   (default: man/figures/lumora-map.png)
library(lumora)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "man/figures/lumora-map.png"

map <- feature_map(faithful$eruptions, threads = getOption("lumora.threads", 0L))
png(out, width = 700, height = 450, res = 100)
plot(map, main = "Slopes of the eruption-duration density")
invisible(dev.off())
cat("wrote", normalizePath(out), "\n")
