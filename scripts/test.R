# Runs the whole test suite: sets everything up first (see setup.R), then
# runs testthat and exits non-zero if any test fails.
local({
  arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  here <- if (length(arg)) dirname(sub("^--file=", "", arg[1])) else "scripts"
  sys.source(file.path(here, "setup.R"), envir = environment())
  env <- tavrolin_setup(needs = c("Rcpp", "RcppProgress", "testthat", "knitr", "markdown"), strict = TRUE)

  sys.source(file.path(here, "run-tests.R"), envir = environment())
  run_tavrolin_tests(file.path(env$root, "tests", "testthat"))
})
