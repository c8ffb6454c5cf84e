# Familial search: for every target profile, the database profiles with the
# largest kinship indices. A database of labels is read, indexed and scored
# in blocks of rows; one read whole (a profile set) is scored in one native
# pass over its codes (see coded_search()). Either way only the running
# best of each target is kept, so that memory grows with targets x top +
# block and never with targets x database.

# Rows per block. A block costs its kinship indices (rows x targets doubles:
# 26 MB for 100 targets) and its allele labels and indices (about 3 x rows x
# 2 loci pointers and integers: 20 MB at 20 loci); larger blocks gain
# nothing measurable, since the per-block work outside the native routine is
# a handful of vector operations over the block.
search_block_rows <- 32768L

#' Familial search of a database
#'
#' For every target profile, the `top` profiles of a database with the
#' largest kinship index for the stated relationship: the likelihood ratio of
#' the two persons being related so rather than unrelated, multiplied over
#' the loci, with the Balding-Nichols \eqn{\theta} correction (the formulas
#' of [kinship_index()]; a locus at which either profile has no allele
#' contributes no factor, and one with an allele dropped out that of its
#' partial genotype). The numbers are those of
#' [kinship_index_matrix()], but only the best of every target is kept, so
#' that a search of millions of profiles needs memory for the targets times
#' `top`, not for the whole matrix of indices.
#'
#' Speed: a database read once by [as_profiles()] (or [read_profiles()]) is
#' scored in one pass on `threads` threads straight from the codes the set
#' holds, with no work per block in R and nothing stored per profile: 100
#' targets against a million profiles of 20 loci take about 1.3 s on one
#' thread and 0.2 s on 15. A database given as a matrix or data frame
#' of labels is read, indexed and scored in blocks of `block` rows, the
#' reading on one thread; read it with [as_profiles()] first when it is
#' searched more than once. The results are the same either way. Database
#' profiles with a partial genotype (one allele and a blank, under
#' `one_allele = "missing"`) are scored in R, block by block, and so are all
#' profiles for targets with one.
#'
#' Parent or child: under mutation the index is not symmetric (see
#' [kinship_index()]). By default every target is the alleged **parent** and
#' the database profiles the children; `target_is = "child"` makes the
#' targets the children and the database profiles the alleged parents.
#'
#' Ties: among profiles with the same index the earlier database row ranks
#' first, so the rows kept at the `top`-th place are the earliest of those
#' tied there.
#'
#' Loci compared: a locus counts for a hit when both the target and the
#' database profile have an allele there (elsewhere it contributes no
#' factor), and every hit says how many in `compared`. By default a database
#' profile is ranked only when it is compared at every locus the target is
#' typed at, so that an index multiplied over fewer loci (a profile of an
#' older kit, a partial profile) never competes with the full ones; pass
#' `min_loci` to rank profiles compared at fewer loci. In a database of
#' several kits that default lists only the profiles of kits that cover the
#' target's loci. A target typed at no locus lists none.
#'
#' Values that are not alleles (off-ladder `"OL"`, a wildcard `"*"`) are
#' refused in the targets and the database as [compare_database()] refuses
#' them; [read_profiles()] with `off_ladder = "missing"` reads them as
#' missing.
#'
#' A database searched against itself: when `db` is `targets` (the same
#' object, or an identical copy), a profile is not scored against its own
#' row, and every target lists up to `top` other profiles. In any other case
#' every row is scored, so a target that also stands in `db` finds its own
#' row (and any duplicate of it) near the top.
#'
#' The search can be interrupted (between blocks, or at once in a pass over a
#' read database); it then stops with R's interrupt and returns nothing.
#'
#' @section Thresholds from the size of the database:
#' A hit's index is weighed against the persons unrelated to its target
#' (Ge, Chakraborty, Eisenberg and Budowle, 2011; Ge and Budowle, 2012;
#' Rohlfs et al., 2012): with `p_unrelated = TRUE` every hit gets
#' `p_unrelated`, the probability that an unrelated person reaches its index,
#' \eqn{P(KI \ge ki \mid \textrm{unrelated})}, from the exact tail
#' ([tail_prob()]) of the target's own index distribution over the loci the
#' hit is compared at ([kinship_factors()] of the target at those loci, with
#' the same frequencies, relationship, \eqn{\theta} and mutation, and the
#' target's side under mutation: the index of a hit typed at \eqn{k} loci is
#' a product of \eqn{k} factors, so its tail is that of the \eqn{k}-locus
#' distribution), and `expected_unrelated`, the number of unrelated profiles
#' expected at or above it in a database of this size (the profiles of `db`,
#' less the target's own row when the database is searched against itself):
#' \eqn{N \cdot p_{unrelated}}. It is the expected number of false leads at
#' a threshold set at this index.
#'
#' `threshold = "auto"` sets the thresholds from the size of the database
#' and a tolerated number of false leads: it keeps exactly the hits whose own
#' `expected_unrelated`, \eqn{N \cdot P(KI_k \ge ki \mid
#' \textrm{unrelated})} over the \eqn{k} loci the hit is compared at, is at
#' most `false_leads`. For the hits compared at the same loci (all of them,
#' when the database covers the target's loci) that is one threshold per
#' target: the hits at or above the lowest index at which at most
#' `false_leads` unrelated profiles are expected in this database. Hits
#' compared at other loci each pass or fail on the tail of their own loci.
#' Every passing hit is listed unless `top` is given as well, which then
#' keeps at most the `top` best of them by index. A numeric
#' `threshold` keeps the hits with an index at or above it (again all of
#' them unless `top` is given). By Markov's inequality the threshold is never
#' above \eqn{N / false\_leads}.
#'
#' @param targets Profiles to search for, with two columns per locus, named
#'   like `D3S1358.1`, `D3S1358.2` (a matrix, a data frame or, for one
#'   profile, a named vector).
#' @param db Profiles of the database, over the same loci as `targets` (in
#'   any column order). A long lab export (one row per sample and marker) is
#'   read whole into profiles first, and then blocked by profiles.
#' @param freqs Allele frequencies of every locus of `targets`, in any form
#'   [as_freqs()] accepts. Leave out when `tables` is given.
#' @param relationship A relationship by name or as \eqn{(k_0, k_1, k_2)};
#'   see [ibd_probs()]. Leave out when `tables` is given.
#' @param theta The population-structure correction \eqn{\theta}, in \[0,
#'   1). Leave out when `tables` is given.
#' @param top How many database profiles to list per target (`Inf` for all).
#' @param tables Lookup tables from [kinship_tables()], covering the loci of
#'   `targets`; they fix the frequencies, relationship and \eqn{\theta}.
#' @param one_allele How a locus typed with one allele and one blank is read:
#'   `"homozygote"` (the default: exports often write a homozygote a/a as
#'   `a` and a blank) or `"missing"` (an allele dropped out: the locus
#'   contributes the factor of the partial genotype, summed over the unseen
#'   allele; see [kinship_index()]). A locus with both alleles blank is missing
#'   either way.
#' @param progress Show a progress bar (on the error console) when the
#'   database takes more than one block; see [tavrolin_progress()].
#' @param block Database rows per block of a database of labels (of a read
#'   database, the profiles with a partial genotype are scored in R in
#'   blocks of this size). The result is the same for any size.
#' @param mutation The mutation rate per meiosis for `"parent-child"` (see
#'   [kinship_index()]); 0 for none. Leave out when `tables` is given.
#' @param min_freq,normalise A minimum frequency for alleles absent from
#'   `freqs` or below it, and whether to renormalise (see [match_prob()]).
#'   With a minimum, the whole database is read once before the search, so
#'   that its alleles are known when the tables are built.
#' @param loci `NULL` for every locus of `targets`, or the loci to score.
#' @param target_is Under mutation, which side of the parent-child pair the
#'   targets are: `"parent"` (the default: `targets` are the alleged parents
#'   and `db` the children, as in [kinship_index()], where `x` is the parent)
#'   or `"child"` (search the database for the parents of child targets). The
#'   direction matters only with a mutation rate above 0 (passed as
#'   `mutation` or fixed by `tables`): a child allele one repeat away from
#'   the parent's enters through its own frequency. Without mutation the
#'   index is the same either way.
#' @param threshold `NULL` (rank only), `"auto"` (the threshold of each
#'   target from the database size and `false_leads`) or a kinship index:
#'   see the section "Thresholds from the size of the database". With a
#'   threshold and no `top`, every hit that passes is listed.
#' @param false_leads For `threshold = "auto"`: the number of unrelated
#'   profiles tolerated at or above a target's threshold, a number above 0.
#' @param p_unrelated `TRUE` to give each hit `p_unrelated` and
#'   `expected_unrelated` (always so with `threshold = "auto"`).
#' @param max_events The largest number of combinations of the exact tail of
#'   one target (see [tail_prob()]). With a mutation model every genotype
#'   can have an index of its own, and the exact tail over 18 or 20 loci
#'   can then be out of reach (an error of class `tavrolin_error_limit`
#'   naming `tails = "bound"`).
#' @param tails How `p_unrelated` (and the automatic threshold) is found:
#'   `"exact"` (the default), the exact tail of [tail_prob()]; or `"bound"`,
#'   an upper bound on it: the tail of the product distribution built a few
#'   loci at a time with each group of nearby values rounded up to its
#'   largest ([product_dist_stepwise()] with `method = "last"`, 10,000
#'   points). Every index is rounded up, so `p_unrelated` and
#'   `expected_unrelated` are at least the exact ones, and a hit that
#'   `threshold = "auto"` keeps is kept by the exact tail too (its
#'   pre-filter then comes from the same distribution rounded down). The
#'   same rule gives every hit its number, whatever the other hits.
#' @param threads The number of threads that score the database; the
#'   default is [tavrolin_threads()]. The result is the same for any number.
#' @param min_loci `NULL` (the default: every locus each target is typed at)
#'   or the least number of loci a database profile must be compared at to be
#'   ranked, a whole number of at least 1.
#' @return A data frame with one row per target and rank, ordered by target
#'   and rank: `target` (the row of `targets`), `rank` (1 for the largest
#'   index), `row` (the row of `db`), `ki` (the kinship index), `compared`
#'   (the loci compared) and, when the inputs name their profiles,
#'   `target_name` and `profile_name`; with `p_unrelated` (or `threshold =
#'   "auto"`) also `p_unrelated` and `expected_unrelated` after `compared`.
#'   A target has fewer than `top` rows when the database has fewer profiles
#'   it is compared with at `min_loci` loci, or fewer pass the threshold.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' data(str_relatives)
#' pc <- str_relatives[str_relatives$relationship == "parent-child", ][1:3, ]
#' kinship_search(str_db[pc$id1, ], str_db, str_freqs, "parent-child", top = 3)
#' # the database against itself, with tables prepared once
#' tabs <- kinship_tables(str_freqs, "full-siblings", theta = 0.01)
#' hits <- kinship_search(str_db, str_db, tables = tabs, top = 1)
#' head(hits[order(hits$ki, decreasing = TRUE), ])
#' # leads a custodian can sign: at most one unrelated profile expected above
#' # each target's threshold in this database (ten loci keep the exact tail
#' # quick)
#' ten <- c("D3S1358", "vWA", "FGA", "D8S1179", "D21S11", "D18S51", "D5S818",
#'          "D13S317", "D7S820", "TH01")
#' kinship_search(str_db[pc$id1, ], str_db, str_freqs, "parent-child",
#'                threshold = "auto", loci = ten)
#' @export
kinship_search <- function(targets, db, freqs, relationship = "parent-child", theta = 0,
                           top = 10, tables = NULL, one_allele = c("homozygote", "missing"),
                           progress = tavrolin_progress(), block = search_block_rows,
                           loci = NULL, min_freq = NULL, normalise = FALSE, mutation = 0,
                           target_is = c("parent", "child"), threads = tavrolin_threads(),
                           threshold = NULL, false_leads = 1, p_unrelated = FALSE,
                           max_events = 1e12, min_loci = NULL, tails = c("exact", "bound")) {
  one_allele <- one_allele_setting(one_allele)
  target_is <- check_choice(target_is, c("parent", "child"), "target_is")
  progress <- check_flag(progress, "progress")
  threshold <- check_search_threshold(threshold)
  false_leads <- check_false_leads(false_leads)
  p_unrelated <- check_flag(p_unrelated, "p_unrelated") || identical(threshold, "auto")
  # A threshold alone keeps every hit at or above it; `top` given with it
  # caps each target's hits.
  if (!is.null(threshold) && missing(top)) top <- Inf
  top <- check_count(top, "top")
  block <- check_block(block)
  threads <- check_threads(threads)
  min_loci <- check_min_loci(min_loci)
  tails <- check_choice(tails, c("exact", "bound"), "tails")
  self <- identical(targets, db)
  given <- c(freqs = !missing(freqs), relationship = !missing(relationship),
             theta = !missing(theta), mutation = !missing(mutation),
             min_freq = !missing(min_freq), normalise = !missing(normalise))
  # A long export holds one row per sample and marker, so its rows are not
  # profiles and cannot be blocked; and alleles of the database absent from
  # the frequencies must be known before the tables are built. Either way
  # the database is read once, whole.
  if ((is.data.frame(db) && is_long_export(db)) ||
        (is.null(tables) && (!is.null(min_freq) || !isFALSE(normalise)))) {
    db <- profile_set(db, "db", NULL, one_allele)
    if (self) targets <- db
  }
  setup <- search_targets(targets, if (given[["freqs"]]) freqs, relationship, theta, tables,
                          given, one_allele, loci, min_freq, normalise, mutation,
                          if (inherits(db, "tavrolin_profiles")) db)
  selected <- loci
  pt <- setup$profiles
  ix <- setup$index
  tables <- setup$tables
  loci <- pt$loci
  # Under mutation a child target is scored as the second genotype of the
  # factors; without it the index is the same either way.
  child_first <- target_is == "child" && model_rate(tables) > 0
  rows_of_targets <- target_rows(tables, ix, loci, child_first)

  source <- db_blocks(db, setup$known, one_allele)
  nt <- nrow(ix)
  nd <- source$n
  db_size <- if (self) max(0, nd - 1) else nd
  keep <- as.integer(max(0, min(top, db_size)))
  typed <- typed_loci(ix)
  least <- least_loci(min_loci, typed)
  factors <- NULL
  if (p_unrelated && nt > 0L && keep > 0L)
    factors <- lapply(seq_len(nt), function(t) {
      profile_factors(tables, ix[t, , drop = FALSE], loci, "unrelated", child_first)
    })
  bounds <- NULL
  if (identical(threshold, "auto")) {
    rounded <- function(f) lower_auto_bound(f, db_size, false_leads)
    bounds <- auto_bounds(factors, typed, least, db_size, false_leads, max_events,
                          if (tails == "bound") rounded)
  } else if (!is.null(threshold)) {
    bounds <- function(cmp) matrix(threshold, nrow(cmp$counts), nt)
  }
  if (is.null(bounds) && as.double(nt) * keep > .Machine$integer.max)
    stop2(sprintf("'top' = %s for %d targets makes more than %d result rows",
                  format(top), nt, .Machine$integer.max), class = "tavrolin_error_limit")
  words <- word_check(loci)
  index_block <- function(p) {
    words(p)
    index_profiles(p, tables$freqs, loci, "db", "the loci of 'targets'",
                   extra_ok = !is.null(selected))
  }
  s <- list(rows = rows_of_targets, typed = typed, least = least, self = self, keep = keep,
            bounds = bounds, auto = identical(threshold, "auto"), block = block,
            progress = progress, threads = threads, index = index_block,
            score = function(iy) {
              # only a blank allele makes a partial genotype, whose factors
              # are worked out here rather than looked up
              partial <- (anyNA(ix) || anyNA(iy)) && (has_partial(ix) || has_partial(iy))
              if (is.null(bounds) && !partial) return(NULL)
              m <- .Call(Tavrolin_ZcompKItargetrowsdb, rows_of_targets, nt, iy, threads)
              if (partial)
                m <- with_partial_model(m, ix, iy, loci, tables, cross = TRUE,
                                        child_first = child_first)
              m
            },
            report_bad = function(m, bad, p, rows) check_finite_ki(m, pt, p))
  # A database read whole is searched through its codes natively; targets
  # with a partial genotype, whose factors are worked out in R for every
  # database row, keep the blocked search.
  coded <- if (!has_partial(ix)) {
    coded_database(source, loci, function(p) {
      check_profile_words(p, "db", loci)
      frequency_maps(p, tables$freqs, loci, "db", "the loci of 'targets'",
                     extra_ok = !is.null(selected))
    })
  }
  best <- search_rows(s, source, coded)
  hits <- if (is.null(bounds)) best_hits(best) else passing_hits(best, Inf)
  cmp <- hit_compared(hits, typed, function(rows) index_block(source$read(rows)))
  hits$compared <- cmp$counts
  if (p_unrelated) {
    hits <- with_unrelated_tails(hits, factors, typed, cmp, db_size, max_events,
                                 if (tails == "bound") upper_tail_bound)
    if (identical(threshold, "auto"))
      hits <- hits[hits$expected_unrelated <= false_leads, , drop = FALSE]
  }
  if (!is.null(bounds)) {
    hits$rank <- sequence(tabulate(hits$target, nt))
    hits <- hits[hits$rank <= keep, , drop = FALSE]
    rownames(hits) <- NULL
  }
  search_result(hits, pt, if (source$named) source$ids)
}

# NULL, "auto" or one number: the kinship index a hit must reach.
check_search_threshold <- function(threshold) {
  if (is.null(threshold) || identical(threshold, "auto")) return(threshold)
  if (!is.numeric(threshold) || length(threshold) != 1L || !is.finite(threshold) ||
        threshold < 0)
    stop2(sprintf(paste0("'threshold' must be NULL, \"auto\" or one kinship index (a number ",
                         "of at least 0); got %s"), shown_value(threshold)))
  as.double(threshold)
}

check_false_leads <- function(false_leads) {
  if (!is.numeric(false_leads) || length(false_leads) != 1L || !is.finite(false_leads) ||
        false_leads <= 0)
    stop2(sprintf(paste0("'false_leads' must be one number above 0, the expected number of ",
                         "unrelated profiles tolerated at or above the threshold; got %s"),
                  shown_value(false_leads)))
  as.double(false_leads)
}

# Grid points over which the threshold of a target is bracketed: adjacent
# points lie a factor of about 1.5 apart over the widest range, so the
# bracket lets through only a few unrelated profiles beyond those that pass.
auto_grid_points <- 128L

# A kinship index below which no hit of a target can pass the automatic
# threshold: the largest grid point whose unrelated tail is still above
# false_leads / db_size (the tail falls as the index grows, so every index
# that passes lies above it). Markov's bound P(KI >= q) <= 1/q puts the
# threshold at or below db_size / false_leads; below the smallest index
# above 0 the tail is the probability of an index above 0.
# The exact tail, its limit's error naming the bound a search can give
# instead.
exact_tail <- function(factors, q, max_events) {
  tryCatch(tail_prob(factors, q, max_events), tavrolin_error_limit = function(e) {
    stop2(conditionMessage(e), "; or give tails = \"bound\" for an upper bound on ",
          "each hit's p_unrelated", class = "tavrolin_error_limit")
  })
}

auto_bound <- function(factors, db_size, false_leads, max_events) {
  alpha <- false_leads / max(db_size, 1)
  if (alpha >= 1) return(-Inf)
  lowest <- prod(vapply(factors, function(d) min(d$value[d$value > 0], Inf), 0))
  highest <- max(db_size / false_leads, lowest)
  if (!is.finite(lowest) || lowest <= 0) return(0)
  grid <- exp(seq(log(lowest), log(highest), length.out = auto_grid_points))
  above <- which(exact_tail(factors, grid, max_events) > alpha)
  if (!length(above)) return(lowest)
  grid[max(above)]
}

# Points of the running product kept by upper_tail_bound(): the bound was
# within 10 % of the exact tail at 10 loci under a stepwise model, and
# within 10 % of the same construction rounded down at 18 loci, in under a
# second.
upper_tail_points <- 10000L

# An upper bound on P(X >= q) for each q, where X is the product of the
# per-locus factors: the running product keeps, for each group of nearby
# values, the group's largest value, so every index is rounded up and the
# tail of the result is at least the exact tail. A step multiplies the
# running points by at least one locus, whatever its number of outcomes.
upper_tail_bound <- function(factors, q) {
  d <- product_dist_stepwise(factors, max_points = upper_tail_points, method = "last",
                             max_events = step_events(factors, upper_tail_points))
  pmin(1, tail_prob(d, q))
}

# The combinations a step of product_dist_stepwise() may enumerate: room for
# the widest locus against the running points twice over, so that a step
# takes one or two loci. Larger steps pool more points at once and are
# slower (seconds for 18 loci) without being tighter.
step_events <- function(factors, points) {
  widest <- max(vapply(factors, function(f) length(f$value), integer(1)), 1L)
  2 * points * widest
}

# Points of the running product kept by lower_auto_bound(): about 0.1 s for
# 18 loci of 75 values each.
bound_points <- 1000L

# An index below which no hit can pass the automatic threshold, for a table
# whose loci each have an index of their own per genotype (as under a
# mutation model), where the exact tail over many loci is out of reach. The
# running product over the loci keeps, for each group of nearby values, the
# group's smallest value: every index is then rounded down, so the tail of
# the product is at most the exact tail, and an index at which it is still
# above false_leads / db_size has an exact tail above it too. Each hit's
# p_unrelated is its exact tail or its upper bound; this bound only picks the
# hits priced.
lower_auto_bound <- function(factors, db_size, false_leads) {
  alpha <- false_leads / max(db_size, 1)
  if (alpha >= 1) return(-Inf)
  d <- product_dist_stepwise(factors, max_points = bound_points, method = "first",
                             max_events = step_events(factors, bound_points))
  x <- d$x
  # the tail at each point, largest point first
  tail <- rev(cumsum(rev(d$fx)))
  # a rounding margin: the sums are of the lower tail's own points
  above <- which(x > 0 & tail > alpha * (1 + 1e-9))
  if (!length(above)) return(0)
  x[max(above)]
}

# The automatic thresholds as a function of a block's typing patterns (from
# compared_loci()): a matrix of one lower bound per pattern and target, each
# from the tail of the target over the loci that pattern compares, worked
# out once per target and set of loci compared (and not at all for a
# pattern that compares too few loci to be ranked).
# `bound_of`: NULL for the bound from the exact tails, or a function of a
# target's factors giving a bound no passing index falls below.
auto_bounds <- function(factors, typed, least, db_size, false_leads, max_events,
                        bound_of = NULL) {
  if (is.null(bound_of)) bound_of <- function(f) auto_bound(f, db_size, false_leads, max_events)
  cache <- new.env(parent = emptyenv())
  function(cmp) {
    out <- matrix(Inf, nrow(cmp$typed), nrow(typed))
    for (t in seq_len(nrow(typed))) {
      for (p in which(cmp$counts[, t] >= least[t])) {
        set <- cmp$typed[p, ] & typed[t, ]
        key <- paste(t, paste(which(set), collapse = ","))
        if (is.null(cache[[key]]))
          cache[[key]] <- bound_of(factors[[t]][set])
        out[p, t] <- cache[[key]]
      }
    }
    out
  }
}

# The probability that an unrelated person reaches each hit's index, from the
# exact tail of its target's own index distribution over the loci the hit
# compares (the hits of one target and set of loci in one walk), and the
# number of such persons expected at or above it in a database of db_size.
# `cmp` is the typing of the hits' rows from hit_compared().
# `tail_of`: NULL for the exact tail, or a function of the factors and the
# indices giving a bound on it.
with_unrelated_tails <- function(hits, factors, typed, cmp, db_size, max_events,
                                 tail_of = NULL) {
  if (is.null(tail_of)) tail_of <- function(f, q) exact_tail(f, q, max_events)
  p <- numeric(nrow(hits))
  combo <- (hits$target - 1) * nrow(cmp$typed) + cmp$hit_pattern
  for (k in unique(combo)) {
    at <- which(combo == k)
    t <- hits$target[at[1L]]
    set <- cmp$typed[cmp$hit_pattern[at[1L]], ] & typed[t, ]
    p[at] <- pmin(1, tail_of(factors[[t]][set], hits$ki[at]))
  }
  hits$p_unrelated <- p
  hits$expected_unrelated <- db_size * p
  hits
}

check_min_loci <- function(min_loci) {
  if (is.null(min_loci)) return(NULL)
  as.integer(check_count(min_loci, "min_loci", min = 1))
}

# The least number of loci compared that each target (rows of its typed
# loci) asks of a database profile: `min_loci`, or by default every locus
# the target is typed at (at least one).
least_loci <- function(min_loci, typed) {
  if (is.null(min_loci)) return(pmax(1L, as.integer(rowSums(typed))))
  rep(min_loci, nrow(typed))
}

# The loci at which each row of an index matrix (two columns per locus) has
# an allele: one row per profile, one column per locus.
typed_loci <- function(ix) {
  odd <- seq(1L, length.out = ncol(ix) %/% 2L, by = 2L)
  !is.na(ix[, odd, drop = FALSE]) | !is.na(ix[, odd + 1L, drop = FALSE])
}

# Loci per key number: the typing of up to this many loci is read as one
# exact double.
pattern_key_loci <- 30L

# A key per row of a logical matrix, equal for equal rows.
pattern_keys <- function(typed) {
  nl <- ncol(typed)
  if (nl == 0L) return(rep(0, nrow(typed)))
  chunks <- split(seq_len(nl), (seq_len(nl) - 1L) %/% pattern_key_loci)
  keys <- lapply(chunks, function(j) drop(typed[, j, drop = FALSE] %*% 2^(seq_along(j) - 1L)))
  if (length(keys) == 1L) return(keys[[1L]])
  do.call(paste, c(unname(keys), sep = ":"))
}

# The loci compared between database profiles (an index matrix) and targets
# (their typed loci): a locus counts when both have an allele there, since
# elsewhere it contributes no factor. The database rows are grouped by the
# loci they are typed at (a database holds a few kits), so the counts are a
# matrix of patterns by targets: `pattern` (of every row), `typed` (the loci
# of every pattern) and `counts`.
compared_loci <- function(iy, typed) {
  nl <- ncol(iy) %/% 2L
  # Most loci of a database are typed in every profile: only the others
  # tell the patterns apart.
  gaps <- integer(0)
  if (anyNA(iy)) {
    missing <- colSums(is.na(iy)) > 0
    gaps <- which(missing[c(TRUE, FALSE)] | missing[c(FALSE, TRUE)])
  }
  patterns <- matrix(TRUE, 1L, nl)
  pattern <- rep.int(1L, nrow(iy))
  if (length(gaps)) {
    rows <- typed_loci(iy[, rep(2L * gaps, each = 2L) - 1:0, drop = FALSE])
    keys <- pattern_keys(rows)
    first <- which(!duplicated(keys))
    patterns <- matrix(TRUE, length(first), nl)
    patterns[, gaps] <- rows[first, , drop = FALSE]
    pattern <- match(keys, keys[first])
  }
  counts <- tcrossprod(patterns + 0, typed + 0)
  storage.mode(counts) <- "integer"
  list(pattern = pattern, typed = patterns, counts = counts)
}

# Indices (database rows by targets) of profiles compared at fewer loci than
# their target asks (`least`) are set to NA: they are not ranked.
drop_below_least <- function(m, cmp, least) {
  short <- cmp$counts < rep(least, each = nrow(cmp$counts))
  if (!any(short)) return(m)
  for (p in which(rowSums(short) > 0L)) m[cmp$pattern == p, short[p, ]] <- NA_real_
  m
}

# The loci each hit compares: its rows read again (`index_rows` gives their
# index matrix), `counts` per hit and the hit's pattern among `typed`.
hit_compared <- function(hits, typed, index_rows) {
  rows <- sort(unique(hits$row))
  if (!length(rows))
    return(list(counts = integer(0), hit_pattern = integer(0),
                typed = matrix(FALSE, 0L, ncol(typed))))
  cmp <- compared_loci(index_rows(rows), typed)
  pattern <- cmp$pattern[match(hits$row, rows)]
  list(counts = cmp$counts[cbind(pattern, hits$target)], hit_pattern = pattern,
       typed = cmp$typed)
}

# The checked arguments that fix the scoring (tables, or the frequencies,
# relationship and theta to build them from), and the read and indexed
# targets. `known` lists the loci that can be scored.
search_targets <- function(targets, freqs, relationship, theta, tables, given, one_allele,
                           loci = NULL, min_freq = NULL, normalise = FALSE, mutation = 0,
                           db = NULL) {
  if (!is.null(tables)) {
    if (any(given))
      stop2(sprintf("give 'tables' or %s, not both: ", quote_list(names(given)[given])),
            "the tables fix the frequencies, relationship, theta and mutation rate")
    tables <- check_tables(tables, FALSE)
    known <- names(tables$tables)
  } else {
    if (is.null(freqs)) stop2("'freqs' is needed unless 'tables' is given")
    freqs <- as_freqs(freqs)
    known <- names(freqs)
  }
  pt <- profile_set(targets, "targets", known, one_allele, loci = loci)
  absent <- setdiff(pt$loci, known)
  if (length(absent))
    stop2(sprintf("loci of 'targets' have no %s: %s (leave them out with 'loci')",
                  if (is.null(tables)) "allele frequencies" else "lookup tables in 'tables'",
                  quote_list(absent)))
  if (is.null(tables)) {
    sets <- list(pt)
    if (!is.null(db)) sets <- c(sets, list(select_loci(db, intersect(pt$loci, db$loci), "db")))
    freqs <- apply_min_freq(freqs, sets, pt$loci, min_freq, normalise)
    tables <- kinship_settings(freqs, relationship, theta, loci = pt$loci, mutation = mutation)
  }
  check_profile_words(pt, "targets")
  list(profiles = pt, index = index_profiles(pt, tables$freqs, pt$loci, "targets"),
       tables = tables, known = known)
}

check_block <- function(block) {
  check_count(block, "block")
  if (block > .Machine$integer.max)
    stop2(sprintf("'block' must be at most %d rows; got %s", .Machine$integer.max,
                  format(block)))
  as.integer(block)
}

# Rows of a profile matrix or data frame. An unnamed set gets the row
# numbers as names, so that a message about a profile of a block names its
# row in the whole set.
profile_rows <- function(x, rows, number) {
  out <- x[rows, , drop = FALSE]
  if (number) {
    rownames(out) <- rows
  } else if (is.data.frame(x) && .row_names_info(x) <= 0L) {
    rownames(out) <- NULL  # a slice of a frame would otherwise look named
  }
  out
}

# The database as blocks of read profiles: its size, whether it names its
# profiles, a reader of rows and the names of given rows; for a database
# read whole, also the set (`set`) and a function giving the set as
# messages name its profiles (by row number when it has no ids), for a
# search of its codes.
db_blocks <- function(db, loci_hint, one_allele) {
  read <- function(x) profile_set(x, "db", loci_hint, one_allele)
  if (!is.data.frame(db) && !is.matrix(db)) {
    # a profile set, one profile as a named vector (or something the reader
    # refuses)
    whole <- read(db)
    n <- profile_count(whole)
    named <- !is.null(whole$ids)
    # Row numbers as ids of the rows asked for only: strings for every row
    # of a large database would take more memory than its codes.
    numbered <- function(rows) if (named) whole$ids[rows] else as.character(as.integer(rows))
    return(list(n = n, named = named, ids = function(rows) whole$ids[rows],
                read = function(rows) {
                  p <- subset_profiles(whole, rows = rows)
                  p$ids <- numbered(rows)
                  p
                }, set = whole,
                named_set = function() {
                  p <- whole
                  p$ids <- numbered(seq_len(n))
                  p
                }))
  }
  n <- nrow(db)
  # The first row shows whether the set is named (an id column or row names).
  named <- n > 0L && !is.null(read(profile_rows(db, 1L, FALSE))$ids)
  list(n = n, named = named,
       ids = function(rows) read(profile_rows(db, rows, FALSE))$ids,
       read = function(rows) without_row_names(read(profile_rows(db, rows, !named))))
}

# Messages name profiles by their ids; row names on the labels or codes would
# only be copied along with every column the indexing takes (several times
# slower). Labels a set works out on demand are left unbuilt.
without_row_names <- function(p) {
  for (field in c("labels", "codes")) {
    value <- .subset2(p, field)
    if (!is.null(value) && !is.null(rownames(value))) {
      rownames(value) <- NULL
      p[[field]] <- value
    }
  }
  p
}

# Kinship indices are products of finite, non-negative factors, except where
# a target carries an allele of frequency 0 at theta = 0 that a database
# profile shares: that product is infinite (or NaN against an exclusion) and
# must not be ranked.
check_finite_ki <- function(m, pt, p) {
  if (length(m) == 0L || (!anyNA(m) && max(m) < Inf)) return(invisible())
  cell <- which(!is.finite(m))[1L] - 1L
  j <- cell %% nrow(m) + 1L
  t <- cell %/% nrow(m) + 1L
  stop2(sprintf("the kinship index of 'targets' %s against 'db' %s is %s: ",
                profile_name(pt, t), profile_name(p, j), format(m[j, t])),
        "an allele of frequency 0 (give it a frequency above 0, or theta above 0)")
}

# A database searched against itself: profile i is not its own relative.
drop_own_rows <- function(m, rows) {
  own <- rows[rows <= ncol(m)]
  if (length(own)) m[cbind(own - rows[1L] + 1L, own)] <- NA_real_
  m
}

# The running best of every target: column t of `value` and `row` holds its
# best indices so far, largest first, in its first `filled[t]` places (an
# environment that fold_best() updates).
new_best <- function(nt, keep) {
  best <- new.env(parent = emptyenv())
  best$value <- matrix(NA_real_, keep, nt)
  best$row <- matrix(NA_integer_, keep, nt)
  best$filled <- integer(nt)
  best$keep <- keep
  best
}

# Folds a block of indices (contiguous database rows `rows` by targets, or
# with `m` NULL those of `target_rows` against the block's index matrix
# `iy`) into the best, natively on threads: a row enters only above the current last
# kept value, so a later row never displaces an equal earlier one; a
# profile's own row (with `self`) and rows compared at fewer loci than the
# target asks (`least`, with the patterns `cmp` of compared_loci()) never
# enter. Returns the position in `m` of its first index that is not a finite
# number, 0 if none, for the caller to name.
fold_best <- function(best, m, rows, cmp, least, self, threads, target_rows = NULL,
                      iy = NULL) {
  least <- as.integer(least)
  res <- if (is.null(m)) {
    # the indices worked out from the targets' factor rows on the way
    .Call(Tavrolin_ZsearchKItargetrowsdb, target_rows, length(least), iy, cmp$pattern,
          cmp$counts, least, rows[1L], self, best$value, best$row, best$filled, threads)
  } else {
    .Call(Tavrolin_Zsearchbest, m, cmp$pattern, cmp$counts, least, rows[1L], self, best$value,
          best$row, best$filled, threads)
  }
  best$value <- res$value
  best$row <- res$row
  best$filled <- res$filled
  res$bad
}

next_block <- function(bar, rows) {
  if (!is.null(bar)) utils::setTxtProgressBar(bar, rows[length(rows)])
}

# The blocked search: `score(rows)` for every block of `block` rows of a
# database of nd, in order, with a progress bar when there is more than one
# block. The search can be interrupted between blocks.
blocked_search <- function(nd, block, progress, score) {
  starts <- if (nd > 0L) seq(1L, nd, by = block) else integer(0)
  bar <- if (progress && length(starts) > 1L)
    utils::txtProgressBar(min = 0, max = nd, style = 3, file = stderr())
  if (!is.null(bar)) on.exit(close(bar))
  for (j0 in starts) {
    rows <- seq.int(j0, min(nd, j0 - 1 + as.double(block)))
    score(rows)
    next_block(bar, rows)
  }
  invisible()
}

# A search of a database read whole goes through its codes natively (see
# coded_database() and coded_search()) unless it scores more loci than a
# row's typing mask holds, or (with automatic thresholds) its rows fall
# into more typing patterns than are priced one by one: each pattern's
# threshold is the exact tail of every target over its loci, so a database
# of more patterns is searched in blocks as before.
coded_search_loci <- 64L
coded_search_patterns <- 4096L

# Whether a database read whole is searched through its codes (the
# default); option Tavrolin.coded_search = FALSE keeps every search
# blocked, as the tests that compare the two paths do.
coded_search_enabled <- function() !isFALSE(getOption("Tavrolin.coded_search"))

# The database of a search (from db_blocks()) as its codes are searched
# natively, or NULL when it is searched in blocks: the code matrix of the
# set, its columns of `loci` and their maps to frequency positions (see
# frequency_codes()), and its size. `maps_of(p)` makes the checks a block
# of the blocked search makes (the words, the loci, alleles missing from
# the frequencies or of frequency 0), here once on the whole set, whose
# profiles messages name as the blocks name them, and returns its
# frequency_maps().
coded_database <- function(source, loci, maps_of) {
  if (!coded_search_enabled() || is.null(source$set) || source$n == 0L ||
        length(loci) > coded_search_loci)
    return(NULL)
  fm <- maps_of(source$named_set())
  c(frequency_codes(source$set, fm$cols, fm$maps), list(n = source$n))
}

# A search of a database's codes (from coded_database()) for targets given
# by `s`: their factor rows (`rows`), loci typed (`typed`, targets by loci)
# and least loci compared, whether the database is the targets (`self`),
# the best kept per target (`keep`) or the bounds of passing hits
# (`bounds`, a function of the typing patterns as compared_loci() gives
# them, which depend on the patterns when `auto`), and `block`, `progress`,
# `threads`. Every block of `block` rows is scored natively, but for the
# blocks with a partial genotype, which `score_block(rows, acc)` scores as
# the blocked search does, into the best or hits `acc`; the first score
# that is not a finite number is passed to `report_bad(bad)` (its row,
# target and value) where the blocked search would meet it, after the
# blocks before it. Returns the best (new_best()) or the passing hits
# (new_passing()), as the blocked search leaves them, or NULL when the
# database has too many typing patterns to search so.
coded_search <- function(db, s, score_block, report_bad = NULL) {
  nt <- nrow(s$typed)
  nblocks <- ceiling(db$n / s$block)
  # a blank beside an allele is a partial genotype unless it is filled
  partial <- !db$fill
  scan <- NULL
  if (partial || s$auto) {
    scan <- .Call(Tavrolin_Zcodedscan, db$codes, db$columns, db$maps, db$fill, s$block, partial,
                  s$auto, coded_search_patterns, s$threads)
    if (is.null(scan$partial)) return(NULL)
  }
  skip <- if (partial) scan$partial else logical(nblocks)
  bound_rows <- NULL
  patterns <- NULL
  if (!is.null(s$bounds)) {
    nl <- ncol(s$typed)
    typing <- if (s$auto) scan$patterns else matrix(TRUE, 1L, nl)
    counts <- tcrossprod(typing + 0, s$typed + 0)
    storage.mode(counts) <- "integer"
    bound_rows <- s$bounds(list(typed = typing, counts = counts))
    if (s$auto) patterns <- typing
  }
  acc <- search_start(s)
  res <- NULL
  if (!all(skip)) {
    res <- .Call(Tavrolin_Zcodedsearch, db$codes, db$columns, db$maps, db$fill, s$rows, nt,
                 s$typed, s$least, s$self, s$keep, bound_rows, patterns, s$block, skip,
                 s$progress && db$n > s$block, s$threads)
  }
  bad_block <- if (!is.null(res) && res$bad$row > 0L) (res$bad$row - 1) %/% s$block + 1 else Inf
  raise <- function() if (is.finite(bad_block) && !is.null(report_bad)) report_bad(res$bad)
  partial_blocks <- which(skip)
  bar <- if (s$progress && length(partial_blocks) > 1L)
    utils::txtProgressBar(min = 0, max = length(partial_blocks), style = 3, file = stderr())
  if (!is.null(bar)) on.exit(close(bar))
  for (k in seq_along(partial_blocks)) {
    b <- partial_blocks[k]
    if (b > bad_block) {
      raise()
      bad_block <- Inf
    }
    first <- (b - 1) * s$block + 1
    score_block(seq.int(first, min(db$n, first - 1 + s$block)), acc)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, k)
  }
  raise()
  if (is.null(res)) return(acc)
  if (is.null(s$bounds)) return(merged_best(native_best(res, s$keep), acc))
  n <- length(acc$row) + 1L
  acc$target[[n]] <- res$target
  acc$row[[n]] <- res$row
  acc$value[[n]] <- res$value
  acc
}

# The best (new_best()) or the passing hits (new_passing()) of a search `s`
# (see coded_search()) before any row is scored.
search_start <- function(s) {
  nt <- nrow(s$typed)
  if (is.null(s$bounds)) new_best(nt, s$keep) else new_passing(nt)
}

# The position of the first cell of `m` that is not a finite number, 0 if
# none. (A sum of finite numbers can overflow, so a sum that is not finite
# only sends the search through the cells.)
first_not_finite <- function(m) {
  if (is.finite(sum(m))) return(0L)
  at <- which(!is.finite(m))
  if (length(at)) at[1L] else 0L
}

# One block of database rows `rows` of the search `s` (see search_rows())
# folded into `acc`, its best or passing hits. Every block is read and
# indexed, even when no target needs it, so that a bad database row is
# reported wherever it stands.
search_block <- function(s, rows, acc) {
  p <- s$read(rows)
  iy <- s$index(p)
  nt <- nrow(s$typed)
  if (nt > 0L && s$keep > 0L) {
    cmp <- compared_loci(iy, s$typed)
    m <- s$score(iy)
    if (is.null(s$bounds)) {
      # with no scores, the block is scored and folded into the best in one pass
      bad <- fold_best(acc, m, rows, cmp, s$least, s$self, s$threads, s$rows, iy)
      if (bad > 0 && !is.null(s$report_bad)) {
        if (is.null(m)) m <- .Call(Tavrolin_ZcompKItargetrowsdb, s$rows, nt, iy, s$threads)
        s$report_bad(m, bad, p, rows)
      }
    } else {
      if (!is.null(s$report_bad)) {
        bad <- first_not_finite(m)
        if (bad > 0) s$report_bad(m, bad, p, rows)
      }
      if (s$self) m <- drop_own_rows(m, rows)
      merge_passing(acc, drop_below_least(m, cmp, s$least), rows, s$bounds(cmp), cmp)
    }
  }
  invisible(acc)
}

# A search `s` of the database `source` (from db_blocks()): through its
# codes natively where `coded` (from coded_database()) holds them, unless
# it has too many typing patterns, else in blocks. Besides what
# coded_search() takes, `s` says how a block is indexed (`index(p)`, the
# index matrix of the profiles `p` read, with their checks) and scored
# (`score(iy)`: the block's scores, database rows by targets, with partial
# genotypes' factors worked in, or NULL where the best is folded straight
# from the factor rows `rows`), and how a score that is not a finite number
# is reported (`report_bad(m, bad, p, rows)`, cell `bad` of the scores `m`
# of the profiles `p` of database rows `rows`; NULL where it is not). A
# bad score of the native pass is reported so too, its row scored again as
# a block of one. Returns the best or the passing hits (see search_start()).
search_rows <- function(s, source, coded) {
  acc <- search_start(s)
  s$read <- source$read
  score_block <- function(rows, acc) search_block(s, rows, acc)
  if (!is.null(coded)) {
    nt <- nrow(s$typed)
    if (nt == 0L || s$keep == 0L) return(acc)
    report <- if (!is.null(s$report_bad)) {
      function(bad) {
        p <- source$read(bad$row)
        m <- .Call(Tavrolin_ZcompKItargetrowsdb, s$rows, nt, s$index(p), s$threads)
        s$report_bad(m, bad$target, p, bad$row)
      }
    }
    found <- coded_search(coded, s, score_block, report)
    if (!is.null(found)) return(found)
  }
  blocked_search(source$n, s$block, s$progress, function(rows) score_block(rows, acc))
  acc
}

# The best from Zcodedsearch() as new_best() holds it.
native_best <- function(res, keep) {
  best <- new_best(length(res$filled), keep)
  best$value <- res$value
  best$row <- res$row
  best$filled <- res$filled
  best
}

# The best of two searches of disjoint rows of one database: every target's
# `keep` best of both, by index and then row, as one search of all their
# rows keeps them.
merged_best <- function(a, b) {
  if (!any(b$filled > 0L)) return(a)
  if (!any(a$filled > 0L)) return(b)
  nt <- length(a$filled)
  hits <- rbind(best_hits(a), best_hits(b))
  hits <- hits[order(hits$target, -hits$ki, hits$row), , drop = FALSE]
  rank <- sequence(tabulate(hits$target, nt))
  use <- rank <= a$keep
  out <- new_best(nt, a$keep)
  at <- cbind(rank[use], hits$target[use])
  out$value[at] <- hits$ki[use]
  out$row[at] <- hits$row[use]
  out$filled <- tabulate(hits$target[use], nt)
  out
}

# The database words check of one search, done once per set of allele
# labels (a set read once gives every block the same labels).
word_check <- function(loci) {
  seen <- new.env(parent = emptyenv())
  function(p) {
    labels <- p$alleles[intersect(loci, p$loci)]
    if (identical(labels, seen$labels)) return(invisible())
    check_profile_words(p, "db", loci)
    seen$labels <- labels
    invisible()
  }
}

best_hits <- function(best) {
  filled <- best$filled
  target <- rep(seq_along(filled), filled)
  rank <- sequence(filled)
  at <- cbind(rank, target)
  data.frame(target = target, rank = rank, row = best$row[at], ki = best$value[at])
}

# The hits at or above a bound, collected block by block (with a threshold
# the count per target is not known in advance).
new_passing <- function(nt) {
  best <- new.env(parent = emptyenv())
  best$target <- list()
  best$row <- list()
  best$value <- list()
  best
}

# `bounds`: one bound per pattern of the block's rows (from compared_loci())
# and target.
merge_passing <- function(best, m, rows, bounds, cmp) {
  at <- which(!is.na(m) & m >= bounds[cmp$pattern, , drop = FALSE])
  if (!length(at)) return(invisible(best))
  n <- length(best$row) + 1L
  best$target[[n]] <- (at - 1L) %/% nrow(m) + 1L
  best$row[[n]] <- rows[(at - 1L) %% nrow(m) + 1L]
  best$value[[n]] <- m[at]
  invisible(best)
}

# The passing hits by target and rank (equal indices in row order), at most
# `keep` per target.
passing_hits <- function(best, keep) {
  target <- as.integer(unlist(best$target))
  row <- as.integer(unlist(best$row))
  value <- as.double(unlist(best$value))
  o <- order(target, -value, row)
  target <- target[o]
  rank <- sequence(rle(target)$lengths)
  use <- rank <= keep
  data.frame(target = target[use], rank = rank[use], row = row[o][use], ki = value[o][use])
}

search_result <- function(out, pt, db_ids) {
  target <- out$target
  if (!is.null(pt$ids)) out$target_name <- pt$ids[target]
  if (!is.null(db_ids)) {
    rows <- sort(unique(out$row))
    ids <- if (length(rows)) db_ids(rows) else character(0)
    out$profile_name <- ids[match(out$row, rows)]
  }
  out
}
