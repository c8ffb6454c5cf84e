# All-pairs comparison: counts, hits, split shares, progress and interrupt.

compare <- function(db, nloci, progress = FALSE) routine("Zdbcomparepairwise", db, nloci, progress)
track <- function(db, nloci, threshold, progress = FALSE)
  routine("Zdbcomparepairwisetrackhits", db, nloci, threshold, progress)
share <- function(db, nloci, stride, start) routine("Zdbcomparepairwisemc", db, nloci, stride, start)
share_hits <- function(db, nloci, threshold, stride, start)
  routine("Zdbcomparepairwisemctrackhits", db, nloci, threshold, stride, start)

# Everything the error console receives while `expr` runs, character for
# character.
console_text <- function(expr) {
  file <- tempfile()
  con <- file(file, open = "w")
  sink(con, type = "message")
  tryCatch(force(expr), finally = {
    sink(type = "message")
    close(con)
  })
  text <- readChar(file, file.size(file), useBytes = TRUE)
  unlink(file)
  if (length(text)) text else ""
}

test_that("every combination of codes is classified as the boolean rule says", {
  # Each ordered genotype over three codes and NA, twice, so that every
  # ordered pair of genotypes occurs among the pairs of the database.
  for (codes in list(c(1L, 2L, 3L, NA), c(-.Machine$integer.max, 0L, .Machine$integer.max, NA))) {
    g <- expand.grid(a1 = codes, a2 = codes)
    db <- as.vector(t(as.matrix(rbind(g, g))))
    got <- share_hits(db, 1L, 0L, 1L, 1L)$hits
    n <- nrow(g) * 2
    x <- matrix(db, n, 2, byrow = TRUE)
    want <- locus_class(x[got$id1, 1], x[got$id1, 2], x[got$id2, 1], x[got$id2, 2])
    expect_equal(nrow(got), n * (n - 1) / 2)
    expect_identical(got$match, as.integer(want$full))
    expect_identical(got$partial, as.integer(want$partial))
    expect_false(any(want$full & want$partial))
  }
})

test_that("the table of genotype pairs gets its classes", {
  cases <- list(
    list(c(1, 2), c(1, 2), 1, 0), list(c(1, 2), c(2, 1), 1, 0), list(c(1, 1), c(1, 1), 1, 0),
    list(c(1, 2), c(1, 3), 0, 1), list(c(1, 2), c(3, 1), 0, 1), list(c(1, 1), c(1, 2), 0, 1),
    list(c(1, 2), c(2, 2), 0, 1), list(c(7, 7), c(7, 9), 0, 1), list(c(1, 2), c(3, 4), 0, 0),
    list(c(1, 1), c(2, 2), 0, 0), list(c(NA, NA), c(NA, NA), 1, 0), list(c(NA, 5), c(5, 6), 0, 1))
  for (k in cases) {
    M <- compare(as.integer(c(k[[1]], k[[2]])), 1L)
    want <- matrix(0, 2, 2)
    want[k[[3]] + 1, k[[4]] + 1] <- 1
    expect_identical(M, want, info = paste(c(k[[1]], k[[2]]), collapse = " "))
  }
})

# Random databases: few codes so that full and partial matches are common,
# arbitrary code values, NA, trailing values, sizes around the block widths.
db_cases <- list(
  list(n = 0, nloci = 3, codes = 1:3, extra = 0),
  list(n = 0, nloci = 3, codes = 1:3, extra = 5),
  list(n = 1, nloci = 2, codes = 1:3, extra = 3),
  list(n = 2, nloci = 4, codes = c(1:2, NA), extra = 7),
  list(n = 2, nloci = 1, codes = 5L, extra = 0),
  list(n = 65, nloci = 1, codes = c(1:4, NA), extra = 1),
  list(n = 130, nloci = 5, codes = c(-7L, 1e9L, NA), extra = 9),
  list(n = 300, nloci = 16, codes = c(1:4, NA), extra = 0),
  list(n = 200, nloci = 16, codes = 1:2, extra = 3),
  list(n = 150, nloci = 12, codes = c(4L, NA), extra = 0),
  list(n = 257, nloci = 24, codes = c(3L, 8L, 11L, .Machine$integer.max), extra = 47),
  list(n = 90, nloci = 31, codes = c(1:3, NA), extra = 0),
  list(n = 80, nloci = 40, codes = 1:2, extra = 1),
  list(n = 40, nloci = 70, codes = c(1:3, NA), extra = 0),
  list(n = 120, nloci = 3, codes = c(NA, seq(-1e9, 1e9, length.out = 400)), extra = 2))

test_that("counts and hits equal the plain pairwise comparison", {
  set.seed(42)
  for (k in db_cases) {
    list2env(case_db(k), environment())
    pairs <- plain_pairs(db, nloci)
    want <- plain_counts(pairs, nloci)
    M <- compare(db, nloci)
    expect_identical(M, want, info = info)
    expect_identical(sum(M), k$n * (k$n - 1) / 2, info = info)
    for (threshold in unique(c(-1L, 0L, 1L, max(1L, nloci - 2L), nloci, nloci + 1L))) {
      res <- track(db, nloci, threshold)
      expect_named(res, c("M", "hits"))
      expect_identical(res$M, want, info = info)
      h <- if (threshold > 0) plain_hits(pairs, threshold) else pairs[0, ]
      rownames(h) <- NULL
      expect_identical(res$hits, h, info = paste(info, "threshold", threshold))
    }
  }
})

test_that("a large database with common matches agrees with the plain comparison", {
  set.seed(7)
  nloci <- 3L
  db <- as.integer(random_db(test_size(1600, 300), nloci, c(1:3, NA), 3))
  pairs <- plain_pairs(db, nloci)
  expect_identical(compare(db, nloci), plain_counts(pairs, nloci))
  expect_identical(track(db, nloci, 2L)$hits, plain_hits(pairs, 2L))
})

test_that("STR-like databases, with some related profiles, agree with the plain comparison", {
  set.seed(19)
  for (nloci in c(9L, 16L, 24L)) {
    db <- str_like_db(test_size(700, 300), nloci)
    pairs <- plain_pairs(db, nloci)
    info <- paste("nloci", nloci)
    expect_identical(compare(db, nloci), plain_counts(pairs, nloci), info = info)
    expect_identical(track(db, nloci, 4L)$hits, plain_hits(pairs, 4L), info = info)
  }
})

test_that("a database whose pairs all fall in one class counts every pair", {
  # Every pair matches fully at loci 1-2, shares one code at loci 3-5 and
  # nothing elsewhere; or, with no common locus at all, lands at (0, 0).
  n <- test_size(1100L, 300L)
  nloci <- 16L
  x <- matrix(1000L + seq_len(2 * nloci * n), n, 2 * nloci)
  M <- compare(as.vector(t(x)), nloci)
  expect_identical(M[1, 1], n * (n - 1) / 2)
  expect_identical(sum(M), n * (n - 1) / 2)
  x[, 1:4] <- 7L
  x[, c(5, 7, 9)] <- 3L
  want <- matrix(0, nloci + 1, nloci + 1)
  want[3, 4] <- n * (n - 1) / 2
  expect_identical(compare(as.vector(t(x)), nloci), want)
})

test_that("hits follow the threshold rule of the single pass", {
  A <- c(1L, 2L, 3L, 4L)
  B <- c(5L, 6L, 7L, 8L)
  res <- track(c(A, B, A), 2L, 2L)
  expect_identical(res$hits, data.frame(id1 = 1L, id2 = 3L, match = 2L, partial = 0L))
  # Partial matches alone never make a hit.
  expect_identical(nrow(track(c(1L, 2L, 2L, 3L), 1L, 1L)$hits), 0L)
  # Fewer than two profiles: zero counts, no hits.
  one <- track(1:5, 2L, 1L)
  expect_identical(one$M, matrix(0, 3, 3))
  expect_identical(one$hits, data.frame(id1 = integer(), id2 = integer(), match = integer(),
                                        partial = integer()))
})

test_that("the shares of any stride sum to the single pass and join to its hits", {
  set.seed(3)
  nloci <- 6L
  db <- as.integer(random_db(211, nloci, c(1:3, NA), 5))
  pairs <- plain_pairs(db, nloci)
  want <- plain_counts(pairs, nloci)
  n <- 211L
  for (stride in 1:7) {
    total <- matrix(0, nloci + 1, nloci + 1)
    joined <- NULL
    for (start in seq_len(stride)) {
      total <- total + share(db, nloci, stride, start)
      res <- share_hits(db, nloci, 4L, stride, start)
      h <- res$hits
      expect_identical(res$M, share(db, nloci, stride, start))
      expect_false(is.unsorted(h$id1 + h$id2 / (n + 1)))
      expect_true(all((h$id1 - start) %% stride == 0))
      joined <- rbind(joined, h)
    }
    expect_identical(total, want, info = paste("stride", stride))
    joined <- joined[order(joined$id1, joined$id2), ]
    rownames(joined) <- NULL
    expect_identical(joined, plain_hits(pairs, 4L), info = paste("stride", stride))
  }
  expect_identical(share_hits(db, nloci, 4L, 1L, 1L), track(db, nloci, 4L))

  # Downwards: every pair, first profiles in descending order.
  down <- share_hits(db, nloci, 4L, -1L, n - 1L)
  expect_identical(down$M, want)
  expect_identical(down$hits, plain_hits(pairs, 4L)[order(-plain_hits(pairs, 4L)$id1,
                                                           plain_hits(pairs, 4L)$id2), ],
                   ignore_attr = "row.names")
  # A negative stride that skips: positions start, start - 3, ... down to 1.
  h <- plain_hits(pairs, 4L)
  mine <- h[h$id1 %in% seq(100, 1, by = -3), ]
  mine <- mine[order(-mine$id1, mine$id2), ]
  expect_identical(share_hits(db, nloci, 4L, -3L, 100L)$hits, mine, ignore_attr = "row.names")

  # A stride beyond the database: the share is `start` alone.
  only <- share_hits(db, nloci, 0L, 1000L, 5L)
  expect_identical(only$hits, pairs[pairs$id1 == 5, ], ignore_attr = "row.names")

  # Shares starting outside 1 .. N - 1 are empty.
  for (start in c(-5L, 0L, n, n + 1L)) {
    expect_identical(share(db, nloci, 2L, start), matrix(0, nloci + 1, nloci + 1))
    expect_identical(nrow(share_hits(db, nloci, 0L, 2L, start)$hits), 0L)
  }
})

test_that("the split routine lists every pair of its share at a threshold of 0 or below", {
  set.seed(5)
  db <- as.integer(random_db(30, 2, 1:3))
  pairs <- plain_pairs(db, 2L)
  for (threshold in c(0L, -4L)) {
    got <- share_hits(db, 2L, threshold, 3L, 2L)$hits
    expect_identical(got, pairs[pairs$id1 %in% seq(2, 29, by = 3), ], ignore_attr = "row.names")
  }
  expect_identical(nrow(track(db, 2L, 0L)$hits), 0L)
})

test_that("arguments outside the supported range are rejected by name", {
  expect_error(compare(1:10, 0L), "'nloci' must be 1 or more, not 0")
  expect_error(track(1:10, -2L, 1L), "'nloci' must be 1 or more, not -2")
  expect_error(share(1:10, 0L, 1L, 1L), "'nloci'")
  expect_error(share_hits(1:10, NA_integer_, 1L, 1L, 1L), "'nloci'")
  expect_error(share(1:10, 1L, 0L, 1L), "'stride' must not be 0")
  expect_error(share_hits(1:10, 1L, 1L, 0L, 1L), "'stride' must not be 0")
})

test_that("the progress bar is the dependency's 50-tick bar on the error console", {
  bar <- paste0("0%   10   20   30   40   50   60   70   80   90   100%\n",
                "[----|----|----|----|----|----|----|----|----|----|\n",
                strrep("*", 50), "|\n")
  set.seed(9)
  for (n in c(0, 1, 2, 3, 77, 1500)) {
    db <- as.integer(random_db(n, 2, 1:4))
    expect_identical(console_text(compare(db, 2L, TRUE)), bar, info = n)
    expect_identical(console_text(track(db, 2L, 1L, TRUE)), bar, info = n)
    expect_identical(console_text(compare(db, 2L, FALSE)), "")
    expect_identical(console_text(share_hits(db, 2L, 1L, 1L, 1L)), "")
    # The general entry point: the same bar for the whole database and for
    # a share, whose bar counts the share's pairs.
    expect_identical(console_text(compare_general(db, 2L, 1L, progress = TRUE)), bar, info = n)
    expect_identical(console_text(compare_general(db, 2L, NA, FALSE, 3L, 2L, TRUE)), bar,
                     info = n)
    expect_identical(console_text(compare_general(db, 2L, 1L)), "")
  }
})

test_that("a second comparison is refused while a monitor is active, and the slot is freed", {
  db <- as.integer(random_db(10, 2, 1:3))
  inner <- NULL
  # R's as.data.frame, called for the hits while the monitor is active.
  assign("as.data.frame", function(x, ...) {
    inner <<- list(condition_of(compare(db, 2L)), condition_of(compare_general(db, 2L)))
    base::as.data.frame(x, ...)
  }, envir = globalenv())
  res <- tryCatch(track(db, 2L, 1L), finally = rm("as.data.frame", envir = globalenv()))
  for (e in inner)
    expect_identical(conditionMessage(e),
                     "ERROR: there is already an InterruptableProgressMonitor instance defined")
  expect_identical(res$M, compare(db, 2L))

  # An error while the monitor is active leaves the slot empty too.
  assign("as.data.frame", function(x, ...) stop("no frame today"), envir = globalenv())
  failed <- NULL
  text <- tryCatch(console_text(failed <- condition_of(track(db, 2L, 1L, TRUE))),
                   finally = rm("as.data.frame", envir = globalenv()))
  expect_s3_class(failed, "error")
  expect_match(text, paste0(strrep("*", 50), "|\n"), fixed = TRUE)
  expect_identical(sum(compare(db, 2L)), 45)
  expect_identical(sum(track(db, 2L, 1L)$M), 45)
  expect_identical(sum(compare_general(db, 2L, 1L)$M), 45)
})

test_that("a user interrupt returns empty results without an error, and the next call works", {
  # The first pass shows its bar and is signalled at its first star; the
  # second, quiet, is signalled just after the child reaches it.
  got <- interrupt_child(function(mark) {
    run <- function(name, ...) .Call(paste0("Tavrolin_", name), ..., PACKAGE = "Tavrolin")
    set.seed(1)
    db <- sample.int(6L, 2L * 16L * 400000L, replace = TRUE)
    a <- run("Zdbcomparepairwise", db, 16L, TRUE)
    mark("quiet")
    b <- tryCatch(run("Zdbcomparepairwisetrackhits", db, 16L, 14L, FALSE),
                  interrupt = function(e) "the interrupt reached R")
    c <- run("Zdbcomparepairwisetrackhits", db[1:320], 16L, 1L, FALSE)
    list(a = a, b = b, c = c)
  }, ready = list(ready_stars(), ready_mark("quiet")))
  res <- got$result
  expect_identical(res$a, matrix(numeric(), 0, 0))
  expect_identical(res$b, list())
  expect_identical(names(res$c), c("M", "hits"))
  expect_identical(sum(res$c$M), 45)
  # The bar was left as it stood: no closing mark.
  expect_match(got$err, "[----|", fixed = TRUE)
  expect_false(grepl("|", sub(".*\\[----[-|]*\\|\n?", "", got$err), fixed = TRUE))
})

# ---- the general entry point ------------------------------------------------

test_that("every combination of codes is classified under both rules for missing codes", {
  codes <- c(1L, 2L, 3L, NA)
  g <- expand.grid(a1 = codes, a2 = codes)
  db <- as.vector(t(as.matrix(rbind(g, g))))
  n <- nrow(g) * 2
  x <- matrix(db, n, 2, byrow = TRUE)
  for (missing_matches in c(TRUE, FALSE)) {
    got <- compare_general(db, 1L, 0L, missing_matches)$hits
    want <- locus_class(x[got$id1, 1], x[got$id1, 2], x[got$id2, 1], x[got$id2, 2],
                        missing_matches)
    expect_equal(nrow(got), n * (n - 1) / 2)
    expect_identical(got$match, as.integer(want$full), info = missing_matches)
    expect_identical(got$partial, as.integer(want$partial), info = missing_matches)
  }
  # Hand-worked: a missing allele matches nothing, yet the other allele of
  # its locus still can.
  cases <- list(list(c(NA, NA), c(NA, NA), 0, 0), list(c(NA, 5), c(NA, 5), 0, 1),
                list(c(NA, 5), c(5, 6), 0, 1), list(c(5, NA), c(5, 5), 0, 1),
                list(c(NA, NA), c(5, 6), 0, 0), list(c(5, 6), c(NA, NA), 0, 0))
  for (k in cases) {
    M <- compare_general(as.integer(c(k[[1]], k[[2]])), 1L)$M
    want <- matrix(0, 2, 2)
    want[k[[3]] + 1, k[[4]] + 1] <- 1
    expect_identical(M, want, info = paste(c(k[[1]], k[[2]]), collapse = " "))
  }
})

test_that("with missing codes matching, the general entry point gives what the four routines give", {
  set.seed(42)
  for (k in db_cases) {
    list2env(case_db(k), environment())
    expect_identical(compare_general(db, nloci, missing_matches = TRUE),
                     list(M = compare(db, nloci), hits = NULL), info = info)
    for (threshold in unique(c(1L, max(1L, nloci - 2L), nloci + 1L)))
      expect_identical(compare_general(db, nloci, threshold, TRUE), track(db, nloci, threshold),
                       info = paste(info, "threshold", threshold))
    for (start in 1:3) {
      expect_identical(compare_general(db, nloci, 0L, TRUE, 3L, start),
                       share_hits(db, nloci, 0L, 3L, start), info = paste(info, "start", start))
      expect_identical(compare_general(db, nloci, NA, TRUE, 3L, start)$M,
                       share(db, nloci, 3L, start), info = paste(info, "start", start))
    }
  }
})

test_that("with missing codes matching nothing, counts and hits equal the plain comparison", {
  set.seed(43)
  for (k in db_cases) {
    list2env(case_db(k), environment())
    pairs <- plain_pairs(db, nloci, missing_matches = FALSE)
    want <- plain_counts(pairs, nloci)
    expect_identical(compare_general(db, nloci)$M, want, info = info)
    threshold <- max(1L, nloci - 2L)
    expect_identical(compare_general(db, nloci, threshold)$hits, plain_hits(pairs, threshold),
                     info = info)
    # The shares of a stride sum to the whole and join to its hits.
    parts <- lapply(1:3, function(s) compare_general(db, nloci, threshold, FALSE, 3L, s))
    expect_identical(Reduce(`+`, lapply(parts, `[[`, "M")), want, info = info)
    joined <- do.call(rbind, lapply(parts, `[[`, "hits"))
    joined <- joined[order(joined$id1, joined$id2), ]
    rownames(joined) <- NULL
    expect_identical(joined, plain_hits(pairs, threshold), info = info)
  }
})

test_that("missing codes matching nothing are missing codes replaced by codes of their own", {
  # Larger databases than the plain comparison can take, on every path of
  # the kernel: profiles typed at fewer loci (a smaller kit) beside full
  # ones, and scattered missing alleles.
  set.seed(44)
  for (nloci in c(1L, 3L, 9L, 16L, 24L, 31L, 40L, 70L)) {
    n <- test_size(1500L, 300L)
    db <- matrix(str_like_db(n, nloci, changed = min(3L, nloci)), ncol = 2 * nloci,
                 byrow = TRUE)
    small_kit <- sample(nrow(db), n %/% 2)
    lost <- seq_len(2 * min(8L, nloci - 1L))
    db[small_kit, lost] <- NA_integer_
    db[sample(length(db), n %/% 5)] <- NA_integer_
    db <- as.vector(t(db))
    fresh <- fresh_codes_for_na(db)
    info <- paste("nloci", nloci)
    threshold <- max(1L, nloci %/% 2L)
    expect_identical(compare_general(db, nloci, threshold), track(fresh, nloci, threshold),
                     info = info)
    expect_identical(compare_general(db, nloci, threshold, FALSE, 4L, 2L),
                     share_hits(fresh, nloci, threshold, 4L, 2L), info = info)
  }
})

test_that("the general entry point lists hits by the threshold as the split routine does", {
  set.seed(6)
  db <- as.integer(random_db(40, 3, c(1:3, NA)))
  pairs <- plain_pairs(db, 3L, missing_matches = FALSE)
  # No threshold: no hits table at all; 0 or below: every pair; above the
  # number of loci: none.
  expect_null(compare_general(db, 3L)$hits)
  expect_named(compare_general(db, 3L), c("M", "hits"))
  for (threshold in c(0L, -3L)) expect_identical(compare_general(db, 3L, threshold)$hits, pairs)
  expect_identical(compare_general(db, 3L, 4L)$hits, pairs[0, ])
  # Less than one profile, or a share outside the database: zero counts.
  zero <- matrix(0, 4, 4)
  expect_identical(compare_general(1:5, 3L, 1L), list(M = zero, hits = pairs[0, ]))
  for (start in c(0L, 40L)) expect_identical(compare_general(db, 3L, 1L, start = start)$M, zero)
})

test_that("the general entry point rejects arguments by name", {
  expect_error(compare_general(1:10, 0L), "'nloci' must be 1 or more, not 0")
  expect_error(compare_general(1:10, 1L, stride = 0L), "'stride' must not be 0")
})

# ---- the threaded comparison ---------------------------------------------

test_that("every thread count gives the single-thread result, counts and hits in order", {
  set.seed(61)
  # Several tiles (a tile is at most 1024 first profiles) with hits in
  # each, databases around the block widths, the plain path beyond 63 loci,
  # and shares of the split comparison.
  # (At small sizes, as under valgrind, two tiles at most.)
  big <- test_size(3000L, 1100L)
  cases <- list(
    list(db = str_like_db(big, 16, copies = big %/% 8), nloci = 16L, threshold = 6L),
    list(db = str_like_db(test_size(2600L, 300L), 9), nloci = 9L, threshold = NA_integer_),
    list(db = random_db(test_size(2500L, 300L), 64, 1:3), nloci = 64L, threshold = 30L),
    list(db = random_db(257, 3, c(1:3, NA), extra = 2), nloci = 3L, threshold = 1L),
    list(db = random_db(129, 5, c(1:2, NA)), nloci = 5L, threshold = 0L, missing = TRUE),
    list(db = str_like_db(test_size(2100L, 300L), 12), nloci = 12L, threshold = 5L,
         stride = 3L, start = 2L),
    list(db = str_like_db(test_size(1500L, 300L), 12), nloci = 12L, threshold = 7L,
         stride = -1L, start = test_size(1499L, 299L)),
    list(db = random_db(1, 4, 1:3), nloci = 4L, threshold = 1L),
    list(db = integer(0), nloci = 2L, threshold = 1L))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    missing <- isTRUE(cs$missing)
    stride <- if (is.null(cs$stride)) 1L else cs$stride
    start <- if (is.null(cs$start)) 1L else cs$start
    want <- compare_general(cs$db, cs$nloci, cs$threshold, missing, stride, start)
    for (threads in 1:2) {
      got <- compare_threads(cs$db, cs$nloci, cs$threshold, missing, stride, start, threads)
      expect_identical(got, want, info = sprintf("case %d, %d threads", k, threads))
    }
  }
  # Databases large enough that the dense ids are built on several threads:
  # codes of a narrow and of a wide range with NA, and a locus with more
  # distinct codes than the ids hold, which leaves the comparison to the
  # plain path. (Shares keep the pairs few.)
  n <- test_size(4300L, 300L)
  wide <- c(NA, seq(-1e9, 1e9, length.out = 40))
  many <- matrix(random_db(test_size(40000L, 300L), 3, 1:3), ncol = 6, byrow = TRUE)
  many[, 1:2] <- seq_along(many[, 1:2])
  built <- list(list(db = as.integer(random_db(n, 24, c(1:5, NA), 1)), nloci = 24L, threshold = 9L),
                list(db = as.integer(random_db(n, 20, wide)), nloci = 20L, threshold = 2L,
                     stride = 5L),
                list(db = as.vector(t(many)), nloci = 3L, threshold = 2L,
                     stride = nrow(many) %/% 8L))
  for (k in seq_along(built)) {
    cs <- built[[k]]
    stride <- if (is.null(cs$stride)) 1L else cs$stride
    want <- compare_general(cs$db, cs$nloci, cs$threshold, stride = stride)
    for (threads in c(1L, 4L))
      expect_identical(compare_threads(cs$db, cs$nloci, cs$threshold, stride = stride,
                                       threads = threads), want,
                       info = sprintf("built case %d, %d threads", k, threads))
  }
  # The fixture with both rules for missing codes, against the plain pairs.
  db <- random_db(300, 4, c(1:3, NA))
  for (missing in c(FALSE, TRUE)) {
    pairs <- plain_pairs(db, 4, missing)
    got <- compare_threads(db, 4L, 2L, missing, threads = 2L)
    expect_identical(got$M, plain_counts(pairs, 4))
    expect_identical(got$hits, plain_hits(pairs, 2))
  }
})

test_that("more hits than allowed stop the comparison before they are listed", {
  set.seed(62)
  cases <- list(list(db = str_like_db(test_size(3000L, 600L), 12, copies = test_size(300L, 60L)),
                     nloci = 12L, threshold = 6L),
                list(db = random_db(test_size(1200L, 300L), 64, 1:2), nloci = 64L,
                     threshold = 35L))
  for (cs in cases) {
    full <- compare_general(cs$db, cs$nloci, cs$threshold)
    hits <- nrow(full$hits)
    expect_gt(hits, 10)
    for (threads in 1:2) {
      # Exactly as many as allowed is fine.
      expect_identical(compare_threads(cs$db, cs$nloci, cs$threshold, threads = threads,
                                       max_hits = hits), full)
      over <- compare_threads(cs$db, cs$nloci, cs$threshold, threads = threads,
                              max_hits = hits - 1)
      expect_identical(names(over), c("max_hits_reached", "pairs"))
      expect_true(over$max_hits_reached)
      expect_true(over$pairs >= 0 && over$pairs < sum(full$M))
    }
  }
  # Counting without hits is not limited.
  expect_identical(compare_threads(cases[[1]]$db, 12L, NA_integer_, max_hits = 0),
                   compare_general(cases[[1]]$db, 12L))
})

test_that("the threaded entry point rejects arguments by name", {
  codes <- matrix(1L, 4, 6)
  call <- function(...) {
    args <- utils::modifyList(list(codes = codes, threshold = 1L, stride = 1L, start = 1L,
                                   progress = FALSE, missing = FALSE, threads = 2L,
                                   max_hits = 10), list(...))
    do.call(routine, c(list("Zdbcomparethreads"), unname(args)))
  }
  expect_error(call(codes = matrix(1L, 4, 5)), "'codes'.*two columns per locus")
  expect_error(call(codes = matrix(1L, 4, 0)), "'codes'")
  expect_error(call(stride = 0L), "'stride'")
  expect_error(call(threads = 0L), "'threads'")
  expect_error(call(threads = 5000L), "'threads'")
  expect_error(call(threads = NA_integer_), "'threads'")
  expect_error(call(max_hits = NaN), "'max_hits'")
  expect_error(call(max_hits = -1), "'max_hits'")
})

test_that("the threaded comparison shows the single-thread bar", {
  bar <- paste0("0%   10   20   30   40   50   60   70   80   90   100%\n",
                "[----|----|----|----|----|----|----|----|----|----|\n",
                strrep("*", 50), "|\n")
  set.seed(64)
  for (n in c(0, 2, 77, 2500)) {
    db <- str_like_db(max(n, 2), 8)[seq_len(16 * n)]
    expect_identical(console_text(res <- compare_threads(db, 8L, 5L, progress = TRUE)), bar,
                     info = n)
    expect_identical(res, compare_general(db, 8L, 5L))
    expect_identical(console_text(compare_threads(db, 8L, NA, stride = 3L, start = 2L,
                                                  progress = TRUE)), bar, info = n)
  }
})

# ---- kernels ---------------------------------------------------------------

test_that("every kernel this CPU runs gives the results of the default kernel", {
  kernels <- child_kernels()$available
  results <- function() {
    suppressPackageStartupMessages(library(Tavrolin))
    call <- function(name, ...) .Call(paste0("Tavrolin_", name), ..., PACKAGE = "Tavrolin")
    set.seed(63)
    out <- list(kernels = call("Zsimdkernels"))
    for (nloci in c(3L, 9L, 16L, 24L, 40L)) {
      x <- matrix(sample(c(1:4, NA), 2 * nloci * 700, TRUE, prob = c(5, 3, 2, 1, 0.2)), 700)
      flat <- as.vector(t(x))
      t <- max(1L, nloci %/% 3L)
      out[[paste0("loci", nloci)]] <- list(
        call("Zdbcomparepairwise", flat, nloci, FALSE),
        call("Zdbcomparepairwisetrackhits", flat, nloci, t, FALSE),
        call("Zdbcomparepairwisemc", flat, nloci, 3L, 2L),
        call("Zdbcomparepairwisemctrackhits", flat, nloci, t, 3L, 2L),
        call("Zdbcompare", flat, nloci, t, 1L, 1L, FALSE, FALSE),
        call("Zdbcomparethreads", x, t, 1L, 1L, FALSE, FALSE, 2L, 1e7),
        call("Zdbcomparethreads", x, NA_integer_, 2L, 1L, FALSE, TRUE, 2L, 1e7))
    }
    # Products with many ties, where the two sorts may order equal values
    # differently, and without.
    v <- matrix(2^sample(-3:3, 50, TRUE), 10, 5)
    p <- matrix(runif(50), 10, 5)
    out$tied <- call("Zproductdist", v, p, rep(0L, 5), rep(10L, 5), 10L^5 + 1L, 0.01, 0, FALSE)
    v <- matrix(rexp(40), 8, 5)
    out$distinct <- call("Zproductdist", v, p[1:8, ], rep(0L, 5), rep(8L, 5), 8L^5, 0, 0, TRUE)
    out
  }
  want <- in_child_process(results)
  expect_false(inherits(want, "child_failed"), label = child_label(want))
  for (k in kernels) {
    got <- in_child_process(results, env = paste0("TAVROLIN_SIMD=", k))
    expect_false(inherits(got, "child_failed"), label = child_label(got))
    expect_identical(got$kernels$comparison, k)
    expect_identical(got$kernels$sort, if (k == "portable") "portable" else "packed")
    cmp <- grep("^loci", names(want), value = TRUE)
    expect_identical(got[cmp], want[cmp], info = k)
    expect_identical(got$distinct, want$distinct, info = k)
    expect_identical(got$tied$x, want$tied$x, info = k)
    expect_true(within_ulp(want$tied$fx, got$tied$fx), info = k)
  }
})

test_that("every kernel counts every class at 1 to 33 loci as the portable one does", {
  # Loci counts around the four-locus groups of the counters, the class
  # groups of the partial counts and the bit planes (8, 16, 32 loci); a few
  # alleles of skewed frequencies fill the classes of many full matches.
  loci <- test_size(1:33, c(1:5, 8L, 15:18, 31:33))
  n <- test_size(600L, 300L)
  results <- function() {
    suppressPackageStartupMessages(library(Tavrolin))
    set.seed(65)
    lapply(loci, function(nloci) {
      x <- matrix(sample(c(1:3, NA), 2 * nloci * n, TRUE, prob = c(8, 3, 1, 0.3)), n)
      classes(x, nloci, threads = 2L)
    })
  }
  got <- kernel_results(results, list(loci = loci, n = n, classes = thread_classes))
  # The classes of many full matches and many shared loci are all reached.
  expect_gt(max(which(rowSums(got$portable[[length(loci)]][[1]]$M) > 0)), 20)
  expect_like_portable(got, loci)
})

test_that("the class counting gives the portable result when a tile's classes shift", {
  # One thread takes tiles of n / 8 rows, whose counts are gathered every 31
  # rows: the classes counted without a test of their emptiness are chosen
  # from the counts so far. Here the first blocks hold unrelated profiles
  # and the last ones copies of the first profiles with a few loci changed,
  # so that classes of many full matches, seldom filled at first, fill late;
  # n is no multiple of the block, the tile or the 31 rows. 12 loci take 4
  # bit planes, 16 and 24 loci 5 with class groups of 8 and 4, 31 loci the
  # widest byte classes.
  loci <- c(12L, 16L, 24L, 31L)
  n <- test_size(1400L, 700L)
  results <- function() {
    suppressPackageStartupMessages(library(Tavrolin))
    set.seed(67)
    lapply(loci, function(nloci) {
      x <- matrix(0L, n, 2 * nloci)
      for (l in seq_len(nloci)) {
        f <- rgamma(12, shape = 0.6) + 0.01
        x[, 2 * l - 1] <- sample.int(12, n, replace = TRUE, prob = f)
        x[, 2 * l] <- sample.int(12, n, replace = TRUE, prob = f)
      }
      late <- seq(n - n %/% 4, n)
      for (p in late) {
        x[p, ] <- x[sample(n %/% 8, 1), ]
        l <- sample(nloci, sample(0:(nloci %/% 2), 1))
        x[p, 2 * l] <- x[p, 2 * l] + 20L
      }
      x[sample(length(x), n %/% 20)] <- NA
      classes(x, nloci, threads = 1L)
    })
  }
  got <- kernel_results(results, list(loci = loci, n = n, classes = thread_classes))
  for (i in seq_along(loci)) {
    M <- got$portable[[i]][[1]]$M
    expect_identical(sum(M), n * (n - 1) / 2)
    # The copies reach the classes of many full matches.
    expect_gt(max(which(rowSums(M) > 0)), loci[i] %/% 2)
  }
  expect_like_portable(got, loci)
})

test_that("a kernel that cannot run is an error at load naming the variable and the CPU", {
  here <- child_kernels()
  load <- function() {
    r <- tryCatch(loadNamespace("Tavrolin"), error = function(e) conditionMessage(e))
    if (is.character(r)) r else "loaded"
  }
  bad <- c("sse9", setdiff(c("avx2", "avx512"), here$available))
  for (k in bad) {
    msg <- in_child_process(load, env = paste0("TAVROLIN_SIMD=", k))
    expect_match(msg, "TAVROLIN_SIMD", info = k)
    expect_match(msg, here$features, fixed = TRUE, info = k)
  }
})
