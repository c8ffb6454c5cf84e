# Runs the whole test suite: sets everything up first (see setup.R), then
# runs testthat and exits non-zero if any test fails.
local({
  arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  here <- if (length(arg)) dirname(sub("^--file=", "", arg[1])) else "scripts"
  sys.source(file.path(here, "setup.R"), envir = environment())
  env <- tavrolin_setup(needs = c("Rcpp", "RcppProgress", "testthat", "knitr", "markdown"), strict = TRUE)

  suppressPackageStartupMessages(library(testthat))
  res <- testthat::test_dir(file.path(env$root, "tests", "testthat"), package = "Tavrolin",
                            load_package = "installed", stop_on_failure = FALSE,
                            reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  df <- as.data.frame(res)
  failed <- sum(df$failed) + sum(df$error)
  passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
  cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, sum(df$skipped)))
  if (failed > 0 || nrow(df) == 0) quit(status = 1)
})
