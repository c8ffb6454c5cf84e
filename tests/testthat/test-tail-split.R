# Tails by the split walk (two halves multiplied out, sorted and walked
# against each other) against the plain-R enumeration, the full walk over
# every combination, and tail_prob()'s rule for ties.

split_tail <- function(t, lay, split, threads = 1L, lead = 0L) {
  routine("tail_meet", t, lay$values, lay$probs, as.integer(lay$first), as.integer(lay$end),
          as.integer(lead), as.integer(split), as.integer(threads), FALSE)
}

test_that("the split walk gives the mass strictly above each threshold, for every split", {
  set.seed(31)
  for (case in 1:16) {
    tc <- tail_case(case, 1:4, 6, zero = 4)
    # every split, with and without lead loci walked in front
    for (split in 0:length(tc$lay$first)) {
      for (lead in unique(c(0L, split %/% 2L, split))) {
        got <- split_tail(tc$t, tc$lay, split, lead = lead)
        label <- sprintf("case %d, lead %d, split %d", case, lead, split)
        if (tc$dyadic) expect_identical(got, tc$plain, label = label)
        else expect_equal(got, tc$plain, tolerance = 1e-14, label = label)
      }
    }
  }
})

test_that("many tied products pool within each half and stay exact", {
  # Eight loci of the values 1/2, 1, 2: products of few distinct values,
  # each reached by many combinations, and every threshold at one of them.
  lay <- list(values = matrix(c(0.5, 1, 2), 3, 8), probs = matrix(c(0.25, 0.5, 0.25), 3, 8),
              first = integer(8), end = rep(3L, 8))
  ev <- product_events_r(lay$values, lay$probs, lay$first, lay$end)
  x <- sort(unique(ev$v))
  expect_length(x, 17)
  plain <- vapply(x, function(ti) sum(ev$p[ev$v > ti]), 0)
  expect_identical(split_tail(x, lay, 4L), plain)
  expect_identical(split_tail(x, lay, 3L), plain)
  expect_identical(split_tail(x, lay, 5L, lead = 2L), plain)
})

test_that("the result does not depend on the number of threads", {
  set.seed(32)
  # 65,536 outer rows: several blocks of the walk, taken by the threads in
  # any order.
  lay <- list(values = matrix(exp(rnorm(40, sd = 2)), 4, 10),
              probs = matrix(runif(40), 4, 10), first = integer(10), end = rep(4L, 10))
  t <- sort(exp(rnorm(25, sd = 3)))
  one <- split_tail(t, lay, 8L, threads = 1L)
  expect_identical(split_tail(t, lay, 8L, threads = 4L), one)
  expect_identical(split_tail(t, lay, 8L, threads = 16L), one)
  full <- tail_walk(t, lay)
  expect_equal(one, full, tolerance = 1e-15)
  # lead loci walked in front: units of a lead row and a block, in tasks
  led <- split_tail(t, lay, 9L, threads = 1L, lead = 2L)
  expect_identical(split_tail(t, lay, 9L, threads = 5L, lead = 2L), led)
  expect_equal(led, full, tolerance = 1e-15)
})

test_that("the sums keep extended precision", {
  skip_if_long_double_emulated()
  # 4,097 outer values, one of probability 1 and the others 2^-60, all
  # above the threshold: in double each small one would be lost.
  n <- 4097
  lay <- list(values = cbind(2^((0:(n - 1)) / 64), 1),
              probs = cbind(c(1, rep(2^-60, n - 1)), 1), first = c(0L, 0L), end = c(n, 1L))
  expect_identical(split_tail(0.5, lay, 1L), 1 + 2^-48)
})

test_that("tail_prob() agrees with the full walk on kinship factors", {
  for (rel in c("full-siblings", "parent-child", "half-siblings")) {
    f <- kinship_factors(str_db[11, 1:16], str_freqs, rel)
    d <- Tavrolin::product_dist(f)
    ki <- unname(kinship_index(str_db[11, 1:16], str_db[12:16, 1:16], str_freqs, rel))
    # observed indices, support values of the distribution and values just
    # below them, beside thresholds in between
    q <- c(ki, d$x[c(2, 50, length(d$x) %/% 2)], d$x[c(2, 50)] * (1 - 1e-9), 0, 1, 1e4)
    got <- tail_prob(f, q)
    expect_equal(got, full_walk_tail_prob(f, q), tolerance = 1e-12, label = rel)
    expect_equal(got, tail_prob(d, q), tolerance = 1e-12, label = rel)
  }
  f <- kinship_factors(str_db[11, 1:26], str_freqs, "full-siblings")
  q <- c(0.3, 1, 7, 100, 1e5)
  expect_equal(tail_prob(f, q), full_walk_tail_prob(f, q), tolerance = 1e-12)
})

test_that("an observed value counts in its own tail, a value just above it does not", {
  f <- kinship_factors(str_db[188, 1:16], str_freqs, "full-siblings")
  ki <- unname(kinship_index(str_db[188, 1:16], str_db[2311, 1:16], str_freqs, "full-siblings"))
  at <- tail_prob(f, ki)
  expect_equal(at, full_walk_tail_prob(f, ki), tolerance = 1e-12)
  expect_gt(at, tail_prob(f, ki * (1 + 1e-9)))
  expect_identical(tail_prob(f, c(ki, ki * (1 + 1e-9))), c(at, tail_prob(f, ki * (1 + 1e-9))))
})

test_that("the halves are bounded by max_events, not their product", {
  f <- kinship_factors(str_db[3, ], str_freqs, "parent-child")
  n <- vapply(Tavrolin:::read_factors(f), function(l) length(l$value), 0)
  halves <- Tavrolin:::split_halves(n)
  sizes <- vapply(halves, function(h) prod(n[h]), 0)
  expect_setequal(c(halves$outer, halves$inner), seq_along(n))
  expect_gte(sizes[["outer"]], sizes[["inner"]])
  expect_lt(max(sizes), 1e3 * sqrt(prod(n)))
  expect_gt(prod(n), 1e9)
  expect_equal(tail_prob(f, 1e3, max_events = max(sizes)), full_walk_tail_prob(f, 1e3),
               tolerance = 1e-12)
  # Smaller halves: the loci with fewest outcomes are walked in front.
  small <- Tavrolin:::meet_plan(n, 1e4)
  expect_gt(length(small$lead), 0)
  expect_true(all(small$sizes <= 1e4))
  expect_setequal(c(small$lead, small$outer, small$inner), seq_along(n))
  q <- c(1, 1e3, 1e6)
  expect_equal(tail_prob(f, q, max_events = 1e4), tail_prob(f, q), tolerance = 1e-13)
  # 36 loci of full siblings with halves of 100 combinations: far more
  # combinations in front than one call walks, refused before the walk
  sibs <- kinship_factors(str_db[3, ], str_freqs, "full-siblings")
  more <- kinship_factors(str_db[4, ], str_freqs, "full-siblings")
  names(more) <- paste0(names(more), ".2")
  expect_error(tail_prob(c(sibs, more), 1e3, max_events = 100),
               "these 36 loci need a walk of at least .* rows", class = "tavrolin_error_limit")
  two <- list(a = data.frame(value = 1:8, prob = 1 / 8))
  expect_error(tail_prob(rep(two, 2), 1, max_events = 7),
               "the larger half of these 2 loci has 8 combinations", class = "tavrolin_error_limit")
})

test_that("bad arguments of the split walk are refused", {
  lay <- random_layout(2, 3)
  cases <- list(
    list(t = c(2, 1), "'thresholds' must be in ascending order"),
    list(t = 1, split = 3L, "'split' must be a whole number from 0 to the 2 loci"),
    list(t = 1, split = NA_integer_, "'split' must be a whole number"),
    list(t = 1, lead = 2L, "'lead' must be a whole number from 0 to 'split' \\(1\\)"),
    list(t = 1, threads = 0L, "'threads' must be a whole number from 1 to 1024"),
    list(t = 1, neg = TRUE, "'values' holds -1 in row .*values must be finite and above 0"))
  for (cs in cases) {
    l <- lay
    if (isTRUE(cs$neg)) l$values[l$end[2], 2] <- -1
    split <- if (is.null(cs$split)) 1L else cs$split
    threads <- if (is.null(cs$threads)) 1L else cs$threads
    lead <- if (is.null(cs$lead)) 0L else cs$lead
    expect_error(routine("tail_meet", cs$t, l$values, l$probs, as.integer(l$first),
                         as.integer(l$end), lead, split, threads, FALSE), cs[[length(cs)]])
  }
  two <- list(a = data.frame(value = c(1, 2), prob = c(0.5, 0.5)))
  expect_error(tail_prob(two, 1, threads = 0), "'threads'",
               class = "tavrolin_error_input")
})
