# The exact tail with the lead loci walked depth first and cut by bounds
# (tail_prune) against the plain-R enumeration, the unpruned walk
# (tail_meet), the thread count and its limit on the rows actually walked.

prune_tail <- function(t, lay, lead, split, threads = 1L, max_rows = Inf) {
  routine("tail_prune", t, lay$values, lay$probs, as.integer(lay$first), as.integer(lay$end),
          as.integer(lead), as.integer(split), max_rows, as.integer(threads), FALSE)
}

meet_tail_old <- function(t, lay, lead, split, threads = 1L) {
  routine("tail_meet", t, lay$values, lay$probs, as.integer(lay$first), as.integer(lay$end),
          as.integer(lead), as.integer(split), as.integer(threads), FALSE)
}

# Loci of `n` outcomes whose values spread over several decades, as the
# indices of genotypes under a mutation model do.
wide_layout <- function(nloci, n, sd = 3) {
  probs <- matrix(runif(n * nloci), n, nloci)
  list(values = matrix(exp(rnorm(n * nloci, sd = sd)), n, nloci),
       probs = sweep(probs, 2, colSums(probs), "/"), first = integer(nloci),
       end = rep(as.integer(n), nloci))
}

test_that("the pruned walk gives the mass strictly above each threshold, for every plan", {
  set.seed(41)
  for (case in 1:12) {
    tc <- tail_case(case, 3:5, 5, zero = c(3, 4))
    lay <- tc$lay
    g <- length(lay$first)
    for (split in 1:g) {
      for (lead in unique(c(0L, 1L, split - 1L, split))) {
        if (lead > split) next
        got <- prune_tail(tc$t, lay, lead, split)
        label <- sprintf("case %d, lead %d, split %d", case, lead, split)
        expect_true(got$complete, label = label)
        expect_equal(got$tail, tc$plain, tolerance = 1e-14, label = label)
        expect_equal(got$tail, meet_tail_old(tc$t, lay, lead, split), tolerance = 1e-14,
                     label = label)
      }
    }
  }
})

test_that("tail_prob() with lead loci agrees with the full walk at ties, zeros and extremes", {
  for (rel in c("full-siblings", "parent-child")) {
    f <- kinship_factors(str_db[21, 1:14], str_freqs, rel)
    ki <- unname(kinship_index(str_db[21, 1:14], str_db[22:26, 1:14], str_freqs, rel))
    lowest <- prod(vapply(f, function(d) min(d$value[d$value > 0]), 0))
    highest <- prod(vapply(f, function(d) max(d$value), 0))
    # observed indices (ties at q), the extremes themselves and beyond them
    q <- c(ki, 0, lowest, lowest / 2, highest, highest * 2, 1, 1e3)
    want <- full_walk_tail_prob(f, q)
    # halves of at most 50 combinations: most loci walked in front
    expect_equal(tail_prob(f, q, max_events = 50), want, tolerance = 1e-12, label = rel)
    expect_equal(tail_prob(f, q, max_events = 50), tail_prob(f, q), tolerance = 1e-13,
                 label = rel)
  }
  # a locus with the value 0 (an excluding genotype), another with an
  # outcome of probability 0
  f <- kinship_factors(str_db[21, 1:12], str_freqs, "parent-child")
  f[[2]]$prob[f[[2]]$value == 0] <- 0.25
  f[[2]]$prob <- f[[2]]$prob / sum(f[[2]]$prob)
  f[[3]]$prob[1] <- 0
  f[[3]]$prob <- f[[3]]$prob / sum(f[[3]]$prob)
  q <- c(-1, 0, 1e-3, 1, 30, 1e4)
  expect_equal(tail_prob(f, q, max_events = 20), full_walk_tail_prob(f, q), tolerance = 1e-12)
})

test_that("the pruned walk does not depend on the number of threads", {
  set.seed(42)
  t <- sort(exp(rnorm(20, sd = 4)))
  # 5^7 combinations of the lead: units of its first six loci, each walking
  # the seventh below it
  many <- wide_layout(10, 5)
  one <- prune_tail(t, many, 7L, 9L)
  for (th in c(3L, 16L)) expect_identical(prune_tail(t, many, 7L, 9L, threads = th), one)
  expect_equal(one$tail, meet_tail_old(t, many, 3L, 7L), tolerance = 1e-13)
  # a short lead against an outer table of three blocks: units of a lead
  # combination and a block
  few <- wide_layout(9, 6)
  one <- prune_tail(t, few, 2L, 8L)
  for (th in c(2L, 7L)) expect_identical(prune_tail(t, few, 2L, 8L, threads = th), one)
  expect_equal(one$tail, meet_tail_old(t, few, 2L, 8L), tolerance = 1e-13)
})

test_that("the walk stops where the rows it walks pass the bound", {
  set.seed(43)
  lay <- wide_layout(10, 5)
  t <- c(0.5, 20, 1e3)
  full <- prune_tail(t, lay, 7L, 9L)
  rows <- full$rows
  expect_true(full$complete)
  # the rows of a threshold far above most products are few
  expect_true(all(rows > 0) && rows[3] < rows[1])
  # within the bound at the largest count, beyond it one row less, however
  # many threads walk
  for (th in c(1L, 4L)) {
    expect_identical(prune_tail(t, lay, 7L, 9L, threads = th, max_rows = max(rows)), full)
    over <- prune_tail(t, lay, 7L, 9L, threads = th, max_rows = max(rows) - 1)
    expect_false(over$complete)
    expect_true(all(is.na(over$tail)))
    expect_gte(max(over$rows), max(rows) - 1)
  }
  # The same loci with a lower threshold alone: its count does not depend
  # on the others in the call.
  expect_identical(prune_tail(t[1], lay, 7L, 9L)$rows, rows[1])
  # A walk far beyond the bound is refused before any table is built: 16
  # loci of 40 outcomes in front, most of whose combinations reach 1.
  big <- wide_layout(20, 40)
  expect_error(tail_prob(lapply(1:20, function(j) data.frame(value = big$values[, j],
                                                             prob = big$probs[, j])),
                         1, max_events = 1e4),
               "need a walk of at least .* rows .*'max_events' \\(10,000\\)",
               class = "tavrolin_error_limit")
  expect_error(prune_tail(1, lay, 7L, 9L, max_rows = NaN), "'max_rows' must be a number")
})

test_that("a half beyond 2^28 combinations names the argument that sets its size", {
  # 5^13 combinations in loci 1 to 13 or 3 to 15 of 15 loci
  lay <- wide_layout(15, 5)
  cases <- list(list(walk = meet_tail_old, lead = 0L, split = 13L, arg = "split", loci = "1 to 13"),
                list(walk = meet_tail_old, lead = 2L, split = 2L, arg = "split", loci = "3 to 15"),
                list(walk = prune_tail, lead = 0L, split = 13L, arg = "lead", loci = "1 to 13"),
                list(walk = prune_tail, lead = 2L, split = 2L, arg = "split", loci = "3 to 15"))
  for (cs in cases)
    expect_error(cs$walk(1, lay, cs$lead, cs$split),
                 sprintf("'%s' leaves loci %s with more than", cs$arg, cs$loci),
                 info = paste(cs$arg, cs$lead, cs$split))
})

test_that("a missing-person search under mutation at 12 loci prices its hits exactly", {
  set.seed(44)
  fx <- mutation_family_fixture(12L, 2000L)
  tab <- fx$table
  db <- fx$db
  f <- Tavrolin:::read_factors(Tavrolin:::family_factors(tab))
  n <- vapply(f, function(l) length(l$value), 0)
  # every genotype has an index of its own, and the unpruned walk with
  # halves of 10^4 combinations would take more than the limit
  expect_true(all(n == 21))
  expect_gt(Tavrolin:::meet_plan(n, 1e4)$rows, Tavrolin:::tail_walk_limit)
  hits <- missing_person_search(tab, db, threads = 2, max_events = 1e4)
  expect_true(1L %in% hits$row)
  # each hit's tail by the unpruned walk with two loci in front and halves
  # of five loci each (3.6 * 10^9 rows per threshold, walked in full)
  lay <- Tavrolin:::outcome_layout(f)
  full <- meet_tail_old(sort(unique(hits$index * (1 - 1e-12))), lay, 2L, 7L, threads = 4L)
  want <- full[match(hits$index * (1 - 1e-12), sort(unique(hits$index * (1 - 1e-12))))]
  expect_equal(hits$p_unrelated, want, tolerance = 1e-12)
  expect_true(all(hits$expected_unrelated <= 1))
})
