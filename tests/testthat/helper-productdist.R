# Plain-R versions of the product distribution and its tail, by full
# enumeration of the outcome combinations in double precision.

# Every combination of one outcome per locus: the products of the values and
# of the probabilities, with the zero and infinite masses as extra events.
product_events_r <- function(values, probs, first, end, zero_mass = 0, infinite_mass = 0) {
  rows <- lapply(seq_along(first), function(j) seq.int(first[j] + 1, end[j]))
  grid <- expand.grid(rows)
  v <- rep(1, nrow(grid))
  p <- rep(1, nrow(grid))
  for (j in seq_along(first)) {
    v <- v * values[grid[[j]], j]
    p <- p * probs[grid[[j]], j]
  }
  if (isTRUE(zero_mass > 0)) {
    v <- c(0, v)
    p <- c(zero_mass, p)
  }
  if (isTRUE(infinite_mass > 0)) {
    v <- c(v, Inf)
    p <- c(p, infinite_mass)
  }
  list(v = v, p = p)
}

# The distinct values, ascending, with their pooled probabilities.
product_dist_r <- function(...) {
  ev <- product_events_r(...)
  x <- sort(unique(ev$v))
  list(x = x, fx = as.vector(tapply(ev$p, match(ev$v, x), sum)))
}

product_dist <- function(values, probs, first, end, zero_mass = 0, infinite_mass = 0,
                         cumulative = FALSE, event_count = NULL) {
  if (is.null(event_count))
    event_count <- isTRUE(zero_mass > 0) + prod(end - first) + isTRUE(infinite_mass > 0)
  routine("Zproductdist", values, probs, as.integer(first), as.integer(end),
          as.integer(event_count), zero_mass, infinite_mass, cumulative)
}

# A random layout of `nloci` loci with up to `maxout` outcomes each, placed at
# random row offsets of matrices whose row counts differ. `dyadic` draws
# powers of two and probabilities k/16, so every product and sum is exact.
random_layout <- function(nloci, maxout, dyadic = FALSE) {
  n <- sample.int(maxout, nloci, replace = TRUE)
  first <- sample(0:3, nloci, replace = TRUE)
  end <- first + n
  nv <- max(end) + sample(0:2, 1)
  np <- max(end) + sample(0:2, 1)
  if (dyadic) {
    values <- matrix(2^sample(-3:3, nv * nloci, replace = TRUE), nv, nloci)
    probs <- matrix(sample.int(15, np * nloci, replace = TRUE) / 16, np, nloci)
  } else {
    values <- matrix(rexp(nv * nloci) * 10, nv, nloci)
    probs <- matrix(runif(np * nloci), np, nloci)
  }
  list(values = values, probs = probs, first = first, end = end)
}
