# The suite never uses more than two threads, whatever the machine.
Sys.setenv(OMP_THREAD_LIMIT = "2")
library(testthat)
library(lumora)
test_check("lumora")
