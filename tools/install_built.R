# Installs a built package (tarball) into the first library of .libPaths()
# that the user may write to, else into the personal library R_LIBS_USER
# (created if need be), and says where and how to load it.
#   Rscript tools/install_built.R lumora_x.y.z.tar.gz
tarball <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(tarball) || !file.exists(tarball)) stop("no built package given")
writable <- .libPaths()[file.access(.libPaths(), 2) == 0]
lib <- if (length(writable)) writable[1] else {
  user <- Sys.getenv("R_LIBS_USER")
  dir.create(user, recursive = TRUE, showWarnings = FALSE)
  user
}
utils::install.packages(tarball, lib = lib, repos = NULL, type = "source")
if (!requireNamespace("lumora", lib.loc = lib, quietly = TRUE))
  stop("lumora did not install into ", lib)
cat(sprintf("\nlumora %s is installed in %s: in R, library(lumora) and vignette(\"lumora\").\n",
            format(utils::packageVersion("lumora", lib.loc = lib)), lib))
