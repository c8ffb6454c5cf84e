test_that("progress bars follow the option, then the environment, then the session", {
  progress_with <- function(opt, env) {
    old_opt <- options(Tavrolin.progress = opt)
    old_env <- Sys.getenv("TAVROLIN_PROGRESS", NA)
    if (is.na(env)) Sys.unsetenv("TAVROLIN_PROGRESS") else Sys.setenv(TAVROLIN_PROGRESS = env)
    on.exit({
      options(old_opt)
      if (is.na(old_env)) Sys.unsetenv("TAVROLIN_PROGRESS") else Sys.setenv(TAVROLIN_PROGRESS = old_env)
    })
    tavrolin_progress()
  }
  expect_true(progress_with(TRUE, "false"))
  expect_false(progress_with(FALSE, "true"))
  expect_true(progress_with(NULL, "TRUE"))
  expect_false(progress_with(NULL, "false"))
  # Under testthat (TESTTHAT is "true") no bar is shown by default.
  expect_false(progress_with(NULL, NA))
  expect_error(progress_with("yes", NA), "'Tavrolin.progress' must be TRUE or FALSE",
               class = "tavrolin_error_input")
})
