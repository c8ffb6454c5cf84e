# The exact distribution at one locus of a target and its simulated
# relative, enumerated draw by draw: the target's two alleles and the
# relative's new ones by the Balding-Nichols sampling formula, the IBD state
# from k. One row per way the draws can go: the kinship index of the pair
# for each relationship of `indices` (from kinship_index_pairs()), its
# probability and the number of alleles the two genotypes share.
pair_outcomes <- function(f, locus, k, theta, indices) {
  p <- as.double(f) / sum(f)
  n <- length(p)
  given <- function(seen) {
    (tabulate(seen, n) * theta + (1 - theta) * p) / (1 + (length(seen) - 1) * theta)
  }
  t <- list()
  r <- list()
  prob <- numeric(0)
  add <- function(tg, rg, pr) {
    t[[length(t) + 1L]] <<- tg
    r[[length(r) + 1L]] <<- rg
    prob[length(prob) + 1L] <<- pr
  }
  for (a1 in seq_len(n)) for (a2 in seq_len(n)) {
    pa <- p[a1] * given(a1)[a2]
    seen <- c(a1, a2)
    if (k[3] > 0) add(seen, seen, pa * k[3])
    if (k[2] > 0) for (s in seen) for (b in seq_len(n))
      add(seen, c(s, b), pa * k[2] / 2 * given(seen)[b])
    if (k[1] > 0) for (b1 in seq_len(n)) for (b2 in seq_len(n))
      add(seen, c(b1, b2), pa * k[1] * given(seen)[b1] * given(c(seen, b1))[b2])
  }
  t <- do.call(rbind, t)
  r <- do.call(rbind, r)
  shared <- vapply(seq_len(nrow(t)), function(i)
    sum(pmin(tabulate(t[i, ], n), tabulate(r[i, ], n))), 0)
  lab <- names(f)
  to_profiles <- function(g) {
    m <- matrix(lab[g], nrow(g), 2L, dimnames = list(NULL, paste0(locus, c("", ".1"))))
    as_profiles(as.data.frame(m, stringsAsFactors = FALSE))
  }
  freqs <- stats::setNames(list(f), locus)
  ki <- vapply(indices, function(kk)
    unname(kinship_index_pairs(to_profiles(t), to_profiles(r), freqs, kk, theta)),
    numeric(nrow(t)))
  list(ki = matrix(ki, nrow(t)), prob = prob, shared = shared)
}

# Over the loci of `freqs`: the exact probability that each index is at or
# above each threshold (tail_prob() of the per-locus outcomes), and the
# distribution of the shared alleles summed over the loci (0 to 2 per locus).
pair_power_exact <- function(freqs, k, theta, indices, thresholds) {
  per_locus <- lapply(names(freqs), function(l) pair_outcomes(freqs[[l]], l, k, theta, indices))
  tails <- vapply(seq_along(indices), function(j) {
    factors <- lapply(per_locus, function(o) {
      agg <- tapply(o$prob, o$ki[, j], sum)
      data.frame(value = as.numeric(names(agg)), prob = as.vector(agg))
    })
    tail_prob(factors, thresholds, progress = FALSE)
  }, numeric(length(thresholds)))
  shared <- 1
  for (o in per_locus) {
    d <- tapply(o$prob, factor(o$shared, levels = 0:2), sum)
    d[is.na(d)] <- 0
    shared <- stats::convolve(shared, rev(as.vector(d)), type = "open")
  }
  list(above = matrix(tails, length(thresholds)), shared = pmax(shared, 0))
}
