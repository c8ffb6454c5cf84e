# Runs the package's tests against whatever Tavrolin comes first on the
# library path (R_LIBS), for scripts/memcheck.sh: the sanitizer build, or
# the plain build under valgrind. Arguments: the test directory, then
# optionally "only" or "except" and a regular expression over test file
# topics (e.g. "except robustness").
local({
  args <- commandArgs(trailingOnly = TRUE)
  dir <- args[1]
  mode <- if (length(args) >= 3) args[2] else "all"
  pattern <- if (length(args) >= 3) args[3] else NULL
  suppressPackageStartupMessages(library(testthat))
  files <- list.files(dir, "^test-.*\\.R$")
  topics <- sub("^test-(.*)\\.R$", "\\1", files)
  keep <- switch(mode, all = rep(TRUE, length(files)),
                 only = grepl(pattern, topics), except = !grepl(pattern, topics))
  cat("Tavrolin from", dirname(find.package("Tavrolin")), "\n")
  cat("test files:", paste(files[keep], collapse = " "), "\n")
  res <- testthat::test_dir(dir, filter = paste0("^(", paste(topics[keep], collapse = "|"), ")$"),
                            package = "Tavrolin", load_package = "installed",
                            stop_on_failure = FALSE,
                            reporter = testthat::ProgressReporter$new(show_praise = FALSE))
  df <- as.data.frame(res)
  failed <- sum(df$failed) + sum(df$error)
  passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
  cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, sum(df$skipped)))
  if (failed > 0 || nrow(df) == 0) quit(status = 1)
})
