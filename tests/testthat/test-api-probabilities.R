test_that("match probabilities agree with the routines and with the formula", {
  set.seed(11)
  x <- api_label_profiles(30, api_freqs)
  x[sample(length(x), 8)] <- NA
  theta <- 0.02
  prep <- Tavrolin:::prepare(x, api_freqs)
  fm <- Tavrolin:::freq_matrix(prep$freqs, prep$loci)
  expect_identical(unname(match_prob(x, api_freqs, theta)), routine("Zrmpcpp", prep$index, fm, theta))
  per <- match_prob(x, api_freqs, theta, per_locus = TRUE)
  expect_identical(unname(per), routine("Zrmp", prep$index, fm, theta, 1L))
  expect_identical(dimnames(per), list(rownames(x), names(api_freqs)))
  g <- function(a, b, f) {
    if (is.na(a) && is.na(b)) return(1)
    if (is.na(a) || is.na(b)) return(f[[c(a, b)[!is.na(c(a, b))]]])
    if (a == b) f[[a]] * (theta + (1 - theta) * f[[a]]) else 2 * f[[a]] * f[[b]] * (1 - theta)
  }
  for (i in c(1, 7, 19)) for (l in 1:3)
    expect_equal(per[i, l], g(x[i, 2 * l - 1], x[i, 2 * l], api_freqs[[l]]))
  # loci in another column order give the same numbers (multiplied in another order)
  swapped <- x[, c(5, 6, 1, 2, 3, 4)]
  expect_equal(match_prob(swapped, api_freqs, theta), match_prob(x, api_freqs, theta))
})

test_that("next-allele and genotype probabilities follow the sampling formula", {
  f <- c(A = 0.1, B = 0.2, C = 0.7)
  expect_equal(unname(next_allele_prob("A", f, 0.01, seen = c("A", "A"))), 0.119 / 1.01)
  expect_equal(unname(next_allele_prob(c("A", "C"), f, 0.3)), c(0.1, 0.7))
  seen <- rbind(c("A", "B"), c("C", "C"))
  expect_equal(unname(next_allele_prob(c("B", "C"), f, 0.05, seen = seen)),
               c((0.05 + 0.95 * 0.2) / 1.05, (0.1 + 0.95 * 0.7) / 1.05))
  t <- 0.03
  expect_equal(unname(allele_sequence_prob(c("A", "B"), f, t, seen = c("A", "B"))),
               ((t + (1 - t) * 0.1) / (1 + t)) * ((t + (1 - t) * 0.2) / (1 + 2 * t)))
  # with nothing seen, genotype probabilities are those of match_prob
  gt <- rbind(c("9.3", "9.3"), c("6", "10"), c("10", "6"))
  colnames(gt) <- c("TH01.1", "TH01.2")
  expect_equal(unname(genotype_prob(gt, api_freqs, 0.02, locus = "TH01")),
               unname(match_prob(gt, api_freqs["TH01"], 0.02)))
  expect_identical(names(genotype_prob(gt, api_freqs, locus = "TH01")), c("9.3/9.3", "6/10", "10/6"))
  # the genotype probabilities of a locus given any seen alleles sum to 1
  all <- Tavrolin:::genotypes_of(3)
  all <- matrix(names(f)[all], ncol = 2)
  expect_equal(sum(genotype_prob(all, f, 0.1, seen = c("A", "B", "B"))), 1)
})

test_that("allele counts and frequencies match a plain count", {
  set.seed(3)
  x <- api_label_profiles(50, api_freqs)
  x[c(3, 60, 111)] <- NA
  w <- runif(50)
  counts <- allele_counts(x, weights = w)
  for (l in seq_along(api_freqs)) {
    cols <- 2 * l - 1:0
    labels <- as.vector(x[, cols])
    wt <- rep(w, 2)
    expect_equal(counts[[l]][sort(unique(na.omit(labels)))],
                 tapply(wt[!is.na(labels)], labels[!is.na(labels)], sum)[sort(unique(na.omit(labels)))],
                 ignore_attr = TRUE)
  }
  # with frequencies: all their alleles, in their order, unseen ones at 0
  full <- allele_counts(x[1:2, ], freqs = api_freqs)
  expect_identical(lapply(full, names), lapply(api_freqs, names))
  f <- allele_freqs(x)
  expect_equal(vapply(f, sum, 0), c(D3S1358 = 1, TH01 = 1, AMEL = 1))
  expect_identical(names(f$TH01), Tavrolin:::sort_labels(x[, 3:4]))
  expect_error(allele_counts(x, weights = 1:3), "one number per profile \\(50\\)")
})
