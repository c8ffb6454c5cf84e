# Runs the package's tests against whatever Tavrolin comes first on the
# library path (R_LIBS), for scripts/memcheck.sh: the sanitizer build, or
# the plain build under valgrind. Arguments: the top of the checkout (its
# tests/testthat are run with its scripts/run-tests.R), then optionally
# "only" or "except" and a regular expression over test file topics (e.g.
# "except robustness").
#
# The checkout is an argument because the script is started as `Rscript
# FILE`, `R -f FILE` and `R -d valgrind -f FILE`, and only the first tells R
# where FILE is.
local({
  args <- commandArgs(trailingOnly = TRUE)
  root <- if (length(args)) args[1] else ""
  runner <- file.path(root, "scripts", "run-tests.R")
  dir <- file.path(root, "tests", "testthat")
  if (!file.exists(runner) || !dir.exists(dir))
    stop("the first argument must be the top of the checkout (with scripts/run-tests.R ",
         "and tests/testthat), not \"", root, "\"", call. = FALSE)
  mode <- if (length(args) >= 3) args[2] else "all"
  if (!mode %in% c("all", "only", "except"))
    stop("the second argument must be \"only\" or \"except\", not \"", mode, "\"", call. = FALSE)
  pattern <- if (length(args) >= 3) args[3] else NULL
  sys.source(runner, envir = environment())
  files <- list.files(dir, "^test-.*\\.R$")
  topics <- sub("^test-(.*)\\.R$", "\\1", files)
  keep <- switch(mode, all = rep(TRUE, length(files)),
                 only = grepl(pattern, topics), except = !grepl(pattern, topics))
  if (!any(keep)) stop("no test file matches ", mode, " ", pattern, call. = FALSE)
  cat("Tavrolin from", dirname(find.package("Tavrolin")), "\n")
  cat("test files:", paste(files[keep], collapse = " "), "\n")
  run_tavrolin_tests(dir, filter = paste0("^(", paste(topics[keep], collapse = "|"), ")$"),
                     expect_files = files[keep])
})
