# No argument a caller can pass may crash or hang R, leave it in a bad
# state or change the caller's objects (see robustness-harness.R).
source(test_path("robustness-harness.R"), local = TRUE)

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

test_that("the valid call of every routine is valid", {
  # Otherwise the malformed calls would test the wrong thing.
  for (name in names(rb_routines)) {
    r <- rb_routines[[name]]
    e <- condition_of(got <- do.call(.Call, c(list(paste0("Tavrolin_", name)), r$args,
                                              list(PACKAGE = "Tavrolin"))))
    if (!is.null(e)) {
      expect_match(conditionMessage(e), "not implemented yet", info = name)
      next
    }
    ok <- switch(r$result,
                 NumericMatrix = is.double(got) && is.matrix(got) && length(got) > 0,
                 NumericVector = is.double(got) && length(got) > 0,
                 IntegerVector = is.integer(got) && length(got) > 0,
                 List = is.list(got) && length(got) > 0,
                 double = is.double(got) && length(got) == 1,
                 bool = is.logical(got) && length(got) == 1)
    expect(ok, sprintf("the valid call of %s gave a %s", name, class(got)[1]))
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

# An interrupted comparison returns its empty result, frees what it took and
# leaves the progress monitor's slot empty, so the next comparison works.
interrupt_cases <- list(
  Zdbcomparepairwise = list(long = list(NULL, 10L, TRUE), short = list(rb_db, 3L, TRUE),
                            empty = matrix(numeric(0), 0, 0)),
  Zdbcomparepairwisetrackhits = list(long = list(NULL, 10L, 9L, TRUE),
                                     short = list(rb_db, 3L, 1L, TRUE), empty = list()),
  # Its last argument is the rule for missing codes, not the display flag:
  # the short call sets both as the quiet call does.
  Zdbcompare = list(long = list(NULL, 10L, 9L, 1L, 1L, TRUE, FALSE),
                    short = list(rb_db, 3L, 1L, 1L, 1L, FALSE, FALSE), empty = NULL),
  # On two threads; its last argument is the hit limit, which the short
  # call, counting without hits, does not reach whatever it is.
  Zdbcomparethreads = list(long = list(NULL, 9L, 1L, 1L, TRUE, FALSE, 2L, 1e7),
                           short = list(matrix(rb_db, 12L, 6L, byrow = TRUE), NA_integer_, 1L,
                                        1L, FALSE, FALSE, 2L, 0),
                           empty = NULL, make_db = rb_big_codes, threaded = TRUE))

for (name in names(interrupt_cases)) {
  test_that(sprintf("an interrupted %s frees everything and the next one works", name), {
    case <- interrupt_cases[[name]]
    # The display flag changes nothing but the display.
    quiet <- case$short
    quiet[[length(quiet)]] <- FALSE
    want <- do.call(routine, c(list(name), quiet))
    # Long enough that the interrupt arrives mid-run, however fast the
    # comparison: billions of pairs (the child runs under valgrind too when
    # the children of the malformed calls do).
    n <- if (nzchar(rb_valgrind())) 30000L else 300000L
    got <- rb_interrupt(name, case$long, case$short, n = n, nloci = 10L, wait = 0.5,
                        make_db = if (is.null(case$make_db)) rb_big_db else case$make_db)
    expect(!is.null(got$saved),
           paste("the child died, exit status", got$status, "\n",
                 paste(utils::tail(got$err, 20), collapse = "\n")))
    expect_identical(got$status, 0L)
    expect(identical(got$saved$interrupted, case$empty),
           sprintf("the interrupted call returned a %s after %.1f s, not the empty result",
                   paste(class(got$saved$interrupted), collapse = "/"), got$saved$took))
    expect_identical(got$saved$after, want)
    expect(length(got$leaks) == 0, paste(c("leaks:", got$leaks), collapse = "\n"))
    if (isTRUE(case$threaded)) {
      # Every worker thread has been joined by the time the call returns,
      # and they stopped soon after the interrupt (sent 0.5 s in).
      expect_identical(got$saved$threads_after, got$saved$threads_before)
      if (!nzchar(rb_valgrind()) && !rb_under_sanitizer())
        expect(got$saved$took < 3, sprintf("the interrupted call took %.1f s", got$saved$took))
    }
  })
}
