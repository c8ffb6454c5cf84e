# A database read whole (a profile set) is searched through its codes
# natively; the blocked search, which a database of labels still takes, is
# the reference: every result must be identical to it, for every block size
# and thread count, ties and order included.

# Each case's result through the codes, for two block sizes and thread
# counts, against the blocked search with the default block.
expect_same_searches <- function(cases, search, native = 1L) {
  for (name in names(cases)) {
    run <- function(...) do.call(search, c(cases[[name]], list(...)))
    want <- coded_and_blocked(function() run(), native)
    expect_identical(want$coded, want$blocked, info = name)
    for (setting in list(list(block = 37L, threads = 1L), list(block = 1000L, threads = 3L))) {
      got <- coded_and_blocked(function() do.call(run, setting), native)
      expect_identical(got$coded, want$blocked, info = paste(name, setting$block))
      expect_identical(got$blocked, want$blocked, info = paste(name, setting$block, "blocked"))
    }
  }
}

test_that("a familial search of a read database is the blocked search's, case by case", {
  fx <- coded_fixture()
  dropout <- coded_fixture(one_allele = "missing")
  t <- fx$targets
  cases <- list(
    ranked = list(t, fx$db, fx$freqs, "full-siblings", top = 7),
    theta = list(t, fx$db, fx$freqs, "half-siblings", theta = 0.02, top = 3),
    all_rows = list(t, fx$db, fx$freqs, "full-siblings", top = Inf, min_loci = 1),
    min_loci = list(t, fx$db, fx$freqs, "full-siblings", top = 10, min_loci = 5),
    auto = list(t, fx$db, fx$freqs, "full-siblings", threshold = "auto", false_leads = 20),
    auto_top = list(t, fx$db, fx$freqs, "full-siblings", threshold = "auto", top = 2,
                    false_leads = 20, min_loci = 6),
    number = list(t, fx$db, fx$freqs, "full-siblings", threshold = 2),
    tails = list(t, fx$db, fx$freqs, "parent-child", top = 4, p_unrelated = TRUE),
    mutation = list(t, fx$db, fx$freqs, "parent-child", mutation = 0.002, top = 5),
    child = list(t, fx$db, fx$freqs, "parent-child", mutation = 0.002, target_is = "child",
                 top = 5),
    loci = list(t[, 1:10], fx$db, fx$freqs, "full-siblings", top = 5,
                loci = c("D3S1358", "vWA", "D16S539", "CSF1PO", "TPOX")),
    tables = list(t, fx$db, tables = kinship_tables(fx$freqs, "full-siblings", theta = 0.01),
                  top = 5),
    # partial genotypes in three blocks, which are scored in R, the rest natively
    dropout = list(t, dropout$db, fx$freqs, "full-siblings", top = 6),
    dropout_auto = list(t, dropout$db, fx$freqs, "full-siblings", threshold = "auto",
                        false_leads = 20),
    dropout_reading = list(t, fx$db, fx$freqs, "full-siblings", top = 6, one_allele = "missing"))
  expect_same_searches(cases, kinship_search)
  # the database against itself: no profile is its own relative
  self <- coded_and_blocked(function() {
    kinship_search(fx$db, fx$db, fx$freqs, "full-siblings", top = 3, block = 50L)
  })
  expect_identical(self$coded, self$blocked)
  expect_false(any(self$coded$target == self$coded$row))
  # targets with a partial genotype are scored in R for every row
  partial <- coded_and_blocked(function() {
    kinship_search(dropout$db, dropout$db, fx$freqs, "full-siblings", top = 2)
  }, native = 0L)
  expect_identical(partial$coded, partial$blocked)
})

test_that("a read database gives the hits of its labels, in any form the set is in", {
  fx <- coded_fixture()
  search <- function(db) kinship_search(fx$targets, db, fx$freqs, "full-siblings", top = 5,
                                        block = 37L)
  want <- search(fx$labels)
  materialised <- coded_fixture()$db
  invisible(materialised$codes)  # the codes worked out, the reader's dropped
  expect_null(Tavrolin:::pending_codes(materialised))
  older <- structure(list(labels = as.matrix(fx$labels), loci = fx$db$loci,
                          ids = rownames(fx$labels), one_allele = "homozygote"),
                     class = "tavrolin_profiles")
  forms <- list(read = fx$db, codes = materialised, subset = fx$db[seq_len(nrow(fx$db)), ],
                other_reading = as_profiles(fx$labels, "missing"), older = older)
  for (name in names(forms)) expect_identical(search(forms[[name]]), want, info = name)
  # the reader's codes stay as they are: nothing the size of the database
  # is worked out for the search
  expect_false(is.null(Tavrolin:::pending_codes(fx$db)))
})

test_that("loci of many alleles are searched alike, in codes wider than a byte", {
  # a marker of 400 alleles: the reader's codes are integers, and its pairs
  # of codes are looked up allele by allele rather than in one table
  set.seed(5)
  many <- as.character(seq_len(400))
  f <- list(D3S1358 = coded_fixture()$freqs$D3S1358,
            M1 = stats::setNames(rep(1 / 400, 400), many))
  n <- 900L
  labels <- data.frame(D3S1358.1 = sample(names(f$D3S1358), n, TRUE),
                       D3S1358.2 = sample(names(f$D3S1358), n, TRUE),
                       M1.1 = sample(many, n, TRUE), M1.2 = sample(many, n, TRUE))
  labels$M1.2[c(4, 600)] <- NA
  db <- as_profiles(labels)
  expect_type(Tavrolin:::pending_codes(db)$codes, "integer")
  cases <- list(ranked = list(labels[c(1, 2, 700), ], db, f, "full-siblings", top = 6),
                dropout = list(labels[c(1, 2, 700), ], as_profiles(labels, "missing"), f,
                               "full-siblings", top = 6))
  expect_same_searches(cases, kinship_search)
})

test_that("paternity searches of a read database are the blocked search's", {
  fx <- coded_fixture()
  dropout <- coded_fixture(one_allele = "missing")
  # one allele from the mother and one from the man of row 30
  mother <- fx$targets[1, ]
  child <- mother
  child[c(FALSE, TRUE)] <- fx$labels[30, c(TRUE, FALSE)]
  cases <- list(
    trio = list(child, fx$db, mother, fx$freqs, top = 8),
    duo = list(child, fx$db, freqs = fx$freqs, top = Inf, min_loci = 1),
    mutation = list(child, fx$db, mother, fx$freqs, theta = 0.01, mutation = 0.003, top = 6),
    min_loci = list(child, fx$db, mother, fx$freqs, top = 300, min_loci = 6),
    dropout = list(child, dropout$db, mother, fx$freqs, top = 300, min_loci = 1))
  expect_same_searches(cases, paternity_search)
})

test_that("missing-person searches of a read database are the blocked search's", {
  fx <- coded_fixture()
  dropout <- coded_fixture(one_allele = "missing")
  family <- data.frame(id = c("F", "M", "MP"), father = c("", "", "F"), mother = c("", "", "M"),
                       sex = c("male", "female", "male"))
  refs <- fx$targets[c(5, 1), ]
  rownames(refs) <- c("M", "F")
  tab <- missing_person_table(family, "MP", refs, fx$freqs)
  cases <- list(
    ranked = list(tab, fx$db, top = 9, threshold = NULL, p_unrelated = FALSE),
    auto = list(tab, fx$db, false_leads = 50),
    number = list(tab, fx$db, threshold = 1, top = 400, min_loci = 3),
    min_loci = list(tab, fx$db, top = 20, threshold = NULL, min_loci = 8),
    dropout = list(tab, dropout$db, top = 20, threshold = NULL),
    dropout_auto = list(tab, dropout$db, false_leads = 50))
  expect_same_searches(cases, missing_person_search)
})

test_that("bad alleles of a read database are the blocked search's errors", {
  fx <- coded_fixture()
  # an allele missing from the frequencies, one of frequency 0 (that no
  # target carries), a value that is no allele, and an infinite factor;
  # with one block, the blocked search names every profile that the search
  # of the codes names
  absent <- fx$labels
  absent[c(40, 190), c("vWA.1", "vWA.2")] <- "99"
  rare <- setdiff(unlist(fx$labels[, c("vWA.1", "vWA.2")]),
                  unlist(fx$targets[, c("vWA.1", "vWA.2")]))[1]
  zero <- fx$freqs
  zero$vWA[rare] <- 0
  zero$vWA <- zero$vWA / sum(zero$vWA)
  words <- fx$labels
  words[77, "TPOX.2"] <- "OL"
  words[211, "TPOX.1"] <- "*"
  tabs <- kinship_tables(fx$freqs, "full-siblings")
  tabs$tables$TPOX[] <- Inf
  family <- data.frame(id = c("F", "M", "MP"), father = c("", "", "F"), mother = c("", "", "M"),
                       sex = c("male", "female", "male"))
  mp <- missing_person_table(family, "MP", `rownames<-`(fx$targets[1, ], "M"), fx$freqs)
  t <- fx$targets
  cases <- list(
    absent = list(absent, function(db, ...) kinship_search(t, db, fx$freqs, top = 3, ...)),
    zero = list(fx$labels, function(db, ...) kinship_search(t, db, zero, top = 3, ...)),
    word = list(words, function(db, ...) kinship_search(t, db, fx$freqs, top = 3, ...)),
    infinite = list(fx$labels, function(db, ...) kinship_search(t, db, tables = tabs, ...)),
    infinite_number = list(fx$labels, function(db, ...) {
      kinship_search(t, db, tables = tabs, threshold = 2, ...)
    }),
    paternity = list(absent, function(db, ...) paternity_search(t[1, ], db, freqs = fx$freqs,
                                                                ...)),
    paternity_word = list(words, function(db, ...) {
      paternity_search(t[1, ], db, freqs = fx$freqs, ...)
    }),
    missing_person = list(absent, function(db, ...) missing_person_search(mp, db, ...)))
  for (name in names(cases)) {
    labels <- cases[[name]][[1]]
    search <- cases[[name]][[2]]
    unnamed <- as.matrix(labels)
    rownames(unnamed) <- NULL
    for (db in list(as_profiles(labels), as_profiles(unnamed))) {
      want <- withr::with_options(list(Tavrolin.coded_search = FALSE),
                                  tryCatch(search(db, block = 1000L), error = identity))
      expect_s3_class(want, "tavrolin_error_input")
      for (block in c(37L, 1000L)) {
        got <- tryCatch(search(db, block = block), error = identity)
        expect_identical(class(got), class(want), info = name)
        expect_identical(conditionMessage(got), conditionMessage(want), info = name)
      }
    }
  }
  # the messages name the profile, locus and allele
  got <- tryCatch(search(as_profiles(absent)), error = conditionMessage)
  expect_match(got, sprintf("profile '%s', locus 'vWA': allele '99'", rownames(absent)[40]),
               fixed = TRUE)
  got <- tryCatch(kinship_search(t, as_profiles(`rownames<-`(as.matrix(fx$labels), NULL)),
                                 tables = tabs),
                  error = conditionMessage)
  expect_match(got, "'targets' profile 'S0449' against 'db' profile '1' is Inf", fixed = TRUE)
})

test_that("a search of a read database can be interrupted, and the next one works", {
  # 1000 targets against 1.2 million profiles on one thread: many seconds;
  # signalled once the native pass is under way (its bar has a star)
  got <- interrupt_child(function(mark) {
    data(str_db)
    data(str_freqs)
    db <- as_profiles(str_db)[rep(seq_len(nrow(str_db)), 400), ]
    took <- system.time(a <- tryCatch(kinship_search(str_db[1:1000, ], db, str_freqs,
                                                     progress = TRUE, threads = 1),
                                      interrupt = function(e) "interrupted"))[["elapsed"]]
    ended <- Sys.time()
    b <- kinship_search(str_db[1:2, ], db[1:3000, ], str_freqs, top = 1)
    list(a = a, b = b, took = took, ended = ended)
  }, ready = list(ready_stars()))
  res <- got$result
  expect_identical(res$a, "interrupted")
  expect_identical(res$b$row, 1:2)
  # stopped soon after the signal, part of the way: the bar is not full
  expect_lt(as.numeric(difftime(res$ended, got$signalled, units = "secs")), 5)
  expect_lt(progress_stars(got$err), 50)
})
