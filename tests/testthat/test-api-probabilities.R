test_that("the product method is the routines' genotype frequency; a partial locus sums over the unseen allele", {
  set.seed(11)
  x <- api_label_profiles(30, api_freqs)
  x[sample(length(x), 8)] <- NA
  theta <- 0.02
  prep <- Tavrolin:::prepare(x, api_freqs)
  fm <- Tavrolin:::freq_matrix(prep$freqs, prep$loci)
  product <- function(...) match_prob(x, api_freqs, theta, method = "product", one_allele = "missing", ...)
  # Profiles without a partial locus keep the routines' doubles.
  partial <- xor(is.na(x[, c(TRUE, FALSE)]), is.na(x[, c(FALSE, TRUE)]))
  whole <- rowSums(partial) == 0
  expect_gt(sum(whole), 10)
  expect_lt(sum(whole), 30)
  expect_identical(unname(product())[whole], routine("Zrmpcpp", prep$index, fm, theta)[whole])
  per <- product(per_locus = TRUE)
  expect_identical(unname(per)[!partial], routine("Zrmp", prep$index, fm, theta, 1L)[!partial])
  expect_identical(dimnames(per), list(rownames(x), names(api_freqs)))
  # The oracle: a partial genotype a/- is the sum of P(a, b) over every b.
  g <- function(a, b, f) {
    if (is.na(a) && is.na(b)) return(1)
    full <- function(a, b) {
      if (a == b) f[[a]] * (theta + (1 - theta) * f[[a]]) else 2 * f[[a]] * f[[b]] * (1 - theta)
    }
    if (is.na(a) || is.na(b)) return(sum(vapply(names(f), full, 0, a = c(a, b)[!is.na(c(a, b))])))
    full(a, b)
  }
  for (i in seq_len(nrow(x))) for (l in 1:3)
    expect_equal(per[i, l], g(x[i, 2 * l - 1], x[i, 2 * l], api_freqs[[l]]), tolerance = 1e-14)
  expect_equal(unname(product()), unname(apply(per, 1, prod)), tolerance = 1e-14)
  # loci in another column order give the same numbers (multiplied in another order)
  swapped <- x[, c(5, 6, 1, 2, 3, 4)]
  expect_equal(match_prob(swapped, api_freqs, theta, method = "product"),
               match_prob(x, api_freqs, theta, method = "product"))
})

test_that("the conditional match probability is the default and follows the textbook formulas", {
  f <- list(L = c(a = 0.1, b = 0.2, c = 0.7))
  one <- function(a1, a2) matrix(c(a1, a2), 1, dimnames = list(NULL, c("L.1", "L.2")))
  # worked by hand: 2 (0.03 + 0.97 * 0.1)(0.03 + 0.97 * 0.2) / (1.03 * 1.06)
  expect_equal(unname(match_prob(one("a", "b"), f, 0.03)), 2 * 0.127 * 0.224 / 1.0918)
  expect_equal(round(unname(match_prob(one("a", "b"), f, 0.03)), 4), 0.0521)
  expect_equal(unname(match_prob(one("a", "b"), f, 0.03, method = "product")), 0.0388)
  # homozygote: (0.06 + 0.097)(0.09 + 0.097) / 1.0918
  expect_equal(unname(match_prob(one("a", "a"), f, 0.03)), 0.157 * 0.187 / 1.0918)

  set.seed(12)
  x <- api_label_profiles(40, api_freqs)
  x[sample(length(x), 12)] <- NA
  x[5, 1:2] <- NA
  for (theta in c(0, 0.01, 0.2)) {
    per <- match_prob(x, api_freqs, theta, per_locus = TRUE, one_allele = "missing")
    want <- vapply(1:3, function(l) vapply(seq_len(nrow(x)), function(i)
      api_cmp_locus(x[i, 2 * l - 1], x[i, 2 * l], api_freqs[[l]], theta), 0), numeric(nrow(x)))
    expect_equal(unname(per), want, info = theta)
    expect_equal(match_prob(x, api_freqs, theta, one_allele = "missing"), apply(per, 1, prod),
                 info = theta)
  }
  # with the genotype itself seen, the sampling formula gives the same numbers
  gt <- rbind(c("9.3", "10"), c("6", "6"))
  for (i in 1:2)
    expect_equal(unname(match_prob(matrix(gt[i, ], 1, dimnames = list(NULL, c("TH01.1", "TH01.2"))),
                                   api_freqs, 0.05)),
                 unname(genotype_prob(gt[i, ], api_freqs, 0.05, seen = gt[i, ], locus = "TH01")))
})

test_that("at theta 0 the two methods agree exactly; theta raises only the conditional one", {
  set.seed(13)
  x <- api_label_profiles(60, api_freqs)
  expect_identical(match_prob(x, api_freqs, 0), match_prob(x, api_freqs, 0, method = "product"))
  expect_identical(match_prob(x, api_freqs, 0, per_locus = TRUE),
                   match_prob(x, api_freqs, 0, per_locus = TRUE, method = "product"))
  lo <- match_prob(x, api_freqs, 0.01)
  hi <- match_prob(x, api_freqs, 0.05)
  expect_true(all(hi > lo))
  expect_true(all(lo > match_prob(x, api_freqs, 0.01, method = "product")))
})

test_that("a locus with one allele and a blank is a homozygote by default, a dropout when asked", {
  f <- list(L = c(a = 0.1, b = 0.2, c = 0.7))
  x <- matrix(c("a", NA, NA, "b", "c", "", NA, NA, "a", "a"), ncol = 2, byrow = TRUE,
              dimnames = list(paste0("p", 1:5), c("L.1", "L.2")))
  theta <- 0.02
  hom <- match_prob(x, f, theta)
  filled <- rbind(c("a", "a"), c("b", "b"), c("c", "c"), c(NA, NA), c("a", "a"))
  dimnames(filled) <- dimnames(x)
  expect_identical(hom, match_prob(filled, f, theta))
  # a dropout: 2p, capped at 1 once p passes 0.5; both blank: 1
  expect_equal(unname(match_prob(x, f, theta, one_allele = "missing")),
               c(0.2, 0.4, 1, 1, unname(hom[5])))
  carrying <- function(p) p * (2 - theta - (1 - theta) * p)
  expect_equal(unname(match_prob(x, f, theta, method = "product", one_allele = "missing")),
               c(carrying(0.1), carrying(0.2), carrying(0.7), 1, 0.1 * (theta + (1 - theta) * 0.1)))
  # 2p - p^2 at theta = 0
  expect_equal(unname(match_prob(x[2, ], f, method = "product", one_allele = "missing")),
               2 * 0.2 - 0.2^2)
  expect_error(match_prob(x, f, one_allele = "dropout"),
               "'one_allele' must be one of 'homozygote', 'missing'; got 'dropout'",
               class = "tavrolin_error_input")
  expect_error(match_prob(x, f, method = "nrc"), "'method' must be one of 'conditional', 'product'",
               class = "tavrolin_error_input")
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
  # with nothing seen, genotype probabilities are the genotype frequencies
  gt <- rbind(c("9.3", "9.3"), c("6", "10"), c("10", "6"))
  colnames(gt) <- c("TH01.1", "TH01.2")
  expect_equal(unname(genotype_prob(gt, api_freqs, 0.02, locus = "TH01")),
               unname(match_prob(gt, api_freqs["TH01"], 0.02, method = "product")))
  expect_identical(names(genotype_prob(gt, api_freqs, locus = "TH01")), c("9.3/9.3", "6/10", "10/6"))
  # the genotype probabilities of a locus given any seen alleles sum to 1
  all <- Tavrolin:::genotypes_of(3)
  all <- matrix(names(f)[all], ncol = 2)
  expect_equal(sum(genotype_prob(all, f, 0.1, seen = c("A", "B", "B"))), 1)
})

test_that("'locus' is read through the alias table, as 'loci' is", {
  f <- list(TH01 = api_freqs$TH01, "Penta E" = c("5" = 0.1, "7" = 0.2, "12" = 0.7))
  cases <- list(
    list(quote(next_allele_prob("9.3", f, 0.02, seen = "9.3", locus = L)), "TH01", "th01"),
    list(quote(allele_sequence_prob(c("6", "9.3"), f, 0.02, locus = L)), "TH01", "THO1"),
    list(quote(genotype_prob(c("5", "7"), f, 0.01, locus = L)), "Penta E", "PENTA_E"),
    list(quote(genotype_prob(c("5", "7"), f, locus = L)), "Penta E", "pentae"))
  for (case in cases) {
    at <- function(L) eval(case[[1]], list(L = L))
    expect_identical(at(case[[3]]), at(case[[2]]), info = case[[3]])
  }
  expect_error(genotype_prob(c("5", "7"), f, locus = "Penta D"), "name one locus of 'freqs'",
               class = "tavrolin_error_input")
})

test_that("allele counts and frequencies match a plain count", {
  set.seed(3)
  x <- api_label_profiles(50, api_freqs)
  x[c(3, 60, 111)] <- NA
  w <- runif(50)
  counts <- allele_counts(x, weights = w, one_allele = "missing")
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
  expect_equal(vapply(f, sum, 0), c(D3S1358 = 1, TH01 = 1, LX = 1))
  expect_identical(names(f$TH01), Tavrolin:::sort_labels(x[, 3:4]))
  expect_error(allele_counts(x, weights = 1:3), "one number per profile \\(50\\)")
})

test_that("a one-allele locus counts twice as a homozygote, once as a dropout", {
  x <- data.frame(L.1 = c("a", "b", NA, "a"), L.2 = c(NA, "b", NA, "c"),
                  row.names = c("p1", "p2", "p3", "p4"))
  w <- c(1, 0.5, 3, 2)
  expect_equal(allele_counts(x, w)$L, c(a = 4, b = 1, c = 2))
  expect_equal(allele_counts(x, w, one_allele = "missing")$L, c(a = 3, b = 1, c = 2))
  expect_equal(allele_freqs(x, w)$L, c(a = 4, b = 1, c = 2) / 7)
  # counting against frequencies uses only their labels: an allele of frequency 0 counts
  zero <- list(L = c(a = 0, b = 0.5, c = 0.5, d = 0))
  expect_equal(allele_counts(x, w, freqs = zero)$L, c(a = 4, b = 1, c = 2, d = 0))
})

test_that("weights are refused when missing, negative, infinite, of the wrong length or all zero", {
  x <- api_profiles
  cases <- list(
    list(rep(1, 10), "'weights' must hold one number per profile (4); got 10 values"),
    list(c("1", "1", "1", "1"), "'weights' must hold one number per profile (4); got an object of class 'character'"),
    list(c(1, NA, 1, NA), "'weights' must not be missing; profile 'B' has NA (2 missing in all)"),
    list(c(1, 1, -1, 1), "'weights' must be finite and not negative; profile 'C' has -1"),
    list(c(1, Inf, 1, 1), "'weights' must be finite and not negative; profile 'B' has Inf"),
    list(c(1, 1, NaN, 1), "'weights' must not be missing; profile 'C' has NA")
  )
  for (case in cases) {
    expect_error(allele_counts(x, weights = case[[1]]), case[[2]], fixed = TRUE,
                 class = "tavrolin_error_input", info = case[[2]])
    expect_error(allele_freqs(x, weights = case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
  }
  # zero weights count for nothing; a locus left with no weight has no estimate
  expect_equal(allele_freqs(x, weights = c(1, 0, 0, 0))$TH01,
               c("6" = 0, "7" = 0, "9" = 0, "9.3" = 1, "10" = 0))
  only_d <- x
  only_d[1:3, c("D3S1358.1", "D3S1358.2")] <- NA
  expect_error(allele_freqs(only_d, weights = c(1, 1, 1, 0)),
               "'weights' are 0 for every profile typed at locus 'D3S1358'",
               class = "tavrolin_error_input")
  expect_identical(allele_counts(x, weights = rep(0, 4))$LX, c(X = 0, Y = 0))
})
