test_that("progress bars follow the option, then the environment, then the session", {
  progress_with <- function(opt, env) {
    with_setting("Tavrolin.progress", opt, "TAVROLIN_PROGRESS", env, tavrolin_progress())
  }
  expect_true(progress_with(TRUE, "false"))
  expect_false(progress_with(FALSE, "true"))
  expect_true(progress_with(NULL, "TRUE"))
  expect_false(progress_with(NULL, "false"))
  # Under testthat (TESTTHAT is "true") no bar is shown by default.
  expect_false(progress_with(NULL, NA))
  cnd <- progress_with("yes", NA)
  expect_s3_class(cnd, "tavrolin_error_input")
  expect_match(conditionMessage(cnd), "'Tavrolin.progress' must be TRUE or FALSE")
})
