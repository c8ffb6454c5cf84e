#' Random match probabilities
#'
#' The probability that a person other than the donor, drawn from the same
#' population, has the profile's genotype: per locus, or multiplied over all
#' loci. Two formulas are offered; both are corrected for population
#' structure by \eqn{\theta} and both reduce to the product rule
#' \eqn{2p_ap_b} and \eqn{p_a^2} at \eqn{\theta = 0}.
#'
#' * `method = "conditional"` (the default) gives the conditional match
#'   probability of Balding and Nichols, NRC II equations 4.10a and 4.10b:
#'   the probability of the genotype in a second person given that the donor
#'   has it. A heterozygote \eqn{a/b} has
#'   \deqn{\frac{2[\theta + (1-\theta)p_a][\theta + (1-\theta)p_b]}
#'     {(1+\theta)(1+2\theta)}}{2[theta + (1-theta)pa][theta + (1-theta)pb] / [(1+theta)(1+2theta)]}
#'   and a homozygote \eqn{a/a}
#'   \deqn{\frac{[2\theta + (1-\theta)p_a][3\theta + (1-\theta)p_a]}{(1+\theta)
#'     (1+2\theta)}.}{[2theta + (1-theta)pa][3theta + (1-theta)pa] / [(1+theta)(1+2theta)].}
#'   This is the figure casework reports.
#' * `method = "product"` gives the \eqn{\theta}-corrected genotype frequency
#'   of NRC II equations 4.4a and 4.4b, \eqn{2p_ap_b(1-\theta)} for a
#'   heterozygote and \eqn{p_a(\theta + (1-\theta)p_a)} for a homozygote. It
#'   falls as \eqn{\theta} grows and so understates the match probability;
#'   it is the frequency of the genotype in the population, not a match
#'   probability.
#'
#' A locus with one allele typed and the other missing (a possible dropout)
#' is not a genotype, and the two methods treat it differently:
#'
#' * `"conditional"` uses the 2p rule of NRC II: the locus contributes
#'   \eqn{2p_a}, an upper bound on the probability \eqn{2p_a - p_a^2} that a
#'   random person carries allele \eqn{a}, whatever the other allele is. The
#'   rule is applied as NRC II states it, without \eqn{\theta}. When \eqn{p_a > 0.5} the rule
#'   would exceed 1; the factor is then 1, since no probability can exceed
#'   1 and such a locus carries no evidential weight.
#' * `"product"` contributes the frequency of the genotypes that carry
#'   \eqn{a}, the sum over \eqn{b} of the genotype frequencies of NRC II 4.4:
#'   \eqn{p_a(2 - \theta - (1-\theta)p_a)}, which is \eqn{2p_a - p_a^2} at
#'   \eqn{\theta = 0} (the figure a pedigree likelihood gives the partial
#'   genotype; the frequency \eqn{p_a} of the allele alone would understate it
#'   about twice).
#'
#' A locus with both alleles missing contributes 1 in both methods. Which
#' loci hold one allele and one missing depends on `one_allele`: with the
#' default `"homozygote"` a locus written as one allele and a blank cell is a
#' homozygote, as lab exports write them, and only `"missing"` reads it as
#' an allele and a dropout.
#'
#' @param profiles Profiles: a matrix or data frame with two columns per
#'   locus, named like `D3S1358.1`, `D3S1358.2`, one row per profile; or a
#'   single profile as a named vector. Missing alleles are `NA` or `""`. A
#'   first column named `id`, `sample`, `Sample Name` or similar holds the
#'   profile ids; otherwise row names do.
#' @param freqs Allele frequencies of every locus of `profiles`, in any form
#'   [as_freqs()] accepts. Loci of `freqs` that the profiles lack are ignored.
#'   An allele of the profiles whose frequency is 0 is an error.
#' @param theta The population-structure correction \eqn{\theta}, in \[0, 1).
#' @param per_locus `TRUE` for one column per locus, `FALSE` for the product
#'   over the loci.
#' @param method `"conditional"` for the conditional match probability (NRC II
#'   4.10), `"product"` for the \eqn{\theta}-corrected genotype frequency (NRC
#'   II 4.4); see Details.
#' @param one_allele How a locus typed with one allele and one blank cell is
#'   read: `"homozygote"` (the default: lab exports write \eqn{a/a} as `a`
#'   and a blank) or `"missing"` (one allele and a dropout). A locus with both
#'   cells blank is missing either way.
#'   Left out, a profile set keeps the reading it was read with (see
#'   [as_profiles()]); other profiles are read as homozygotes.
#' @param loci `NULL` for every locus of the profiles, or the names of the loci
#'   to use (in any spelling of [locus_names()]). A locus of the profiles that
#'   the frequencies lack is an error naming it unless `loci` leaves it out.
#' @param min_freq `NULL` (the default) for the frequencies as given, a number
#'   in (0, 1), or `"nrc"` for NRC II's \eqn{5/(2N)} (recommendation 4.3),
#'   \eqn{N} the sample size the frequency table gives (its `N` row, or the
#'   persons counted by [allele_freqs()]). An allele of the profiles absent
#'   from the table, or below the minimum, then takes the minimum frequency.
#'   Without it an absent allele is an error naming profile, locus and allele.
#' @param normalise `TRUE` to divide the table's own frequencies of each
#'   locus by their sum after `min_freq` has raised some of them; `FALSE`
#'   (the default) leaves them as they are, as NRC II does. An allele absent
#'   from the table takes the minimum frequency as it is, not rescaled, so
#'   that the frequencies a profile is given depend on the table and
#'   `min_freq` only, never on the other profiles of the call or the
#'   database searched. Values that are not alleles (off-ladder `"OL"`, `"?"`)
#'   are an error, not rare alleles.
#' @return A numeric vector with one match probability per profile, named by
#'   profile; with `per_locus = TRUE` a matrix with one row per profile and one
#'   column per locus.
#' @references National Research Council (1996). *The Evaluation of Forensic
#'   DNA Evidence* (NRC II). National Academy Press, Washington, DC.
#'
#'   Balding, D. J. and Nichols, R. A. (1994). DNA profile match probability
#'   calculation: how to allow for population stratification, relatedness,
#'   database selection and single bands. *Forensic Science International*
#'   64, 125--140.
#' @examples
#' data(str_freqs)
#' data(str_db)
#' match_prob(str_db[1:3, ], str_freqs, theta = 0.01)
#' round(match_prob(str_db[1:2, 1:6], str_freqs, theta = 0.01, per_locus = TRUE), 4)
#' # the genotype frequency product, for comparison
#' match_prob(str_db[1:3, ], str_freqs, theta = 0.01, method = "product")
#' @export
match_prob <- function(profiles, freqs, theta = 0, per_locus = FALSE,
                       method = c("conditional", "product"),
                       one_allele = c("homozygote", "missing"), loci = NULL,
                       min_freq = NULL, normalise = FALSE) {
  theta <- check_theta(theta)
  per_locus <- check_flag(per_locus, "per_locus")
  method <- check_choice(method, c("conditional", "product"), "method")
  one_allele <- one_allele_setting(one_allele)
  prep <- prepare(profiles, freqs, "profiles", one_allele = one_allele, loci = loci,
                  min_freq = min_freq, normalise = normalise)
  fm <- freq_matrix(prep$freqs, prep$loci)
  if (method == "conditional") {
    out <- conditional_match(prep$index, fm, theta, per_locus)
  } else {
    out <- product_match(prep$index, fm, theta, per_locus)
  }
  if (per_locus) dimnames(out) <- list(prep$ids, prep$loci) else names(out) <- prep$ids
  out
}

# Genotype frequencies (NRC II 4.4) of an index matrix. A locus with one
# allele typed and the other missing stands for every genotype that carries
# the allele: its frequency is the sum over b of P(a, b),
# p(theta + (1 - theta) p) + 2 p (1 - theta)(1 - p) = p (2 - theta - (1 - theta) p),
# the figure a pedigree likelihood gives it, where the native routines'
# frequency p of the allele alone would understate it about twice. Those
# loci are put right in the per-locus matrix, and the profiles holding one
# multiplied again in the routines' order, so that every other profile
# keeps the routines' doubles.
product_match <- function(index, fm, theta, per_locus) {
  first <- index[, c(TRUE, FALSE), drop = FALSE]
  second <- index[, c(FALSE, TRUE), drop = FALSE]
  partial <- xor(is.na(first), is.na(second))
  if (!any(partial)) {
    return(if (per_locus) {
      .Call(Tavrolin_Zrmp, index, fm, theta, 1L)
    } else {
      .Call(Tavrolin_Zrmpcpp, index, fm, theta)
    })
  }
  g <- .Call(Tavrolin_Zrmp, index, fm, theta, 1L)
  cell <- which(partial)
  typed <- ifelse(is.na(first[cell]), second[cell], first[cell])
  p <- fm[cbind(typed, (cell - 1L) %/% nrow(index) + 1L)]
  g[cell] <- p * (2 - theta - (1 - theta) * p)
  if (per_locus) return(g)
  out <- .Call(Tavrolin_Zrmpcpp, index, fm, theta)
  rows <- which(rowSums(partial) > 0L)
  redo <- rep(1, length(rows))
  for (l in seq_len(ncol(g))) redo <- g[rows, l] * redo
  out[rows] <- redo
  out
}

# The 2p rule bounds a probability; above p = 0.5 the bound is 1.
max_partial_factor <- 1

# Conditional match probabilities of an index matrix, vectorised over the
# profiles one locus at a time. The factors of each allele are worked out
# once per locus and looked up by index, so a database of many profiles costs
# a few vector operations per locus. At theta = 0 the factors are 2pq and
# p*p exactly, the same doubles as the product rule. Loci are multiplied in
# increasing order, as the product routines do.
conditional_match <- function(index, fm, theta, per_locus) {
  n <- nrow(index)
  nloci <- ncol(index) %/% 2L
  denom <- (1 + theta) * (1 + 2 * theta)
  out <- if (per_locus) matrix(1, n, nloci) else rep(1, n)
  for (l in seq_len(nloci)) {
    p <- fm[, l]
    one_seen <- theta + (1 - theta) * p
    homozygote <- (2 * theta + (1 - theta) * p) * (3 * theta + (1 - theta) * p) / denom
    a <- index[, 2L * l - 1L]
    b <- index[, 2L * l]
    g <- 2 * one_seen[a] * one_seen[b] / denom
    same <- which(a == b)
    g[same] <- homozygote[a[same]]
    partial <- which(is.na(g))
    if (length(partial)) {
      typed <- ifelse(is.na(a[partial]), b[partial], a[partial])
      g[partial] <- ifelse(is.na(typed), 1, pmin(2 * p[typed], max_partial_factor))
    }
    if (per_locus) out[, l] <- g else out <- out * g
  }
  out
}
