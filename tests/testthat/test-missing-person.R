mp_labels <- c("9", "10", "11", "12")
mp_f <- list(TH01 = c(0.1, 0.4, 0.3, 0.2), TPOX = c(0.25, 0.25, 0.35, 0.15))
mp_freqs <- lapply(mp_f, function(f) stats::setNames(f, mp_labels))
mp_matrices <- function(locus) {
  m <- Tavrolin:::model_matrix(mutation_model("stepwise", 0.02, 0.5), mp_labels, mp_f[[locus]])
  w <- Tavrolin:::model_matrix(mutation_model("equal", 0.01), mp_labels, mp_f[[locus]])
  list(male = m, female = w)
}
mp_mutation <- list(male = mutation_model("stepwise", 0.02, 0.5),
                    female = mutation_model("equal", 0.01))
# the missing person B with his father and brother typed
mp_family <- test_pedigrees$nuclear
mp_refs <- list(TH01 = list(F = c(2L, 3L), A = c(2L, 4L)),
                TPOX = list(F = c(1L, 1L), A = c(1L, 3L)))
mp_ref_profiles <- function() {
  p <- pedigree_profiles(mp_refs$TH01, mp_labels, "TH01")
  cbind(p, pedigree_profiles(mp_refs$TPOX, mp_labels, "TPOX")[, -1])
}

# The index of a candidate (allele pair, NA for a dropped-out allele) at one
# locus, from enumerated likelihoods: the family with the candidate placed
# at the missing person, over the family's and the candidate's apart.
oracle_mp_index <- function(locus, candidate, theta) {
  m <- mp_matrices(locus)
  f <- mp_f[[locus]]
  with_mp <- c(mp_refs[[locus]], list(B = candidate))
  lone <- pedigree_frame("B", "", "", "male")
  oracle_pedigree_likelihood(mp_family, with_mp, f, m$male, m$female, theta) /
    (oracle_pedigree_likelihood(mp_family, mp_refs[[locus]], f, m$male, m$female, theta) *
       oracle_pedigree_likelihood(lone, list(B = candidate), f, m$male, m$female, theta))
}

test_that("the table is the family's likelihood with each genotype placed at the missing person", {
  g <- ped_genotypes(4)
  for (theta in c(0, 0.02)) {
    tab <- missing_person_table(mp_family, "B", mp_ref_profiles(), mp_freqs, theta = theta,
                                mutation = mp_mutation)
    for (locus in names(mp_f)) {
      want <- vapply(seq_len(nrow(g)), function(k) oracle_mp_index(locus, g[k, ], theta), 0)
      expect_equal(tab$index[[locus]], want, tolerance = 1e-12,
                   info = sprintf("%s, theta %s", locus, theta))
      # over a random person the index has mean 1
      expect_equal(sum(tab$prob[[locus]] * tab$index[[locus]]), 1, tolerance = 1e-12)
    }
  }
  expect_error(missing_person_table(mp_family, "Z", mp_ref_profiles(), mp_freqs),
               "not in the pedigree", class = "tavrolin_error_pedigree")
  expect_error(missing_person_table(mp_family, "A", mp_ref_profiles(), mp_freqs),
               "has a profile", class = "tavrolin_error_input")
  # father 11/11 and son 9/9 at both loci: impossible without mutation
  bad <- pedigree_profiles(list(F = c(3L, 3L), A = c(1L, 1L)), mp_labels, "TH01")
  expect_error(missing_person_table(mp_family, "B", bad, mp_freqs["TH01"]),
               "impossible in the pedigree", class = "tavrolin_error_input")
})

test_that("a database search looks up each profile's index, partial genotypes included", {
  set.seed(7)
  theta <- 0.02
  tab <- missing_person_table(mp_family, "B", mp_ref_profiles(), mp_freqs, theta = theta,
                              mutation = mp_mutation)
  n <- 40
  cells <- matrix(as.character(sample(mp_labels, 4 * n, replace = TRUE, prob = mp_f$TH01)), n)
  cells[sample(length(cells), 12)] <- NA  # dropped-out alleles and untyped loci
  cells[1, 3:4] <- NA  # remains typed at TH01 only
  cells[2, 1:2] <- NA  # and at TPOX only
  db <- data.frame(id = sprintf("R%02d", seq_len(n)), cells, stringsAsFactors = FALSE)
  names(db)[-1] <- c("TH01.1", "TH01.2", "TPOX.1", "TPOX.2")
  want <- vapply(seq_len(n), function(r) {
    prod(vapply(names(mp_f), function(locus) {
      a <- match(unlist(db[r, paste0(locus, c(".1", ".2"))]), mp_labels)
      if (all(is.na(a))) return(1)
      oracle_mp_index(locus, if (anyNA(a)) c(a[!is.na(a)], NA) else a, theta)
    }, 0))
  }, 0)
  hits <- missing_person_search(tab, db, top = n, threshold = NULL, one_allele = "missing",
                                threads = 1)
  expect_equal(hits$index, sort(want, decreasing = TRUE), tolerance = 1e-12)
  expect_equal(hits$index, want[hits$row], tolerance = 1e-12)
  expect_identical(hits$profile_name, db$id[hits$row])
  expect_identical(hits$loci_compared,
                   as.integer(2 - is.na(db$TH01.1[hits$row]) * is.na(db$TH01.2[hits$row]) -
                                is.na(db$TPOX.1[hits$row]) * is.na(db$TPOX.2[hits$row])))
  again <- missing_person_search(tab, db, top = n, threshold = NULL, one_allele = "missing",
                                 threads = 3, block = 7)
  expect_identical(again, hits)
  # the unrelated tail by enumeration of a random person's genotypes at the
  # loci each hit is compared at: remains typed at fewer loci are priced on
  # those alone
  typed <- function(locus) !(is.na(db[[paste0(locus, ".1")]]) & is.na(db[[paste0(locus, ".2")]]))
  tail <- vapply(seq_len(nrow(hits)), function(k) {
    r <- hits$row[k]
    on <- names(mp_f)[vapply(names(mp_f), function(locus) typed(locus)[r], NA)]
    value <- Reduce(outer, tab$index[on])
    prob <- Reduce(outer, tab$prob[on])
    sum(prob[value >= hits$index[k] * (1 - 1e-12)])
  }, 0)
  expect_true(any(hits$loci_compared == 1L))
  expect_equal(hits$p_unrelated, tail, tolerance = 1e-9)
  expect_equal(hits$expected_unrelated, n * hits$p_unrelated)
  auto <- missing_person_search(tab, db, threshold = "auto", false_leads = 2,
                                one_allele = "missing")
  expect_true(all(auto$expected_unrelated <= 2))
  expect_identical(auto$row, hits$row[hits$expected_unrelated <= 2])
})

test_that("hits list the loci at which the family excludes them", {
  tab <- missing_person_table(mp_family, "B", mp_ref_profiles(), mp_freqs)
  # B cannot be 12/12 at TH01 (his father is 10/11) nor 12/12 at TPOX (9/9)
  db <- data.frame(id = c("both", "one", "none"), TH01.1 = c("12", "12", "10"),
                   TH01.2 = c("12", "12", "12"), TPOX.1 = c("12", "9", "9"),
                   TPOX.2 = c("12", "11", "11"), stringsAsFactors = FALSE)
  hits <- missing_person_search(tab, db, top = 3, threshold = NULL)
  # the two exclusions tie at 0 and keep the database's order
  expect_identical(hits$profile_name, c("none", "both", "one"))
  expect_identical(hits$incompatible, c(0L, 2L, 1L))
  expect_identical(hits$incompatible_loci, c("", "TH01, TPOX", "TH01"))
  expect_error(missing_person_search(list(), db), "missing_person_table",
               class = "tavrolin_error_input")
})

test_that("the native sums give the same tables on any number of threads, and refuse bad input", {
  tab1 <- missing_person_table(mp_family, "B", mp_ref_profiles(), mp_freqs, theta = 0.02,
                               mutation = mp_mutation, threads = 1)
  tab4 <- missing_person_table(mp_family, "B", mp_ref_profiles(), mp_freqs, theta = 0.02,
                               mutation = mp_mutation, threads = 4)
  expect_identical(tab4, tab1)
  peel <- function(father, mother, obs, keep = 0L, n = 4L, m = diag(n)) {
    .Call(Tavrolin:::Tavrolin_Zpedigreeloci, father, mother,
          list(list(obs, rep(1 / n, n), m, m)), 0, keep, 1e7, 1L)
  }
  obs <- matrix(c(1L, NA, 2L, NA), 2L)
  expect_equal(peel(c(0L, 0L), c(0L, 0L), obs)$values[[1]], 2 * (1 / 4)^2)
  expect_error(peel(c(0L, 3L), c(0L, 1L), obs), "parents must be persons")
  expect_error(peel(c(0L, 1L), c(0L, 0L), obs), "both or neither")
  expect_error(peel(c(0L, 0L), c(0L, 0L), matrix(c(1L, NA, 5L, NA), 2L)), "alleles lie in")
  expect_error(peel(c(0L, 0L), c(0L, 0L), obs, keep = 3L), "keep")
  expect_error(peel(c(0L, 0L), c(0L, 0L), obs, m = diag(3)), "must be 4 x 4")
  over <- .Call(Tavrolin:::Tavrolin_Zpedigreeloci, c(0L, 0L), c(0L, 0L),
                list(list(matrix(NA_integer_, 2L, 2L), rep(0.25, 4), diag(4), diag(4))),
                0.1, 0L, 10, 1L)
  expect_identical(over$over, 1L)
  expect_equal(over$states, 256)
})

test_that("the automatic threshold's pre-filter lets every passing index through", {
  # four loci of 30 values each: more combinations than the running product
  # keeps, so values are rounded down on the way
  set.seed(11)
  factors <- lapply(1:4, function(l) {
    p <- stats::rexp(30)
    data.frame(value = c(0, stats::rlnorm(29, 0, 2)), prob = p / sum(p))
  })
  value <- as.vector(Reduce(outer, lapply(factors, `[[`, "value")))
  prob <- as.vector(Reduce(outer, lapply(factors, `[[`, "prob")))
  o <- order(value, decreasing = TRUE)
  exact_tail <- cumsum(prob[o])
  for (db_size in c(10, 1e3, 1e5)) {
    alpha <- 1 / db_size
    b <- Tavrolin:::lower_auto_bound(factors, db_size, 1)
    # no index at or below the bound passes, and the bound is near the
    # largest index that fails
    expect_gt(sum(prob[value >= b]), alpha)
    fails <- max(value[o][exact_tail > alpha])
    expect_lte(b, fails)
    expect_gt(b, fails / 10)
  }
  # under a mutation model the automatic hits are those of every hit whose
  # exact tail passes
  tab <- missing_person_table(mp_family, "B", mp_ref_profiles(), mp_freqs, mutation = mp_mutation)
  set.seed(12)
  n <- 300
  db <- data.frame(id = sprintf("P%03d", seq_len(n)))
  for (l in names(mp_f)) for (k in 1:2)
    db[[sprintf("%s.%d", l, k)]] <- sample(mp_labels, n, TRUE, mp_f[[l]])
  all_hits <- missing_person_search(tab, db, top = Inf, threshold = NULL)
  auto <- missing_person_search(tab, db, threshold = "auto", false_leads = 60)
  expect_gt(nrow(auto), 0L)
  expect_identical(auto$row, all_hits$row[all_hits$expected_unrelated <= 60])
})

test_that("tails = \"bound\" gives every hit an upper bound on its exact tail", {
  set.seed(45)
  fixture <- mutation_family_fixture
  # within reach of the exact tail: the bound is at least it, and close
  small <- fixture(6L, 3000L)
  exact <- missing_person_search(small$table, small$db, threshold = NULL, top = 50, threads = 2)
  bound <- missing_person_search(small$table, small$db, threshold = NULL, top = 50, threads = 2,
                                 tails = "bound")
  expect_identical(bound[setdiff(names(bound), c("p_unrelated", "expected_unrelated"))],
                   exact[setdiff(names(exact), c("p_unrelated", "expected_unrelated"))])
  expect_true(all(bound$p_unrelated >= exact$p_unrelated * (1 - 1e-12)))
  expect_true(all(bound$p_unrelated <= 2 * exact$p_unrelated))
  expect_equal(bound$expected_unrelated, nrow(small$db) * bound$p_unrelated)
  # a hit kept by the bound is kept by the exact tail
  auto <- missing_person_search(small$table, small$db, threads = 2)
  auto_bound <- missing_person_search(small$table, small$db, threads = 2, tails = "bound")
  expect_true(all(auto_bound$row %in% auto$row))
  # a hit's bound does not depend on the other hits
  alone <- missing_person_search(small$table, small$db[c(1L, 2L), ], threshold = NULL,
                                 threads = 2, tails = "bound")
  expect_equal(alone$p_unrelated[alone$row == 1L], bound$p_unrelated[bound$row == 1L])

  # out of reach: the exact tail is refused naming its bound and the way out
  big <- fixture(24L, 500L)
  expect_error(missing_person_search(big$table, big$db, threads = 2, max_events = 1e4),
               "tails = \"bound\"", class = "tavrolin_error_limit")
  hits <- missing_person_search(big$table, big$db, threads = 2, tails = "bound")
  expect_true(1L %in% hits$row)
  expect_true(all(hits$p_unrelated > 0 & hits$p_unrelated <= 1))
  expect_error(missing_person_search(big$table, big$db, tails = "approximate"), "tails")
})
