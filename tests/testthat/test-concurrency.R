# Lazily filled convolution tables under many threads at once. The logistic
# tables (orders 0..20) and the power-family tables (orders 0..16) are filled
# on first use by whichever worker thread gets there first, under a named
# critical section, while the other threads of the team wait for it or read
# the finished table. In a fresh process every order is first met by a
# 16-thread team (more threads than processors); every value must then be the
# one that a single thread computes in another fresh process, bit for bit. A
# second fill while other threads read, or a read before the fill is
# published, would show as values that differ.

stress_code <- function(threads) sprintf("
  threads <- %dL
  conv <- function(kernel, x, r) .Call('_lumora_Cpp_kernel_conv', kernel, x, r, threads, PACKAGE = 'lumora')
  # Each thread's block starts inside the support, so all of them meet the
  # unfilled table at once; the ends lie past the cut-offs (40 and 2).
  logistic_x <- seq(-41, 41, length.out = 16 * 97)
  power_x <- seq(-2.05, 2.05, length.out = 16 * 97)
  list(team = .Call('_lumora_Cpp_omp_threads', threads, PACKAGE = 'lumora'),
       logistic = lapply(0:20, function(r) conv('logistic', logistic_x, r)),
       power = lapply(0:16, function(r) conv('pow(2.5,3)', power_x, r)))", threads)

test_that("tables filled by 16 threads at once hold the one-thread values", {
  skip_if(nzchar(Sys.getenv("LUMORA_SWEEP_IN_PROCESS")), "needs fresh processes")
  # test-convolutions.R races two threads; this needs 16.
  skip_if_not(stress_tests, "starts more than two threads (LUMORA_STRESS_TESTS=true runs it)")
  one <- in_child_r(stress_code(1L), env = "OMP_THREAD_LIMIT=1")
  many <- in_child_r(stress_code(16L), env = c("OMP_THREAD_LIMIT=16", "OMP_DYNAMIC=false"))
  expect_identical(one$team, 1L)
  expect_identical(many$team, 16L)
  for (r in 0:20) expect_identical(many$logistic[[r + 1]], one$logistic[[r + 1]], info = paste("logistic r =", r))
  for (r in 0:16) expect_identical(many$power[[r + 1]], one$power[[r + 1]], info = paste("pow r =", r))
  # The tables were really used: every order has finite non-zero values (the
  # higher power orders are infinite or undefined for |x| < 1, where their
  # derivatives are not integrable at 0, and finite beyond).
  expect_true(all(vapply(c(many$logistic, many$power), function(v) any(is.finite(v) & v != 0), NA)))
  expect_false(anyNA(unlist(many$logistic)))
})
