# The README's picture of an estimate on a bounded support: Exp(1) data,
# the boundary-corrected estimate (support = c(0, Inf)) against the ordinary
# one and the true density.
#   Rscript tools/figure_support.R [output.png]   (default: man/figures/lumora-support.png)
library(lumora)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else "man/figures/lumora-support.png"
threads <- 2L

set.seed(42)
x <- rexp(1000)
corrected <- ddensity(x, support = c(0, Inf), from = 0, to = 4, threads = threads)
ordinary <- ddensity(x, from = -0.5, to = 4, threads = threads)
print(corrected)

grDevices::png(out, width = 700, height = 450, res = 100)
par(mar = c(4, 4, 2, 1))
plot(corrected, main = "1000 draws from Exp(1)", lwd = 2, xlim = c(-0.5, 4),
     ylim = c(0, 1.05), xlab = "x", col = "black")
lines(ordinary, lty = 2, col = "#D55E00", lwd = 1.5)
curve(dexp(x), from = 0, to = 4, add = TRUE, col = "#0072B2", lty = 3, lwd = 2)
rug(x[x < 4], col = "grey60")
legend("topright", bty = "n", lwd = c(2, 1.5, 2), lty = c(1, 2, 3),
       col = c("black", "#D55E00", "#0072B2"),
       legend = c(sprintf("support = c(0, Inf), bw %.3f", corrected$bw),
                  sprintf("ordinary estimate, bw %.3f", ordinary$bw), "true density"))
grDevices::dev.off()
cat("wrote", out, "\n")
