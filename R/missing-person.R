# The index of a person as a family's missing person, per locus and genotype,
# and the search of a database with it: the family is summed once per
# locus into a table over the missing person's genotypes, and every profile
# of the database then costs one lookup per locus.

#' Missing-person tables and searches
#'
#' `missing_person_table()` gives, per locus, the index of every genotype
#' \eqn{g} of a family's missing person: the likelihood ratio that a person
#' of genotype \eqn{g} is the missing person rather than unrelated to the
#' family,
#' \deqn{MPI(g) = \frac{P(\textrm{references}, M = g)}{P(\textrm{references})
#'   P(g)} = \frac{P(M = g \mid \textrm{references})}{P(g)},}
#' the family's likelihood with \eqn{g} placed at the missing person over
#' the family's and \eqn{g}'s likelihoods apart (\eqn{P(g)}: the
#' genotype probability of a person of the population, \eqn{p_a^2} or
#' \eqn{2p_ap_b}, with \eqn{\theta} the Balding-Nichols genotype
#' probabilities \eqn{p_a(\theta + (1-\theta)p_a)} and \eqn{2(1-\theta)p_ap_b}).
#' The family is summed once per locus for all genotypes at once, with the
#' models of [pedigree_likelihood()], natively, the loci on `threads`
#' threads. Over a random person the index has
#' mean 1 at every locus.
#'
#' `missing_person_search()` scores every profile of a database (a national
#' database, or the remains of a disaster) against a family's table, on
#' threads: a profile's index is the product over the loci of its
#' genotype's entry, and a partial genotype \eqn{a/-} (`one_allele =
#' "missing"`) gets \eqn{\sum_{g \ni a} P(M = g \mid \textrm{references}) /
#' \sum_{g \ni a} P(g)}; a locus the profile has no allele at gives 1. Each
#' hit lists the loci compared and the loci at which its index is 0 (an
#' exclusion at that locus under the family's models), and, as
#' [kinship_search()] does for one relative, `p_unrelated`, the probability
#' that a person unrelated to the family reaches its index (the exact tail,
#' [tail_prob()], of the index over a random person, whose genotype at each
#' locus has probability \eqn{P(g)}), and `expected_unrelated`, that times
#' the size of the database: the number of false leads expected at or above
#' it. `threshold = "auto"` keeps the hits at which at most `false_leads`
#' are expected.
#'
#' @inheritParams pedigree_likelihood
#' @param missing The id of the missing person in `pedigree`, untyped.
#' @return `missing_person_table()`: an object of class
#'   `missing_person_table`, a list with `index` (per locus, the index of
#'   each genotype in the order (1,1), (1,2), ..., (n,n) of the allele
#'   frequencies), `posterior` (\eqn{P(M = g \mid \textrm{references})}),
#'   `prob` (\eqn{P(g)}), `freqs`, `loci`, `missing` and `theta`.
#' @examples
#' data(str_freqs)
#' fam <- data.frame(id = c("F", "M", "MP", "S"), father = c("", "", "F", "F"),
#'                   mother = c("", "", "M", "M"), sex = c("male", "female", "male", "female"))
#' refs <- data.frame(id = c("M", "S"), TH01.1 = c(6, 6), TH01.2 = c(9, 7),
#'                    D8S1179.1 = c(12, 12), D8S1179.2 = c(14, 13))
#' tab <- missing_person_table(fam, "MP", refs, str_freqs)
#' tab
#' @export
missing_person_table <- function(pedigree, missing, profiles, freqs, theta = 0, mutation = 0,
                                 loci = NULL, one_allele = c("homozygote", "missing"),
                                 max_states = 1e7, threads = tavrolin_threads()) {
  one_allele <- one_allele_setting(one_allele)
  threads <- check_threads(threads)
  ped <- as_pedigree(pedigree)
  if (!is.character(missing) || length(missing) != 1L || is.na(missing))
    stop2("'missing' must be the id of one person of the pedigree")
  if (!missing %in% ped$id)
    stop_pedigree(sprintf("the missing person '%s' is not in the pedigree", missing))
  typed <- typed_persons(profiles, freqs, loci, one_allele)
  if (missing %in% typed$ids)
    stop2(sprintf("the missing person '%s' has a profile in 'profiles'; the table is over ",
                  missing), "the genotypes of an untyped missing person")
  settings <- pedigree_settings(typed, theta, mutation, max_states)
  tree <- pedigree_structure(ped)
  rows <- typed_rows(tree, typed, "pedigree")
  mp <- match(missing, tree$id)
  inputs <- lapply(seq_along(typed$loci), function(l) {
    m <- settings$matrices[[typed$loci[l]]]
    obs <- locus_observations(tree$n, rows, typed$index[, 2L * l - 1:0, drop = FALSE])
    list(obs, unname(typed$freqs[[typed$loci[l]]]), m$male, m$female)
  })
  joints <- peel_loci(tree, inputs, settings, typed$loci, keep = mp, threads = threads)
  tables <- lapply(seq_along(typed$loci), function(l) {
    f <- unname(typed$freqs[[typed$loci[l]]])
    missing_person_locus(matrix(joints[[l]], length(f)), f, settings$theta, typed$loci[l])
  })
  names(tables) <- typed$loci
  structure(list(index = lapply(tables, `[[`, "index"),
                 posterior = lapply(tables, `[[`, "posterior"),
                 prob = lapply(tables, `[[`, "prob"),
                 freqs = structure(unclass(typed$freqs)[typed$loci], class = "tavrolin_freqs"),
                 loci = typed$loci, missing = missing, theta = settings$theta),
            class = "missing_person_table")
}

# One locus' table from the joint probability of the evidence and the missing
# person's ordered alleles.
missing_person_locus <- function(joint, f, theta, locus,
                                 shape = random_genotypes(f, theta)) {
  total <- sum(joint)
  if (!(total > 0))
    stop2(sprintf(paste0("the references' genotypes at locus '%s' are impossible in the ",
                         "pedigree (likelihood 0): check the profiles, or add a mutation model"),
                  locus))
  g <- shape$g
  posterior <- (joint[g] + shape$het * joint[shape$swapped]) / total
  prob <- shape$prob
  index <- numeric(length(prob))
  index[prob > 0] <- posterior[prob > 0] / prob[prob > 0]
  list(index = index, posterior = posterior, prob = prob)
}

# A locus' genotypes, which of them are heterozygous, their alleles swapped
# and a random person's probability of each: the same for every family, so
# a screen of many families works them out once per locus.
random_genotypes <- function(f, theta) {
  g <- genotypes_of(length(f))
  list(g = g, het = g[, 1L] != g[, 2L], swapped = g[, 2:1, drop = FALSE],
       prob = sampling_probs(g, integer(0), f, theta))
}

#' @export
format.missing_person_table <- function(x, ...) {
  best <- vapply(x$index, max, 0)
  c(sprintf("Missing-person table of '%s' at %s (theta %s)", x$missing,
            count_loci(length(x$loci)), format(x$theta)),
    sprintf("  largest index per locus: %s",
            paste(sprintf("%s %s", x$loci, format(signif(best, 4), trim = TRUE)),
                  collapse = ", ")),
    sprintf("  largest index over all loci: %s", format(signif(prod(best), 4))))
}

#' @export
print.missing_person_table <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @rdname missing_person_table
#' @details A database read once by [as_profiles()] is searched in one pass
#'   on `threads` threads straight from the codes the set holds, with no
#'   work per block in R and no memory per profile beyond the set's: ten
#'   million profiles of 20 loci in about 0.3 s on 15 threads. A matrix or
#'   data frame of labels is read and scored in blocks of `block` rows, the
#'   reading on one thread. Profiles with a partial genotype (`one_allele =
#'   "missing"`) are scored in R, block by block. The result is the same
#'   either way.
#' @param family A table from `missing_person_table()`.
#' @param db Profiles of the database, holding the loci of the table (in any
#'   form [kinship_search()] reads).
#' @param top How many profiles to list (`Inf` for all that pass the
#'   threshold).
#' @param threshold `"auto"` (the default: the hits at or above the index at
#'   which at most `false_leads` unrelated profiles are expected in a
#'   database of this size), `NULL` (rank only) or an index.
#' @param false_leads For `threshold = "auto"`: the number of unrelated
#'   profiles tolerated at or above the threshold, above 0.
#' @param progress Show a progress bar when the database takes more than one
#'   block; see [tavrolin_progress()].
#' @param block Database rows per block of a database of labels (of a read
#'   database, the blocks with a partial genotype are scored in R in blocks
#'   of this size). The result is the same for any size.
#' @param threads The number of threads; the default is [tavrolin_threads()].
#'   The result is the same for any number.
#' @param p_unrelated Give each hit `p_unrelated` and `expected_unrelated`
#'   (always so with `threshold = "auto"`); `FALSE` leaves them `NA`.
#' @param max_events The largest number of combinations of the exact tail
#'   (see [tail_prob()]). Under a mutation model every genotype has an index
#'   of its own (most of them small), so the exact tail of many loci can take
#'   minutes or exceed this bound (an error of class `tavrolin_error_limit`):
#'   a numeric `threshold` or `NULL` with `p_unrelated = FALSE` needs no
#'   tail, fewer loci a smaller one, and `tails = "bound"` none.
#' @param tails How `p_unrelated` is found: `"exact"` (the default), the
#'   exact tail of [tail_prob()]; or `"bound"`, an upper bound on it, for
#'   tables whose exact tail is out of reach (many loci under a mutation
#'   model, where a walk of more than 10^14 rows can be needed). The bound
#'   is the tail of the product distribution built a few loci at a time
#'   with each group of nearby values rounded up to its largest
#'   ([product_dist_stepwise()] with `method = "last"`, 10,000 points):
#'   every index is rounded up, so the probability is at least the exact
#'   one, and `expected_unrelated` at least the exact expectation. A hit
#'   kept by `threshold = "auto"` is then kept by the exact tail too; at
#'   20 loci under a stepwise model the bound was within a factor of 1.5
#'   of the exact tail's lower bracket. The same rule gives every hit its
#'   number, whatever the other hits.
#' @param min_loci The least number of loci a profile must be compared at
#'   (typed with at least one allele) to be listed. The default, 1, lists
#'   degraded remains typed at a few loci too; each hit's `p_unrelated` is
#'   the tail of the family's index over a random person typed at the loci
#'   that hit was compared at, so a partial profile is priced on its own
#'   loci, not on the family's whole table.
#' @return `missing_person_search()`: a data frame with a row per hit, best
#'   first (equal indices in database order): `rank`, `row` (in `db`),
#'   `index`, `p_unrelated`, `expected_unrelated`, `loci_compared`, `incompatible` (the number of
#'   loci with index 0), `incompatible_loci` and, when `db` names its
#'   profiles, `profile_name`.
#' @export
missing_person_search <- function(family, db, top = 10, threshold = "auto", false_leads = 1,
                                  one_allele = c("homozygote", "missing"),
                                  progress = tavrolin_progress(), block = search_block_rows,
                                  threads = tavrolin_threads(), p_unrelated = TRUE,
                                  max_events = 1e12, min_loci = 1,
                                  tails = c("exact", "bound")) {
  if (!inherits(family, "missing_person_table"))
    stop2("'family' must be a table from missing_person_table()")
  one_allele <- one_allele_setting(one_allele)
  progress <- check_flag(progress, "progress")
  threshold <- check_search_threshold(threshold)
  p_unrelated <- check_flag(p_unrelated, "p_unrelated") || identical(threshold, "auto")
  false_leads <- check_false_leads(false_leads)
  if (!is.null(threshold) && missing(top)) top <- Inf
  top <- check_count(top, "top")
  block <- check_block(block)
  threads <- check_threads(threads)
  least <- as.integer(check_count(min_loci, "min_loci", min = 1))
  tails <- check_choice(tails, c("exact", "bound"), "tails")
  loci <- family$loci
  if (is.data.frame(db) && is_long_export(db)) db <- profile_set(db, "db", NULL, one_allele)
  rows_of_family <- lapply(family$index, function(v) matrix(v, ncol = 1L))
  partial <- lapply(seq_along(loci), function(l) partial_index(family, l))
  source <- db_blocks(db, loci, one_allele)
  nd <- source$n
  keep <- as.integer(max(0, min(top, nd)))
  # The family is one target typed at every locus of its table; a profile
  # is compared where it has an allele, and priced on those loci.
  typed <- matrix(TRUE, 1L, length(loci))
  factors <- family_factors(family)
  bounds <- NULL
  if (identical(threshold, "auto")) {
    bounds <- lower_auto_bounds(factors, least, nd, false_leads)
  } else if (!is.null(threshold)) {
    bounds <- function(cmp) matrix(threshold, nrow(cmp$counts), 1L)
  }
  index_block <- function(p) {
    index_profiles(p, family$freqs, loci, "db", "the loci of the family's table",
                   extra_ok = TRUE)
  }
  s <- list(rows = rows_of_family, typed = typed, least = least, self = FALSE, keep = keep,
            bounds = bounds, auto = identical(threshold, "auto"), block = block,
            progress = progress, threads = threads, index = index_block,
            score = function(iy) {
              m <- .Call(Tavrolin_ZcompKItargetrowsdb, rows_of_family, 1L, iy, threads)
              with_partial_index(m, iy, partial)
            },
            report_bad = NULL)
  # A database read whole is searched through its codes natively: the
  # blocks with a partial genotype are scored as above. (With nothing to
  # keep the database is not read at all.)
  best <- if (keep > 0L) {
    search_rows(s, source, coded_database(source, loci, function(p) {
      frequency_maps(p, family$freqs, loci, "db", "the loci of the family's table",
                     extra_ok = TRUE)
    }))
  } else {
    search_start(s)
  }
  hits <- if (is.null(bounds)) best_hits(best) else passing_hits(best, Inf)
  if (p_unrelated) {
    cmp <- hit_compared(hits, typed, function(rows) index_block(source$read(rows)))
    hits <- with_unrelated_tails(hits, list(factors), typed, cmp, nd, max_events,
                                 if (tails == "bound") upper_tail_bound)
    if (identical(threshold, "auto"))
      hits <- hits[hits$expected_unrelated <= false_leads, , drop = FALSE]
  } else {
    hits$p_unrelated <- rep(NA_real_, nrow(hits))
    hits$expected_unrelated <- rep(NA_real_, nrow(hits))
  }
  if (!is.null(bounds)) hits <- hits[seq_len(min(keep, nrow(hits))), , drop = FALSE]
  hits <- search_result(hits, list(ids = NULL), if (source$named) source$ids)
  missing_person_hits(hits, family, source, partial)
}

# The index of a partial genotype a/- at locus l, for every allele a: the
# missing person's probability of carrying a over a random person's.
partial_index <- function(family, l) {
  n <- length(family$freqs[[l]])
  g <- genotypes_of(n)
  homozygote <- genotype_index(seq_len(n), seq_len(n), n) + 1L
  # every allele opens a run of genotypes as the first allele and closes
  # one as the second, so both sums cover all alleles in order
  carries <- function(w) {
    drop(rowsum(w, g[, 1L], reorder = TRUE) + rowsum(w, g[, 2L], reorder = TRUE)) - w[homozygote]
  }
  post <- carries(family$posterior[[l]])
  prob <- carries(family$prob[[l]])
  out <- numeric(n)
  out[prob > 0] <- post[prob > 0] / prob[prob > 0]
  out
}

# The native lookup gives a locus with an allele missing the factor 1; a
# partial genotype gets its own.
with_partial_index <- function(m, iy, partial) {
  # one pass over the block finds most blocks typed in full
  if (all(vapply(partial, is.null, TRUE)) || !anyNA(iy)) return(m)
  for (l in seq_along(partial)) {
    if (is.null(partial[[l]])) next
    a <- iy[, 2L * l - 1L]
    b <- iy[, 2L * l]
    half <- which(xor(is.na(a), is.na(b)))
    if (length(half)) {
      seen <- ifelse(is.na(a[half]), b[half], a[half])
      m[half, 1L] <- m[half, 1L] * partial[[l]][seen]
    }
  }
  m
}

# lower_auto_bound() per set of loci a block's typing patterns compare,
# worked out once per set (and not at all for a pattern that compares too
# few loci to be ranked); the result is a matrix of one bound per pattern.
lower_auto_bounds <- function(factors, least, db_size, false_leads) {
  cache <- new.env(parent = emptyenv())
  function(cmp) {
    out <- matrix(Inf, nrow(cmp$typed), 1L)
    for (p in which(cmp$counts[, 1L] >= least)) {
      set <- cmp$typed[p, ]
      key <- paste(which(set), collapse = ",")
      if (is.null(cache[[key]]))
        cache[[key]] <- lower_auto_bound(factors[set], db_size, false_leads)
      out[p, 1L] <- cache[[key]]
    }
    out
  }
}

# The family's index over a random person, per locus.
family_factors <- function(family) {
  out <- lapply(seq_along(family$loci), function(l) {
    prob <- family$prob[[l]]
    pool_outcomes(family$index[[l]], prob / sum(prob))
  })
  names(out) <- family$loci
  out
}

# Each hit's loci compared and loci with index 0.
missing_person_hits <- function(hits, family, source, partial) {
  loci <- family$loci
  n <- nrow(hits)
  compared <- integer(n)
  zero <- character(n)
  count <- integer(n)
  if (n) {
    p <- source$read(hits$row)
    iy <- index_profiles(p, family$freqs, loci, "db", "the loci of the family's table",
                         extra_ok = TRUE)
    per <- vapply(seq_along(loci), function(l) {
      a <- iy[, 2L * l - 1L]
      b <- iy[, 2L * l]
      full <- !is.na(a) & !is.na(b)
      v <- rep(1, n)
      v[full] <- family$index[[l]][genotype_index(a[full], b[full], length(family$freqs[[l]])) + 1L]
      half <- xor(is.na(a), is.na(b))
      v[half] <- partial[[l]][ifelse(is.na(a[half]), b[half], a[half])]
      ifelse(is.na(a) & is.na(b), NA_real_, v)
    }, numeric(n))
    per <- matrix(per, n)
    compared <- rowSums(!is.na(per))
    bad <- !is.na(per) & per == 0
    count <- rowSums(bad)
    zero <- apply(bad, 1L, function(z) paste(loci[z], collapse = ", "))
  }
  out <- data.frame(rank = seq_len(n), row = hits$row, index = hits$ki,
                    p_unrelated = hits$p_unrelated, expected_unrelated = hits$expected_unrelated,
                    loci_compared = as.integer(compared), incompatible = as.integer(count),
                    incompatible_loci = zero, stringsAsFactors = FALSE)
  if (!is.null(hits$profile_name)) out$profile_name <- hits$profile_name
  out
}
