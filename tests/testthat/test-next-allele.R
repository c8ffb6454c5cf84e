# Next-allele probabilities against a plain-R transcription of the sampling
# formula, with its order of operations: the count as a double times theta,
# plus (1 - theta) * p, over (observed - 1) * theta + 1.

next_allele_r <- function(a, count, observed, freqs, theta) {
  (as.double(count) * theta + (1 - theta) * freqs[a]) / (as.double(observed - 1L) * theta + 1)
}

# An NA cell of `seen` counts towards m and equals no query allele.
prnextallele_r <- function(alleles, seen, freqs, theta) {
  vapply(seq_along(alleles), function(k) {
    count <- sum(seen[k, ] == alleles[k], na.rm = TRUE)
    next_allele_r(alleles[k], count, ncol(seen), freqs, theta)
  }, 0)
}

prnextalleles_r <- function(alleles, seen, freqs, theta) {
  out <- rep(1, nrow(alleles))
  for (d in seq_len(ncol(alleles))) {
    for (r in seq_len(nrow(alleles))) {
      a <- alleles[r, d]
      count <- sum(alleles[r, seq_len(d - 1)] == a) + sum(seen[r, ] == a, na.rm = TRUE)
      out[r] <- next_allele_r(a, count, ncol(seen) + d - 1L, freqs, theta) * out[r]
    }
  }
  out
}

random_seen <- function(nrow, m, nalleles) {
  seen <- matrix(sample.int(nalleles, nrow * m, replace = TRUE), nrow, m)
  seen[sample(length(seen), length(seen) %/% 8)] <- NA_integer_
  seen
}

test_that("worked values", {
  p <- c(0.1, 0.2, 0.7)
  # Allele 1 seen twice among two alleles.
  expect_equal(routine("Zprnextallele", 1L, matrix(1L, 1, 2), p, 0.01), 0.119 / 1.01,
               tolerance = 1e-15)
  # Nothing seen: the frequency (NaN at theta = 1, where it is 0/0).
  none <- matrix(0L, 3, 0)
  expect_equal(routine("Zprnextallele", 1:3, none, p, 0.3), p, tolerance = 1e-15)
  expect_identical(routine("Zprnextallele", 1:3, none, p, 1), rep(NaN, 3))
  # theta = 0: the frequency whatever has been seen.
  expect_identical(routine("Zprnextallele", c(1L, 2L), matrix(1L, 2, 3), p, 0), p[1:2])
  expect_identical(routine("Zprnextalleles", matrix(c(1L, 3L, 3L), 1), matrix(3L, 1, 2), p, 0),
                   p[3] * (p[3] * p[1]))
  # NA cells of `seen` are observed alleles that match nothing.
  expect_identical(routine("Zprnextallele", 1L, matrix(NA_integer_, 1, 2), p, 0.1),
                   (0 * 0.1 + 0.9 * 0.1) / (1 * 0.1 + 1))
})

test_that("sequences of draws condition on the seen and the earlier draws", {
  p <- c(0.1, 0.2, 0.7)
  theta <- 0.05
  # Seen (a, b), drawn (a, b).
  got <- routine("Zprnextalleles", matrix(1:2, 1), matrix(1:2, 1), p, theta)
  expect_equal(got, ((theta + (1 - theta) * p[1]) / (1 + theta)) *
                      ((theta + (1 - theta) * p[2]) / (1 + 2 * theta)), tolerance = 1e-15)
  # A repeated draw counts the draws before it.
  got <- routine("Zprnextalleles", matrix(1L, 1, 3), matrix(0L, 1, 0), p, theta)
  expect_equal(got, p[1] * (theta + (1 - theta) * p[1]) *
                      ((2 * theta + (1 - theta) * p[1]) / (1 + theta)), tolerance = 1e-15)
  # No draws: ones; no queries: an empty vector.
  expect_identical(routine("Zprnextalleles", matrix(0L, 4, 0), matrix(1L, 4, 2), p, theta),
                   rep(1, 4))
  expect_identical(routine("Zprnextalleles", matrix(0L, 0, 2), matrix(0L, 0, 2), p, theta),
                   numeric(0))
  expect_identical(routine("Zprnextallele", integer(0), matrix(0L, 0, 2), p, theta), numeric(0))
})

test_that("two draws from nothing give the genotype probability of a profile", {
  set.seed(7)
  freqs <- random_freqs(6, 1)
  for (theta in c(0, 0.01, 0.2, 0.5)) {
    pairs <- rbind(cbind(1:6, 1:6), t(combn(6, 2)))
    storage.mode(pairs) <- "integer"
    drawn <- routine("Zprnextalleles", pairs, matrix(0L, nrow(pairs), 0), freqs[, 1], theta)
    genotype <- routine("Zrmp", pairs, freqs, theta, 1L)[, 1]
    het <- pairs[, 1] != pairs[, 2]
    expect_equal(drawn[!het], genotype[!het], tolerance = 1e-14)
    expect_equal(drawn[het], genotype[het] / 2, tolerance = 1e-14)
  }
})

test_that("random queries match the plain-R computation bit for bit", {
  set.seed(11)
  for (case in 1:40) {
    nalleles <- sample(1:8, 1)
    freqs <- random_freqs(nalleles, 1)[, 1]
    n <- sample(c(0:4, 60), 1)
    m <- sample(0:5, 1)
    ndraws <- sample(0:4, 1)
    theta <- sample(c(0, 0.01, 0.3, 1, runif(1)), 1)
    seen <- random_seen(n + sample(0:2, 1), m, nalleles)  # extra rows are not read
    alleles <- sample.int(nalleles, n, replace = TRUE)
    expect_identical(routine("Zprnextallele", alleles, seen, freqs, theta),
                     prnextallele_r(alleles, seen, freqs, theta))

    drawn <- matrix(sample.int(nalleles, n * ndraws, replace = TRUE), n, ndraws)
    got <- routine("Zprnextalleles", drawn, seen, freqs, theta)
    expect_identical(got, prnextalleles_r(drawn, seen[seq_len(n), , drop = FALSE], freqs, theta))
    # Draw by draw: each one is a single next allele, given the seen alleles
    # and the draws before it.
    product <- rep(1, n)
    for (d in seq_len(ndraws)) {
      before <- cbind(seen[seq_len(n), , drop = FALSE], drawn[, seq_len(d - 1), drop = FALSE])
      product <- routine("Zprnextallele", drawn[, d], before, freqs, theta) * product
    }
    expect_identical(got, product)
  }
})

test_that("query alleles outside the frequencies and short 'seen' are rejected", {
  p <- c(0.1, 0.2, 0.7)
  seen <- matrix(1L, 3, 2)
  cases <- list(
    list(c(1L, NA, 2L), "'alleles' holds allele NA at position 2; .*1\\.\\.3"),
    list(c(1L, 0L, 2L), "'alleles' holds allele 0 at position 2"),
    list(c(4L, 1L, 2L), "'alleles' holds allele 4 at position 1"),
    list(c(-1L, 1L, 2L), "'alleles' holds allele -1 at position 1"))
  for (case in cases) expect_error(routine("Zprnextallele", case[[1]], seen, p, 0.1), case[[2]])
  expect_error(routine("Zprnextallele", 1:3, seen[1:2, ], p, 0.1),
               "'seen' has 2 rows, fewer than the 3 queries")
  expect_error(routine("Zprnextallele", 1L, matrix(1L, 1, 1), numeric(0), 0.1),
               "'alleles' holds allele 1 at position 1")

  drawn <- matrix(1L, 3, 2)
  drawn[2, 2] <- NA
  expect_error(routine("Zprnextalleles", drawn, seen, p, 0.1),
               "'alleles' holds allele NA in row 2, column 2")
  drawn[2, 2] <- 9L
  expect_error(routine("Zprnextalleles", drawn, seen, p, 0.1),
               "'alleles' holds allele 9 in row 2, column 2")
  expect_error(routine("Zprnextalleles", matrix(1L, 3, 2), seen[1:2, ], p, 0.1),
               "'seen' has 2 rows, fewer than the 3 queries")
  expect_error(routine("Zprnextalleles", 1:3, seen, p, 0.1), "not a matrix")
  expect_error(routine("Zprnextallele", 1:3, 1:3, p, 0.1), "not a matrix")
})
