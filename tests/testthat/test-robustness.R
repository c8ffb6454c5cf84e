# No argument a caller can pass may crash or hang R, leave it in a bad
# state or change the caller's objects (see helper-robustness.R).

test_that("the malformed calls cover every registered routine and argument", {
  reg <- getDLLRegisteredRoutines("Tavrolin")$.Call
  n_args <- vapply(reg, function(r) r$numParameters, integer(1))
  names(n_args) <- sub("^Tavrolin_", "", vapply(reg, function(r) r$name, ""))
  expect_setequal(names(rb_routines), names(n_args))
  for (name in names(rb_routines)) {
    r <- rb_routines[[name]]
    expect_length(r$args, n_args[[name]])
    expect_length(r$types, n_args[[name]])
  }
})

for (name in names(rb_routines)) {
  test_that(sprintf("%s ends every malformed call with a result or a clean error", name), {
    results <- rb_all_results()
    mine <- results[results$routine == name, ]
    expect_gt(nrow(mine), 0)
    failures <- rb_failures(mine)
    expect(length(failures) == 0,
           paste0(length(failures), " of ", nrow(mine), " calls failed:\n",
                  paste(failures, collapse = "\n")))
  })
}
