# The expected numbers of pairs of unrelated people by fully and partially
# matching loci, with exact standard errors, beside the observed counts of a
# database comparison.

#' Expected counts of matching and partially matching loci
#'
#' The expected number of pairs with \eqn{m} fully and \eqn{p} partially
#' matching loci among the pairs of a database of unrelated people from one
#' population (Weir 2004), in the layout of `compare_database()$counts`
#' (the same dimnames), so that `observed - expected` is one subtraction.
#'
#' Per locus, two people match fully, partially or not at all with
#' probabilities summed over their joint genotypes under the Balding-Nichols
#' model of one subpopulation: the four alleles of the two people drawn in
#' turn, an allele seen \eqn{k} times among the \eqn{n} drawn before coming
#' with probability \eqn{[k\theta + (1-\theta)p]/[1 + (n-1)\theta]}, so that
#' both are \eqn{aa} with probability \eqn{p[\theta + (1-\theta)p][2\theta +
#' (1-\theta)p][3\theta + (1-\theta)p] / [(1+\theta)(1+2\theta)]}. The loci
#' are combined by exact convolution. The frequencies of each locus are
#' taken relative to their sum.
#'
#' With a profile set, each pair counts only the loci typed in both (a locus
#' with an allele missing counts as not typed), summed over the pairs of
#' typing patterns (kits) that occur, as [compare_database()] counts them
#' with `missing = "nothing"`.
#'
#' @section Standard errors: Pairs that share a profile are correlated, so
#'   the variance of a cell's count is not that of a binomial or Poisson
#'   count: with \eqn{P} pairs, cell probability \eqn{q} and \eqn{n}
#'   profiles, \deqn{var = Pq(1-q) + n(n-1)(n-2)V,} where \eqn{V} is the
#'   variance over profiles \eqn{g} of \eqn{r(g)}, the chance that a random
#'   other person falls in the cell with \eqn{g}. \eqn{E[r(g)^2]} is
#'   computed exactly by a convolution over the loci of the joint outcomes of
#'   two other people with one shared profile, and likewise for each triple
#'   of typing patterns with a profile set. For \eqn{\theta > 0} the two
#'   others are drawn given the shared profile's alleles but independently of
#'   each other. Poisson errors understate the common cells many times over.
#'   Triples of typing patterns that compare the shared profile at the same
#'   loci share one convolution; the work grows with the cube of the number
#'   of typing patterns (the 11 of the shipped `str_db` take well under a
#'   second). The standard errors take at most 100 loci.
#'
#' @section Reading observed against expected: Duplicates and relatives show
#'   in the cells of many fully matching loci, where the expectation is
#'   small; rank cells by their standardised excess (observed minus
#'   expected, over the standard error), not by the raw difference, which the
#'   noise of the large cells tops. `summary()` of a comparison with
#'   `expected` does so.
#'
#' @param x The number of profiles (all typed at every locus), or profiles
#'   in any form [as_profiles()] takes.
#' @param freqs Allele frequencies of the loci, in any form [as_freqs()]
#'   takes.
#' @param theta The population-structure correction \eqn{\theta}, in \[0, 1).
#' @param loci `NULL` for every locus (of `x`, or of `freqs` when `x` is a
#'   number), or the loci to use.
#' @param progress Whether to show a progress bar; see [tavrolin_progress()].
#' @return An object of class `expected_counts`: the matrix of expected
#'   counts (rows `match`, columns `partial`, 0 to the number of loci) with
#'   attributes `se` (the standard errors, same layout), `loci`, `profiles`,
#'   `pairs` and `theta`. After a user interrupt the function returns `NULL`.
#' @references Weir, B. S. (2004). Matching and partially-matching DNA
#'   profiles. *Journal of Forensic Sciences* 49(5).
#'
#'   Balding, D. J. and Nichols, R. A. (1994). DNA profile match probability
#'   calculation: how to allow for population stratification, relatedness,
#'   database selection and single bands. *Forensic Science International*
#'   64, 125--140.
#' @examples
#' data(str_freqs)
#' e <- expected_counts(1000, str_freqs, theta = 0.01)
#' round(e[11:19, 1:5], 3)
#' @export
expected_counts <- function(x, freqs, theta = 0, loci = NULL, progress = tavrolin_progress()) {
  theta <- check_theta(theta)
  progress <- check_flag(progress, "progress")
  freqs <- as_freqs(freqs)
  if (is.numeric(x) && length(x) == 1L && !is.object(x)) {
    n <- check_count(x, "x", min = 0)
    if (is.null(loci)) loci <- names(freqs)
    loci <- canonical_loci(loci)
    absent <- setdiff(loci, names(freqs))
    if (length(absent)) stop2(sprintf("'loci' names loci without frequencies: %s",
                                      quote_list(absent)))
    typed <- matrix(TRUE, 1L, length(loci))
    sizes <- n
  } else {
    p <- profile_set(x, "x", one_allele = "homozygote", loci = loci)
    check_freq_loci(p, freqs, "x")
    loci <- p$loci
    codes <- p$codes
    both <- !is.na(codes[, seq(1L, ncol(codes), 2L), drop = FALSE]) &
      !is.na(codes[, seq(2L, ncol(codes), 2L), drop = FALSE])
    key <- apply(both, 1L, function(r) paste(as.integer(r), collapse = ""))
    first <- !duplicated(key)
    typed <- both[first, , drop = FALSE]
    sizes <- as.vector(table(factor(key, levels = key[first])))
    n <- sum(sizes)
  }
  per_locus <- lapply(loci, function(l) locus_outcomes(freqs[[l]], theta))
  nloci <- length(loci)
  if (nloci > max_moment_loci)
    stop2(sprintf("'x' must have at most %d loci for the standard errors; it has %d",
                  max_moment_loci, nloci))
  dn <- list(match = 0:nloci, partial = 0:nloci)
  npat <- nrow(typed)
  # The cell probabilities of each pair of patterns, by the loci both type.
  q <- function(s, t) outcome_grid(per_locus, typed[s, ] & typed[t, ], nloci)
  qs <- matrix(list(), npat, npat)
  for (s in seq_len(npat)) for (t in s:npat) qs[[s, t]] <- qs[[t, s]] <- q(s, t)
  mean <- var <- matrix(0, nloci + 1L, nloci + 1L, dimnames = dn)
  for (s in seq_len(npat)) {
    for (t in s:npat) {
      pairs <- if (s == t) sizes[s] * (sizes[s] - 1) / 2 else sizes[s] * sizes[t]
      mean <- mean + pairs * qs[[s, t]]
      var <- var + pairs * qs[[s, t]] * (1 - qs[[s, t]])
    }
  }
  # Pairs of pairs sharing profile i (pattern s), the others of patterns t
  # and u: twice the covariance each. Triples that compare the shared
  # profile at the same loci share one convolution.
  triples <- expand.grid(u = seq_len(npat), t = seq_len(npat), s = seq_len(npat))
  triples <- triples[triples$t <= triples$u, c("s", "t", "u")]
  others <- sizes[triples$t] - (triples$t == triples$s)
  w <- ifelse(triples$t == triples$u, others * (others - 1) / 2,
              others * (sizes[triples$u] - (triples$u == triples$s)))
  keep <- w > 0 & sizes[triples$s] > 0
  triples <- triples[keep, , drop = FALSE]
  w <- w[keep]
  use <- (typed[triples$s, , drop = FALSE] & typed[triples$t, , drop = FALSE]) +
    2L * (typed[triples$s, , drop = FALSE] & typed[triples$u, , drop = FALSE])
  key <- apply(use, 1L, paste, collapse = "")
  distinct <- !duplicated(key)
  second <- shared_moments(per_locus, t(use[distinct, , drop = FALSE]), progress)
  if (is.null(second)) {
    message("The computation was interrupted; no result.")
    return(invisible(NULL))
  }
  which_key <- match(key, key[distinct])
  for (k in seq_len(nrow(triples))) {
    s <- triples$s[k]
    cov <- matrix(second[, which_key[k]], nloci + 1L) -
      qs[[s, triples$t[k]]] * qs[[s, triples$u[k]]]
    var <- var + 2 * sizes[s] * w[k] * cov
  }
  se <- sqrt(pmax(var, 0))
  dimnames(se) <- dn
  structure(mean, se = se, loci = loci, profiles = n, pairs = n * (n - 1) / 2, theta = theta,
            class = "expected_counts")
}

# The convolution behind the standard errors holds a table of the cells of
# one other person by those of another: (5151 + 1)^2 doubles at 100 loci.
max_moment_loci <- 100L

# Per genotype g of one person at a locus: its probability and the chances
# that an unrelated other person of the subpopulation matches it fully or
# partially; the other person's alleles drawn after g's two.
locus_outcomes <- function(f, theta) {
  f <- as.double(f) / sum(f)
  k <- length(f)
  a <- rep(seq_len(k), k:1)
  b <- unlist(lapply(seq_len(k), function(i) i:k))
  # The next allele x after n drawn of which `seen` were x.
  nxt <- function(x, seen, n) (seen * theta + (1 - theta) * f[x]) / (1 + (n - 1) * theta)
  hom <- a == b
  prob <- ifelse(hom, f[a] * nxt(a, 1, 1), 2 * f[a] * nxt(b, 0, 1))
  full <- ifelse(hom, nxt(a, 2, 2) * nxt(a, 3, 3), 2 * nxt(a, 1, 2) * nxt(b, 1, 3))
  partial_hom <- 2 * nxt(a, 2, 2) * (1 - nxt(a, 3, 3))
  partial_het <- nxt(a, 1, 2) * nxt(a, 2, 3) + nxt(b, 1, 2) * nxt(b, 2, 3) +
    2 * nxt(a, 1, 2) * (1 - nxt(a, 2, 3) - nxt(b, 1, 3)) +
    2 * nxt(b, 1, 2) * (1 - nxt(b, 2, 3) - nxt(a, 1, 3))
  partial <- ifelse(hom, partial_hom, partial_het)
  list(prob = prob, full = full, partial = partial, none = 1 - full - partial)
}

# The (full, partial) grid of a pair's counts over the loci `use`.
outcome_grid <- function(per_locus, use, nloci) {
  d <- nloci + 1L
  grid <- matrix(0, d, d)
  grid[1L, 1L] <- 1
  for (l in which(use)) {
    o <- per_locus[[l]]
    pf <- sum(o$prob * o$full)
    pp <- sum(o$prob * o$partial)
    pn <- sum(o$prob * o$none)
    nxt <- pn * grid
    nxt[-1L, ] <- nxt[-1L, ] + pf * grid[-d, ]
    nxt[, -1L] <- nxt[, -1L] + pp * grid[, -d]
    grid <- nxt
  }
  grid
}

# E[r_st(g) r_su(g)] per cell, for each column of `use`: the chance that two
# others, t and u, both fall in the cell with the shared profile g, where
# `use` codes per locus whether g is compared there with t (1), u (2), both
# (3) or neither (0). Column k of the result is the cell table of column k.
shared_moments <- function(per_locus, use, progress) {
  joint <- vapply(per_locus, function(o) {
    out <- rbind(o$full, o$partial, o$none)
    as.vector((out * rep(o$prob, each = 3L)) %*% t(out))
  }, numeric(9))
  storage.mode(use) <- "integer"
  .Call(Tavrolin_Zsharedmoments, matrix(joint, 9L), use, progress)
}

#' @export
format.expected_counts <- function(x, ...) {
  shown <- unclass(x)
  attributes(shown) <- attributes(x)[c("dim", "dimnames")]
  c(sprintf("Expected pairs of %s unrelated profiles at %d loci (theta %s):",
            format(attr(x, "profiles"), big.mark = ","), length(attr(x, "loci")),
            format(attr(x, "theta"))),
    utils::capture.output(print(signif(used_counts(shown), 3))))
}

#' @export
print.expected_counts <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}
