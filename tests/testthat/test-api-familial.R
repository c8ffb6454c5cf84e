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
  expected <- all[all$ki >= q, c("target", "rank", "row", "ki", "target_name", "profile_name")]
  rownames(expected) <- NULL
  expect_identical(got, expected)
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
