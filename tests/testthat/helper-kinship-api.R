# Plain-R oracle of the distribution of a kinship factor at one locus: every
# genotype c/d of the other person with its probability given x = a/b, from
# the sampling formula written out draw by draw.

api_next_allele <- function(allele, seen, f, t) {
  (sum(seen == allele) * t + (1 - t) * f[[allele]]) / (1 + (length(seen) - 1) * t)
}

api_genotype_given <- function(c, d, a, b, f, t) {
  p <- api_next_allele(c, c(a, b), f, t) * api_next_allele(d, c(a, b, c), f, t)
  if (c == d) p else 2 * p
}

# One row per genotype of the locus: value (the factor against x) and prob
# (under "unrelated", or under "related" as the relative's probability).
api_factor_outcomes <- function(a, b, f, k, t, given) {
  labels <- names(f)
  pairs <- which(upper.tri(diag(length(f)), diag = TRUE), arr.ind = TRUE)
  cs <- labels[pairs[, 1]]
  ds <- labels[pairs[, 2]]
  value <- mapply(function(c, d) api_ki_locus(a, b, c, d, f, k, t), cs, ds)
  prob <- mapply(function(c, d) api_genotype_given(c, d, a, b, f, t), cs, ds)
  if (given == "related") prob <- prob * value
  data.frame(value = unname(value), prob = unname(prob))
}

# Expects a pooled distribution (value, prob) to hold the oracle's outcomes:
# each genotype of positive probability maps to a pooled value equal to its
# own, and the probabilities of the genotypes pooled there add up.
expect_pools <- function(pooled, outcomes, info = NULL) {
  outcomes <- outcomes[outcomes$prob > 0, ]
  at <- vapply(outcomes$value, function(v) which.min(abs(pooled$value - v)), 1L)
  expect_equal(pooled$value[at], outcomes$value, tolerance = 1e-12, info = info)
  expect_equal(pooled$prob, as.vector(tapply(outcomes$prob, factor(at, seq_along(pooled$value)), sum)),
               tolerance = 1e-12, info = info)
}
