# Exact distribution by listing every combination in plain R.
api_product <- function(factors) {
  grid <- expand.grid(lapply(factors, function(f) seq_along(f$value)))
  v <- p <- rep(1, nrow(grid))
  for (j in seq_along(factors)) {
    v <- v * factors[[j]]$value[grid[[j]]]
    p <- p * factors[[j]]$prob[grid[[j]]]
  }
  pooled <- tapply(p, v, sum)
  data.frame(x = sort(unique(v)), fx = as.vector(pooled[order(as.numeric(names(pooled)))]))
}

api_small_factors <- list(
  a = data.frame(value = c(0, 0.5, 2, 4), prob = c(0.1, 0.4, 0.3, 0.2)),
  b = data.frame(value = c(1, 3, 0.25), prob = c(0.5, 0.25, 0.25)),
  c = data.frame(value = c(2, 1, 0), prob = c(0.6, 0.3, 0.1))
)

# (Tavrolin:: because a helper of the routine tests has a function of that name.)
test_that("the exact product distribution and its tails match a plain enumeration", {
  d <- Tavrolin::product_dist(api_small_factors)
  ref <- api_product(api_small_factors)
  expect_equal(as.data.frame(d), ref)
  expect_equal(d$fx[1], 1 - 0.9 * 0.9)
  q <- c(-1, 0, 0.1, 1, 2, 5, 100)
  tail_ref <- vapply(q, function(qi) sum(ref$fx[ref$x > qi]), 0)
  expect_equal(tail_prob(d, q), tail_ref)
  expect_equal(tail_prob(api_small_factors, q), tail_ref)
  cum <- Tavrolin::product_dist(api_small_factors, cumulative = TRUE)
  expect_equal(cum$Fx + cum$Fxbar, rep(1, length(cum$x)))
  expect_equal(tail_prob(cum, q), tail_ref)
  expect_error(Tavrolin::product_dist(api_small_factors, max_events = 10), "more than 'max_events'")
  expect_error(Tavrolin::product_dist(list(a = data.frame(value = c(1, -2), prob = c(0.5, 0.5)))),
               "values must be finite and not negative; value 2 is -2")
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(d), d)
})

test_that("reduction pools neighbours by a widening ratio", {
  d <- list(x = c(1, 1.05, 1.3, 2), fx = c(0.1, 0.2, 0.3, 0.4))
  r <- reduce_dist(d, max_points = 2, ratio = 0.1, ratio_factor = 2, method = "first")
  expect_equal(r$x, c(1, 2))
  expect_equal(r$fx, c(0.6, 0.4))
  expect_equal(attr(r, "ratio"), 0.4)
  # a point at 0 is kept apart
  z <- reduce_dist(list(x = c(0, d$x), fx = c(0.5, d$fx / 2)), max_points = 3, ratio = 0.1,
                   ratio_factor = 2, method = "mean")
  expect_equal(z$x[1], 0)
  expect_equal(sum(z$fx), 1)
  expect_length(z$x, 3)
  expect_error(reduce_dist(d, ratio_factor = 1), "'ratio_factor' must be a number above 1")
})

test_that("stepwise tail probabilities come close to the exact ones", {
  fac <- kinship_factors(str_db[1, ], str_freqs, "full-siblings", theta = 0.01)[1:7]
  exact <- Tavrolin::product_dist(fac)
  step <- product_dist_stepwise(fac, max_points = 500, loci_per_step = 2)
  expect_gt(attr(step, "ratio"), 0)
  expect_lte(length(step$x), 501)
  expect_equal(sum(step$fx), sum(exact$fx))
  # thresholds at quantiles of the exact distribution, where tails are not tiny
  # (between two values, since a product that rounds to a value may lie on
  # either side of it)
  k <- findInterval(c(0.5, 0.9, 0.99, 0.999), cumsum(exact$fx)) + 1
  q <- sqrt(exact$x[k] * exact$x[k + 1])
  te <- tail_prob(exact, q)
  ts <- tail_prob(step, q)
  expect_equal(ts, te, tolerance = 0.05)
  expect_equal(tail_prob(fac, q), te)
  # over all 18 loci, where exact enumeration would not fit
  all18 <- product_dist_stepwise(kinship_factors(str_db[1, ], str_freqs, "parent-child"),
                                 max_points = 2000)
  expect_equal(sum(all18$fx), 1)
  expect_s3_class(all18, "product_dist")
})
