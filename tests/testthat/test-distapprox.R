# Reduction of a distribution against worked examples and a plain-R
# transcription of the passes.

distapprox <- function(dist, max_points, ratio = 0.1, ratio_factor = 2, method = 1L) {
  routine("Zdistapprox", dist, max_points, ratio, ratio_factor, as.integer(method))
}

distapprox_r <- function(x, fx, max_points, ratio, ratio_factor, method) {
  r <- ratio
  while (length(x) > max_points) {
    h <- 1 + r
    n <- length(x)
    g <- 1
    w <- 0
    while (g <= n) {
      t <- x[g] * h
      s <- fx[g]
      m <- x[g] * fx[g]
      k <- g + 1
      while (k <= n && isTRUE(x[k] < t)) {
        s <- s + fx[k]
        m <- m + x[k] * fx[k]
        k <- k + 1
      }
      w <- w + 1
      x[w] <- switch(as.character(method), "2" = x[k - 1], "3" = if (m > 0) m / s else 0, x[g])
      fx[w] <- s
      g <- k
    }
    x <- x[seq_len(w)]
    fx <- fx[seq_len(w)]
    if (length(x) > max_points) r <- r * ratio_factor
  }
  list(x = x, fx = fx, min.r = r)
}

test_that("worked examples", {
  one <- list(x = c(1, 1.05, 1.2, 2), fx = c(0.1, 0.2, 0.3, 0.4))
  three <- list(x = c(1, 1.05, 1.3, 2), fx = c(0.1, 0.2, 0.3, 0.4))
  want_one <- list(c(1, 1.2, 2), c(1.05, 1.2, 2), c((1 * 0.1 + 1.05 * 0.2) / (0.1 + 0.2), 1.2, 2))
  want_three <- list(c(1, 2), c(1.3, 2), c(0.7 / 0.6, 2))
  for (method in 1:3) {
    got <- distapprox(one, 3, method = method)
    expect_named(got, c("x", "fx", "min.r"))
    expect_equal(got$x, want_one[[method]], tolerance = 1e-15)
    expect_equal(got$fx, c(0.3, 0.3, 0.4), tolerance = 1e-15)
    expect_identical(got$min.r, 0.1)
    got <- distapprox(three, 2, method = method)
    expect_equal(got$x, want_three[[method]], tolerance = 1e-15)
    expect_equal(got$fx, c(0.6, 0.4), tolerance = 1e-15)
    expect_identical(got$min.r, 0.4)
  }
  # Any other method keeps the first value of each group.
  expect_identical(distapprox(three, 2, method = 7), distapprox(three, 2, method = 1))
  # Nothing to do: unchanged, with min.r the starting ratio.
  expect_identical(distapprox(three, 4, ratio = 0.3), c(three, list(min.r = 0.3)))
  expect_identical(distapprox(list(x = numeric(0), fx = numeric(0)), 1),
                   list(x = numeric(0), fx = numeric(0), min.r = 0.1))
  # A value exactly at the group's threshold starts a group of its own.
  got <- distapprox(list(x = c(1, 1.5), fx = c(0.5, 0.5)), 1, ratio = 0.5, ratio_factor = 2)
  expect_identical(got, list(x = 1, fx = 1, min.r = 1))
  # Under method 3 a group whose sum of value times probability is 0 gets 0.
  got <- distapprox(list(x = c(1, 2, 2.1), fx = c(0, 0.5, 0.5)), 2, method = 3)
  expect_identical(got$x, c(0, (2 * 0.5 + 2.1 * 0.5) / 1))
})

test_that("random distributions match the plain-R passes and keep their mass", {
  set.seed(31)
  for (case in 1:40) {
    n <- sample(c(1:5, 50, 300), 1)
    x <- sort(exp(rnorm(n, sd = 3)))
    fx <- runif(n)
    mp <- sample(seq_len(max(1, n)), 1)
    ratio <- sample(c(1e-3, 0.05, 1), 1)
    factor <- sample(c(1.1, 2, 10), 1)
    for (method in 1:3) {
      got <- distapprox(list(x = x, fx = fx), mp, ratio, factor, method)
      expect_identical(got, distapprox_r(x, fx, mp, ratio, factor, method))
      expect_lte(length(got$x), mp)
      expect_equal(sum(got$fx), sum(fx), tolerance = 1e-13)
    }
  }
})

test_that("the result of the product distribution goes straight in", {
  set.seed(32)
  lay <- random_layout(4, 6)
  dist <- product_dist(lay$values, lay$probs, lay$first, lay$end, zero_mass = 0.01,
                       infinite_mass = 0.02)
  for (method in 1:3) {
    got <- distapprox(dist, 10, 0.01, 1.5, method)
    expect_identical(got, distapprox_r(dist$x, dist$fx, 10, 0.01, 1.5, method))
    expect_lte(length(got$x), 10)
    expect_equal(sum(got$fx), sum(dist$fx), tolerance = 1e-13)
    # 0 and Inf never pool; they stay the first and last points.
    expect_identical(got$x[1], 0)
    expect_identical(got$fx[c(1, length(got$fx))], c(0.01, 0.02))
  }
  # Other elements are ignored and numbers of other types are read as doubles.
  extra <- list(a = "z", fx = c(1L, 3L), x = c(TRUE, TRUE), x = "second")
  expect_identical(distapprox(extra, 1, method = 3), list(x = 1, fx = 4, min.r = 0.1))
})

test_that("inputs the passes cannot reduce are rejected", {
  d <- list(x = c(1, 2, 3), fx = c(0.2, 0.3, 0.5))
  cases <- list(
    quote(distapprox(list(c(1, 2), c(0.5, 0.5)), 1)), "index out of bounds",
    quote(distapprox(list(x = c(1, 2), f = c(0.5, 0.5)), 1)), "index out of bounds",
    quote(distapprox(list(X = 1, fx = 1), 1)), "index out of bounds",
    quote(distapprox(list(x = "1", fx = 1), 1)), "not compatible with requested type",
    quote(distapprox(list(x = 1, fx = list(1)), 1)), "not compatible with requested type",
    quote(distapprox(list(x = c(1, 2), fx = 1), 1)),
    "'dist' has 2 values in \"x\" but 1 probabilities in \"fx\"",
    quote(distapprox(d, 0)), "'max_points' is 0; it must be 1 or more",
    quote(distapprox(d, -3)), "'max_points' is -3",
    quote(distapprox(d, 1, ratio = 0)), "'ratio' is 0; it must be above 0",
    quote(distapprox(d, 1, ratio = -1)), "'ratio' is -1",
    quote(distapprox(d, 1, ratio = NaN)), "'ratio' is NaN",
    quote(distapprox(d, 1, ratio_factor = 1)), "'ratio_factor' is 1; it must be above 1",
    quote(distapprox(d, 1, ratio_factor = 0.5)), "'ratio_factor' is 0.5",
    quote(distapprox(d, 1, ratio_factor = NA)), "'ratio_factor' is NA",
    quote(distapprox(list(x = c(0, 1, 2, Inf), fx = rep(0.25, 4)), 2)),
    "'dist' cannot be reduced to 2 points: at least 3 remain",
    quote(distapprox(list(x = c(-2, -1, 1), fx = rep(1, 3)), 2)), "at least 3 remain",
    quote(distapprox(list(x = c(1, NaN, 2), fx = rep(1, 3)), 1, method = 2)), "at least 3 remain",
    # Method 3 turns a point of probability 0 into the value 0, which then
    # never pools; the passes notice once the ratio is unbounded.
    quote(distapprox(list(x = c(1, 5), fx = c(0, 1)), 1, method = 3)),
    "'dist' cannot be reduced to 1 points: at least 2 remain"
  )
  for (i in seq(1, length(cases), by = 2))
    expect_error(eval(cases[[i]]), cases[[i + 1]], fixed = TRUE)
  e <- condition_of(distapprox(list(1), 1))
  expect_s3_class(e, "Rcpp::index_out_of_bounds")
  expect_identical(conditionMessage(e), "index out of bounds")
  # The same values with room for the points that never pool.
  got <- distapprox(list(x = c(0, 1, 2, Inf), fx = rep(0.25, 4)), 3)
  expect_identical(got$x, c(0, 1, Inf))
  expect_identical(got$fx, c(0.25, 0.5, 0.25))
})
