# Runs the test files of `dir` (those whose topic matches `filter`, if
# given) against the installed package, prints testthat's summary, a plain
# "N passed, N failed, N skipped" line and the failing tests by file and
# name, and exits non-zero on any failure, when no test passed, or when a
# test file expected to run (`expect_files`, by default every file the
# filter selects) produced no result. Used by test.R and memcheck-run.R.
run_tavrolin_tests <- function(dir, filter = NULL, expect_files = NULL) {
  suppressPackageStartupMessages(library(testthat))
  if (is.null(expect_files)) {
    expect_files <- list.files(dir, "^test-.*\\.R$")
    topics <- sub("^test-(.*)\\.R$", "\\1", expect_files)
    if (!is.null(filter)) expect_files <- expect_files[grepl(filter, topics)]
  }
  res <- testthat::test_dir(dir, filter = filter, package = "Tavrolin",
                            load_package = "installed", stop_on_failure = FALSE,
                            reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  df <- as.data.frame(res)
  bad <- df$failed > 0 | df$error
  failed <- sum(df$failed) + sum(df$error)
  passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
  cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, sum(df$skipped)))
  for (i in which(bad)) cat(sprintf("failed test: %s: %s\n", df$file[i], df$test[i]))
  unrun <- setdiff(expect_files, unique(df$file))
  if (length(unrun)) cat("test files that ran no test:", paste(unrun, collapse = " "), "\n")
  if (failed > 0 || passed == 0 || length(unrun)) quit(status = 1)
}
