library(testthat)
library(lumora)
test_check("lumora")
