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
  here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
  sys.source(file.path(here, "run-tests.R"), envir = environment())
  files <- list.files(dir, "^test-.*\\.R$")
  topics <- sub("^test-(.*)\\.R$", "\\1", files)
  keep <- switch(mode, all = rep(TRUE, length(files)),
                 only = grepl(pattern, topics), except = !grepl(pattern, topics))
  cat("Tavrolin from", dirname(find.package("Tavrolin")), "\n")
  cat("test files:", paste(files[keep], collapse = " "), "\n")
  run_tavrolin_tests(dir, filter = paste0("^(", paste(topics[keep], collapse = "|"), ")$"))
})
