# The vector utilities: interval positions, descending partial selection,
# the extended-precision sum of products and the finite-positive range test.

test_that("interval positions count the break points at or below each value", {
  expect_identical(routine("ZfindIntervalcpp", c(0.5, 1, 2.5, 3, 7), c(1, 2, 3)),
                   c(0L, 1L, 2L, 3L, 3L))
  expect_identical(routine("ZfindIntervalcpp", 2, c(1, 2, 2, 3)), 3L)
  expect_identical(routine("ZfindIntervalcpp", c(NaN, NA, 2), c(1, 2, 3)), c(3L, 3L, 2L))
  expect_identical(routine("ZfindIntervalcpp", c(-Inf, 0, Inf), numeric(0)), integer(3))
  expect_identical(routine("ZfindIntervalcpp", numeric(0), c(1, 2)), integer(0))
  expect_identical(routine("ZfindIntervalcpp", 1:3, c(1.5, 2.5)), 0:2)  # integers converted
})

test_that("interval positions agree with findInterval on sorted breaks with ties", {
  set.seed(13)
  for (case in 1:30) {
    breaks <- sort(round(runif(sample(c(1:6, 200), 1), -5, 5)))
    x <- c(round(runif(100, -6, 6), 1), breaks, -Inf, Inf)
    expect_identical(routine("ZfindIntervalcpp", x, breaks), findInterval(x, breaks))
  }
})

test_that("unsorted or NaN-bearing breaks give positions within the breaks", {
  set.seed(17)
  breaks <- c(runif(50), NaN, NA, runif(20))
  got <- routine("ZfindIntervalcpp", c(runif(200), NaN), breaks)
  expect_true(all(got >= 0L & got <= length(breaks)))
})

nth_postcondition <- function(out, x, n) {
  k <- n + 1
  want <- sort(x, decreasing = TRUE)[k]
  expect_identical(out[[k]], want)
  expect_true(all(out[seq_len(n)] >= want))
  expect_true(all(out[-seq_len(k)] <= want))
  expect_identical(sort(unname(out)), sort(unname(x)))
}

test_that("partial selection puts the n-th largest in place", {
  expect_identical(routine("Zstl_nth_element", c(3, 1, 4, 1, 5), 0L)[1], 5)
  got <- routine("Zstl_nth_element", c(3, 1, 4, 1, 5), 2L)
  expect_identical(got[3], 3)
  expect_setequal(got[1:2], c(4, 5))
  expect_identical(got[4:5], c(1, 1))

  set.seed(19)
  for (case in 1:40) {
    len <- sample(c(1:10, 500), 1)
    x <- round(rnorm(len), sample(0:2, 1))  # ties
    n <- sample(0:(len - 1), 1)
    nth_postcondition(routine("Zstl_nth_element", x, n), x, n)
  }
})

test_that("partial selection works on a copy and leaves names in input order", {
  x <- c(a = 2, b = 9, c = 4, d = 7)
  attr(x, "note") <- "kept"
  before <- x
  out <- routine("Zstl_nth_element", x, 1L)
  expect_identical(x, before)
  expect_identical(names(out), names(x))
  expect_identical(attr(out, "note"), "kept")
  expect_identical(out[[2]], 7)
  # n equal to the length: the copy in input order.
  expect_identical(routine("Zstl_nth_element", x, 4L), x)
  expect_identical(routine("Zstl_nth_element", numeric(0), 0L), numeric(0))
})

test_that("partial selection places NaN after every number", {
  set.seed(23)
  for (case in 1:20) {
    x <- c(rnorm(30), rep(NaN, 5))[sample(35)]
    n <- sample(0:34, 1)
    out <- routine("Zstl_nth_element", x, n)
    want <- sort(x, decreasing = TRUE, na.last = TRUE)[n + 1]
    expect_identical(out[n + 1], want)
    if (!is.nan(want)) expect_true(all(out[seq_len(n)] >= want))
    expect_identical(sum(is.nan(out)), 5L)
  }
})

test_that("a position outside 0..length is rejected", {
  for (n in list(-1L, 4L, NA_integer_)) {
    expect_error(routine("Zstl_nth_element", c(1, 2, 3), n),
                 "^'n' is (-1|4|NA); it must lie in 0\\.\\.3")
  }
})

test_that("the sum of products is accumulated in extended precision", {
  skip_if_long_double_emulated()
  expect_identical(routine("Zsumprodxy", numeric(0), numeric(0)), 0)
  # 1e16 + 1 needs 54 significant bits.
  expect_identical(routine("Zsumprodxy", c(1e16, 1, -1e16), c(1, 1, 1)),
                   if (extended_digits() > 53L) 1 else 0)
  expect_identical(routine("Zsumprodxy", c(2, 3), c(5, 7, 1e300)), 31)
  set.seed(29)
  for (case in 1:30) {
    len <- sample(c(0:5, 1000), 1)
    x <- rnorm(len) * 10^sample(-8:16, len, replace = TRUE)
    y <- rnorm(len) * 10^sample(-8:8, len, replace = TRUE)
    expect_identical(routine("Zsumprodxy", x, y), sum(x * y))
  }
})

test_that("a short y is the index out of bounds error", {
  e <- condition_of(routine("Zsumprodxy", c(1, 2, 3), c(1, 2)))
  expect_identical(conditionMessage(e), "index out of bounds")
  expect_s3_class(e, "Rcpp::index_out_of_bounds")
  expect_error(routine("Zsumprodxy", 1, numeric(0)), "index out of bounds")
})

test_that("finite positive ranges", {
  expect_identical(routine("Zallfinitepos", numeric(0), 3L, 2L), TRUE)
  expect_identical(routine("Zallfinitepos", c(1, 2), 1L, 0L), TRUE)
  expect_identical(routine("Zallfinitepos", c(1e-300, 1e300), 1L, 2L), TRUE)
  extremes <- c(.Machine$double.xmin, .Machine$double.xmax)
  expect_identical(routine("Zallfinitepos", extremes, 1L, 2L), TRUE)
  for (bad in list(0, -0, 5e-324, .Machine$double.xmin / 2, -1, NA_real_, NaN, Inf, -Inf)) {
    x <- c(1, bad, 2)
    expect_identical(routine("Zallfinitepos", x, 1L, 3L), FALSE)
    expect_identical(routine("Zallfinitepos", x, 2L, 2L), FALSE)
    expect_identical(routine("Zallfinitepos", x, 3L, 3L), TRUE)  # outside the range
  }
  set.seed(31)
  pool <- c(1, 2.5, 1e-310, 0, -3, NaN, Inf)
  for (case in 1:40) {
    x <- sample(pool, 8, replace = TRUE, prob = c(10, 10, 1, 1, 1, 1, 1))
    from <- sample.int(8L, 1)
    to <- from - 1L + sample.int(9L - from, 1)
    v <- x[from:to]
    expect_identical(routine("Zallfinitepos", x, from, to),
                     all(is.finite(v) & v >= .Machine$double.xmin))
  }
})

test_that("a range outside the vector is rejected", {
  x <- c(1, 2, 3)
  expect_error(routine("Zallfinitepos", x, 0L, 2L), "^'from' is 0; it must lie in 1\\.\\.3")
  expect_error(routine("Zallfinitepos", x, 2L, 4L), "^'to' is 4; it must lie in 1\\.\\.3")
  expect_error(routine("Zallfinitepos", x, NA_integer_, 2L), "^'from' is NA")
  expect_error(routine("Zallfinitepos", x, 1L, NA_integer_), "^'to' is NA")
})
