# A short demonstration of the package's native routines.
library(lumora)
cat("threads for a request of 0:", .Call("_lumora_Cpp_omp_threads", 0L, PACKAGE = "lumora"), "\n")
