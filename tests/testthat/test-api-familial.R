# Familial search against the size of the database: the unrelated tail of
# every hit, the expected number of unrelated profiles at or above it, and
# the threshold that database size and a tolerated number of false leads
# give.

# A few loci of the bundled frequencies, and an unrelated database drawn
# from them allele by allele.
familial_loci <- c("D3S1358", "vWA", "FGA", "TH01", "D8S1179", "D5S818")

familial_fixture <- function(n, seed) {
  data("str_freqs", package = "Tavrolin", envir = environment())
  freqs <- as_freqs(str_freqs)[familial_loci]
  set.seed(seed)
  db <- api_label_profiles(n, freqs)
  list(freqs = freqs, db = db, target = api_label_profiles(1, freqs))
}

test_that("each hit's unrelated tail is that of the target's own index distribution", {
  fx <- familial_fixture(300, 3)
  for (rel in c("full-siblings", "parent-child")) {
    hits <- kinship_search(fx$target, fx$db, fx$freqs, rel, theta = 0.01, top = 6,
                           p_unrelated = TRUE)
    f <- kinship_factors(fx$target, fx$freqs, rel, theta = 0.01)
    expect_equal(hits$p_unrelated, tail_prob(f, hits$ki), tolerance = 1e-14, info = rel)
    expect_equal(hits$expected_unrelated, 300 * hits$p_unrelated, info = rel)
  }
  # searched against itself, the database has one profile fewer per target
  self <- kinship_search(fx$db[1:20, ], fx$db[1:20, ], fx$freqs, "full-siblings", top = 2,
                         p_unrelated = TRUE)
  expect_equal(self$expected_unrelated, 19 * self$p_unrelated)
})

test_that("the expected unrelated count matches a count over an unrelated database", {
  # every profile of the database is unrelated to the target, so the number
  # at or above a hit's index is Poisson-like around its expectation
  fx <- familial_fixture(4000, 21)
  for (rel in c("full-siblings", "half-siblings")) {
    hits <- kinship_search(fx$target, fx$db, fx$freqs, rel, top = Inf, p_unrelated = TRUE)
    for (r in c(20, 100, 400, 1500)) {
      at_or_above <- sum(hits$ki >= hits$ki[r])
      e <- hits$expected_unrelated[r]
      expect_lt(abs(at_or_above - e), 4 * sqrt(e) + 2, label = paste(rel, r))
    }
  }
})

test_that("threshold \"auto\" keeps exactly the hits expected at most false_leads times", {
  fx <- familial_fixture(500, 7)
  fx$db[c(5, 9), ] <- fx$db[rep(3, 2), ]
  targets <- rbind(fx$target, fx$db[3, ], NA)
  rownames(targets) <- c("A", "B", "C")
  all <- kinship_search(targets, fx$db, fx$freqs, "full-siblings", top = Inf, p_unrelated = TRUE)
  for (fl in c(0.01, 1, 20)) {
    expected <- all[all$expected_unrelated <= fl, ]
    expected$rank <- sequence(tabulate(expected$target, 3))
    rownames(expected) <- NULL
    got <- kinship_search(targets, fx$db, fx$freqs, "full-siblings", threshold = "auto",
                          false_leads = fl)
    expect_identical(got, expected, info = fl)
    capped <- kinship_search(targets, fx$db, fx$freqs, "full-siblings", threshold = "auto",
                             false_leads = fl, top = 2)
    expect_identical(capped, expected[expected$rank <= 2, ], ignore_attr = "row.names")
  }
  # the target missing everywhere has index 1 against all: no lead at all
  expect_false(any(got$target == 3))
  # a numeric threshold keeps every hit at or above it
  q <- all$ki[all$target == 1][25]
  got <- kinship_search(targets, fx$db, fx$freqs, "full-siblings", threshold = q)
  expected <- all[all$ki >= q, c("target", "rank", "row", "ki", "compared", "target_name",
                                 "profile_name")]
  rownames(expected) <- NULL
  expect_identical(got, expected)
})

# A database of several kits: the first rows typed at every locus, then
# rows typed at the first three loci only and rows typed at every other
# locus, with copies of the target in each kit so that some partial rows
# reach high indices.
mixed_kit_fixture <- function(n, seed) {
  fx <- familial_fixture(n, seed)
  kits <- list(seq(1, 6), c(1, 2, 3), c(2, 4, 6))
  kit <- rep_len(seq_along(kits), n)
  fx$db[1:6, ] <- fx$target[rep(1, 6), ]
  for (k in seq_along(kits)) {
    untyped <- setdiff(seq_along(familial_loci), kits[[k]])
    fx$db[kit == k, c(2 * untyped - 1, 2 * untyped)] <- NA
  }
  # a second target untyped at TH01
  fx$targets <- rbind(fx$target, fx$db[7, ])
  fx$targets[2, 7:8] <- NA
  rownames(fx$targets) <- c("A", "B")
  fx
}

test_that("a hit is priced on the loci it is compared at", {
  fx <- mixed_kit_fixture(120, 5)
  cases <- list(list(rel = "full-siblings", theta = 0.01, mutation = 0, side = "parent"),
                list(rel = "parent-child", theta = 0, mutation = 0.002, side = "child"))
  for (case in cases) {
    hits <- kinship_search(fx$targets, fx$db, fx$freqs, case$rel, theta = case$theta,
                           mutation = case$mutation, target_is = case$side, top = Inf,
                           p_unrelated = TRUE, min_loci = 1)
    both <- typed_pairs(fx$targets)[hits$target, ] & typed_pairs(fx$db)[hits$row, ]
    expect_identical(hits$compared, as.integer(rowSums(both)), info = case$rel)
    expect_true(all(c(2L, 3L, 5L, 6L) %in% hits$compared), info = case$rel)
    # a plain tail of the factors of exactly the hit's loci, for the hits
    # of each target and set of loci together
    expected <- numeric(nrow(hits))
    key <- paste(hits$target, apply(both, 1, paste, collapse = " "))
    for (at in split(seq_len(nrow(hits)), key)) {
      f <- kinship_factors(fx$targets[hits$target[at[1]], ], fx$freqs, case$rel,
                           theta = case$theta, mutation = case$mutation, x_is = case$side,
                           loci = familial_loci[both[at[1], ]])
      expected[at] <- tail_prob(f, hits$ki[at])
    }
    expect_equal(hits$p_unrelated, expected, tolerance = 1e-14, info = case$rel)
    expect_equal(hits$expected_unrelated, 120 * expected, info = case$rel)
  }
})

test_that("\"auto\" keeps exactly the hits whose own tail passes, each target on its own", {
  fx <- mixed_kit_fixture(300, 9)
  all <- kinship_search(fx$targets, fx$db, fx$freqs, "full-siblings", top = Inf,
                        p_unrelated = TRUE, min_loci = 2)
  for (fl in c(1e-4, 0.05, 1, 10)) {
    expected <- all[all$expected_unrelated <= fl, ]
    expected$rank <- sequence(tabulate(expected$target, 2))
    rownames(expected) <- NULL
    got <- kinship_search(fx$targets, fx$db, fx$freqs, "full-siblings", threshold = "auto",
                          false_leads = fl, min_loci = 2)
    expect_identical(got, expected, info = fl)
    capped <- kinship_search(fx$targets, fx$db, fx$freqs, "full-siblings", threshold = "auto",
                             false_leads = fl, min_loci = 2, top = 3)
    expect_identical(capped, expected[expected$rank <= 3, ], ignore_attr = "row.names",
                     info = fl)
    alone <- kinship_search(fx$targets[2, , drop = FALSE], fx$db, fx$freqs, "full-siblings",
                            threshold = "auto", false_leads = fl, min_loci = 2)
    expect_identical(alone[-1], expected[expected$target == 2, -1], ignore_attr = "row.names",
                     info = fl)
  }
  # partial rows pass or fail on their own tails: some kits are kept at one
  # bound and left out at another
  kept <- lapply(c(1e-4, 10), function(fl) unique(all$compared[all$expected_unrelated <= fl]))
  expect_true(length(setdiff(kept[[2]], kept[[1]])) > 0L)
})

test_that("by default only profiles compared at every locus of the target are ranked", {
  fx <- mixed_kit_fixture(60, 2)
  got <- kinship_search(fx$targets, fx$db, fx$freqs, "full-siblings", top = Inf)
  expect_identical(unique(got$compared[got$target == 1]), 6L)
  expect_identical(unique(got$compared[got$target == 2]), 5L)
  expect_identical(sum(got$target == 1), sum(rowSums(typed_pairs(fx$db)) == 6))
  expect_error(kinship_search(fx$targets, fx$db, fx$freqs, min_loci = 0), "'min_loci'",
               class = "tavrolin_error_input")
})

test_that("bad thresholds and false lead counts are refused, naming the argument", {
  fx <- familial_fixture(10, 1)
  cases <- list(list(threshold = "high"), list(threshold = -1), list(threshold = NA_real_),
                list(threshold = c(1, 2)), list(false_leads = 0), list(false_leads = Inf),
                list(false_leads = "1"), list(p_unrelated = NA))
  for (args in cases) {
    expect_error(do.call(kinship_search, c(list(fx$target, fx$db, fx$freqs), args)),
                 names(args), class = "tavrolin_error_input")
  }
})

test_that("tails = \"bound\" bounds each hit's exact tail from above, where it is out of reach too", {
  # six loci under mutation: the exact tail is within reach
  fx <- familial_fixture(400, 11)
  targets <- rbind(fx$target, fx$db[5, ])
  exact <- kinship_search(targets, fx$db, fx$freqs, top = 20, mutation = 0.005,
                          p_unrelated = TRUE)
  bound <- kinship_search(targets, fx$db, fx$freqs, top = 20, mutation = 0.005,
                          p_unrelated = TRUE, tails = "bound")
  same <- setdiff(names(exact), c("p_unrelated", "expected_unrelated"))
  expect_identical(bound[same], exact[same])
  expect_true(all(bound$p_unrelated >= exact$p_unrelated * (1 - 1e-12)))
  expect_true(all(bound$p_unrelated <= 1.5 * exact$p_unrelated))
  expect_equal(bound$expected_unrelated, 400 * bound$p_unrelated)
  # "auto" under the bound keeps only hits the exact tail keeps
  auto <- kinship_search(targets, fx$db, fx$freqs, mutation = 0.005, threshold = "auto")
  auto_bound <- kinship_search(targets, fx$db, fx$freqs, mutation = 0.005, threshold = "auto",
                               tails = "bound")
  expect_true(nrow(auto_bound) >= 1L)
  expect_true(all(paste(auto_bound$target, auto_bound$row) %in% paste(auto$target, auto$row)))
  # a target's bound does not depend on the other targets
  one <- kinship_search(targets[2, , drop = FALSE], fx$db, fx$freqs, top = 20, mutation = 0.005,
                        p_unrelated = TRUE, tails = "bound")
  expect_identical(one$p_unrelated, bound$p_unrelated[bound$target == 2L])

  # every locus of the bundled data under mutation: refused exactly, naming
  # the way out, and answered with the bound
  data("str_db", package = "Tavrolin", envir = environment())
  data("str_freqs", package = "Tavrolin", envir = environment())
  expect_error(kinship_search(str_db[1, ], str_db[1:300, ], str_freqs, mutation = 0.002,
                              threshold = "auto"),
               "tails = \"bound\"", class = "tavrolin_error_limit")
  hits <- kinship_search(str_db[1, ], str_db[1:300, ], str_freqs, mutation = 0.002,
                         threshold = "auto", tails = "bound")
  expect_identical(hits$row[1], 1L)
  expect_true(all(hits$p_unrelated > 0 & hits$p_unrelated <= 1))
  expect_true(all(hits$expected_unrelated <= 1))
  expect_error(kinship_search(str_db[1, ], str_db[1:300, ], str_freqs, tails = "none"), "tails")
})
