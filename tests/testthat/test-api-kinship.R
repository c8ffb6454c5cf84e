test_that("kinship indices agree with the formula, per locus and over loci", {
  set.seed(5)
  y <- api_label_profiles(25, api_freqs)
  y[4, 1] <- NA
  x <- y[1, , drop = FALSE]
  x[1, 3:4] <- y[2, 3:4]
  for (rel in c("parent-child", "full-siblings", "half-siblings")) {
    k <- ibd_probs(rel)
    # row 4 has one allele and a blank, a dropped-out allele when read as
    # missing: its locus is the partial genotype's
    ki <- kinship_index(x, y, api_freqs, rel, theta = 0.02, one_allele = "missing")
    ref <- vapply(seq_len(nrow(y)), function(i) api_ki(x[1, ], y[i, ], api_freqs, k, 0.02), 0)
    expect_equal(unname(ki)[-4], ref[-4], info = rel)
    expect_equal(unname(ki[4]), partial_ki(x[1, ], y[4, ], api_freqs, 0.02,
                                           function(f) kinship_factor_of(f, k, 0.02)),
                 tolerance = 1e-12, info = rel)
    expect_identical(names(ki), rownames(y))
    per <- kinship_index(x, y, api_freqs, rel, theta = 0.02, per_locus = TRUE,
                         one_allele = "missing")
    expect_equal(apply(per, 1, prod), ki)
  }
  # given as numbers, or unrelated
  expect_identical(kinship_index(x, y, api_freqs, c(0, 1, 0)), kinship_index(x, y, api_freqs))
  expect_true(all(kinship_index(x, y, api_freqs, "unrelated") == 1))
  # y's loci in another column order: the same indices
  expect_identical(kinship_index(x, y[, c(3:6, 1:2)], api_freqs, "full-siblings"),
                   kinship_index(x, y, api_freqs, "full-siblings"))
})

test_that("pairs, targets against a database and lookup tables agree", {
  set.seed(8)
  x <- api_label_profiles(12, api_freqs)
  y <- api_label_profiles(12, api_freqs)
  y[3, 1:2] <- NA
  rel <- "full-siblings"
  theta <- 0.01
  tabs <- kinship_tables(api_freqs, rel, theta)
  direct <- vapply(1:12, function(i) kinship_index(x[i, ], y[i, , drop = FALSE], api_freqs, rel, theta), 0)
  expect_identical(unname(kinship_index_pairs(x, y, api_freqs, rel, theta)), direct)
  # the tables hold each genotype once, with its alleles in ascending order,
  # so a heterozygote stored the other way round may differ in the last bit
  expect_equal(unname(kinship_index_pairs(x, y, tables = tabs)), direct)
  m <- kinship_index_matrix(x[1:3, ], y, api_freqs, rel, theta)
  expect_identical(dim(m), c(12L, 3L))
  expect_identical(dimnames(m), list(rownames(y), rownames(x)[1:3]))
  for (j in 1:3) {
    expect_equal(m[, j], kinship_index(x[j, ], y, api_freqs, rel, theta))
    expect_identical(kinship_index(x[j, ], y, tables = tabs), m[, j])
  }
  expect_identical(kinship_index_matrix(x[1:3, ], y, tables = tabs), m)
  expect_error(kinship_index_pairs(x[1:3, ], y, api_freqs), "one row per pair; they have 3 and 12")
  expect_error(kinship_index(x[1, ], y, tables = tabs, per_locus = TRUE), "not available with 'tables'")
})

test_that("a planted parent-child pair has a large index", {
  pc <- str_relatives[str_relatives$relationship == "parent-child", ]
  ki <- kinship_index_pairs(str_db[pc$id1, ], str_db[pc$id2, ], str_freqs, "parent-child")
  expect_true(all(ki > 1e3))
  expect_identical(names(ki), paste(pc$id1, pc$id2, sep = ":"))
})

test_that("double first cousins by name; coefficients no outbred pedigree has warn", {
  for (name in c("double-first-cousins", "Double first cousins", "double_cousins"))
    expect_identical(as.vector(ibd_probs(name)), c(9, 6, 1) / 16, info = name)
  expect_identical(attr(ibd_probs("double cousins"), "relationship"), "double-first-cousins")
  # k1^2 >= 4 k0 k2 holds for relatives who are not inbred; full siblings lie
  # on its boundary
  expect_warning(k <- ibd_probs(c(0.5, 0, 0.5)), "k1^2 >= 4 k0 k2", fixed = TRUE,
                 class = "tavrolin_warning")
  expect_identical(as.vector(k), c(0.5, 0, 0.5))
  expect_warning(ibd_probs(c(0.3, 0.45, 0.25)), class = "tavrolin_warning")
  for (k in list(c(0.25, 0.5, 0.25), c(0.3, 0.5, 0.2), c(9, 6, 1) / 16, c(1, 0, 0)))
    expect_no_warning(ibd_probs(k))
  expect_warning(kinship_index(api_profiles["A", ], api_profiles, api_freqs, c(0.5, 0, 0.5)),
                 "k1^2", fixed = TRUE)
})

test_that("printed counts take the noun their number needs", {
  one <- kinship_tables(api_freqs, loci = "TH01")
  expect_match(format(one), "no mutation, 1 locus (225 genotype pairs)", fixed = TRUE)
  expect_match(format(kinship_tables(api_freqs)), ", 3 loci (", fixed = TRUE)
  expect_output(print(one), "1 locus (", fixed = TRUE)
  expect_match(format(as_freqs(api_freqs["TH01"]))[1], "at 1 locus (", fixed = TRUE)
})

test_that("largest() picks the largest values in decreasing order", {
  set.seed(2)
  x <- stats::setNames(c(stats::rexp(50), NA, 3, 3), c(paste0("p", 1:50), "na", "t1", "t2"))
  expected <- utils::head(sort(x, decreasing = TRUE), 7)
  expect_identical(largest(x, 7), expected)
  expect_identical(largest(x, 100), sort(x, decreasing = TRUE))
  expect_length(largest(x, 0), 0)
})

kinship_relationships <- list("parent-child", "full-siblings", "half-siblings", "first-cousins",
                              "unrelated", c(0.3, 0.5, 0.2))
kinship_thetas <- c(0, 0.01, 0.03, 0.2)

test_that("kinship factors weight each genotype by its probability given x", {
  # D3S1358 has the microvariant 15.2; x heterozygous and homozygous
  for (xa in list(c("14", "16"), c("15.2", "15.2"))) {
    x <- c(D3S1358.1 = xa[1], D3S1358.2 = xa[2])
    for (rel in kinship_relationships[c(2, 6)]) {
      for (t in c(0, 0.03)) {
        for (given in c("unrelated", "related")) {
          out <- kinship_factors(x, api_freqs[1], rel, t, given = given)$D3S1358
          ref <- api_factor_outcomes(xa[1], xa[2], api_freqs$D3S1358, ibd_probs(rel), t, given)
          expect_pools(out, ref, info = paste(xa[1], format(rel), t, given))
        }
      }
    }
  }
  # one cell by hand: full siblings, theta = 0.03, x = 14/16 and the
  # other person 14/14 (a value no other genotype has)
  t <- 0.03
  fs <- kinship_factors(c(D3S1358.1 = "14", D3S1358.2 = "16"), api_freqs[1], "full-siblings", t)
  cell <- fs$D3S1358[abs(fs$D3S1358$value - (0.25 + 0.25 / ((0.97 * 0.15 + 0.06) / 1.06))) < 1e-12, ]
  expect_equal(nrow(cell), 1L)
  expect_equal(cell$prob, (0.03 + 0.97 * 0.15) / 1.03 * (0.06 + 0.97 * 0.15) / 1.06, tolerance = 1e-14)
})

test_that("the expected index is 1 for an unrelated person and its inverse 1 for a relative", {
  # a small fixture, and real loci: S0590 (whose TH01 expectation came out
  # 0.874 for siblings at theta = 0.02 when unrelated genotypes were weighted
  # without conditioning on x) and a profile homozygous at TH01
  fixture <- api_profiles[c("A", "B"), ]
  cases <- list(list(x = fixture[1, ], freqs = api_freqs), list(x = fixture[2, ], freqs = api_freqs),
                list(x = str_db["S0590", ], freqs = str_freqs),
                list(x = str_db[which(str_db$TH01.1 == str_db$TH01.2)[1], ], freqs = str_freqs))
  for (case in cases) {
    for (rel in kinship_relationships) {
      k <- ibd_probs(rel)
      for (t in kinship_thetas) {
        info <- paste(rownames(case$x), attr(k, "relationship"), t)
        u <- kinship_factors(case$x, case$freqs, rel, t, given = "unrelated")
        r <- kinship_factors(case$x, case$freqs, rel, t, given = "related")
        expect_equal(vapply(u, function(d) sum(d$prob * d$value), 0), rep(1, length(u)),
                     tolerance = 1e-12, ignore_attr = TRUE, info = info)
        expect_equal(vapply(r, function(d) sum(d$prob), 0), rep(1, length(r)),
                     tolerance = 1e-12, ignore_attr = TRUE, info = info)
        # a relative never has a factor of 0; the inverse index weighs the
        # genotypes an unrelated person can have with a factor above 0
        expect_true(all(vapply(r, function(d) all(d$value > 0), TRUE)), info = info)
        inv <- vapply(r, function(d) sum(d$prob / d$value), 0)
        reach <- vapply(u, function(d) sum(d$prob[d$value > 0]), 0)
        expect_equal(inv, reach, tolerance = 1e-12, info = info)
        if (k[["k0"]] > 0) expect_equal(inv, rep(1, length(r)), tolerance = 1e-12,
                                        ignore_attr = TRUE, info = info)
      }
    }
  }
})

test_that("lookup tables refuse the settings they fix, naming them", {
  tabs <- kinship_tables(api_freqs, "parent-child")
  x <- api_profiles["A", ]
  y <- api_profiles
  broken <- tabs
  broken$tables$TH01 <- broken$tables$TH01[-1]
  cases <- list(
    list(quote(kinship_index(x, y, api_freqs, "full-siblings", tables = tabs)),
         "'freqs', 'relationship' cannot be given together with 'tables'"),
    list(quote(kinship_index(x, y, relationship = "parent-child", tables = tabs)),
         "'relationship' cannot be given together with 'tables'"),
    list(quote(kinship_index_pairs(y, y, theta = 0.01, tables = tabs)),
         "'theta' cannot be given together with 'tables'"),
    list(quote(kinship_index_matrix(y, y, api_freqs, tables = tabs)),
         "'freqs' cannot be given together with 'tables'"),
    list(quote(kinship_index(x, y, relationship = "full-siblings")), "'freqs' is needed when 'tables' is not given"),
    list(quote(kinship_index_matrix(y, y)), "'freqs' is needed when 'tables' is not given"),
    list(quote(kinship_index(x, y, tables = kinship_tables(api_freqs, loci = "TH01"))),
         "loci of 'x' have no lookup tables in 'tables': 'D3S1358', 'LX'"),
    list(quote(kinship_index(x, y, tables = broken)), "the table of locus 'TH01' does not fit its 5 alleles"),
    list(quote(kinship_tables(api_freqs, loci = c("TH01", "TH01"))), "'loci' names locus 'TH01' more than once"),
    list(quote(kinship_tables(api_freqs, loci = c("TH01", NA))), "'loci' must be names of loci"),
    list(quote(kinship_tables(api_freqs, loci = "FGA")), "'loci' names loci without allele frequencies: 'FGA'"),
    list(quote(kinship_factors(x, api_freqs, given = "relatives")),
         "'given' must be one of 'unrelated', 'related'; got 'relatives'"),
    list(quote(kinship_index(x, y, api_freqs, one_allele = "blank")), "'one_allele' must be one of")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "tavrolin_error_input",
                        info = deparse(case[[1]]))
  }
  # left out, the tables' own settings apply
  expect_identical(kinship_index(x, y, tables = tabs),
                   kinship_index(x, y, api_freqs, "parent-child"))
})

test_that("one allele and a blank is a homozygote by default, or a dropped-out allele", {
  freqs <- api_freqs[1]
  x <- c(D3S1358.1 = "15.2", D3S1358.2 = NA)
  xx <- c(D3S1358.1 = "15.2", D3S1358.2 = "15.2")
  y <- rbind(c("15.2", "15.2"), c("15.2", "16"), c(NA, "15.2"), c(NA, NA))
  colnames(y) <- names(x)
  rel <- "full-siblings"
  home <- kinship_index(xx, y[c(1, 2, 1, 4), ], freqs, rel, 0.01)
  expect_equal(unname(kinship_index(x, y, freqs, rel, 0.01)), unname(home))
  # read as missing, the locus is the partial genotype 15.2/- (both blank: 1)
  partial <- function(y) {
    partial_ki(x, y, freqs, 0.01, function(f) kinship_factor_of(f, ibd_probs(rel), 0.01))
  }
  expect_equal(unname(kinship_index(x, y, freqs, rel, 0.01, one_allele = "missing")),
               c(apply(y[1:3, ], 1, partial), 1), tolerance = 1e-12)
  hand <- 0.25 + 0.5 / 0.05 + 0.25 / 0.05^2
  expect_equal(unname(kinship_index(x, y[1, , drop = FALSE], freqs, rel)), hand)
  # pairs and matrix read both sides the same way
  expect_equal(unname(kinship_index_pairs(rbind(x, x), y[3:4, ], freqs, rel)), c(hand, 1))
  both <- partial_ki(x, y[3, ], freqs, 0, function(f) kinship_factor_of(f, ibd_probs(rel), 0))
  expect_equal(unname(kinship_index_pairs(rbind(x, x), y[3:4, ], freqs, rel, one_allele = "missing")),
               c(both, 1), tolerance = 1e-12)
  expect_equal(unname(kinship_index_matrix(rbind(x), y[3, , drop = FALSE], freqs, rel)[1, 1]), hand)
  expect_equal(unname(kinship_index_matrix(rbind(x), y[3, , drop = FALSE], freqs, rel,
                                           one_allele = "missing")[1, 1]), both, tolerance = 1e-12)
  # the distribution of the factor: that of the homozygote, or the single
  # value 1 for a locus with both alleles blank, whoever is compared
  for (given in c("unrelated", "related")) {
    expect_identical(kinship_factors(x, freqs, rel, 0.01, given),
                     kinship_factors(xx, freqs, rel, 0.01, given))
    one <- list(D3S1358 = data.frame(value = 1, prob = 1))
    expect_identical(kinship_factors(c(D3S1358.1 = NA, D3S1358.2 = NA), freqs, rel, 0.01, given), one)
  }
})

test_that("a dropped-out allele: the partial genotype's likelihood, hand-worked", {
  # 15/- against 15/16 at theta 0: with p the frequency of 15, summing over
  # the unseen allele gives (1 + p) / (2p(2 - p)) for parent and child and
  # 1/4 + (2 + p) / (4p(2 - p)) for full siblings, whatever the other
  # frequencies; read as 15/15 they are 1/(2p) and 1/4 + 1/(4p)
  p <- 0.2635
  freqs <- list(D3S1358 = c("14" = 0.1, "15" = p, "16" = 0.25, "17" = 0.2, "18" = 0.1865))
  x <- c(D3S1358.1 = "15", D3S1358.2 = NA)
  y <- rbind(c(D3S1358.1 = "15", D3S1358.2 = "16"))
  pc <- kinship_index(x, y, freqs, "parent-child", one_allele = "missing")
  fs <- kinship_index(x, y, freqs, "full-siblings", one_allele = "missing")
  expect_equal(unname(pc), (1 + p) / (2 * p * (2 - p)), tolerance = 1e-13)
  expect_equal(unname(fs), 0.25 + (2 + p) / (4 * p * (2 - p)), tolerance = 1e-13)
  # near the values a pedigree likelihood gives with the published table
  expect_equal(unname(c(pc, fs)), c(1.38064, 1.48667), tolerance = 1e-4)
  expect_equal(unname(kinship_index(x, y, freqs, "parent-child")), 1 / (2 * p))
  # the same from the other side, and with both sides partial
  expect_equal(kinship_index(y, rbind(x), freqs, "full-siblings", one_allele = "missing"), fs,
               ignore_attr = TRUE)
})

test_that("every kinship path sums over the unseen allele, with theta, as the plain sum does", {
  set.seed(19)
  x <- partial_profiles(6, api_freqs)
  y <- partial_profiles(9, api_freqs)
  for (rel in list("full-siblings", "parent-child", c(0.3, 0.5, 0.2))) {
    k <- ibd_probs(rel)
    for (t in c(0, 0.03)) {
      info <- paste(format(k), t)
      factor_of <- function(f) kinship_factor_of(f, k, t)
      ref <- partial_ki_matrix(x, y, api_freqs, t, factor_of)
      tabs <- kinship_tables(api_freqs, rel, t)
      m <- kinship_index_matrix(x, y, api_freqs, rel, t, one_allele = "missing")
      expect_equal(unname(m), ref, tolerance = 1e-12, info = info)
      expect_identical(kinship_index_matrix(x, y, tables = tabs, one_allele = "missing"), m)
      for (i in c(1, 4)) {
        direct <- kinship_index(x[i, ], y, api_freqs, rel, t, one_allele = "missing")
        expect_equal(unname(direct), ref[, i], tolerance = 1e-12, info = info)
        expect_equal(kinship_index(x[i, ], y, tables = tabs, one_allele = "missing"), direct,
                     tolerance = 1e-12, info = info)
        per <- kinship_index(x[i, ], y, api_freqs, rel, t, per_locus = TRUE, one_allele = "missing")
        expect_equal(per[3, ],
                     partial_ki(x[i, ], y[3, ], api_freqs, t, factor_of, per_locus = TRUE),
                     tolerance = 1e-12, info = info)
      }
      pairs <- kinship_index_pairs(x, y[1:6, ], api_freqs, rel, t, one_allele = "missing")
      expect_equal(unname(pairs), diag(ref[1:6, ]), tolerance = 1e-12, info = info)
      expect_equal(kinship_index_pairs(x, y[1:6, ], tables = tabs, one_allele = "missing"), pairs,
                   tolerance = 1e-12, info = info)
      for (block in c(2, 100)) {
        hits <- kinship_search(x, y, tables = tabs, top = Inf, block = block,
                               one_allele = "missing")
        expect_equal(hits$ki, ref[cbind(hits$row, hits$target)], tolerance = 1e-12, info = info)
        expect_true(all(diff(hits$ki)[diff(hits$target) == 0] <= 0))
      }
    }
  }
  # a profile's number is the same whatever else is in the call
  expect_identical(kinship_index_matrix(x[2, , drop = FALSE], y[5, , drop = FALSE], api_freqs,
                                        "full-siblings", one_allele = "missing")[1, 1],
                   kinship_index_matrix(x, y, api_freqs, "full-siblings",
                                        one_allele = "missing")[5, 2])
})

test_that("the factor distribution of a partial genotype keeps the expectations", {
  freqs <- api_freqs["D3S1358"]
  f <- freqs$D3S1358
  for (typed in list(c("15.2", NA), c(NA, "16"))) {
    x <- c(D3S1358.1 = typed[1], D3S1358.2 = typed[2])
    for (rel in list("full-siblings", "parent-child")) {
      k <- ibd_probs(rel)
      for (t in c(0, 0.03)) {
        info <- paste(typed[!is.na(typed)], format(rel), t)
        un <- kinship_factors(x, freqs, rel, t, "unrelated", one_allele = "missing")$D3S1358
        re <- kinship_factors(x, freqs, rel, t, "related", one_allele = "missing")$D3S1358
        # the oracle: every genotype of the other person, its factor against
        # the partial genotype and its probability given it
        g <- which(upper.tri(diag(length(f)), diag = TRUE), arr.ind = TRUE)
        g <- cbind(names(f)[g[, 1]], names(f)[g[, 2]])
        value <- apply(g, 1, function(h) {
          partial_ki_locus(typed[1], typed[2], h[1], h[2], f, t, kinship_factor_of(f, k, t))
        })
        prob <- apply(g, 1, function(h) {
          sum(vapply(partial_set(typed[1], typed[2], names(f)),
                     function(g1) partial_joint(g1, h, f, t), 0))
        })
        prob <- prob / sum(prob)
        expect_pools(un, data.frame(value = value, prob = prob), info = info)
        expect_equal(sum(un$value * un$prob), 1, tolerance = 1e-12, info = info)
        expect_equal(sum(re$prob), 1, tolerance = 1e-12, info = info)
      }
    }
  }
})

test_that("an allele of frequency 0 in either profile is refused, with or without theta", {
  freqs <- api_freqs
  freqs$TH01[c("9", "10")] <- c(0.28, 0)
  x <- api_profiles["B", ]
  x$TH01.2 <- "10"
  for (call in list(quote(kinship_index(x, api_profiles, freqs)),
                    quote(kinship_index(x, api_profiles, freqs, "full-siblings", theta = 0.01)),
                    quote(kinship_index(api_profiles["A", ], x, freqs, "full-siblings")),
                    quote(kinship_index_matrix(x, api_profiles, freqs)),
                    quote(kinship_index(x, api_profiles, tables = kinship_tables(freqs))),
                    quote(kinship_factors(x, freqs))))
    expect_error(eval(call), "locus 'TH01': allele '10'", fixed = TRUE,
                 class = "tavrolin_error_input", info = deparse(call))
})
