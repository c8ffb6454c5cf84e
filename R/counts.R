#' Allele counts and frequency estimates from a database
#'
#' `allele_counts()` counts how often each allele occurs at each locus of a
#' profile database (a homozygote counts its allele twice; missing alleles
#' are skipped), each profile with an optional weight. `allele_freqs()`
#' turns the counts into frequency estimates, in the form every other
#' function of the package takes.
#'
#' @param profiles Profiles: a matrix or data frame with two columns per
#'   locus, named like `D3S1358.1`, `D3S1358.2`.
#' @param weights Optional weights, one per profile (default 1 each).
#' @param freqs Optional allele frequencies: when given, the counts list the
#'   alleles of `freqs` in their order (zero counts included) and every allele
#'   of the profiles must be among them; otherwise the alleles seen, sorted.
#' @return A named list with one numeric vector per locus, named by allele
#'   label. For `allele_freqs()` each vector sums to 1 (a locus with no typed
#'   allele gives an empty vector).
#' @examples
#' data(str_db)
#' counts <- allele_counts(str_db)
#' counts$TH01
#' f <- allele_freqs(str_db)
#' round(f$TH01, 3)
#' @export
allele_counts <- function(profiles, weights = NULL, freqs = NULL) {
  if (is.null(freqs)) {
    p <- read_profiles(profiles, "profiles")
    ib <- index_by_labels(p)
    idx <- ib$index
    alleles <- ib$alleles
    loci <- p$loci
  } else {
    prep <- prepare(profiles, freqs, "profiles")
    idx <- prep$index
    loci <- prep$loci
    alleles <- lapply(prep$freqs[loci], names)
  }
  n <- nrow(idx)
  if (is.null(weights)) {
    weights <- rep(1, n)
  } else if (!is.numeric(weights) || length(weights) != n || anyNA(weights)) {
    stop2(sprintf("'weights' must hold one number per profile (%d); got %d values",
                  n, length(weights)))
  }
  nalleles <- max(c(1L, lengths(alleles)))
  m <- .Call("Tavrolin_Zcountallelescpp", idx, nalleles, as.double(weights), PACKAGE = "Tavrolin")
  out <- lapply(seq_along(loci), function(l) {
    stats::setNames(m[seq_along(alleles[[l]]), l], alleles[[l]])
  })
  names(out) <- loci
  out
}

#' @rdname allele_counts
#' @export
allele_freqs <- function(profiles, weights = NULL) {
  counts <- allele_counts(profiles, weights)
  out <- lapply(counts, function(k) if (sum(k) > 0) k / sum(k) else k)
  structure(out, class = "tavrolin_freqs")
}
