# Runs the test files of `dir` (those whose topic matches `filter`, if
# given) against the installed package, prints testthat's summary and a
# plain "N passed, N failed, N skipped" line, and exits non-zero on any
# failure or when no test ran. Used by test.R and memcheck-run.R.
run_tavrolin_tests <- function(dir, filter = NULL) {
  suppressPackageStartupMessages(library(testthat))
  res <- testthat::test_dir(dir, filter = filter, package = "Tavrolin",
                            load_package = "installed", stop_on_failure = FALSE,
                            reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  df <- as.data.frame(res)
  failed <- sum(df$failed) + sum(df$error)
  passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
  cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, sum(df$skipped)))
  if (failed > 0 || nrow(df) == 0) quit(status = 1)
}
