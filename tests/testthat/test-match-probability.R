# Match probabilities against a plain-R transcription of the genotype
# probability, with its order of operations.

genotype_prob_r <- function(a, b, p, q, theta) {
  ifelse(is.na(a) | is.na(b),
         ifelse(is.na(a), 1, p) * ifelse(is.na(b), 1, q),
         ifelse(a == b, ((1 - theta) * p + theta) * p, ((p + p) * q) * (1 - theta)))
}

rmp_r <- function(x, freqs, theta, per_locus) {
  n <- nrow(x)
  nloci <- ncol(x) %/% 2
  ncol_out <- if (per_locus * nloci > 0) per_locus * nloci else 1
  out <- matrix(1, n, ncol_out)
  for (l in seq_len(nloci)) {
    a <- x[, 2 * l - 1]
    b <- x[, 2 * l]
    p <- freqs[cbind(ifelse(is.na(a), 1L, a), l)]
    q <- freqs[cbind(ifelse(is.na(b), 1L, b), l)]
    col <- per_locus * (l - 1) + 1
    out[, col] <- genotype_prob_r(a, b, p, q, theta) * out[, col]
  }
  out
}

test_that("worked values", {
  freqs <- matrix(c(0.1, 0.2), 2, 1)
  hom <- routine("Zrmp", matrix(1L, 1, 2), freqs, 0.01, 1L)
  het <- routine("Zrmp", matrix(c(1L, 2L), 1, 2), freqs, 0.01, 1L)
  expect_equal(hom[1, 1], 0.0109, tolerance = 1e-15)
  expect_equal(het[1, 1], 0.0396, tolerance = 1e-15)
  expect_identical(routine("Zrmp", matrix(1L, 1, 2), freqs, 0, 1L)[1, 1], 0.1 * 0.1)
  expect_identical(routine("Zrmp", matrix(c(2L, 1L), 1, 2), freqs, 0, 1L)[1, 1],
                   (0.1 + 0.1) * 0.2)
})

test_that("random profiles match the plain-R computation bit for bit", {
  set.seed(42)
  for (case in 1:30) {
    nloci <- sample(0:6, 1)
    n <- sample(c(0:3, 50), 1)
    nalleles <- sample(2:9, 1)
    x <- random_profiles(n, nloci, nalleles, na = 0.1)
    if (case %% 3 == 0) x <- cbind(x, sample.int(nalleles, n, replace = TRUE))  # odd column
    freqs <- random_freqs(nalleles, max(nloci, 1))
    theta <- sample(c(0, 0.01, 0.3, 1, runif(1)), 1)
    for (per_locus in c(0L, 1L, 2L, 3L)) {
      want <- rmp_r(x, freqs, theta, per_locus)
      expect_identical(routine("Zrmp", x, freqs, theta, per_locus), want)
      expect_identical(routine("Zrmpcppmat", x, freqs, theta, per_locus), want)
    }
    expect_identical(routine("Zrmpcpp", x, freqs, theta), as.vector(rmp_r(x, freqs, theta, 0L)))
  }
})

test_that("missing alleles, allele order and theta = 1", {
  freqs <- matrix(c(0.1, 0.2, 0.7), 3, 1)
  x <- rbind(c(1L, NA), c(NA, 3L), c(NA, NA), c(1L, 2L), c(2L, 1L), c(3L, 3L))
  got <- routine("Zrmp", x, freqs, 0.05, 1L)[, 1]
  expect_identical(got[1:3], c(0.1, 0.7, 1))
  expect_identical(got[4], got[5])
  one <- routine("Zrmp", x[4:6, ], freqs, 1, 1L)[, 1]
  expect_identical(one, c(0, 0, 0.7))
})

test_that("shapes: no loci, no profiles, spaced columns, no attributes beyond dim", {
  freqs <- matrix(0.5, 2, 3)
  expect_identical(routine("Zrmp", matrix(1L, 3, 0), freqs, 0, 1L), matrix(1, 3, 1))
  expect_identical(routine("Zrmp", matrix(1L, 3, 1), freqs, 0, 0L), matrix(1, 3, 1))
  expect_identical(routine("Zrmpcpp", matrix(1L, 3, 1), freqs, 0), c(1, 1, 1))
  expect_identical(routine("Zrmp", matrix(1L, 0, 6), freqs, 0, 1L), matrix(1, 0, 3))
  expect_identical(routine("Zrmpcpp", matrix(1L, 0, 6), freqs, 0), numeric(0))
  x <- matrix(c(1L, 2L), 1, 6)
  dimnames(x) <- list("p1", paste0("c", 1:6))
  got <- routine("Zrmp", x, freqs, 0, 2L)
  expect_identical(attributes(got), list(dim = c(1L, 6L)))
  expect_identical(got[, c(2, 4, 6)], c(1, 1, 1))
  expect_identical(got[, 1], 0.5)
  expect_null(attributes(routine("Zrmpcpp", x, freqs, 0)))
})

test_that("inputs outside the frequency table are rejected, naming the argument", {
  freqs <- matrix(0.5, 2, 2)
  x <- matrix(c(1L, 2L, 1L, 3L), 1, 4)
  for (fn in c("Zrmp", "Zrmpcppmat")) {
    expect_error(routine(fn, x, freqs, 0, 1L), "'x' holds allele index 3 in row 1, column 4")
    expect_error(routine(fn, matrix(1L, 1, 4), freqs, 0, -1L), "'per_locus' must be 0 or more, not -1")
    expect_error(routine(fn, matrix(1L, 1, 6), freqs, 0, 1L), "'freqs' has 2 columns, fewer than the 3 loci")
    expect_error(routine(fn, matrix(1L, 1, 4), freqs, 0, .Machine$integer.max), "'per_locus'")
  }
  expect_error(routine("Zrmpcpp", matrix(c(0L, 1L), 1, 2), freqs, 0), "allele index 0")
  expect_error(routine("Zrmpcpp", matrix(c(-1L, 1L), 1, 2), freqs, 0), "allele index -1")
  # The input is never changed.
  x0 <- matrix(c(1L, 2L, 2L, 2L), 1, 4)
  copy <- x0 + 0L
  routine("Zrmp", x0, freqs, 0, 1L)
  expect_identical(x0, copy)
})
