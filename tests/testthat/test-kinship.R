# Kinship indices from allele frequencies.

zki <- function(x, paired, y, x_loci, y_loci, freqs, k, theta, per_locus) {
  routine("Zki", x, as.integer(paired), y, as.integer(x_loci), as.integer(y_loci), freqs,
          k[1], k[2], k[3], theta, as.integer(per_locus))
}

test_that("worked example and named relationships", {
  freqs <- matrix(c(0.1, 0.2, 0.3, 0.4), 4, 1)
  x <- matrix(c(1L, 2L), 1)
  expect_equal(zki(x, 0, matrix(c(2L, 1L), 1), 0, 0, freqs, c(0.25, 0.5, 0.25), 0, 1)[1, 1],
               8.375, tolerance = 1e-15)
  # Same homozygote, theta 0: k0 + k1 / q + k2 / q^2.
  k <- c(0.2, 0.5, 0.3)
  expect_equal(zki(matrix(3L, 1, 2), 0, matrix(3L, 1, 2), 0, 0, freqs, k, 0, 1)[1, 1],
               0.2 + 0.5 / 0.3 + 0.3 / 0.09, tolerance = 1e-14)

  set.seed(3)
  y <- random_profiles(40, 3, 4)
  x3 <- random_profiles(1, 3, 4)
  f3 <- random_freqs(4, 3)
  unrelated <- zki(x3, 0, y, 0:2, 0:2, f3, c(1, 0, 0), 0.02, 1)
  expect_identical(unrelated, matrix(1, 40, 3))
  # Parent and child sharing no allele at locus 2: the index is 0.
  pc <- zki(matrix(c(1L, 2L, 1L, 1L), 1), 0, matrix(c(3L, 1L, 4L, 4L), 1), 0:1, 0:1,
            matrix(0.25, 4, 2), c(0, 1, 0), 0.01, 0)
  expect_identical(pc, matrix(0, 1, 1))
})

test_that("every case of the factor table, both allele orders, matches the transcription", {
  set.seed(11)
  het_y <- rbind(c(1, 2), c(2, 1), c(1, 1), c(2, 2), c(1, 3), c(3, 1), c(2, 3), c(3, 2),
                 c(3, 3), c(3, 4))
  hom_y <- rbind(c(1, 1), c(1, 3), c(3, 1), c(3, 3), c(3, 4))
  for (rep in 1:20) {
    freqs <- matrix(stats::runif(4), 4, 1)
    k <- stats::runif(3)
    theta <- c(0, 0.01, 0.3, stats::runif(1))[rep %% 4 + 1]
    for (x in list(c(1L, 2L), c(2L, 1L), c(1L, 1L))) {
      ys <- if (x[1] == x[2]) hom_y else het_y
      storage.mode(ys) <- "integer"
      xm <- matrix(x, 1)
      want <- ki_r(xm, 0, ys, 0, 0, freqs, k[1], k[2], k[3], theta, 1)
      expect_identical(zki(xm, 0, ys, 0, 0, freqs, k, theta, 1), want)
    }
  }
  # The table's rows are distinct: no two cases collapse to the same formula.
  f <- zki(matrix(1:2, 1), 0, matrix(as.integer(het_y), ncol = 2), 0, 0,
           matrix(c(0.1, 0.25, 0.3, 0.35), 4, 1), c(0.1, 0.6, 0.3), 0.05, 1)[, 1]
  expect_identical(f[1], f[2])
  expect_identical(f[5], f[6])
  expect_identical(f[9], f[10])
  expect_length(unique(f[c(1, 3, 4, 5, 7, 9)]), 6)
})

test_that("random profiles, loci selections and layouts match the transcription", {
  set.seed(5)
  for (case in 1:25) {
    nloci_x <- sample(1:5, 1)
    nloci_y <- sample(1:5, 1)
    npos <- sample(0:min(nloci_x, nloci_y), 1)
    x_loci <- sample(nloci_x, npos) - 1L
    y_loci <- sample(nloci_y, npos) - 1L
    if (npos > 0 && case %% 4 == 0) y_loci <- c(y_loci, 0L)  # longer y_loci
    ny <- sample(c(0:3, 30), 1)
    nalleles <- sample(2:5, 1)
    y <- random_profiles(ny, nloci_y, nalleles, na = 0.08)
    x <- random_profiles(ny + sample(0:2, 1), nloci_x, nalleles, na = 0.08)
    if (nrow(x) == 0) x <- random_profiles(1, nloci_x, nalleles)
    freqs <- random_freqs(nalleles + 1, max(npos, 1))
    k <- stats::runif(3)
    theta <- sample(c(0, 0.01, 0.2, stats::runif(1)), 1)
    for (paired in c(0, 1)) for (per_locus in c(0, 1, 2)) {
      want <- ki_r(x, paired, y, x_loci, y_loci, freqs, k[1], k[2], k[3], theta, per_locus)
      got <- zki(x, paired, y, x_loci, y_loci, freqs, k, theta, per_locus)
      expect_identical(got, want)
    }
  }
})

test_that("paired agrees with unpaired; missing alleles leave cells at 1", {
  set.seed(8)
  y <- random_profiles(5000, 4, 6, na = 0.05)
  x <- random_profiles(1, 4, 6)
  freqs <- random_freqs(6, 4)
  k <- c(0.25, 0.5, 0.25)
  unpaired <- zki(x, 0, y, 0:3, 0:3, freqs, k, 0.03, 1)
  paired <- zki(x[rep(1, 5000), ], 7, y, 0:3, 0:3, freqs, k, 0.03, 1)
  expect_identical(paired, unpaired)
  expect_identical(unpaired, ki_r(x, 0, y, 0:3, 0:3, freqs, k[1], k[2], k[3], 0.03, 1))
  expect_true(all(unpaired[is.na(y[, 1]) | is.na(y[, 2]), 1] == 1))
  # Row 1 of x missing at a locus: that locus leaves every row unchanged.
  x[1, 3] <- NA
  got <- zki(x, 0, y, 0:3, 0:3, freqs, k, 0.03, 0)
  expect_identical(got[, 1], unpaired[, 1] * unpaired[, 3] * unpaired[, 4])
  expect_identical(zki(x, 0, y, integer(0), integer(0), freqs, k, 0.03, 3),
                   matrix(1, 5000, 1))
  expect_identical(zki(x, 1, y[0, ], 0:3, 0:3, freqs, k, 0.03, 2), matrix(1, 0, 8))
})

test_that("zero frequencies give IEEE infinities and NaN", {
  freqs <- matrix(c(0, 0.5), 2, 1)
  xm <- matrix(1L, 1, 2)
  expect_identical(zki(xm, 0, xm, 0, 0, freqs, c(0.25, 0.5, 0.25), 0, 1)[1, 1], Inf)
  expect_identical(zki(xm, 0, xm, 0, 0, freqs, c(0, 1, 0), 0, 1)[1, 1], NaN)
})

test_that("arguments outside the caller's guarantees are rejected", {
  x <- matrix(c(1L, 2L, 1L, 3L), 2)
  y <- matrix(c(1L, 2L, 2L, 2L), 2)
  f <- matrix(0.25, 4, 1)
  k <- c(0, 1, 0)
  cases <- list(
    list(quote(zki(x, 0, y, 0, 0, f, k, 0, -1)), "'per_locus' must be 0 or more, not -1"),
    list(quote(zki(x, 0, y, c(0, 0), c(0, 0), f, k, 0, .Machine$integer.max)),
         "'per_locus' of 2147483647 spaces"),
    list(quote(zki(x, 0, y, 1, 0, f, k, 0, 1)), "'x_loci' holds locus number 1 at position 1"),
    list(quote(zki(x, 0, y, NA, 0, f, k, 0, 1)), "'x_loci' holds locus number NA"),
    list(quote(zki(x, 0, y, 0, -1, f, k, 0, 1)), "'y_loci' holds locus number -1"),
    list(quote(zki(x, 0, y, c(0, 0), 0, f, k, 0, 1)),
         "'y_loci' has 1 entries, fewer than the 2 of 'x_loci'"),
    list(quote(zki(x, 0, y, c(0, 0), c(0, 0), f, k, 0, 1)),
         "'freqs' has 1 columns, fewer than the 2"),
    list(quote(zki(matrix(c(1L, 5L), 1), 0, y, 0, 0, f, k, 0, 1)),
         "'x' holds allele index 5 in row 1, column 2; indices must lie in 1..4"),
    list(quote(zki(matrix(c(0L, NA), 1), 0, y, 0, 0, f, k, 0, 1)), "'x' holds allele index 0"),
    list(quote(zki(rbind(x, c(1L, 9L)), 1, rbind(y, 1L), 0, 0, f, k, 0, 1)),
         "'x' holds allele index 9 in row 3, column 2"),
    list(quote(zki(x[1, , drop = FALSE], 1, y, 0, 0, f, k, 0, 1)),
         "'x' has 1 rows, fewer than the 2 rows of 'y'"),
    list(quote(zki(x[0, ], 0, y, 0, 0, f, k, 0, 1)), "'x' has no rows")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # x with no rows is fine when there is no y row to compare it with.
  expect_identical(zki(x[0, ], 0, y[0, ], 0, 0, f, k, 0, 1), matrix(1, 0, 1))
})
