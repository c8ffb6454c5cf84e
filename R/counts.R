#' Allele counts and frequency estimates from a database
#'
#' `allele_counts()` counts how often each allele occurs at each locus of a
#' profile database (a homozygote counts its allele twice; missing alleles
#' are skipped), each profile with an optional weight. `allele_freqs()`
#' turns the counts into frequency estimates, in the form every other
#' function of the package takes: the count of each allele divided by the
#' total count at its locus.
#'
#' @param profiles Profiles: a matrix or data frame with two columns per
#'   locus, named like `D3S1358.1`, `D3S1358.2`.
#' @param weights Optional weights, one per profile (default 1 each): finite
#'   numbers, not negative and not missing. A profile of weight 0 counts for
#'   nothing: an allele seen only in such profiles is listed with count and
#'   frequency 0.
#' @param freqs Optional allele frequencies: when given, the counts list the
#'   alleles of `freqs` in their order (zero counts included) and every allele
#'   of the profiles must be among them; otherwise the alleles seen, sorted.
#'   Only the labels of `freqs` are used, so an allele of frequency 0 may be
#'   counted.
#' @param one_allele How a locus typed with one allele and one blank cell is
#'   read: `"homozygote"` (the default, as lab exports write \eqn{a/a}: the
#'   allele counts twice) or `"missing"` (one allele and a dropout: it counts
#'   once). A locus with both cells blank counts nothing either way.
#'   Left out, a profile set keeps the reading it was read with (see
#'   [as_profiles()]); other profiles are read as homozygotes.
#' @param loci `NULL` for every locus, or the names of the loci to count.
#' @return A named list with one numeric vector per locus, named by allele
#'   label. For `allele_freqs()` each vector sums to 1, and attribute `"n"`
#'   gives the persons counted per locus (half the allele count), the \eqn{N}
#'   of `min_freq = "nrc"`; a locus with no typed
#'   allele gives an empty vector. A locus whose alleles all belong to
#'   profiles of weight 0 has no estimate and is an error naming it.
#' @examples
#' data(str_db)
#' counts <- allele_counts(str_db)
#' counts$TH01
#' f <- allele_freqs(str_db)
#' round(f$TH01, 3)
#' @export
allele_counts <- function(profiles, weights = NULL, freqs = NULL,
                          one_allele = c("homozygote", "missing"), loci = NULL) {
  one_allele <- one_allele_setting(one_allele)
  if (is.null(freqs)) {
    p <- profile_set(profiles, "profiles", one_allele = one_allele, loci = loci)
    check_profile_words(p, "profiles")
    ib <- index_by_labels(p)
    idx <- ib$index
    alleles <- ib$alleles
    loci <- p$loci
    ids <- p$ids
  } else {
    prep <- prepare(profiles, freqs, "profiles", one_allele = one_allele, allow_zero = TRUE,
                    loci = loci)
    idx <- prep$index
    loci <- prep$loci
    ids <- prep$ids
    alleles <- lapply(prep$freqs[loci], names)
  }
  weights <- check_weights(weights, nrow(idx), ids)
  nalleles <- max(c(1L, lengths(alleles)))
  m <- .Call(Tavrolin_Zcountallelescpp, idx, nalleles, weights)
  out <- lapply(seq_along(loci), function(l) {
    stats::setNames(m[seq_along(alleles[[l]]), l], alleles[[l]])
  })
  names(out) <- loci
  out
}

# One finite, non-negative weight per profile, as doubles.
check_weights <- function(weights, n, ids) {
  if (is.null(weights)) return(rep(1, n))
  if (!is.numeric(weights) || length(weights) != n)
    stop2(sprintf("'weights' must hold one number per profile (%d); got %s", n,
                  if (is.numeric(weights)) sprintf("%d values", length(weights))
                  else sprintf("an object of class '%s'", class(weights)[1L])))
  which_profile <- function(i) profile_name(list(ids = ids), i)
  bad <- which(is.na(weights))
  if (length(bad))
    stop2(sprintf("'weights' must not be missing; %s has NA (%d missing in all)",
                  which_profile(bad[1L]), length(bad)))
  bad <- which(!is.finite(weights) | weights < 0)
  if (length(bad))
    stop2(sprintf("'weights' must be finite and not negative; %s has %s",
                  which_profile(bad[1L]), format(weights[bad[1L]])))
  as.double(weights)
}

#' @rdname allele_counts
#' @export
allele_freqs <- function(profiles, weights = NULL, one_allele = c("homozygote", "missing"),
                         loci = NULL) {
  counts <- allele_counts(profiles, weights, one_allele = one_allele_setting(one_allele),
                          loci = loci)
  out <- lapply(names(counts), function(locus) {
    k <- counts[[locus]]
    if (length(k) == 0L) return(k)
    total <- sum(k)
    if (total == 0)
      stop2(sprintf(paste0("'weights' are 0 for every profile typed at locus '%s', ",
                           "so its allele frequencies cannot be estimated"),
                    locus))
    k / total
  })
  names(out) <- names(counts)
  # Alleles counted over two per person: half the total is the sample size
  # that min_freq = "nrc" takes.
  structure(out, class = "tavrolin_freqs", n = vapply(counts, sum, numeric(1)) / 2)
}
