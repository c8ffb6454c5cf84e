# Weighted allele counts per locus against table() and against a plain-R walk
# over the two columns of each locus in the order the sums are built.

count_alleles_r <- function(x, nalleles, weights) {
  n <- nrow(x)
  nloci <- ncol(x) %/% 2
  out <- matrix(0, nalleles, nloci)
  for (l in seq_len(nloci)) {
    run <- c(x[, 2 * l - 1], x[, 2 * l])
    for (j in seq_along(run)) {
      a <- run[j]
      if (!is.na(a)) out[a, l] <- out[a, l] + weights[(j - 1) %% n + 1]
    }
  }
  out
}

test_that("unit weights give the allele counts of table()", {
  set.seed(3)
  nalleles <- 9L
  x <- random_profiles(80, 4, nalleles - 2L, na = 0.1)  # the last two rows stay 0
  got <- routine("Zcountallelescpp", x, nalleles, rep(1, 80))
  for (l in 1:4) {
    alleles <- c(x[, 2 * l - 1], x[, 2 * l])
    expect_identical(got[, l], as.vector(table(factor(alleles, levels = 1:nalleles))) + 0)
    expect_identical(sum(got[, l]), 160 - sum(is.na(alleles)))
  }
  expect_identical(got[8:9, ], matrix(0, 2, 4))
  expect_identical(attributes(got), list(dim = c(9L, 4L)))
})

test_that("random weighted profiles match the plain-R walk bit for bit", {
  set.seed(5)
  for (case in 1:30) {
    n <- sample(c(0:3, 40), 1)
    nloci <- sample(0:5, 1)
    nalleles <- sample(1:7, 1)
    x <- random_profiles(n, nloci, nalleles, na = 0.15)
    if (case %% 4 == 0) x <- cbind(x, rep(99L, n))  # an odd last column is not read
    weights <- c(runif(n, -1, 3), runif(2))  # elements past n are not read
    expect_identical(routine("Zcountallelescpp", x, nalleles + 1L, weights),
                     count_alleles_r(x, nalleles + 1L, weights))
  }
})

test_that("homozygotes add twice, missing alleles nothing", {
  x <- rbind(c(2L, 2L), c(1L, NA), c(NA, NA), c(NA, 3L))
  w <- c(0.5, 0.25, 8, 4)
  expect_identical(routine("Zcountallelescpp", x, 3L, w), matrix(c(0.25, 1, 4), 3, 1))
  expect_identical(routine("Zcountallelescpp", matrix(1L, 3, 1), 2L, rep(1, 3)),
                   matrix(0, 2, 0))
  expect_identical(routine("Zcountallelescpp", matrix(0L, 0, 4), 2L, numeric(0)),
                   matrix(0, 2, 2))
  expect_identical(routine("Zcountallelescpp", matrix(NA_integer_, 2, 2), 0L, c(1, 1)),
                   matrix(0, 0, 1))
})

test_that("bad allele indices, nalleles and short weights are rejected", {
  x <- rbind(c(1L, 2L, 1L, 1L), c(2L, 1L, 3L, 2L))
  expect_error(routine("Zcountallelescpp", x, 2L, c(1, 1)),
               "'x' holds allele index 3 in row 2, column 3; indices must lie in 1\\.\\.2")
  x[1, 2] <- 0L
  expect_error(routine("Zcountallelescpp", x, 3L, c(1, 1)),
               "'x' holds allele index 0 in row 1, column 2")
  x[1, 2] <- -4L
  expect_error(routine("Zcountallelescpp", x, 3L, c(1, 1)), "allele index -4 in row 1, column 2")
  ok <- matrix(1L, 2, 2)
  expect_error(routine("Zcountallelescpp", ok, -1L, c(1, 1)), "'nalleles' is -1; it must be 0")
  expect_error(routine("Zcountallelescpp", ok, NA_integer_, c(1, 1)), "'nalleles' is NA")
  expect_error(routine("Zcountallelescpp", ok, 2L, 1),
               "'weights' has 1 elements, fewer than the 2 profiles")
  expect_error(routine("Zcountallelescpp", 1:4, 2L, c(1, 1)), "not a matrix")
})
