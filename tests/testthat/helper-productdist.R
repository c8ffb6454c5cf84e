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

call_productdist <- function(values, probs, first, end, zero_mass = 0, infinite_mass = 0,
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

# Case `case` of the tail walks' tests: a random layout of a number of loci
# drawn from `nloci`, of up to `maxout` outcomes each, dyadic in the even
# cases, with an outcome of probability 0 at locus j in the cases that
# zero[j] divides. Its thresholds lie below the least product, between
# products, above the largest and at the extremes, and where the products
# are dyadic also at each product and one step of a double below it, which
# are decided exactly: the product is not above the first and is above the
# second. `plain` is the plain-R mass strictly above each threshold.
tail_case <- function(case, nloci, maxout, zero = integer()) {
  dyadic <- case %% 2 == 0
  lay <- random_layout(nloci[sample.int(length(nloci), 1)], maxout, dyadic = dyadic)
  for (j in seq_along(zero)) if (case %% zero[j] == 0) lay$probs[lay$first[j] + 1, j] <- 0
  ev <- product_events_r(lay$values, lay$probs, lay$first, lay$end)
  x <- sort(unique(ev$v))
  t <- c(-Inf, -1, 0, min(x) / 2, (x[-1] + x[-length(x)]) / 2, max(x) * 2, Inf)
  if (dyadic) t <- c(t, x, x * (1 - 2^-53))
  t <- sort(unique(t))
  list(lay = lay, dyadic = dyadic, t = t,
       plain = vapply(t, function(ti) sum(ev$p[ev$v > ti]), 0))
}

# ---- the full walk over every combination, in pieces ----------------------
# tail_prob() once walked every combination this way; it stays here as the
# reference that the split walk must agree with.

# One call of the native full walk: the mass strictly above each of the
# ascending thresholds.
tail_walk <- function(t, lay, first = lay$first, end = lay$end, carry = numeric(2 * length(t))) {
  r <- routine("tail_probs", t, lay$values, lay$probs, as.integer(first), as.integer(end), carry)
  r[seq_along(t)] + r[length(t) + seq_along(t)]
}

# The native walk multiplies the trailing loci out into one sorted table of
# at most this many outcomes (its own limit, mirrored here only to size the
# pieces of the walk); each combination of the other loci then costs about
# one search per threshold.
tail_table_outcomes <- 2^16

# Searches per native call of the tail walk: a few hundredths of a second,
# so that an interrupt is answered at once.
tail_chunk_searches <- 2^22

# How many trailing loci the native walk puts into its table.
tail_table_loci <- function(n) {
  m <- 1L
  while (m < length(n) && prod(as.double(n[length(n) - 0:m])) <= tail_table_outcomes) m <- m + 1L
  m
}

# The mass strictly above each of the ascending thresholds `t`, over the
# combinations of the layout, walked in pieces of about `searches`
# searches: of the loci before the table, those before
# the first one whose rows leave few enough combinations each are fixed to
# one row at a time (an odometer here), and that locus is walked in ranges
# of rows.
walk_tail <- function(lay, t, searches = tail_chunk_searches) {
  n <- lay$end
  n_loci <- length(n)
  head <- n_loci - tail_table_loci(n)
  first <- integer(n_loci)
  end <- as.integer(n)
  carry <- numeric(2L * length(t))
  walk <- function() {
    routine("tail_probs", t, lay$values, lay$probs, first, end, carry)
  }
  k <- length(t)
  if (head == 0L) {
    carry <- walk()
    return(carry[seq_len(k)] + carry[k + seq_len(k)])
  }
  chunk <- max(1, floor(searches / (1 + k)))
  per_row <- rev(cumprod(rev(c(n[seq_len(head)][-1L], 1))))
  split <- which(per_row <= chunk)[1L]
  rows <- as.integer(min(n[split], max(1, floor(chunk / per_row[split]))))
  starts <- seq.int(0L, n[split] - 1L, by = rows)
  lead <- seq_len(split - 1L)
  at <- integer(length(lead))
  repeat {
    first[lead] <- at
    end[lead] <- at + 1L
    for (s in starts) {
      first[split] <- s
      end[split] <- min(s + rows, n[split])
      carry <- walk()
    }
    j <- length(lead)
    while (j > 0L && at[j] == n[j] - 1L) {
      at[j] <- 0L
      j <- j - 1L
    }
    if (j == 0L) break
    at[j] <- at[j] + 1L
  }
  carry[seq_len(k)] + carry[k + seq_len(k)]
}

# P(X >= q) from factors by the full walk, with tail_prob()'s rule for ties
# and the mass at 0.
full_walk_tail_prob <- function(factors, q) {
  f <- Tavrolin:::read_factors(factors, "x")
  zero <- Tavrolin:::zero_mass_of(f)
  outcomes <- vapply(f, function(l) length(l$value), integer(1))
  at_zero <- ifelse(q <= 0, zero, 0)
  if (any(outcomes == 0L)) return(at_zero)
  lay <- Tavrolin:::outcome_layout(f[order(outcomes)])
  t <- Tavrolin:::tail_threshold(q)
  distinct <- sort(unique(t))
  walk_tail(lay, distinct)[match(t, distinct)] + at_zero
}
