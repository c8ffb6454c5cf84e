# Allele sampling probabilities at one locus under the population-structure
# correction: a subpopulation's next allele given the alleles seen in it.

# Frequencies of one locus: a named numeric vector or data frame, or the
# frequencies of many loci together with the locus to use.
one_locus_freqs <- function(freqs, locus) {
  if (!is.null(locus)) {
    all <- as_freqs(freqs)
    # Spelled as any 'loci =' may spell it: through the alias table.
    name <- if (is.character(locus) && length(locus) == 1L && !is.na(locus))
      canonical_loci(locus)
    if (is.null(name) || !(name %in% names(all)))
      stop2(sprintf("'locus' must name one locus of 'freqs'; got %s",
                    paste(format(locus), collapse = ", ")))
    return(list(freqs = all[[name]], locus = name))
  }
  if (is.list(freqs) && !is.data.frame(freqs)) {
    if (length(freqs) != 1L)
      stop2("'freqs' holds several loci; say which one with 'locus'")
    all <- as_freqs(freqs)
    return(list(freqs = all[[1L]], locus = names(all)[1L]))
  }
  if (is.data.frame(freqs)) {
    f <- as_freqs(list(locus = freqs))
    return(list(freqs = f[[1L]], locus = "the locus"))
  }
  list(freqs = locus_freqs(freqs, "the locus"), locus = "the locus")
}

# Allele labels to indices of one locus, with an error naming what is missing.
allele_index <- function(labels, freqs, locus, arg, allow_na = FALSE) {
  lab <- canonical_labels(labels)
  idx <- match(lab, names(freqs))
  if (!allow_na && anyNA(lab))
    stop2(sprintf("'%s' has a missing allele; every allele must be given", arg))
  bad <- which(is.na(idx) & !is.na(lab))
  if (length(bad))
    stop2(sprintf("'%s': allele %s of locus '%s' is not in the allele frequencies",
                  arg, quote_list(unique(lab[bad])), locus))
  storage.mode(idx) <- "integer"
  idx
}

# The alleles seen: NULL (none), a vector shared by all n queries, or a
# matrix with one row per query.
seen_matrix <- function(seen, n, freqs, locus) {
  if (is.null(seen) || length(seen) == 0L) return(matrix(integer(0), n, 0L))
  if (is.data.frame(seen)) seen <- as.matrix(seen)
  if (!is.matrix(seen)) seen <- matrix(seen, n, length(seen), byrow = TRUE)
  if (nrow(seen) != n)
    stop2(sprintf("'seen' has %d rows but there are %d queries", nrow(seen), n))
  idx <- allele_index(seen, freqs, locus, "seen")
  matrix(idx, nrow(seen), ncol(seen))
}

#' Next-allele probabilities
#'
#' The probability that the next allele drawn from a subpopulation is a given
#' allele when some alleles of the same subpopulation have been seen: with
#' \eqn{c} copies of allele \eqn{A} among \eqn{m} seen alleles,
#' \deqn{P(A \mid c, m) = \frac{c\theta + (1-\theta)p_A}{1 + (m-1)\theta}.}
#' `allele_sequence_prob()` gives the probability of a whole sequence of
#' alleles drawn one after another, each conditioned on the alleles seen and
#' those drawn before it.
#'
#' @param alleles For `next_allele_prob()`, a vector of allele labels, one
#'   query each. For `allele_sequence_prob()`, a matrix with one row per query
#'   listing the alleles in the order drawn (or a vector: one query).
#' @param freqs Allele frequencies of one locus (a numeric vector named by
#'   allele labels, or a two-column data frame), or of several loci together
#'   with `locus`.
#' @param theta The population-structure correction \eqn{\theta}, in \[0, 1).
#' @param seen The alleles already seen: `NULL` for none, a vector of labels
#'   seen before every query, or a matrix with one row per query.
#' @param locus The locus to use when `freqs` holds several, spelled in any way
#'   the locus names of `loci =` may be (such as `"th01"` or `"PENTA_E"`).
#' @return A numeric vector with one probability per query.
#' @examples
#' data(str_freqs)
#' # TH01 allele 9.3 after seeing 9.3 twice
#' next_allele_prob("9.3", str_freqs, theta = 0.03, seen = c("9.3", "9.3"), locus = "TH01")
#' # the same allele with nothing seen is its frequency
#' next_allele_prob(c("6", "9.3"), str_freqs, locus = "TH01")
#' allele_sequence_prob(rbind(c("6", "9.3"), c("7", "7")), str_freqs, theta = 0.01,
#'                      locus = "TH01")
#' @export
next_allele_prob <- function(alleles, freqs, theta = 0, seen = NULL, locus = NULL) {
  theta <- check_theta(theta)
  lf <- one_locus_freqs(freqs, locus)
  a <- allele_index(alleles, lf$freqs, lf$locus, "alleles")
  s <- seen_matrix(seen, length(a), lf$freqs, lf$locus)
  out <- .Call(Tavrolin_Zprnextallele, a, s, unname(lf$freqs), theta)
  names(out) <- names(lf$freqs)[a]
  out
}

#' @rdname next_allele_prob
#' @export
allele_sequence_prob <- function(alleles, freqs, theta = 0, seen = NULL, locus = NULL) {
  theta <- check_theta(theta)
  lf <- one_locus_freqs(freqs, locus)
  if (is.data.frame(alleles)) alleles <- as.matrix(alleles)
  if (!is.matrix(alleles)) alleles <- matrix(alleles, nrow = 1L)
  a <- matrix(allele_index(alleles, lf$freqs, lf$locus, "alleles"), nrow(alleles), ncol(alleles))
  s <- seen_matrix(seen, nrow(a), lf$freqs, lf$locus)
  out <- .Call(Tavrolin_Zprnextalleles, a, s, unname(lf$freqs), theta)
  names(out) <- rownames(alleles)
  out
}

#' Genotype probabilities given alleles seen
#'
#' The probability of an unordered genotype at one locus when some alleles of
#' the subpopulation have been seen, from the same sampling formula as
#' [next_allele_prob()]: \eqn{P(a, a \mid \mathrm{seen})} for a homozygote
#' and \eqn{2P(a, b \mid \mathrm{seen})} for a heterozygote. With nothing seen
#' this is the \eqn{\theta}-corrected genotype frequency of
#' [match_prob()] with `method = "product"`; with the genotype itself seen
#' it is the conditional match probability of [match_prob()].
#'
#' @param genotypes A two-column matrix or data frame of allele labels, one
#'   genotype per row, or one genotype as a vector of two labels.
#' @inheritParams next_allele_prob
#' @return A numeric vector with one probability per genotype, named like
#'   `"9.3/10"`.
#' @examples
#' data(str_freqs)
#' # probability that a relative's genotype at TH01 is 9.3/9.3 given the
#' # suspect's 9.3/6, theta 0.03
#' genotype_prob(c("9.3", "9.3"), str_freqs, theta = 0.03, seen = c("9.3", "6"),
#'               locus = "TH01")
#' genotype_prob(rbind(c("6", "7"), c("9.3", "9.3")), str_freqs, locus = "TH01")
#' @export
genotype_prob <- function(genotypes, freqs, theta = 0, seen = NULL, locus = NULL) {
  theta <- check_theta(theta)
  lf <- one_locus_freqs(freqs, locus)
  if (is.data.frame(genotypes)) genotypes <- as.matrix(genotypes)
  if (!is.matrix(genotypes)) genotypes <- matrix(genotypes, nrow = 1L)
  if (ncol(genotypes) != 2L)
    stop2(sprintf("'genotypes' must have two alleles per genotype; it has %d columns",
                  ncol(genotypes)))
  g <- matrix(allele_index(genotypes, lf$freqs, lf$locus, "genotypes"), nrow(genotypes), 2L)
  s <- seen_matrix(seen, nrow(g), lf$freqs, lf$locus)
  out <- .Call(Tavrolin_Zprnextalleles, g, s, unname(lf$freqs), theta)
  out <- ifelse(g[, 1L] == g[, 2L], out, 2 * out)
  labels <- names(lf$freqs)
  names(out) <- paste(labels[g[, 1L]], labels[g[, 2L]], sep = "/")
  out
}
