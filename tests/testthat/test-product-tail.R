# The exact upper-tail probability against worked values, the plain-R
# enumeration and the tail sums of the full distribution.

exactq <- function(q, values, probs, first, end, zero_mass = 0) {
  routine("Zexactq", q, values, probs, as.integer(first), as.integer(end), zero_mass)
}

test_that("worked examples", {
  v1 <- matrix(c(2, 3))
  p1 <- matrix(c(0.25, 0.75))
  expect_identical(exactq(2, v1, p1, 0, 2), 0.75)
  expect_identical(exactq(1.5, v1, p1, 0, 2), 1)
  expect_identical(exactq(3, v1, p1, 0, 2), 0)
  v <- matrix(c(1, 2), 2, 2)
  p <- matrix(0.5, 2, 2)
  expect_identical(exactq(1, v, p, c(0, 0), c(2, 2)), 0.75)
  expect_identical(exactq(2, v, p, c(0, 0), c(2, 2)), 0.25)
  expect_identical(exactq(0, v, p, c(0, 0), c(2, 2), 0.1), 1.1)
  expect_identical(exactq(-1, v, p, c(0, 0), c(2, 2), 0.1), 1.1)
  expect_identical(exactq(0.5, v, p, c(0, 0), c(2, 2), 0.1), 1)
  # A NaN threshold starts from the zero mass and passes no combination.
  expect_identical(exactq(NaN, v, p, c(0, 0), c(2, 2), 0.1), 0.1)
})

test_that("the tail matches the full distribution and the plain-R sum", {
  set.seed(21)
  for (case in 1:30) {
    dyadic <- case %% 2 == 0
    lay <- random_layout(sample(1:4, 1), 5, dyadic = dyadic)
    zm <- sample(c(0, 0.25), 1)
    dist <- call_productdist(lay$values, lay$probs, lay$first, lay$end, zero_mass = zm)
    ev <- product_events_r(lay$values, lay$probs, lay$first, lay$end)
    # The products are compared in extended precision, so a threshold equal to
    # a value rounded to double is used only where the values are exact.
    qs <- c((dist$x[-1] + dist$x[-length(dist$x)]) / 2, max(dist$x) + 1)
    if (dyadic) qs <- c(qs, dist$x)
    qs <- qs[qs > 0]
    for (q in qs) {
      got <- exactq(q, lay$values, lay$probs, lay$first, lay$end, zm)
      if (dyadic) {
        expect_identical(got, sum(dist$fx[dist$x > q]))
        expect_identical(got, sum(ev$p[ev$v > q]))
      } else {
        expect_equal(got, sum(dist$fx[dist$x > q]), tolerance = 1e-14)
        expect_equal(got, sum(ev$p[ev$v > q]), tolerance = 1e-14)
      }
    }
    expect_equal(exactq(0, lay$values, lay$probs, lay$first, lay$end, zm),
                 zm + sum(ev$p[ev$v > 0]), tolerance = 1e-14)
  }
})

test_that("the tail is summed in extended precision", {
  skip_if_long_double_emulated()
  n <- 4097
  p <- matrix(c(1, rep(2^-60, n - 1)))
  expect_identical(exactq(1, matrix(2, n, 1), p, 0, n), one_plus_small_terms())
})

test_that("loci are the columns of values, and the caller's first_row is unchanged", {
  v <- cbind(c(1, 2, 4), c(1, 2, 4))
  p <- cbind(c(0.5, 0.25, 0.25), c(0.5, 0.25, 0.25))
  first <- c(1L, 0L, 7L)  # longer than the loci; the extra entries are ignored
  copy <- first + 0L
  expect_identical(exactq(2, v, p, first, c(3L, 3L, 0L)), sum(c(0.25, 0.25) %o% c(0.5, 0.25, 0.25) *
                     (c(2, 4) %o% c(1, 2, 4) > 2)))
  expect_identical(first, copy)
})

test_that("layouts outside the caller's guarantees are rejected", {
  v <- matrix(c(1, 2, 3, 4), 2, 2)
  p <- matrix(0.5, 2, 2)
  eq <- function(values = v, probs = p, first = c(0L, 0L), end = c(2L, 2L)) {
    routine("Zexactq", 1, values, probs, first, end, 0)
  }
  cases <- list(
    quote(eq(values = matrix(0, 2, 0))), "'values' describes no loci",
    quote(eq(first = 0L)), "'first_row' has 1 entries, fewer than the 2 loci",
    quote(eq(end = 2L)), "'end_row' has 1 entries, fewer than the 2 loci",
    quote(eq(probs = p[, 1, drop = FALSE])), "'probs' has 1 columns, fewer than the 2 loci",
    quote(eq(first = c(0L, NA))), "'first_row' is NA at locus 2",
    quote(eq(first = c(2L, 0L))), "'end_row' is 2 at locus 1, not above 'first_row' (2)",
    quote(eq(end = c(2L, 5L))), "'end_row' is 5 at locus 2, beyond the 2 rows of 'values'",
    quote(eq(values = cbind(c(1, -Inf), 1))), "'values' holds -Inf in row 2, column 1",
    quote(eq(probs = cbind(c(NA, 1), 1))), "'probs' holds NA in row 1, column 1"
  )
  for (i in seq(1, length(cases), by = 2))
    expect_error(eval(cases[[i]]), cases[[i + 1]], fixed = TRUE)
})
