# Kinship indices looked up in per-locus tables.

test_that("the length-9 genotype order and allele-pair cells in stored order", {
  tab <- list(as.numeric(1:9))
  # Genotypes (1,1) -> 0, (1,2) -> 1, (2,2) -> 2; the cell is g1 * 3 + g2 + 1.
  targets <- matrix(c(2L, 1L, 1L, 1L, 2L, 2L), 3, byrow = TRUE)  # genotypes 1, 0, 2
  db <- matrix(c(2L, 2L, 1L, 1L, 2L, 1L), 3, byrow = TRUE)       # genotypes 2, 0, 1
  expect_identical(routine("ZcompKItargetsdbwithtable", tab, targets, db),
                   matrix(c(6, 4, 5, 3, 1, 2, 9, 7, 8), 3))
  expect_identical(routine("ZcompKIpairswithtable", tab, targets, db), c(6, 1, 8))
  expect_identical(routine("ZcompKIpairswithtable", tab, db, targets), c(8, 1, 6))
  # A length that is no square of a triangular number is read with the
  # truncated G = 3, n = 2.
  expect_identical(routine("ZcompKIpairswithtable", list(as.numeric(1:11)), targets, db),
                   c(6, 1, 8))
  db2 <- rbind(db, c(1L, 2L))
  expect_identical(routine("ZcompKIwithtable", list(matrix(c(1, 2, 3, 4), 2)), db2),
                   c(4, 1, 2, 3))
  expect_identical(routine("ZcompKIwithtable", list(matrix(1:4, 2)), db2), c(4, 1, 2, 3))
})

test_that("random tables match plain-R lookups, missing loci contribute nothing", {
  set.seed(21)
  for (case in 1:15) {
    nloci <- sample(0:4, 1)
    n <- sample(1:5, nloci, replace = TRUE)
    nmax <- if (nloci) min(n) else 3
    tables <- lapply(seq_len(nloci), function(l) random_genotype_table(n[l], case %% 3 == 0))
    if (case %% 4 == 0) tables <- lapply(tables, function(t) matrix(t, sqrt(length(t))))
    tables <- c(tables, list("unread"))
    targets <- random_profiles(sample(c(0:3, 12), 1), nloci, nmax, na = 0.1)
    db <- random_profiles(sample(c(0:3, 25), 1), nloci, nmax, na = 0.1)
    if (case %% 5 == 0) {
      targets <- cbind(targets, 99L)
      db <- cbind(db, 99L)
    }
    expect_identical(routine("ZcompKItargetsdbwithtable", tables, targets, db),
                     targetsdb_r(tables, targets, db))
    x <- random_profiles(sample(c(0:3, 25), 1), nloci, nmax, na = 0.1)
    y <- rbind(random_profiles(nrow(x), nloci, nmax, na = 0.1), matrix(1L, 1, 2 * nloci))
    expect_identical(routine("ZcompKIpairswithtable", tables, x, y), pairs_r(tables, x, y))

    pairs <- lapply(seq_len(nloci), function(l) matrix(stats::rexp(nmax * (nmax + 1)), nmax))
    if (case %% 3 == 0) pairs <- lapply(pairs, function(m) matrix(as.integer(m * 10), nmax))
    expect_identical(routine("ZcompKIwithtable", c(pairs, list(NULL)), db),
                     allele_pairs_r(pairs, db))
  }
})

test_that("many targets and database rows cover whole and partial blocks", {
  set.seed(22)
  nloci <- 3
  tables <- lapply(c(40, 3, 7), function(n) random_genotype_table(n))
  nmax <- 3
  targets <- random_profiles(157, nloci, nmax, na = 0.02)
  db <- random_profiles(131, nloci, nmax, na = 0.02)
  expect_identical(routine("ZcompKItargetsdbwithtable", tables, targets, db),
                   targetsdb_r(tables, targets, db))
  # Past one block of database rows: each column equals the pairs routine
  # run on that target repeated against the database.
  big <- random_profiles(17000, nloci, nmax, na = 0.02)
  got <- routine("ZcompKItargetsdbwithtable", tables, targets[1:17, ], big)
  for (i in c(1, 16, 17)) {
    expect_identical(got[, i], routine("ZcompKIpairswithtable", tables,
                                       targets[rep(i, 17000), ], big))
  }
  # A target missing at a locus leaves its column unchanged there.
  targets[5, 1] <- NA
  got <- routine("ZcompKItargetsdbwithtable", tables[2:3], targets[, 3:6], db[, 3:6])
  got1 <- routine("ZcompKItargetsdbwithtable", tables, targets, db)
  expect_identical(got1[, 5], got[, 5])
})

test_that("tables filled with Zki's own factors reproduce Zki", {
  set.seed(31)
  nloci <- 3
  n <- 4
  freqs <- random_freqs(n, nloci)
  k <- c(0.3, 0.5, 0.2)
  theta <- 0.02
  geno <- all_genotypes(n)
  G <- nrow(geno)
  # Cell g1 * G + g2: genotype g1 as x (alleles in increasing order) against
  # genotype g2 as y.
  gp <- lapply(seq_len(nloci), function(l) {
    tab <- numeric(G * G)
    for (g1 in seq_len(G)) {
      f <- routine("Zki", geno[g1, , drop = FALSE], 0L, geno, 0L, 0L,
                   freqs[, l, drop = FALSE], k[1], k[2], k[3], theta, 1L)[, 1]
      tab[(g1 - 1) * G + seq_len(G)] <- f
    }
    tab
  })
  targets <- random_profiles(6, nloci, n, na = 0.05)
  for (l in seq_len(nloci)) {  # targets stored with their alleles in increasing order
    cols <- 2 * l - 1:0
    targets[, cols] <- t(apply(targets[, cols], 1, function(r) if (anyNA(r)) r else sort(r)))
  }
  db <- random_profiles(300, nloci, n, na = 0.05)
  got <- routine("ZcompKItargetsdbwithtable", gp, targets, db)
  for (i in seq_len(nrow(targets))) {
    want <- routine("Zki", targets[i, , drop = FALSE], 0L, db, 0:2, 0:2, freqs, k[1], k[2],
                    k[3], theta, 0L)[, 1]
    expect_identical(got[, i], want)
  }
  x <- targets[sample(6, 300, replace = TRUE), ]
  expect_identical(routine("ZcompKIpairswithtable", gp, x, db),
                   routine("Zki", x, 1L, db, 0:2, 0:2, freqs, k[1], k[2], k[3], theta, 0L)[, 1])

  # Allele-pair tables: cell (a, b) is Zki of the fixed profile against (a, b).
  x1 <- targets[1, , drop = FALSE]
  ap <- lapply(seq_len(nloci), function(l) {
    ab <- as.matrix(expand.grid(seq_len(n), seq_len(n)))
    storage.mode(ab) <- "integer"
    f <- routine("Zki", x1, 0L, ab, l - 1L, 0L, freqs[, l, drop = FALSE], k[1], k[2], k[3],
                 theta, 1L)[, 1]
    matrix(f, n)
  })
  expect_identical(routine("ZcompKIwithtable", ap, db), got[, 1])
})

test_that("result shapes", {
  tab <- list(as.numeric(1:9), as.numeric(1:9))
  p <- matrix(1L, 2, 4)
  expect_identical(routine("ZcompKIwithtable", list(matrix(1, 1, 1)), matrix(1L, 0, 2)),
                   numeric(0))
  expect_identical(routine("ZcompKItargetsdbwithtable", tab, p, p[0, ]), matrix(1, 0, 2))
  expect_identical(routine("ZcompKItargetsdbwithtable", tab, p[0, ], p), matrix(1, 2, 0))
  expect_identical(routine("ZcompKIpairswithtable", tab, p[0, ], p), numeric(0))
  expect_identical(routine("ZcompKItargetsdbwithtable", list(), matrix(1L, 3, 1),
                           matrix(1L, 2, 1)), matrix(1, 2, 3))
  expect_identical(routine("ZcompKIwithtable", list(), matrix(1L, 3, 0)), c(1, 1, 1))
  expect_identical(routine("ZcompKItargetsdbwithtable", list(rep(1, 9), rep(1L, 9)), p, p),
                   matrix(1, 2, 2))
})

test_that("tables and profiles outside the caller's guarantees are rejected", {
  p <- matrix(c(1L, 2L), 1)
  t9 <- list(as.numeric(1:9))
  cases <- list(
    list(quote(routine("ZcompKIwithtable", list(1:4), p)), "not a matrix"),
    list(quote(routine("ZcompKIwithtable", list(matrix("a", 2, 2)), p)),
         "not compatible with requested type"),
    list(quote(routine("ZcompKItargetsdbwithtable", list("a"), p, p)),
         "not compatible with requested type"),
    list(quote(routine("ZcompKIpairswithtable", list(list(1)), p, p)),
         "not compatible with requested type"),
    list(quote(routine("ZcompKIwithtable", list(), p)),
         "'tables' has 0 elements, fewer than the 1 loci of 'db'"),
    list(quote(routine("ZcompKItargetsdbwithtable", list(), p, p)),
         "'tables' has 0 elements, fewer than the 1 loci of 'targets'"),
    list(quote(routine("ZcompKIpairswithtable", list(), p, p)),
         "'tables' has 0 elements, fewer than the 1 loci of 'x'"),
    list(quote(routine("ZcompKIwithtable", list(matrix(1, 1, 3)), p[, 2:1, drop = FALSE])),
         "'db' holds allele index 2 in row 1, column 1; indices must lie in 1..1 (the rows"),
    list(quote(routine("ZcompKIwithtable", list(matrix(1, 3, 1)), p)),
         "'db' holds allele index 2 in row 1, column 2; indices must lie in 1..1 (the columns"),
    list(quote(routine("ZcompKIwithtable", list(matrix(1, 3, 3)), matrix(c(NA, -1L), 1))),
         "'db' holds allele index -1"),
    list(quote(routine("ZcompKItargetsdbwithtable", t9, matrix(c(1L, 3L), 1), p)),
         "'targets' holds allele index 3 in row 1, column 2; indices must lie in 1..2"),
    list(quote(routine("ZcompKItargetsdbwithtable", t9, p, rbind(p, c(0L, NA)))),
         "'db' holds allele index 0 in row 2, column 1"),
    list(quote(routine("ZcompKIpairswithtable", list(as.numeric(1:8)), p, p)),
         "'x' holds allele index 2 in row 1, column 2; indices must lie in 1..1"),
    list(quote(routine("ZcompKItargetsdbwithtable", list(numeric(0)), p, p)),
         "'targets' holds allele index 1 in row 1, column 1; indices must lie in 1..0"),
    list(quote(routine("ZcompKIpairswithtable", t9, p, matrix(c(2L, 7L), 1))),
         "'y' holds allele index 7"),
    list(quote(routine("ZcompKIpairswithtable", t9, rbind(p, p), p)),
         "'y' has 1 rows, fewer than the 2 rows of 'x'"),
    list(quote(routine("ZcompKIpairswithtable", t9, p, matrix(1L, 1, 1))),
         "'y' has 1 columns, too few for the 1 loci of 'x'"),
    list(quote(routine("ZcompKItargetsdbwithtable", t9, p, matrix(1L, 1, 1))),
         "'db' has 1 columns, too few for the 1 loci of 'targets'")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})
