# Lab exports, published tables, rare alleles and relationship names taken
# end to end through the functions that compute with them.

test_that("every export layout, as a data frame or a file, reads to the same profile set", {
  expected <- Tavrolin:::profile_set(lab_plain, "x")$labels
  csv <- tempfile(fileext = ".csv")
  tsv <- tempfile(fileext = ".txt")
  utils::write.csv(lab_long, csv, row.names = FALSE, na = "")
  utils::write.table(lab_wide_words, tsv, sep = "\t", row.names = FALSE, quote = FALSE)
  inputs <- list(long = lab_long, words = lab_wide_words, one_cell = lab_one_cell,
                 csv = csv, tsv = tsv)
  for (name in names(inputs)) {
    p <- suppressMessages(read_profiles(inputs[[name]]))
    expect_s3_class(p, "tavrolin_profiles")
    expect_identical(p$labels, expected, info = name)
  }
  expect_message(read_profiles(lab_long), "non-autosomal marker 'AMEL'")
  # the dropout reading keeps S2's lone 15 as one allele
  p <- suppressMessages(read_profiles(lab_long, one_allele = "missing"))
  expect_identical(unname(p$labels["S2", 1:2]), c("15", NA))
  # a long export goes straight into the functions, as the profile set does
  by_hand <- lab_rmp(lab_plain, lab_freqs)
  expect_equal(suppressMessages(match_prob(lab_long, lab_freqs)), by_hand)
  expect_equal(match_prob(suppressMessages(read_profiles(csv)), lab_freqs), by_hand)
  expect_identical(read_profiles(p, loci = "vwa")$loci, "vWA")
})

test_that("off-ladder calls, mixtures and bad loci are reported, never read as alleles", {
  ol <- lab_long
  ol[["Allele 2"]][2] <- "OL"
  expect_error(suppressMessages(read_profiles(ol)), "sample 'S1', locus 'vWA': 'OL'",
               class = "tavrolin_error_input")
  # read as missing, the whole locus goes under the homozygote reading
  p <- suppressMessages(read_profiles(ol, off_ladder = "missing"))
  expect_identical(unname(p$labels["S1", 3:4]), c(NA_character_, NA_character_))
  three <- lab_one_cell
  three$D3S1358[1] <- "14/15/16"
  expect_error(suppressMessages(read_profiles(three)), "locus 'D3S1358' has 3 alleles",
               class = "tavrolin_error_input")
  expect_error(suppressMessages(read_profiles(lab_long, loci = "FGA")),
               "'loci' names loci that 'x' does not have: 'FGA'", class = "tavrolin_error_input")
  expect_error(read_profiles(lab_long, one_allele = "both"), "'one_allele'",
               class = "tavrolin_error_input")
})

test_that("loci meet across spellings, and 'loci' leaves out a locus without frequencies", {
  x <- lab_plain
  colnames(x) <- c("d3s1358.1", "d3s1358.2", "VWA.1", "VWA.2", "THO1.1", "THO1.2")
  by_hand <- lab_rmp(lab_plain, lab_freqs)
  freqs <- lab_freqs
  names(freqs) <- c("D3S1358", "vwa", "TH-01")
  expect_equal(match_prob(x, freqs), by_hand)
  expect_error(match_prob(x, lab_freqs[1:2]), "have no allele frequencies: 'TH01'",
               class = "tavrolin_error_input")
  kept <- c("D3S1358", "vWA")
  expect_equal(match_prob(x, lab_freqs[1:2], loci = kept),
               lab_rmp(lab_plain[, 1:4], lab_freqs))
  ki <- kinship_index(x[1, ], x, lab_freqs[1:2], "full-siblings", loci = kept)
  expect_equal(ki, kinship_index(lab_plain[1, 1:4], lab_plain[, 1:4], lab_freqs,
                                 "full-siblings"))
  expect_equal(kinship_index_matrix(x, x, lab_freqs[1:2], loci = kept),
               kinship_index_matrix(lab_plain[, 1:4], lab_plain[, 1:4], lab_freqs))
  hits <- kinship_search(x, x, lab_freqs[1:2], top = 1, loci = kept)
  expect_equal(hits$ki, kinship_search(lab_plain[, 1:4], lab_plain[, 1:4], lab_freqs,
                                       top = 1)$ki)
  expect_identical(names(allele_counts(x, loci = "TH01")), "TH01")
  # a profile set read once keeps its index for a selection used again
  db <- as_profiles(x)
  expect_identical(Tavrolin:::profile_set(db, "db", loci = kept),
                   Tavrolin:::profile_set(db, "db", loci = kept))
})

test_that("published tables: statistic rows, counts and zeros are not alleles; peer objects", {
  tab <- data.frame(Allele = c("14", "15", "16", "17", "N", "Hobs", "PD", "p"),
                    D3S1358 = c(20, 30, 50, 0, 50, 0.7, 0.9, 0.2),
                    VWA = c(0, 10, 20, 70, 50, 0.5, 0.8, 0.6))
  expect_message(as_freqs(tab), "allele counts")
  f <- suppressMessages(as_freqs(tab))
  expect_identical(unclass(f)$D3S1358, c("14" = 0.2, "15" = 0.3, "16" = 0.5))
  expect_identical(unclass(f)$vWA, c("15" = 0.1, "16" = 0.2, "17" = 0.7))
  expect_identical(attr(f, "n"), c(D3S1358 = 50, vWA = 50))
  rel <- list(loci = c("D3S1358", "VWA"),
              freqs = list(c("14" = 0.2, "15" = 0.3, "16" = 0.5),
                           c("15" = 0.1, "16" = 0.2, "17" = 0.7)))
  expect_identical(unclass(as_freqs(rel)), unclass(f)[c("D3S1358", "vWA")])
  path <- tempfile(fileext = ".txt")
  writeLines(c("D3S1358", "14 0.2", "15 0.3", "16 0.5", "", "vWA", "15 0.1", "16 0.2",
               "17 0.7"), path)
  expect_identical(unclass(as_freqs(read_freqs(path))), unclass(f)[c("D3S1358", "vWA")])
})

test_that("a minimum frequency gives absent and rare alleles their frequency, as written out", {
  x <- rbind(A = c(D3S1358.1 = "14", D3S1358.2 = "18", vWA.1 = "15", vWA.2 = "16"))
  f <- list(D3S1358 = c("14" = 0.5, "15" = 0.49, "16" = 0.01),
            vWA = c("15" = 0.002, "16" = 0.6, "17" = 0.398))
  expect_error(match_prob(x, f), "profile 'A', locus 'D3S1358': allele '18'",
               class = "tavrolin_error_input")
  # 18 is absent: it takes 0.05; vWA 15 (0.002) is raised to 0.05
  expect_equal(match_prob(x, f, min_freq = 0.05), c(A = (2 * 0.5 * 0.05) * (2 * 0.05 * 0.6)))
  # renormalised only when asked, and then the table's own alleles only: the
  # absent 18 keeps the minimum, whatever else is in the call
  d3 <- c(0.5, 0.49, 0.05)
  vwa <- c(0.05, 0.6, 0.398)
  expect_equal(match_prob(x, f, min_freq = 0.05, normalise = TRUE),
               c(A = (2 * (0.5 / sum(d3)) * 0.05) * (2 * 0.05 * 0.6 / sum(vwa)^2)))
  # NRC II: 5 / (2N) from the table's sample size
  fn <- structure(f, n = c(D3S1358 = 100, vWA = 250))
  expect_equal(match_prob(x, fn, min_freq = "nrc"),
               c(A = (2 * 0.5 * 0.025) * (2 * 0.01 * 0.6)))
  # the kinship index sees the added allele as a frequency like any other
  y <- rbind(B = c(D3S1358.1 = "18", D3S1358.2 = "18", vWA.1 = "15", vWA.2 = "15"))
  filled <- list(D3S1358 = c(f$D3S1358, "18" = 0.05), vWA = c("15" = 0.05, f$vWA[-1]))
  expect_equal(kinship_index(x, y, f, "parent-child", min_freq = 0.05),
               suppressWarnings(kinship_index(x, y, filled, "parent-child")))
  expect_equal(kinship_index_matrix(x, y, f, "full-siblings", min_freq = 0.05),
               suppressWarnings(kinship_index_matrix(x, y, filled, "full-siblings")))
  expect_equal(kinship_search(x, y, f, min_freq = 0.05)$ki,
               unname(suppressWarnings(kinship_index(x, y, filled))))
  bad <- list(list(f, "nrc", "sample size N"), list(f, 1, "'min_freq' must be"),
              list(f, "5/2N", "'min_freq' must be"), list(fn, -0.1, "'min_freq' must be"))
  for (case in bad)
    expect_error(match_prob(x, case[[1]], min_freq = case[[2]]), case[[3]],
                 class = "tavrolin_error_input", info = format(case[[2]]))
  tabs <- suppressWarnings(kinship_tables(filled))
  expect_error(kinship_index(x, y, tables = tabs, min_freq = 0.05),
               "'min_freq' cannot be given together with 'tables'", class = "tavrolin_error_input")
})

test_that("relationship names and aliases map to the table's coefficients", {
  tab <- ibd_probs()
  for (i in seq_len(nrow(tab))) {
    for (name in c(tab$relationship[i], strsplit(tab$aliases[i], ", ")[[1]])) {
      k <- ibd_probs(toupper(gsub("-", " ", name)))
      expect_identical(as.vector(k), c(tab$k0[i], tab$k1[i], tab$k2[i]), info = name)
      expect_identical(attr(k, "relationship"), tab$relationship[i], info = name)
    }
  }
  second <- c("half-siblings", "grandparent", "uncle-nephew", "avuncular", "second-degree")
  for (name in second) expect_identical(as.vector(ibd_probs(name)), c(0.5, 0.5, 0), info = name)
  expect_identical(as.vector(ibd_probs("cousins")), c(0.75, 0.25, 0))
  expect_identical(as.vector(ibd_probs("paternity")), c(0, 1, 0))
  expect_identical(kinship_index(lab_plain[1, ], lab_plain, lab_freqs, "siblings"),
                   kinship_index(lab_plain[1, ], lab_plain, lab_freqs, "full-siblings"))
})
