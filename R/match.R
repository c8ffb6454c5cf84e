#' Random match probabilities
#'
#' The probability of each profile's genotype in the population, corrected
#' for population structure by \eqn{\theta}: per locus, or multiplied over
#' all loci. A homozygote \eqn{a/a} has probability
#' \eqn{p_a(\theta + (1-\theta)p_a)}, a heterozygote \eqn{a/b}
#' \eqn{2p_ap_b(1-\theta)}; a locus with one missing allele contributes the
#' frequency of the other allele, one with both missing contributes 1.
#'
#' @param profiles Profiles: a matrix or data frame with two columns per
#'   locus, named like `D3S1358.1`, `D3S1358.2`, one row per profile; or a
#'   single profile as a named vector. Missing alleles are `NA` or `""`.
#' @param freqs Allele frequencies of every locus of `profiles`, in any form
#'   [as_freqs()] accepts. Loci of `freqs` that the profiles lack are ignored.
#' @param theta The population-structure correction \eqn{\theta}, in \[0, 1).
#' @param per_locus `TRUE` for one column per locus, `FALSE` for the product
#'   over the loci.
#' @return A numeric vector with one match probability per profile, named by
#'   profile; with `per_locus = TRUE` a matrix with one row per profile and one
#'   column per locus.
#' @examples
#' data(str_freqs)
#' data(str_db)
#' match_prob(str_db[1:3, ], str_freqs, theta = 0.01)
#' round(match_prob(str_db[1:2, 1:6], str_freqs, per_locus = TRUE), 4)
#' @export
match_prob <- function(profiles, freqs, theta = 0, per_locus = FALSE) {
  theta <- check_theta(theta)
  per_locus <- check_flag(per_locus, "per_locus")
  prep <- prepare(profiles, freqs, "profiles")
  fm <- freq_matrix(prep$freqs, prep$loci)
  if (per_locus) {
    out <- .Call("Tavrolin_Zrmp", prep$index, fm, theta, 1L, PACKAGE = "Tavrolin")
    dimnames(out) <- list(prep$ids, prep$loci)
  } else {
    out <- .Call("Tavrolin_Zrmpcpp", prep$index, fm, theta, PACKAGE = "Tavrolin")
    names(out) <- prep$ids
  }
  out
}
