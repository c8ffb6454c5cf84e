# Parentage casework: the paternity index of alleged fathers given a child
# and, when typed, its mother, under the one-step mutation model of every
# meiosis (R/mutation.R), with the theta correction of the founders' alleles.
#
# A locus is worked out once for every genotype the alleged father could
# have: the index of a man is then a lookup by his genotype, so that a whole
# database costs one pass over its index matrix.

#' Paternity index of a trio or a duo
#'
#' The likelihood ratio that each alleged father (`father`, one profile or
#' many, such as every man of a database) is the father of `child` rather
#' than a random man of the population, given the child's mother (`mother`,
#' a trio) or without her (a duo), multiplied over the loci.
#'
#' @section Trio:
#' With the child \eqn{c/d}, the mother \eqn{m_1/m_2} and the alleged father
#' \eqn{a/b}, every parent passes one of its alleles with probability 1/2 and
#' a passed allele \eqn{x} arrives as \eqn{y} with probability \eqn{t(x \to
#' y)} of the one-step model of [kinship_index()] (`mutation`), the mother's
#' meiosis at her rate and the father's at his. With \eqn{T_M(x) = (t_f(m_1
#' \to x) + t_f(m_2 \to x))/2} and \eqn{T_F(x) = (t_m(a \to x) + t_m(b \to
#' x))/2},
#' \deqn{P(C \mid M, F) = T_M(c)\,T_F(d) + T_M(d)\,T_F(c)}
#' for \eqn{c \ne d} and \eqn{T_M(c)\,T_F(c)} for a homozygous child, and
#' \deqn{PI = P(C \mid M, AF) / P(C \mid M, \textrm{random man}).}
#' The random man's passed allele is an allele of the population that passes
#' through his meiosis, \eqn{T_R(x) = \sum_y P(y)\, t_m(y \to x)}, with
#' \eqn{P(y) = (n_y\theta + (1 - \theta)p_y)/(1 + 3\theta)} the
#' Balding-Nichols sampling formula given the four alleles of the typed
#' founders (\eqn{n_y} copies of \eqn{y} among the mother's and the alleged
#' father's alleles), as NRC II (1996) conditions a trio. At \eqn{\theta = 0}
#' and without mutation this is the classical table of the AABB standards
#' and the ISFG recommendations (Gjertson et al., 2007): for instance
#' \eqn{1/(2p_b)} for C = ab, M = ac, AF = bd; \eqn{1/(p_a + p_b)} for C =
#' ab, M = ab, AF = ab; \eqn{1/p_a} for C = aa, M = ab, AF = aa; \eqn{1/(4
#' p_b)} for C = ab, M = aa, AF = bc. With mutation a locus inconsistent
#' with the mother, the father or both no longer gives 0: the index is the
#' sum over which allele each parent passed and whether it mutated. Without
#' a mutation model (or two repeats away) a child that cannot be its
#' mother's at a locus makes the index 0/0: that is an error naming the
#' locus.
#'
#' @section Duo and missing loci:
#' Without `mother`, or at a locus where she is untyped, the locus factor is
#' that of [kinship_index()] for `"parent-child"` with the alleged father as
#' the parent and `mutation = list(male = , female = )`: under paternity the
#' child's other allele comes from an untyped mother, a founder, whose
#' meiosis mutates at the female rate; under the alternative the alleged
#' father and the child are unrelated founders, the child's genotype drawn
#' by the sampling formula given the man's alleles and passed through no
#' meiosis (`alternative = "founders"`, the default). That is the
#' likelihood ratio of the two-person pedigrees that the pedigree programs
#' compute. `alternative = "meioses"` passes the unrelated child's alleles
#' through the meioses of an untyped mother and a random man instead (the
#' reading of earlier versions): it cancels the non-stationarity of the
#' one-step model on the child's maternal allele, and differs from the
#' pedigree programs by about 0.1 \% per locus at 0.002, more at high female
#' rates (see [kinship_index()]). In a trio the random man is the father of
#' the mother's child either way. A locus at which the child or the alleged
#' father is untyped contributes 1.
#'
#' @section Dropped-out alleles:
#' Read with `one_allele = "missing"`, a locus typed \eqn{a/-} is the
#' partial genotype: the person is one of \eqn{a/x} for every allele \eqn{x}
#' of the frequencies. The locus factor is then the ratio of the two
#' likelihoods summed over those genotypes, the founders' (the mother's and
#' the alleged father's) weighted by their probability given the other typed
#' founder's alleles by the sampling formula, and the child's by the
#' likelihoods themselves, as a pedigree likelihood gives it.
#'
#' @param child A single profile (two columns per locus, as for
#'   [kinship_index()]); its loci (or those `loci` names) are the loci used.
#' @param father The alleged fathers: one profile or many, with every locus
#'   of `child`.
#' @param mother `NULL` (a duo) or the child's mother, a single profile with
#'   every locus of `child`; blank cells are an untyped locus.
#' @param freqs Allele frequencies of every locus, in any form [as_freqs()]
#'   accepts.
#' @param theta The population-structure correction \eqn{\theta}, in \[0, 1).
#' @param mutation The mutation rate per meiosis of the one-step model: one
#'   rate, rates named by locus (every locus used needs one), or
#'   `list(male = , female = )` of either, the father's meiosis at the male
#'   rate and the mother's at the female one; 0 (the default) for none.
#' @param per_locus `TRUE` for one column per locus instead of the product.
#' @param loci `NULL` (the loci of `child`) or the names of the loci to use.
#' @param one_allele How a locus typed with one allele and one blank cell is
#'   read: `"homozygote"` (the default) or `"missing"`, the partial genotype
#'   (see the section "Dropped-out alleles").
#' @param min_freq `NULL`, a number in (0, 1) or `"nrc"`: frequencies below
#'   it are raised to it and alleles absent from `freqs` get it (see
#'   [match_prob()]). Under mutation an allele added so for an alleged
#'   father neither mutates nor is reached by a mutation (the child's and
#'   the mother's do), so that a man's index never depends on the other men
#'   of the call.
#' @param alternative How a duo's unrelated child is read under mutation:
#'   `"founders"` (the default) or `"meioses"` (see the section "Duo and
#'   missing loci").
#' @return A numeric vector of indices, one per profile of `father`, named by
#'   profile (a matrix with one column per locus when `per_locus = TRUE`).
#' @references Gjertson, D. W. et al. (2007). ISFG: Recommendations on
#'   biostatistics in paternity testing. *Forensic Science International:
#'   Genetics* 1, 223-231. National Research Council (1996). *The
#'   Evaluation of Forensic DNA Evidence* (NRC II). AABB (2010). *Standards
#'   for Relationship Testing Laboratories*, Appendix 8 (the paternity index
#'   formulas).
#' @seealso [paternity_report()] for one case, [paternity_search()] for a
#'   database, [exclusion_power()].
#' @examples
#' data(str_db)
#' data(str_freqs)
#' data(str_relatives)
#' # a parent and child of the shipped data as mother and child
#' pc <- str_relatives[str_relatives$relationship == "parent-child", ][1, ]
#' paternity_index(str_db[pc$id2, ], str_db[1:5, ], str_db[pc$id1, ], str_freqs,
#'                 mutation = list(male = 0.002, female = 0.0005))
#' # without the mother: the parent-child kinship index
#' paternity_index(str_db[pc$id2, ], str_db[pc$id1, ], freqs = str_freqs)
#' @export
paternity_index <- function(child, father, mother = NULL, freqs, theta = 0, mutation = 0,
                            per_locus = FALSE, loci = NULL,
                            one_allele = c("homozygote", "missing"), min_freq = NULL,
                            alternative = c("founders", "meioses")) {
  one_allele <- one_allele_setting(one_allele)
  per_locus <- check_flag(per_locus, "per_locus")
  case <- parentage_case(child, mother, freqs, theta, mutation, loci, one_allele, min_freq,
                         men = list(father = father), alternative = alternative)
  men <- index_profiles(case$men$father, case$freqs, case$loci, "father", "the loci of 'child'",
                        extra_ok = TRUE)
  out <- paternity_scores(case, men, per_locus)
  if (per_locus) {
    dimnames(out) <- list(case$men$father$ids, case$loci)
    return(out)
  }
  stats::setNames(out, case$men$father$ids)
}

#' Paternity indices of many trios at once
#'
#' The paternity index of row `i` of `fathers` as the father of row `i` of
#' `children`, given row `i` of `mothers` (a trio) or without her (a duo),
#' for every row: the numbers of [paternity_index()] called trio by trio,
#' bit for bit, with the same model and arguments, but the frequencies,
#' rates and profiles read and checked once for the batch and every locus
#' worked out for all trios together, so that \eqn{10^4} trios at 20 loci
#' take well under a second.
#'
#' A row of `mothers` left blank at every locus (or `mothers = NULL` for
#' all) is a duo, and a blank locus of a mother is worked out as in a duo,
#' as [paternity_index()] does. Trios with a dropped-out allele (`one_allele
#' = "missing"`), and every trio when `min_freq` is given, are worked out
#' one by one by [paternity_index()]. A trio whose child cannot be its
#' mother's at a locus (see [paternity_index()]) is an error naming the row
#' and the locus.
#'
#' @inheritParams paternity_index
#' @param children The children: profiles (two columns per locus), one per
#'   trio; their loci (or those `loci` names) are the loci used.
#' @param fathers The alleged fathers, row-aligned with `children`, with
#'   every locus of `children`.
#' @param mothers `NULL` (every trio a duo) or the mothers, row-aligned with
#'   `children`; a row blank at every locus is a duo.
#' @return A numeric vector of indices, one per row of `children`, named
#'   `child:father` by the profiles' names (by the one that has names when
#'   only one has), or a matrix with one column per locus when `per_locus =
#'   TRUE`.
#' @seealso [paternity_index()] for one child against many men.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' data(str_relatives)
#' pc <- str_relatives[str_relatives$relationship == "parent-child", ]
#' # each child against its parent, without a mother, then against the next man
#' paternity_index_trios(str_db[pc$id2, ], str_db[pc$id1, ], freqs = str_freqs,
#'                       mutation = list(male = 0.002, female = 0.0005))
#' paternity_index_trios(str_db[pc$id2, ], str_db[1:nrow(pc), ], freqs = str_freqs)
#' @export
paternity_index_trios <- function(children, fathers, mothers = NULL, freqs, theta = 0,
                                  mutation = 0, per_locus = FALSE, loci = NULL,
                                  one_allele = c("homozygote", "missing"), min_freq = NULL,
                                  alternative = c("founders", "meioses")) {
  one_allele <- one_allele_setting(one_allele)
  per_locus <- check_flag(per_locus, "per_locus")
  alternative <- check_alternative(alternative)
  freqs <- as_freqs(freqs)
  theta <- check_theta(theta)
  pc <- profile_set(children, "children", names(freqs), one_allele = one_allele, loci = loci)
  check_freq_loci(pc, freqs, "children")
  loci <- pc$loci
  pf <- profile_set(fathers, "fathers", names(freqs), one_allele)
  pm <- if (!is.null(mothers)) profile_set(mothers, "mothers", names(freqs), one_allele)
  n <- profile_count(pc)
  for (other in list(list(pf, "fathers"), list(pm, "mothers"))) {
    if (!is.null(other[[1L]]) && profile_count(other[[1L]]) != n)
      stop2(sprintf("'%s' must have one row per row of 'children' (%d); it has %d", other[[2L]],
                    n, profile_count(other[[1L]])))
  }
  rates <- parentage_rates(mutation, loci)
  fq <- apply_min_freq(freqs, c(list(pc, pf), if (!is.null(pm)) list(pm)), loci, min_freq, FALSE)
  ci <- index_profiles(pc, fq, loci, "children")
  fi <- index_profiles(pf, fq, loci, "fathers", "the loci of 'children'", extra_ok = TRUE)
  mi <- if (!is.null(pm)) {
    index_profiles(pm, fq, loci, "mothers", "the loci of 'children'", extra_ok = TRUE)
  }
  out <- matrix(1, n, length(loci))
  # trios worked out one by one: a dropped-out allele, a child who cannot be
  # the mother's, or alleles a minimum frequency adds (each trio's own
  # ladder of mutation)
  single <- rep(!is.null(min_freq), n)
  for (l in seq_along(loci)) {
    cols <- 2L * l - 1:0
    v <- trio_locus_factors(fq[[loci[l]]], ci[, cols, drop = FALSE], fi[, cols, drop = FALSE],
                            if (!is.null(mi)) mi[, cols, drop = FALSE], theta,
                            c(male = rates$male[[l]], female = rates$female[[l]]), alternative)
    single <- single | is.na(v)
    out[, l] <- v
  }
  one_by_one <- function(i) {
    paternity_index(pc[i, ], pf[i, ], if (!is.null(pm) && !all(is.na(mi[i, ]))) pm[i, ],
                    freqs, theta, mutation, per_locus = TRUE, loci = loci,
                    one_allele = one_allele, min_freq = min_freq, alternative = alternative)
  }
  for (i in which(single)) {
    out[i, ] <- tryCatch(one_by_one(i), tavrolin_error = function(e) {
      stop2(sprintf("trio %d (child '%s'): %s", i, trio_id(pc, i), conditionMessage(e)))
    })
  }
  ids <- if (is.null(pc$ids) || is.null(pf$ids)) {
    if (is.null(pc$ids)) pf$ids else pc$ids
  } else {
    pair_ids(pc$ids, pf$ids)
  }
  if (per_locus) {
    dimnames(out) <- list(ids, loci)
    return(out)
  }
  total <- rep(1, n)
  for (l in seq_along(loci)) {
    # a locus at which the child is untyped gives no factor, as one by one
    typed <- !is.na(ci[, 2L * l - 1L]) | !is.na(ci[, 2L * l])
    total[typed] <- total[typed] * out[typed, l]
  }
  total[single] <- vapply(which(single), function(i) {
    p <- 1
    for (l in seq_along(loci)) if (!all(is.na(ci[i, 2L * l - 1:0]))) p <- p * out[i, l]
    p
  }, 0)
  stats::setNames(total, ids)
}

trio_id <- function(p, i) if (is.null(p$ids)) as.character(i) else p$ids[i]

# The factors at one locus of row-aligned children (c), alleged fathers (a)
# and mothers (m, NULL for duos), two-column index matrices: each worked out
# with the arithmetic of parentage_locus() for its own genotypes, so that the
# numbers are those of paternity_index() trio by trio. 1 where the child or
# the man is untyped; NA where the row must be worked out one by one (a
# partial genotype, or a child the mother cannot have).
trio_locus_factors <- function(f, c, a, m, theta, rates, alternative) {
  n_rows <- nrow(c)
  out <- rep(1, n_rows)
  typed <- function(x) !is.na(x[, 1L]) & !is.na(x[, 2L])
  blank <- function(x) is.na(x[, 1L]) & is.na(x[, 2L])
  partial <- function(x) !typed(x) & !blank(x)
  kid <- typed(c)
  man <- typed(a)
  mom_typed <- if (is.null(m)) rep(FALSE, n_rows) else typed(m)
  out[partial(c) | (kid & partial(a)) | (kid & !is.null(m) & partial(m))] <- NA
  labels <- names(f)
  f <- unname(f)
  lo <- pmin(a[, 1L], a[, 2L])
  hi <- pmax(a[, 1L], a[, 2L])
  trio <- which(kid & man & mom_typed & !is.na(out))
  if (length(trio)) {
    tm_m <- transmission_matrix(labels, rates[["male"]])
    tm_f <- transmission_matrix(labels, rates[["female"]])
    reach_m <- drop(crossprod(tm_m, f))
    share <- 2 * theta / (1 + 3 * theta)
    m1 <- m[trio, 1L]
    m2 <- m[trio, 2L]
    x <- c[trio, 1L]
    y <- c[trio, 2L]
    from_mother <- function(z) 0.5 * (tm_f[cbind(m1, z)] + tm_f[cbind(m2, z)])
    random_base <- function(z) {
      (theta * (tm_m[cbind(m1, z)] + tm_m[cbind(m2, z)]) + (1 - theta) * reach_m[z]) /
        (1 + 3 * theta)
    }
    from_father <- function(z) 0.5 * (tm_m[cbind(lo[trio], z)] + tm_m[cbind(hi[trio], z)])
    fm1 <- from_mother(x)
    fm2 <- from_mother(y)
    fc <- from_father(x)
    rc <- random_base(x) + share * fc
    fd <- from_father(y)
    rd <- random_base(y) + share * fd
    hom <- x == y
    num <- ifelse(hom, fm1 * fc, fm1 * fd + fm2 * fc)
    den <- ifelse(hom, fm1 * rc, fm1 * rd + fm2 * rc)
    possible <- ifelse(hom, fm1, fm1 + fm2) > 0
    out[trio] <- ifelse(possible, num / den, NA)
  }
  duo <- which(kid & man & !mom_typed & !is.na(out))
  if (length(duo)) {
    model <- transmission_model(labels, f, rates[["male"]], rates[["female"]], labels,
                                alternative)
    terms <- parent_child_terms(model, theta, lo[duo], hi[duo], c[duo, 1L], c[duo, 2L],
                                paired = TRUE)
    out[duo] <- terms$related / terms$unrelated
  }
  out
}

# The checked case: the child's and mother's profiles indexed, the rates and
# the per-locus terms of every genotype of an alleged father. `men` are the
# profile sets of the men (read here, so that a minimum frequency sees their
# alleles too).
parentage_case <- function(child, mother, freqs, theta, mutation, loci, one_allele, min_freq,
                           men = list(), flag_mother = FALSE, alternative = "founders") {
  alternative <- check_alternative(alternative)
  freqs <- as_freqs(freqs)
  theta <- check_theta(theta)
  pc <- profile_set(child, "child", names(freqs), one_allele = one_allele, loci = loci)
  check_single(pc, "child")
  check_freq_loci(pc, freqs, "child")
  loci <- pc$loci
  pm <- NULL
  if (!is.null(mother)) {
    pm <- profile_set(mother, "mother", names(freqs), one_allele = one_allele)
    check_single(pm, "mother")
  }
  args <- names(men)
  men <- lapply(args, function(arg) profile_set(men[[arg]], arg, names(freqs), one_allele))
  names(men) <- args
  rates <- parentage_rates(mutation, loci)
  table <- freqs
  freqs <- apply_min_freq(freqs, c(list(pc), if (!is.null(pm)) list(pm), men), loci, min_freq,
                          FALSE)
  ci <- index_profiles(pc, freqs, loci, "child")
  mi <- NULL
  if (!is.null(pm)) mi <- index_profiles(pm, freqs, loci, "mother", "the loci of 'child'",
                                         extra_ok = TRUE)
  terms <- lapply(seq_along(loci), function(l) {
    cols <- 2L * l - 1:0
    labels <- names(freqs[[loci[l]]])
    # the table's alleles and the case's own mutate; those a minimum
    # frequency added for the men do not
    case_alleles <- labels[c(ci[1L, cols], if (!is.null(mi)) mi[1L, cols])]
    ladder <- union(names(table[[loci[l]]]), case_alleles[!is.na(case_alleles)])
    parentage_locus(freqs[[loci[l]]], ci[1L, cols], if (!is.null(mi)) mi[1L, cols], theta,
                    c(male = rates$male[[l]], female = rates$female[[l]]), loci[l], flag_mother,
                    ladder, alternative)
  })
  list(loci = loci, freqs = freqs, theta = theta, rates = rates, terms = terms, child = ci,
       mother = mi, child_profiles = pc, mother_profiles = pm, men = men)
}

check_single <- function(p, arg) {
  n <- profile_count(p)
  if (n != 1L) stop2(sprintf("'%s' must be a single profile; it has %d rows", arg, n))
  invisible(p)
}

# The male and female rates of every locus from `mutation`: one rate, rates
# named by locus, or list(male =, female =) of either.
parentage_rates <- function(mutation, loci) {
  if (is.list(mutation)) {
    if (length(mutation) != 2L || !setequal(names(mutation), c("male", "female")))
      stop2("'mutation' as a list must have the two elements 'male' and 'female'")
    return(list(male = locus_rates(mutation$male, loci, "mutation$male"),
                female = locus_rates(mutation$female, loci, "mutation$female")))
  }
  rate <- locus_rates(mutation, loci, "mutation")
  list(male = rate, female = rate)
}

locus_rates <- function(x, loci, arg) {
  if (!is.numeric(x) || length(x) == 0L || anyNA(x))
    stop2(sprintf(paste0("'%s' must be a mutation rate per meiosis in [0, 1), ",
                         "or rates named by locus"), arg))
  if (length(x) == 1L && is.null(names(x))) {
    x <- rep(as.double(x), length(loci))
  } else {
    if (is.null(names(x)) || anyNA(names(x)) || any(names(x) == ""))
      stop2(sprintf("'%s' with more than one rate must name the locus of each", arg))
    given <- canonical_loci(names(x))
    if (anyDuplicated(given))
      stop2(sprintf("'%s' names locus '%s' more than once", arg, given[anyDuplicated(given)]))
    absent <- setdiff(loci, given)
    if (length(absent))
      stop2(sprintf("'%s' has no rate for locus %s", arg, quote_list(absent)))
    x <- as.double(x[match(loci, given)])
  }
  bad <- which(x < 0 | x >= 1)
  if (length(bad))
    stop2(sprintf("'%s' must lie in [0, 1); locus '%s' has %s", arg, loci[bad[1L]],
                  format(x[bad[1L]])))
  stats::setNames(x, loci)
}

# The genotypes a typed locus stands for: itself, or a/x for every allele x
# when one allele dropped out (one row per genotype).
locus_genotypes <- function(a, n) {
  typed <- a[!is.na(a)]
  if (length(typed) == 2L) return(matrix(as.integer(typed), 1L))
  cbind(as.integer(typed), seq_len(n))
}

# The terms of one locus for every genotype (a/b, the rows of g) of an
# alleged father: the child's likelihood with him as the father (`num`) and
# with a random man (`den`), summed over the child's genotypes, and whether
# any of the mother's genotypes can give the child an allele.
trio_terms <- function(tm_m, tm_f, reach_m, theta, m, kids, g) {
  share <- 2 * theta / (1 + 3 * theta)
  num <- 0
  den <- 0
  mother <- 0
  from_father <- function(x) 0.5 * (tm_m[g[, 1L], x] + tm_m[g[, 2L], x])
  for (k in seq_len(nrow(kids))) {
    cd <- kids[k, ]
    from_mother <- 0.5 * (tm_f[m[1L], cd] + tm_f[m[2L], cd])
    random_base <- (theta * (tm_m[m[1L], cd] + tm_m[m[2L], cd]) + (1 - theta) * reach_m[cd]) /
      (1 + 3 * theta)
    fc <- from_father(cd[1L])
    rc <- random_base[1L] + share * fc
    if (cd[1L] == cd[2L]) {
      num <- num + from_mother[1L] * fc
      den <- den + from_mother[1L] * rc
      mother <- mother + from_mother[1L]
    } else {
      fd <- from_father(cd[2L])
      rd <- random_base[2L] + share * fd
      num <- num + from_mother[1L] * fd + from_mother[2L] * fc
      den <- den + from_mother[1L] * rd + from_mother[2L] * rc
      mother <- mother + sum(from_mother)
    }
  }
  list(num = num, den = den, mother = mother)
}

# One locus: the index of every genotype of an alleged father (`ratio`, in
# the genotype order of the tables) and of every partial genotype a/-
# (`partial`, by allele), or NULL when the child is untyped (factor 1). A
# child who cannot be the mother's is an error, or with `flag_mother` a
# locus marked `mismatch` (for a report, which shows it). `ladder`: the
# alleles that take part in mutation (see transmission_matrix()).
parentage_locus <- function(f, child, mother, theta, rates, locus, flag_mother = FALSE,
                            ladder = names(f), alternative = "founders") {
  if (all(is.na(child))) return(NULL)
  labels <- names(f)
  f <- unname(f)
  n <- length(f)
  g <- genotypes_of(n)
  kids <- locus_genotypes(child, n)
  if (is.null(mother) || all(is.na(mother))) {
    model <- transmission_model(labels, f, rates[["male"]], rates[["female"]], ladder,
                                alternative)
    terms <- parent_child_terms(model, theta, g[, 1L], g[, 2L], kids[, 1L], kids[, 2L])
    num <- colSums(terms$related)
    den <- colSums(terms$unrelated)
    weight <- sampling_probs(g, integer(0), f, theta)
    return(locus_ratios(num, den, weight * num, weight * den, n))
  }
  tm_m <- transmission_matrix(labels, rates[["male"]], ladder)
  tm_f <- transmission_matrix(labels, rates[["female"]], ladder)
  reach_m <- drop(crossprod(tm_m, f))
  moms <- locus_genotypes(mother, n)
  wnum <- 0
  wden <- 0
  possible <- FALSE
  for (i in seq_len(nrow(moms))) {
    m <- moms[i, ]
    terms <- trio_terms(tm_m, tm_f, reach_m, theta, m, kids, g)
    possible <- possible || terms$mother > 0
    weight <- sampling_probs(g, m, f, theta)
    if (nrow(moms) > 1L)
      weight <- weight * sampling_probs(moms[i, , drop = FALSE], integer(0), f, theta)
    wnum <- wnum + weight * terms$num
    wden <- wden + weight * terms$den
  }
  if (!possible) {
    if (flag_mother) return(list(mismatch = TRUE))
    stop_mother_child(locus, labels, child, mother, rates[["female"]])
  }
  if (nrow(moms) == 1L) return(locus_ratios(terms$num, terms$den, wnum, wden, n))
  locus_ratios(wnum, wden, wnum, wden, n)
}

# The ratios of a locus: of full genotypes from num / den, of partial ones
# a/- from the weighted terms summed over the genotypes a/x.
locus_ratios <- function(num, den, wnum, wden, n) {
  cells <- outer(seq_len(n), seq_len(n), genotype_index, n = n) + 1L
  partial <- rowSums(matrix(wnum[cells], n, n)) / rowSums(matrix(wden[cells], n, n))
  ratio <- num / den
  list(ratio = ratio, partial = partial, square = matrix(ratio[cells], n, n))
}

# "a/b" of a genotype's allele positions among `labels`, "-" for a blank.
genotype_label <- function(a, labels) {
  a <- sort(a, na.last = TRUE)
  paste(ifelse(is.na(a), "-", labels[a]), collapse = "/")
}

stop_mother_child <- function(locus, labels, child, mother, rate) {
  text <- function(a) genotype_label(a, labels)
  why <- if (rate > 0) {
    "even with a one-step mutation (the alleles are further apart)"
  } else {
    "without a mutation model"
  }
  stop2(sprintf(paste0("locus '%s': the child %s has no allele the mother %s can pass on %s, ",
                       "so the index is 0/0; give 'mutation' a rate, or leave the locus out ",
                       "with 'loci'"),
                locus, text(child), text(mother), why))
}

# The index of every man (rows of the index matrix `men`), multiplied over
# the loci or one column per locus.
paternity_scores <- function(case, men, per_locus) {
  nl <- length(case$loci)
  out <- if (per_locus) matrix(1, nrow(men), nl) else rep(1, nrow(men))
  for (l in seq_len(nl)) {
    terms <- case$terms[[l]]
    if (is.null(terms)) next
    v <- if (isTRUE(terms$mismatch)) {
      NA_real_
    } else {
      man_factors(terms, men[, 2L * l - 1L], men[, 2L * l], length(case$freqs[[case$loci[l]]]))
    }
    if (per_locus) out[, l] <- v else out <- out * v
  }
  out
}

# Per locus, the index of each genotype of a man (in the order of the
# kinship tables) as a one-column matrix, 1 where the child is untyped: the
# rows the native scoring multiplies over the loci at which a man is typed.
genotype_factor_rows <- function(case) {
  lapply(seq_along(case$loci), function(l) {
    n <- length(case$freqs[[case$loci[l]]])
    terms <- case$terms[[l]]
    if (is.null(terms)) return(matrix(1, n * (n + 1L) / 2L, 1L))
    matrix(terms$ratio, ncol = 1L)
  })
}

bad_score <- function(row, value) {
  stop2(sprintf("the paternity index of 'db' row %d is %s", row, format(value)))
}

# Rows of an index matrix (two columns per locus) with one allele of a locus
# and not the other.
partial_rows <- function(ix) {
  odd <- seq(1L, length.out = ncol(ix) %/% 2L, by = 2L)
  which(rowSums(is.na(ix[, odd, drop = FALSE]) != is.na(ix[, odd + 1L, drop = FALSE])) > 0L)
}

# The factors of men with allele positions a and b at a locus of n alleles:
# a full genotype from the ratios laid out as an n x n matrix (one index
# per man), a partial one by its typed allele, an untyped locus 1.
man_factors <- function(terms, a, b, n) {
  v <- terms$square[a + (b - 1L) * n]
  open <- which(is.na(v))
  if (length(open)) {
    typed <- ifelse(is.na(a[open]), b[open], a[open])
    v[open] <- ifelse(is.na(typed), 1, terms$partial[typed])
  }
  v
}

#' Power of exclusion of a kit
#'
#' The a priori probability that a man who is not the father is excluded at
#' each locus, from the allele frequencies alone, for trios
#' (`mother = TRUE`: child, mother and alleged father typed) or duos (child
#' and alleged father), and for all loci together, \eqn{1 - \prod_l (1 - PE_l)}. A man
#' is excluded when he carries none of the child's alleles that could be
#' paternal: in a trio the child's alleles the mother cannot explain (both
#' when she could have given either), in a duo both of the child's alleles.
#'
#' The sums are exact at \eqn{\theta = 0} and without mutation: over the
#' mother's genotype, the child's given the mother (one allele from her, one
#' from the population) and the random man's,
#' \deqn{PE = \sum_M P(M) \sum_{C} P(C \mid M)\, (1 - s_{M,C})^2,}
#' with \eqn{s_{M,C}} the summed frequency of the possible paternal alleles
#' (for a duo, over the child's genotypes with \eqn{s_C} the frequency of its
#' alleles). They equal the closed forms of Jamieson and Taylor (1997), for
#' trios
#' \deqn{\sum_i p_i (1 - p_i)^2 - \frac{1}{2} \sum_i \sum_{j \ne i} p_i^2
#'   p_j^2 (4 - 3p_i - 3p_j)}
#' and for duos
#' \deqn{\sum_i p_i^2 (1 - p_i)^2 + \sum_{i < j} 2 p_i p_j (1 - p_i -
#'   p_j)^2.}
#' The frequencies are used as given (they sum to 1 within the tolerance of
#' [as_freqs()]).
#'
#' @param freqs Allele frequencies of every locus, in any form [as_freqs()]
#'   accepts.
#' @param mother `TRUE` for trios, `FALSE` for duos.
#' @param loci `NULL` (every locus of `freqs`) or the names of the loci.
#' @return An object of class `exclusion_power`: a list with the per-locus
#'   powers (`locus`, named), the combined power (`combined`) and `mother`.
#' @references Jamieson, A. and Taylor, S. C. S. (1997). Comparisons of three
#'   probability formulae for parentage exclusion. *Animal Genetics* 28,
#'   397-400.
#' @examples
#' data(str_freqs)
#' exclusion_power(str_freqs)
#' exclusion_power(str_freqs, mother = FALSE)$combined
#' @export
exclusion_power <- function(freqs, mother = TRUE, loci = NULL) {
  freqs <- as_freqs(freqs)
  mother <- check_flag(mother, "mother")
  loci <- check_table_loci(if (is.null(loci)) NULL else canonical_loci(loci), freqs)
  pe <- vapply(loci, function(locus) {
    p <- unname(freqs[[locus]])
    if (mother) trio_exclusion(p) else duo_exclusion(p)
  }, 0)
  structure(list(locus = pe, combined = 1 - prod(1 - pe), mother = mother),
            class = "exclusion_power")
}

# Over the mother's ordered alleles (i, j), the child receiving i from her
# and y from the population: the possible paternal alleles are y, and i too
# when y is the mother's other allele j (and differs from i).
trio_exclusion <- function(p) {
  miss <- p * (1 - p)^2
  other <- outer(p, p, function(pi, pj) pj * (1 - pi - pj)^2 - pj * (1 - pj)^2)
  diag(other) <- 0
  sum(outer(p, p) * (sum(miss) + other))
}

duo_exclusion <- function(p) {
  s <- outer(p, p, "+")
  diag(s) <- p
  sum(outer(p, p) * (1 - s)^2)
}

#' @export
format.exclusion_power <- function(x, digits = 6, ...) {
  kind <- if (x$mother) "trios (child, mother, alleged father)" else "duos (child, alleged father)"
  c(sprintf("Power of exclusion for %s, %s: combined %s (not excluded: %s)", kind,
            count_loci(length(x$locus)), format(x$combined, digits = digits),
            format(prod(1 - x$locus), digits = 3)),
    sprintf("  %-12s %s", names(x$locus), format(x$locus, digits = digits)))
}

#' @export
print.exclusion_power <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' Search a database for the father of a child
#'
#' The `top` men of a database with the largest paternity index for a
#' child, given its mother (or without her), largest first: the numbers of
#' [paternity_index()], with the same model, but only the best are kept, so
#' that memory does not grow with the database. Every locus is worked out
#' once for every genotype a man can have, so each man costs a lookup per
#' locus, on `threads` threads. A database read once by [as_profiles()] is
#' scored in one pass straight from the codes the set holds: a child and
#' mother against a million men at 20 loci take about 0.3 s on one thread
#' and under 0.1 s on 15. A matrix or data frame of labels is read and
#' scored in blocks of `block` rows, the reading (most of the time) on one
#' thread. Men with a partial genotype (one allele and a blank, under
#' `one_allele = "missing"`) are scored in R, block by block. The result is
#' the same either way.
#'
#' A search with the mother is what missing-person and incest cases need:
#' the mother's alleles take their share of the child's, so that only men
#' who carry the obligate paternal alleles rank high.
#'
#' A locus counts as compared when both the child and the man have an allele
#' there (elsewhere its factor is 1). By default only men compared at every
#' locus the child is typed at are ranked, so that a man typed at few loci
#' (or none, whose index is 1) never ranks above a man excluded on a full
#' profile; `min_loci` ranks men compared at fewer loci. Values that are not
#' alleles (off-ladder `"OL"`, a wildcard `"*"`) in `db` are refused as
#' [compare_database()] refuses them.
#'
#' @inheritParams paternity_index
#' @param db The database: profiles with every locus of `child` (a matrix,
#'   data frame, long lab export or a set read by [as_profiles()]).
#' @param top How many men to keep.
#' @param block Rows of a database of labels read and scored at a time (of
#'   a read database, the blocks with a partial genotype are scored in R in
#'   blocks of this size). The result is the same for any size.
#' @param progress `TRUE` to show a progress bar over the blocks.
#' @param min_loci `NULL` (the default: every locus the child is typed at)
#'   or the least number of loci a man must be compared at to be ranked, a
#'   whole number of at least 1.
#' @param threads The number of threads that score the database and keep
#'   the best; the default is [tavrolin_threads()]. The result is the same
#'   for any number.
#' @return A data frame with one row per man kept, largest index first
#'   (equal indices in database order): `rank`, `row` (the man's row in
#'   `db`), `pi`, `compared` (the loci compared) and, when the database names
#'   its profiles, `profile_name`.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' data(str_relatives)
#' pc <- str_relatives[str_relatives$relationship == "parent-child", ][1, ]
#' # the child's parent is in the database (the child is left out of it)
#' men <- str_db[rownames(str_db) != pc$id2, ]
#' paternity_search(str_db[pc$id2, ], men, freqs = str_freqs, top = 3)
#' @export
paternity_search <- function(child, db, mother = NULL, freqs, theta = 0, mutation = 0,
                             top = 10, loci = NULL, one_allele = c("homozygote", "missing"),
                             min_freq = NULL, block = search_block_rows,
                             progress = tavrolin_progress(), min_loci = NULL,
                             threads = tavrolin_threads()) {
  one_allele <- one_allele_setting(one_allele)
  top <- check_count(top, "top")
  block <- check_block(block)
  progress <- check_flag(progress, "progress")
  min_loci <- check_min_loci(min_loci)
  threads <- check_threads(threads)
  # A long export's rows are not profiles, and a minimum frequency must see
  # every allele of the database before the loci are worked out: either way
  # the database is read whole first.
  if ((is.data.frame(db) && is_long_export(db)) || !is.null(min_freq))
    db <- profile_set(db, "db", NULL, one_allele)
  case <- parentage_case(child, mother, freqs, theta, mutation, loci, one_allele, min_freq,
                         men = if (inherits(db, "tavrolin_profiles")) list(db = db) else list())
  source <- db_blocks(db, names(case$freqs), one_allele)
  # rows of a matrix or frame are read as they are (unnamed ones named by
  # their row numbers, for messages): the labels need not be built
  if (is.data.frame(db) || is.matrix(db)) {
    source$read <- function(rows) {
      profile_set(profile_rows(db, rows, !source$named), "db", names(case$freqs), one_allele)
    }
  }
  keep <- as.integer(min(top, source$n))
  typed <- typed_loci(case$child)
  least <- least_loci(min_loci, typed)
  words <- word_check(case$loci)
  index_men <- function(p) {
    words(p)
    index_profiles(p, case$freqs, case$loci, "db", "the loci of 'child'", extra_ok = TRUE)
  }
  rows_of_child <- genotype_factor_rows(case)
  s <- list(rows = rows_of_child, typed = typed, least = least, self = FALSE, keep = keep,
            bounds = NULL, auto = FALSE, block = block, progress = progress, threads = threads,
            index = index_men,
            score = function(men) {
              scores <- .Call(Tavrolin_ZcompKItargetrowsdb, rows_of_child, 1L, men, threads)
              # men typed at one allele of a locus (read as dropped out) get
              # the factor of the partial genotype
              partial <- if (anyNA(men)) partial_rows(men) else integer(0)
              if (length(partial))
                scores[partial] <- paternity_scores(case, men[partial, , drop = FALSE], FALSE)
              scores
            },
            report_bad = function(scores, bad, p, rows) bad_score(rows[bad], scores[bad]))
  # A database read whole is searched through its codes natively.
  coded <- coded_database(source, case$loci, function(p) {
    check_profile_words(p, "db", case$loci)
    frequency_maps(p, case$freqs, case$loci, "db", "the loci of 'child'", extra_ok = TRUE)
  })
  best <- search_rows(s, source, coded)
  n <- best$filled[1L]
  out <- data.frame(rank = seq_len(n), row = best$row[seq_len(n), 1L],
                    pi = best$value[seq_len(n), 1L])
  out$compared <- hit_compared(data.frame(row = out$row, target = rep(1L, n)), typed,
                               function(rows) index_men(source$read(rows)))$counts
  if (source$named) out$profile_name <- source$ids(out$row)
  out
}
