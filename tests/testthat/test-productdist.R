# The exact product distribution against hand-worked values and a plain-R
# enumeration.

test_that("worked examples", {
  got <- call_productdist(matrix(c(2, 3)), matrix(c(0.25, 0.75)), 0, 2)
  expect_identical(got, list(x = c(2, 3), fx = c(0.25, 0.75)))

  v <- matrix(c(1, 2), 2, 2)
  p <- matrix(0.5, 2, 2)
  expect_identical(call_productdist(v, p, c(0, 0), c(2, 2)),
                   list(x = c(1, 2, 4), fx = c(0.25, 0.5, 0.25)))
  expect_identical(call_productdist(v, p, c(0, 0), c(2, 2), zero_mass = 0.1, infinite_mass = 0.2),
                   list(x = c(0, 1, 2, 4, Inf), fx = c(0.1, 0.25, 0.5, 0.25, 0.2)))

  cum <- call_productdist(v, p, c(0, 0), c(2, 2), 0.1, 0.2, cumulative = TRUE)
  expect_named(cum, c("x", "Fx", "Fxbar"))
  expect_identical(cum$x, c(0, 1, 2, 4, Inf))
  expect_equal(cum$Fx, c(0.1, 0.35, 0.85, 1.1, 1.3), tolerance = 1e-15)
  expect_equal(cum$Fxbar, c(1.2, 0.95, 0.45, 0.2, 0), tolerance = 1e-15)

  one <- call_productdist(matrix(5), matrix(0.3), 0, 1, cumulative = TRUE)
  expect_identical(one, list(x = 5, Fx = 0.3, Fxbar = 0))
})

test_that("masses that are 0, negative or NaN add no event", {
  v <- matrix(c(1, 2), 2, 1)
  p <- matrix(0.5, 2, 1)
  for (m in c(0, -0.5, NaN, NA)) {
    expect_identical(routine("Zproductdist", v, p, 0L, 2L, 2L, m, m, FALSE),
                     list(x = c(1, 2), fx = c(0.5, 0.5)))
  }
})

test_that("exact layouts match the plain-R enumeration bit for bit", {
  set.seed(11)
  for (case in 1:40) {
    lay <- random_layout(sample(1:4, 1), 5, dyadic = TRUE)
    if (case %% 4 == 0) lay$values[lay$first[1] + 1, length(lay$first)] <- 0  # pools with zero_mass
    zm <- sample(c(0, 0.125), 1)
    im <- sample(c(0, 0.25), 1)
    want <- product_dist_r(lay$values, lay$probs, lay$first, lay$end, zm, im)
    got <- call_productdist(lay$values, lay$probs, lay$first, lay$end, zm, im)
    expect_identical(got, want)
    cum <- call_productdist(lay$values, lay$probs, lay$first, lay$end, zm, im, cumulative = TRUE)
    k <- length(want$x)
    expect_identical(cum$x, want$x)
    expect_identical(cum$Fx, cumsum(want$fx))
    expect_identical(cum$Fxbar, c(rev(cumsum(rev(want$fx[-1]))), 0))
  }
})

test_that("random layouts match the plain-R enumeration closely", {
  set.seed(12)
  for (case in 1:40) {
    lay <- random_layout(sample(1:5, 1), 6)
    zm <- sample(c(0, runif(1)), 1)
    im <- sample(c(0, runif(1)), 1)
    want <- product_dist_r(lay$values, lay$probs, lay$first, lay$end, zm, im)
    got <- call_productdist(lay$values, lay$probs, lay$first, lay$end, zm, im)
    expect_equal(got$x, want$x, tolerance = 1e-14)
    expect_equal(got$fx, want$fx, tolerance = 1e-14)
    cum <- call_productdist(lay$values, lay$probs, lay$first, lay$end, zm, im, cumulative = TRUE)
    total <- sum(want$fx)
    expect_equal(cum$Fx[length(cum$Fx)], total, tolerance = 1e-14)
    expect_equal(cum$Fx + cum$Fxbar, rep(total, length(cum$x)), tolerance = 1e-14)
  }
})

test_that("negative values, larger layouts and NaN products sort and pool correctly", {
  set.seed(13)
  for (case in 1:6) {
    lay <- random_layout(sample(2:4, 1), 6, dyadic = case %% 2 == 0)
    lay$values <- lay$values * sample(c(-1, 1), length(lay$values), replace = TRUE)
    want <- product_dist_r(lay$values, lay$probs, lay$first, lay$end, 0.5)
    got <- call_productdist(lay$values, lay$probs, lay$first, lay$end, 0.5)
    expect_equal(got, want, tolerance = 1e-14)
  }
  # 10^5 events over a wide range of values, many of them pooled: powers of
  # two before the last locus keep the running products exact.
  values <- cbind(c(2^sample(-20:20, 40, replace = TRUE), rep(1, 11)),
                  c(2^sample(-20:20, 50, replace = TRUE), 1), c(exp(rnorm(50, sd = 3)), 1))
  probs <- matrix(runif(153), 51, 3)
  want <- product_dist_r(values, probs, c(0, 0, 0), c(40, 50, 50))
  got <- call_productdist(values, probs, c(0, 0, 0), c(40, 50, 50))
  expect_lt(length(got$x), 0.2 * 40 * 50 * 50)
  expect_identical(got$x, want$x)
  expect_equal(got$fx, want$fx, tolerance = 1e-14)
  # Many events on a few values, next to far values 0 and +Inf.
  n <- 70000
  got <- call_productdist(matrix(rep(c(1, 1 + 2^-52), each = n / 2)), matrix(2^-17, n), 0, n,
                      zero_mass = 0.25, infinite_mass = 0.5)
  expect_identical(got, list(x = c(0, 1, 1 + 2^-52, Inf),
                             fx = c(0.25, n / 2 * 2^-17, n / 2 * 2^-17, 0.5)))
  # Each NaN product is a value of its own; the others are unaffected.
  v <- cbind(c(1, 2, 1), c(3, NaN, 5))
  p <- cbind(c(0.5, 0.5, 1), c(0.25, 0.25, 0.5))
  got <- call_productdist(v, p, c(0, 0), c(2, 3))
  keep <- !is.nan(got$x)
  expect_identical(sum(!keep), 2L)
  expect_identical(got$fx[!keep], c(0.125, 0.125))
  expect_identical(got$x[keep], c(3, 5, 6, 10))
  expect_identical(got$fx[keep], c(0.125, 0.25, 0.125, 0.25))
})

test_that("pooled mass is summed in extended precision", {
  skip_if_long_double_emulated()
  # One probability 1 and 4096 of 2^-60 at the same value: added one by one
  # to 1 in double precision, each small one is lost; the extended format
  # keeps all of them, and their sum 2^-48 survives rounding to double.
  n <- 4097
  p <- matrix(c(1, rep(2^-60, n - 1)))
  got <- call_productdist(matrix(1, n, 1), p, 0, n)
  expect_identical(got, list(x = 1, fx = one_plus_small_terms()))
  # The same through the running product of a two-locus layout.
  pad <- rep(1, n - 2)
  got <- call_productdist(cbind(c(3, 3, pad), 1), cbind(c(0.5, 0.5, pad), p), c(0, 0), c(2, n))
  expect_identical(got$fx, one_plus_small_terms())

  # The upper tail is formed from the pooled probabilities in extended
  # precision before the running sums.
  cum <- call_productdist(matrix(c(1, rep(2, n - 1))), p, 0, n, cumulative = TRUE)
  expect_identical(cum$Fxbar, c(4096 * 2^-60, 0))
  expect_identical(cum$Fx, c(1, 1 + 2^-48))
})

test_that("the caller's first_row is left unchanged", {
  lay <- random_layout(3, 4)
  first <- as.integer(lay$first)
  copy <- first + 0L
  routine("Zproductdist", lay$values, lay$probs, first, as.integer(lay$end),
          as.integer(prod(lay$end - lay$first)), 0, 0, FALSE)
  expect_identical(first, copy)
})

test_that("layouts outside the caller's guarantees are rejected", {
  v <- matrix(c(1, 2, 3, 4), 2, 2)
  p <- matrix(0.5, 2, 2)
  pd <- function(values = v, probs = p, first = c(0L, 0L), end = c(2L, 2L), count = 4L,
                 zm = 0, im = 0) {
    routine("Zproductdist", values, probs, first, end, count, zm, im, FALSE)
  }
  big <- function(rows, count, zm = 0, im = 0) {
    n <- max(rows)
    routine("Zproductdist", matrix(1, n, length(rows)), matrix(1, n, length(rows)),
            integer(length(rows)), as.integer(rows), count, zm, im, FALSE)
  }
  cases <- list(
    quote(pd(count = 5L)), "'event_count' is 5, but the loci and masses make 4 events",
    quote(pd(count = 3L)), "'event_count' is 3",
    quote(pd(count = NA_integer_)), "'event_count' is NA",
    quote(pd(count = 4L, zm = 0.1)), "make 5 events",
    quote(pd(first = integer(0), end = integer(0))), "'first_row' describes no loci",
    quote(pd(values = v[, 1, drop = FALSE])), "'values' has 1 columns, fewer than the 2 loci",
    quote(pd(probs = p[, 1, drop = FALSE])), "'probs' has 1 columns",
    quote(pd(end = 2L)), "'end_row' has 1 entries, fewer than the 2 loci",
    quote(pd(first = c(NA, 0L))), "'first_row' is NA at locus 1",
    quote(pd(end = c(2L, NA))), "'end_row' is NA at locus 2",
    quote(pd(first = c(0L, -1L))), "'first_row' is -1 at locus 2",
    quote(pd(first = c(1L, 0L), end = c(1L, 2L))), "'end_row' is 1 at locus 1, not above",
    quote(pd(first = c(1L, 0L), end = c(0L, 2L))), "'end_row' is 0 at locus 1, not above",
    quote(pd(end = c(3L, 2L))), "'end_row' is 3 at locus 1, beyond the 2 rows of 'values'",
    quote(pd(probs = p[1, , drop = FALSE])), "beyond the 1 rows of 'probs'",
    quote(pd(values = cbind(c(1, 0), 1))), "'values' holds 0 in row 2, column 1",
    quote(pd(values = cbind(c(Inf, 1), 1))), "'values' holds Inf in row 1, column 1",
    quote(pd(probs = cbind(c(0.5, NaN), 1))), "'probs' holds NaN in row 2, column 1",
    quote(pd(probs = cbind(c(0, 0.5), 1))), "'probs' holds 0 in row 1",
    # Counts beyond the event list's integer size, with and without the masses.
    quote(big(c(2000, 2000, 2000), 1L)), "the loci have more than 2147483647 combinations",
    quote(big(c(46341, 46341), 1L)), "the loci have more than 2147483647 combinations",
    quote(big(c(32767, 65538), 1L, 1, 1)), "'event_count' cannot count the 2147483648 events"
  )
  for (i in seq(1, length(cases), by = 2))
    expect_error(eval(cases[[i]]), cases[[i + 1]], fixed = TRUE)
  # Zero, infinite and NaN values are fine at the last locus.
  got <- pd(values = cbind(1, c(0, Inf)), count = 4L)
  expect_identical(got$x, c(0, Inf))
})
