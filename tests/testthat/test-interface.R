routine_table <- data.frame(
  name = c("_lumora_Cpp_kernel_constants", "_lumora_Cpp_hos", "_lumora_Cpp_kernel_deriv",
           "_lumora_Cpp_omp_threads", "_lumora_Cpp_kernel_conv", "_lumora_Cpp_h_ucv",
           "_lumora_Cpp_h_bcv_1", "_lumora_Cpp_h_bcv_2", "_lumora_Cpp_h_ccv",
           "_lumora_Cpp_h_mcv", "_lumora_Cpp_h_tcv", "_lumora_Cpp_h_scv",
           "_lumora_Cpp_plot_cv", "_lumora_Cpp_conv2conv"),
  nargs = c(2L, 3L, 4L, 1L, 4L, 5L, 5L, 5L, 5L, 5L, 5L, 6L, 6L, 6L),
  stringsAsFactors = FALSE)

test_that("the routines are registered in order with their argument counts", {
  calls <- getDLLRegisteredRoutines("lumora")$.Call
  expect_identical(names(calls)[seq_len(nrow(routine_table))], routine_table$name)
  counts <- vapply(calls, function(r) r$numParameters, integer(1))
  expect_identical(unname(counts[routine_table$name]), routine_table$nargs)
  expect_length(getDLLRegisteredRoutines("lumora")$.C, 0)
})

test_that("a call with the wrong number of arguments is refused by R", {
  expect_error(.Call("_lumora_Cpp_omp_threads", 1L, 2L, PACKAGE = "lumora"),
               "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call("_lumora_Cpp_kernel_deriv", "gaussian", 0, 0L, PACKAGE = "lumora"),
               "expecting 4")
})

test_that("only registered names can be reached", {
  expect_false(getLoadedDLLs()[["lumora"]][["dynamicLookup"]])
  # Exported C symbols of the library are not found by a symbol search.
  expect_error(getNativeSymbolInfo("gaussian_kernel", PACKAGE = "lumora"))
  expect_error(.Call("Cpp_omp_threads", 1L, PACKAGE = "lumora"))
})

test_that("arguments are converted as Rcpp converts them", {
  expect_identical(omp_threads(1L), 1L)
  expect_identical(omp_threads(1.9), 1L)          # coerced to integer
  expect_identical(omp_threads(TRUE), 1L)
  expect_error(omp_threads(1:2), "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(omp_threads(integer()), "Expecting a single value: [extent=0].", fixed = TRUE)
  expect_error(omp_threads(list(1L)),
               "Not compatible with requested type: [type=list; target=integer].", fixed = TRUE)
  expect_error(k_deriv("gaussian", list(1, 2)),
               "Not compatible with requested type: [type=list; target=double].", fixed = TRUE)
  expect_error(k_deriv(new.env(), 1),
               "Not compatible with STRSXP: [type=environment].", fixed = TRUE)
  # A number as kernel name is turned into its character form first.
  expect_error(k_deriv(1, 0), "Unsupported kernel type: 1", fixed = TRUE)
  expect_error(k_deriv(NA, 0), "Unsupported kernel type: NA", fixed = TRUE)
})

test_that("library errors are R errors of the Rcpp exception classes", {
  err <- tryCatch(k_deriv("foo", 0), error = identity)
  expect_identical(conditionMessage(err), "Unsupported kernel type: foo")
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
})

test_that("an empty kernel vector warns like Rcpp's element access, then fails cleanly", {
  expect_warning(
    expect_error(k_deriv(character(), 0), "kernel vector is empty"),
    "subscript out of bounds (index 0 >= vector size 0)", fixed = TRUE)
  # With warnings turned into errors the call still ends in an ordinary error.
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(k_conv(character(), 0), "subscript out of bounds")
})

test_that("the thread rule honours requests and the thread limit", {
  if (limited_to_two || stress_tests) {
    procs <- omp_threads(0L)
    expect_true(procs >= 1L)
    expect_identical(omp_threads(-3L), procs)
  }
  # A build without OpenMP runs everything on one thread.
  skip_if(in_child_r(".Call('_lumora_Cpp_omp_threads', 2L, PACKAGE = 'lumora')",
                     env = "OMP_THREAD_LIMIT=2") == 1L, "built without OpenMP")

  # The run time reads OMP_THREAD_LIMIT when R starts: ask fresh processes.
  threads_for <- "vapply(c(8L, 0L, 1L), function(req)
                    .Call('_lumora_Cpp_omp_threads', req, PACKAGE = 'lumora'), 1L)"
  expect_identical(in_child_r(threads_for, env = "OMP_THREAD_LIMIT=1"), c(1L, 1L, 1L))
  expect_identical(in_child_r(threads_for, env = "OMP_THREAD_LIMIT=2"),
                   c(2L, min(2L, parallel::detectCores()), 1L))

  # Above the processor count a request is honoured; a huge one is capped
  # instead of crashing the run time. This starts 1024 threads.
  skip_if_not(stress_tests, "starts more than two threads (LUMORA_STRESS_TESTS=true runs it)")
  unlimited <- in_child_r("c(.Call('_lumora_Cpp_omp_threads', 5L, PACKAGE = 'lumora'),
                            .Call('_lumora_Cpp_omp_threads', 100000L, PACKAGE = 'lumora'))",
                          env = "OMP_THREAD_LIMIT=200000")
  expect_identical(unlimited, c(5L, 1024L))
})

test_that("results do not depend on the thread request", {
  x <- matrix(seq(-3, 3, length.out = 601), 601, 1)
  expect_identical(k_deriv("gaussian", x, 2L, 1L), k_deriv("gaussian", x, 2L, 2L))
  expect_identical(k_deriv("gaussian", x, 2L, 1L), k_deriv("gaussian", x, 2L, 0L))
})
