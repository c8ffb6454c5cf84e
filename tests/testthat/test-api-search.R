# Familial search: the blockwise running best against the full matrix of
# indices sorted per target.

# A database with exact ties (repeated profiles), loci missing at both
# alleles, and one target missing everywhere, whose indices all tie at 1.
search_fixture <- function() {
  set.seed(11)
  db <- api_label_profiles(23, api_freqs)
  db[c(9, 17), ] <- db[rep(4, 2), ]
  db[c(6, 20), 3:4] <- NA
  targets <- api_label_profiles(4, api_freqs)
  targets[2, ] <- db[4, ]
  targets[3, 1:2] <- NA
  targets[4, ] <- NA
  rownames(targets) <- paste0("T", 1:4)
  list(db = db, targets = targets)
}

test_that("the search lists what the sorted full matrix lists, whatever the block size", {
  fx <- search_fixture()
  tabs <- kinship_tables(api_freqs, "full-siblings", theta = 0.01)
  n <- nrow(fx$db)
  for (top in c(1, 4, 30)) {
    expected <- search_oracle(fx$targets, fx$db, tabs, top)
    for (block in c(1, 5, n, 100)) {
      got <- kinship_search(fx$targets, fx$db, api_freqs, "full-siblings", theta = 0.01,
                            top = top, block = block, progress = FALSE)
      expect_identical(got, expected, info = sprintf("top %d, block %d", top, block))
    }
  }
  # a database read once is searched block by block as the raw one is
  expect_identical(kinship_search(fx$targets, as_profiles(fx$db, "missing"), tables = tabs,
                                  top = 4, block = 5, one_allele = "missing"),
                   kinship_search(fx$targets, fx$db, tables = tabs, top = 4, block = 5,
                                  one_allele = "missing"))
  # the tables give the same numbers as the frequencies they were made from
  expect_identical(kinship_search(fx$targets, fx$db, tables = tabs, top = 4, block = 5),
                   search_oracle(fx$targets, fx$db, tabs, 4))
  # ties: the repeated profile (rows 4, 9, 17) ranks in row order; the
  # target missing everywhere compares nothing and lists no profile
  got <- kinship_search(fx$targets, fx$db, tables = tabs, top = 3, block = 2)
  expect_identical(got$row[got$target == 2], c(4L, 9L, 17L))
  expect_false(any(got$target == 4))
  # rows 6 and 20, untyped at TH01, rank only when fewer loci are asked for
  for (least in 1:3) {
    expect_identical(kinship_search(fx$targets, fx$db, tables = tabs, top = 30, block = 7,
                                    min_loci = least),
                     search_oracle(fx$targets, fx$db, tabs, 30, min_loci = least), info = least)
  }
})

test_that("names appear only where the inputs have them", {
  fx <- search_fixture()
  tabs <- kinship_tables(api_freqs, "parent-child")
  unnamed_db <- unname(fx$db)
  colnames(unnamed_db) <- colnames(fx$db)
  cases <- list(
    both = list(fx$targets, fx$db, c("target_name", "profile_name")),
    targets_only = list(fx$targets, unnamed_db, "target_name"),
    neither = list(unname(fx$targets), unnamed_db, character(0)),
    # a data frame with an id column, and one without row names
    id_column = list(fx$targets, data.frame(id = rownames(fx$db), fx$db),
                     c("target_name", "profile_name")),
    plain_frame = list(fx$targets, as.data.frame(unnamed_db), "target_name")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    if (is.null(colnames(case[[1]]))) colnames(case[[1]]) <- colnames(fx$db)
    got <- kinship_search(case[[1]], case[[2]], tables = tabs, top = 3, block = 4)
    expect_identical(names(got), c("target", "rank", "row", "ki", "compared", case[[3]]),
                     info = name)
    expect_identical(got[1:5], search_oracle(fx$targets, fx$db, tabs, 3)[1:5], info = name)
    if ("profile_name" %in% case[[3]])
      expect_identical(got$profile_name, rownames(fx$db)[got$row], info = name)
  }
})

test_that("a database searched against itself leaves out each profile's own row", {
  fx <- search_fixture()
  db <- fx$db
  tabs <- kinship_tables(api_freqs, "parent-child")
  n <- nrow(db)
  for (block in c(3, n)) {
    got <- kinship_search(db, db, tables = tabs, top = 5, block = block)
    expect_identical(got, search_oracle(db, db, tabs, 5, self = TRUE), info = block)
    expect_false(any(got$row == got$target))
  }
  # every other profile when top reaches the database
  all <- kinship_search(db, db, tables = tabs, top = Inf, min_loci = 1)
  expect_identical(tabulate(all$target, n), rep(n - 1L, n))
  # targets that are only part of the database find their own rows first
  part <- kinship_search(db[1:3, ], db, tables = tabs, top = 1)
  expect_identical(part$row, 1:3)
  # a planted parent is the best relative of its child in the example data
  pc <- str_relatives[str_relatives$relationship == "parent-child", ]
  hits <- kinship_search(str_db, str_db, str_freqs, "parent-child", top = 1)
  expect_identical(hits$profile_name[match(pc$id1, hits$target_name)], pc$id2)
})

test_that("a locus with one allele and a blank is a homozygote unless told otherwise", {
  fx <- search_fixture()
  db <- fx$db
  db[c(2, 8), 4] <- NA  # TH01 typed as one allele and a blank
  filled <- db
  filled[c(2, 8), 4] <- filled[c(2, 8), 3]
  tabs <- kinship_tables(api_freqs, "full-siblings")
  expect_identical(kinship_search(fx$targets, db, tables = tabs, top = 30),
                   search_oracle(fx$targets, filled, tabs, 30))
  expect_identical(kinship_search(fx$targets, db, tables = tabs, top = 30, one_allele = "missing"),
                   search_oracle(fx$targets, db, tabs, 30))
})

test_that("a long lab export is searched by samples, not by its rows", {
  freqs <- api_freqs[c("D3S1358", "TH01")]
  db <- data.frame(Sample = rep(c("S1", "S2", "S3"), each = 2),
                   Marker = rep(c("D3S1358", "TH01"), 3),
                   "Allele 1" = c("16", "9", "14", "9.3", "14", "6"),
                   "Allele 2" = c("17", "10", "15.2", "10", "15", "7"),
                   check.names = FALSE, stringsAsFactors = FALSE)
  target <- c(D3S1358.1 = "14", D3S1358.2 = "15", TH01.1 = "6", TH01.2 = "7")
  ki <- kinship_index(target, db, freqs, "full-siblings")
  for (block in c(1, 2, 3, 32768)) {
    hits <- kinship_search(rbind(target), db, freqs, "full-siblings", top = Inf, block = block)
    expect_identical(hits$profile_name, names(sort(ki, decreasing = TRUE)), info = block)
    expect_identical(hits$ki, unname(sort(ki, decreasing = TRUE)), info = block)
    expect_identical(hits$row, match(hits$profile_name, c("S1", "S2", "S3")), info = block)
  }
  # a long export searched against itself is one set of three profiles
  self <- kinship_search(db, db, freqs, "full-siblings", top = 1, block = 2)
  expect_identical(self$target_name, c("S1", "S2", "S3"))
  expect_false(any(self$profile_name == self$target_name))
})

test_that("empty targets or database give an empty result", {
  fx <- search_fixture()
  empty <- data.frame(target = integer(0), rank = integer(0), row = integer(0), ki = numeric(0),
                      compared = integer(0))
  expect_identical(kinship_search(unname(fx$targets[0, , drop = FALSE]), fx$db, api_freqs),
                   cbind(empty, profile_name = character(0)))
  expect_identical(kinship_search(fx$targets, unname(fx$db[0, , drop = FALSE]), api_freqs),
                   cbind(empty, target_name = character(0)))
})

test_that("a progress bar goes to the error console and leaves the result as it is", {
  fx <- search_fixture()
  tabs <- kinship_tables(api_freqs, "parent-child")
  quiet <- kinship_search(fx$targets, fx$db, tables = tabs, block = 5, progress = FALSE)
  shown <- NULL
  bar <- capture.output(
    shown <- kinship_search(fx$targets, fx$db, tables = tabs, block = 5, progress = TRUE),
    type = "message")
  expect_identical(shown, quiet)
  expect_match(paste(bar, collapse = ""), "100%")
})

test_that("bad input raises an error naming the argument, profile, locus or allele", {
  fx <- search_fixture()
  tabs <- kinship_tables(api_freqs, "parent-child")
  db_bad <- fx$db
  db_bad[19, 3] <- "99"
  unnamed_bad <- unname(db_bad)
  colnames(unnamed_bad) <- colnames(db_bad)
  targets_bad <- fx$targets
  targets_bad["T3", 6] <- "Z"
  search <- function(..., targets = fx$targets, db = fx$db) kinship_search(targets, db, ...)
  cases <- list(
    list(quote(search(api_freqs, top = 0)), "'top' must be a whole number"),
    list(quote(search(api_freqs, top = 2.5)), "'top' must be a whole number"),
    list(quote(search(api_freqs, top = NA)), "'top' must be a whole number"),
    list(quote(search(api_freqs, block = 0)), "'block' must be a whole number"),
    list(quote(search(api_freqs, one_allele = "drop")), "'one_allele' must be one of"),
    list(quote(search(api_freqs, progress = NA)), "'progress' must be TRUE or FALSE"),
    list(quote(search()), "'freqs' is needed"),
    list(quote(search(api_freqs, tables = tabs)), "'tables' or 'freqs', not both"),
    list(quote(search(tables = tabs, relationship = "full-siblings", theta = 0)),
         "'tables' or 'relationship', 'theta', not both"),
    list(quote(search(api_freqs, relationship = "step-siblings")), "'relationship' must be one of"),
    list(quote(search(api_freqs, theta = 1)), "'theta' must lie in"),
    list(quote(search(api_freqs[1:2])), "loci of 'targets' have no allele frequencies: 'LX'"),
    list(quote(search(tables = kinship_tables(api_freqs, loci = "TH01"))),
         "loci of 'targets' have no lookup tables in 'tables': 'D3S1358', 'LX'"),
    list(quote(search(api_freqs, db = fx$db[, 1:4])),
         "loci of 'db' do not match the loci of 'targets': missing 'LX'"),
    list(quote(search(api_freqs, targets = fx$targets[, 1:4])),
         "not in the loci of 'targets': 'LX'"),
    list(quote(search(api_freqs, targets = targets_bad)),
         "'targets'.*profile 'T3', locus 'LX': allele 'Z'"),
    # the bad allele sits in a later block: the message names its row
    list(quote(search(api_freqs, db = db_bad, block = 5)),
         "'db'.*profile 'P019', locus 'TH01': allele '99'"),
    list(quote(search(api_freqs, db = unnamed_bad, block = 5)),
         "'db'.*profile '19', locus 'TH01': allele '99'")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "tavrolin_error_input",
                 info = deparse(case[[1]]))
  }
})

test_that("designations that are not alleles are refused as the comparison refuses them", {
  data(str_db, package = "Tavrolin", envir = environment())
  data(str_freqs, package = "Tavrolin", envir = environment())
  for (word in c("OL", "*")) {
    db <- str_db[1:40, ]
    db[33, "TH01.2"] <- word
    said <- tryCatch(compare_database(db), error = conditionMessage)
    expect_match(said, "profile 'S0033', locus 'TH01'.*off_ladder = \"missing\"", info = word)
    searches <- list(
      familial = function(x, ...) {
        kinship_search(str_db[1, ], x, str_freqs, top = 40, block = 16, ...)
      },
      paternity = function(x, ...) {
        paternity_search(str_db[1, ], x, freqs = str_freqs, top = 40, block = 16, ...)
      })
    for (name in names(searches)) {
      expect_error(searches[[name]](db), said, fixed = TRUE, class = "tavrolin_error_input",
                   info = paste(word, name))
      # read as missing, as the message advises, the locus is not compared:
      # the profile ranks only when fewer loci are asked for
      read <- suppressMessages(read_profiles(db, off_ladder = "missing"))
      expect_false(33L %in% searches[[name]](read)$row, info = paste(word, name))
      hits <- searches[[name]](read, min_loci = 17)
      expect_identical(hits$compared[hits$row == 33L], 17L, info = paste(word, name))
    }
  }
  targets <- str_db[1:2, ]
  targets[2, "vWA.1"] <- "OL"
  expect_error(kinship_search(targets, str_db[1:5, ], str_freqs), "'targets' holds values that",
               class = "tavrolin_error_input")
})

test_that("an allele of frequency 0 is refused, not ranked", {
  # allele 1 of locus A has frequency 0: at theta = 0 a target carrying it
  # would have an infinite factor against a profile that shares it
  f <- list(A = c("1" = 0, "2" = 0.5, "3" = 0.5), B = c("1" = 0.5, "2" = 0.5))
  x <- matrix(c("1", "2", "1", "1"), 1, dimnames = list("T", c("A.1", "A.2", "B.1", "B.2")))
  y <- rbind(c("2", "3", "2", "2"), c("1", "3", "1", "2"))
  colnames(y) <- colnames(x)
  for (theta in c(0, 0.01))
    expect_error(kinship_search(x, y, f, theta = theta), "profile 'T', locus 'A': allele '1'",
                 fixed = TRUE, class = "tavrolin_error_input")
  expect_error(kinship_search(y[1, , drop = FALSE], y, f), "locus 'A': allele '1'",
               fixed = TRUE, class = "tavrolin_error_input")
  # an infinite factor that reaches the scoring is named, whether the hits
  # are ranked on the way or kept above a threshold
  f$A[] <- c(0.5, 0.25, 0.25)
  tabs <- kinship_tables(f, "full-siblings")
  tabs$tables$A[] <- Inf
  for (threshold in list(NULL, 2))
    expect_error(kinship_search(x, y, tables = tabs, threshold = threshold, threads = 2),
                 "'targets' profile 'T' against 'db' profile '1' is Inf", fixed = TRUE,
                 class = "tavrolin_error_input")
})

test_that("a search can be interrupted between blocks, and the next one works", {
  # 300 blocks, several seconds in all; signalled once its bar has moved
  got <- interrupt_child(function(mark) {
    data(str_db)
    data(str_freqs)
    db <- str_db[rep(seq_len(nrow(str_db)), 200), ]
    a <- tryCatch(kinship_search(str_db[1:50, ], db, str_freqs, block = 2000, progress = TRUE),
                  interrupt = function(e) "interrupted")
    b <- kinship_search(str_db[1:2, ], str_db, str_freqs, top = 1)
    list(a = a, b = b)
  }, ready = list(ready_percent()))
  expect_identical(got$result$a, "interrupted")
  expect_identical(got$result$b$row, 1:2)
  # stopped part of the way (the whole search takes several seconds)
  expect_no_match(got$err, "100%")
})

test_that("any number of threads gives the one-thread result", {
  set.seed(8)
  db <- api_label_profiles(3000, api_freqs)
  targets <- api_label_profiles(21, api_freqs)
  # exact ties in every unit of work: copies of a few profiles throughout
  db[seq(5, 3000, by = 7), ] <- db[rep_len(1:4, length(seq(5, 3000, by = 7))), ]
  db[seq(3, 3000, by = 11), 1:2] <- NA
  one <- kinship_search(targets, db, api_freqs, "full-siblings", theta = 0.01, top = 50,
                        threads = 1, block = 1000)
  self_one <- kinship_search(db, db, api_freqs, top = 3, threads = 1, block = 700,
                             min_loci = 2)
  for (k in c(2, 3, 7)) {
    expect_identical(kinship_search(targets, db, api_freqs, "full-siblings", theta = 0.01,
                                    top = 50, threads = k, block = 1000), one, info = k)
    expect_identical(kinship_search(db, db, api_freqs, top = 3, threads = k, block = 700,
                                    min_loci = 2), self_one, info = k)
  }
  expect_identical(self_one, search_oracle(db, db, kinship_tables(api_freqs, "parent-child"), 3,
                                           self = TRUE, min_loci = 2))
  expect_error(kinship_search(targets, db, api_freqs, threads = 0), "'threads'",
               class = "tavrolin_error_input")
})
