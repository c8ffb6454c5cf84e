# A disaster victim identification screen: the missing persons of many
# families against many remains, each missing person's table summed once
# per family and locus, and every (missing person, remain) pair then a
# lookup per locus.

# Each locus at which a pair is incompatible halves this marker, so the
# product over the loci, 2^-count, gives the count exactly.
incompatible_mark <- 0.5

#' A disaster victim identification screen
#'
#' Scores every missing person of every family against every remain, as
#' [missing_person_search()] scores a database: the index of a remain as a
#' missing person is the product over the loci of its genotype's entry in
#' the missing person's table ([missing_person_table()]), the family's other
#' missing persons untyped. Pairs whose sexes differ (both known) are not
#' scored.
#'
#' @section Identifications:
#' For every pair the screen counts the loci at which the remain is
#' incompatible with the family without mutation (its index at the locus
#' would be 0 with no mutation model); a pair with more than
#' `max_incompatible` such loci is an exclusion. An identification is
#' **undisputed** when its index is at least `threshold` and at least
#' `threshold` times every rival in its row and column (every other remain
#' of the missing person, every other missing person of the remain); the
#' remain is then moved into its family as the missing person's profile,
#' the family's other missing persons' tables are summed again with it,
#' and the rest is screened again, until no pair is undisputed, as the
#' field's DVI programs do.
#'
#' Families with several missing persons left are then analysed jointly: every
#' assignment of their short list (the remains neither excluded nor of
#' index 0 for one of them, each remain at most once, a missing person
#' possibly unassigned) gets the likelihood ratio of the family with the
#' assigned remains placed against the family and the remains apart, and the
#' best assignment is kept with its ratio to the next. More than
#' `max_assignments` assignments in one family is an error of class
#' `tavrolin_error_limit`.
#'
#' `as.data.frame()` lists each missing person with the remain of its best
#' index (in a family analysed jointly, the remain of the best assignment),
#' that index, its strongest rival and a conclusion: `"undisputed"`;
#' `"probable"` (index at least `threshold` but a rival too close; in a
#' family analysed jointly, a remain in a best assignment whose ratio is at
#' least `threshold` and `threshold` times the next assignment's);
#' `"excluded"` (every remain is excluded or of another sex); otherwise
#' `"inconclusive"`.
#'
#' @inheritParams pedigree_likelihood
#' @param families A named list of families, each a list with `pedigree`,
#'   `missing` (the ids of its missing persons, untyped) and `references`
#'   (the profiles of its typed persons, named by pedigree id; `NULL` for
#'   none). The sex of a missing person is that of the pedigree.
#' @param remains The remains' profiles, named (an `id` column or row
#'   names), over the loci of the screen.
#' @param sex The remains' sexes: `NULL` (unknown), or one per remain
#'   (`"male"`, `"female"`, `NA`), in the order of `remains` or named by
#'   remain.
#' @param threshold The index an undisputed identification reaches, and the
#'   factor by which it beats every rival.
#' @param max_incompatible The most loci incompatible without mutation that a
#'   pair may have before it is an exclusion.
#' @param max_assignments The most assignments of one family's joint
#'   analysis.
#' @param threads The number of threads; the result is the same for any.
#' @param progress Whether to show a progress bar over the first peeling and
#'   scan of every missing person (the bulk of the work); the default is
#'   [tavrolin_progress()]. The screen can be interrupted either way.
#' @section Memory:
#' The screen holds the tables of its missing persons and the pairs that can
#' bear on a conclusion, not every pair: the pairs kept are those of no
#' other sexes whose index is at least 1 (a rival below 1 cannot dispute an
#' identification, whose index is at least `threshold` > 1) and, in a family
#' with several missing persons, those the joint analysis may assign (index
#' above 0, not excluded). The remains are scanned in blocks against the
#' tables; the persons left open at the end (and, after the first round, the
#' rows and columns of an identification whose rival is below 1) are scanned
#' again for their best indices below 1, which are exactly those of a
#' screen of every pair.
#'
#' @return An object of class `dvi_screen`, a list of:
#'   * `pairs`: the pairs kept at every scoring, a data frame of `person` (a
#'     row of `persons`), `remain` (a row of `remains`), `index`,
#'     `incompatible` (the loci incompatible without mutation) and `round`
#'     (0 as first screened, \eqn{r} when the person's family was screened
#'     again after round \eqn{r}'s identifications);
#'   * `persons`: per missing person its `family`, `missing` id, `sex`, the
#'     `round` of its last scoring and, over the remains at that scoring, the
#'     numbers of remains of another sex (`other_sex`) and of exclusions
#'     (`excluded`), and its `best` and `second` index with their remains
#'     (`best_remain`, `second_remain`);
#'   * `remains`: per remain its `id`, `sex`, and as first screened the
#'     numbers `other_sex` and `excluded` over the missing persons, and its
#'     `best` and `second` index with their missing persons (`best_missing`,
#'     `second_missing`, as `"family: id"`);
#'   * `identified` (the undisputed identifications in the order found, with
#'     their index, rival and round), `joint` (the best assignment of each
#'     family analysed jointly, its ratio `lr` and the next one's `next_lr`),
#'     `conclusions` (what `as.data.frame()` gives) and the settings.
#'
#'   `as.matrix()` gives the dense index matrix of missing persons by remains
#'   (for a small screen), as first screened or at each person's last
#'   scoring: the pairs not kept, and the pairs of other sexes, are `NA`.
#'   `plot()` draws it as colours of the log10 index with a key, the pairs not
#'   kept and the exclusions as "below 1 or excluded"; `print()` and
#'   `as.data.frame()` list the conclusions.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' fam <- data.frame(id = c("F", "M", "MP"), father = c("", "", "F"),
#'                   mother = c("", "", "M"), sex = c("male", "female", "male"))
#' loci <- c("D3S1358", "vWA", "FGA", "TH01", "D8S1179", "D21S11")
#' cols <- paste0(rep(loci, each = 2), c(".1", ".2"))
#' refs <- str_db[c("S0001", "S0002"), cols]
#' rownames(refs) <- c("F", "M")
#' families <- list(smith = list(pedigree = fam, missing = "MP", references = refs))
#' screen <- dvi_screen(families, str_db[1:20, cols], str_freqs)
#' screen
#' @export
dvi_screen <- function(families, remains, freqs, theta = 0, mutation = 0, sex = NULL,
                       threshold = 1e4, max_incompatible = 2, max_assignments = 1e5,
                       one_allele = c("homozygote", "missing"), max_states = 1e7,
                       threads = tavrolin_threads(), progress = tavrolin_progress()) {
  screen_dvi(families, remains, freqs, theta, mutation, sex, threshold, max_incompatible,
             max_assignments, one_allele, max_states, threads, dvi_blocks,
             check_flag(progress, "progress"))
}

# Pairs of missing persons and remains scored in one native lookup, at most
# (8 MB a matrix of them, whatever the numbers of persons and remains);
# missing persons a block (a call per person costs more to set up than its
# lookups); families peeled in one native call (their joint tables are held
# until they are turned into the persons' tables). The result is the same
# for any sizes.
dvi_blocks <- list(pairs = 2^20, person = 64L, peel = 256L)

screen_dvi <- function(families, remains, freqs, theta, mutation, sex, threshold,
                       max_incompatible, max_assignments, one_allele, max_states, threads,
                       blocks, progress = FALSE) {
  one_allele <- one_allele_setting(one_allele)
  threads <- check_threads(threads)
  if (!is.numeric(threshold) || length(threshold) != 1L || !is.finite(threshold) ||
        threshold <= 1)
    stop2(sprintf("'threshold' must be one number above 1; got %s", shown_value(threshold)))
  max_incompatible <- check_count(max_incompatible, "max_incompatible", min = 0)
  max_assignments <- check_count(max_assignments, "max_assignments")
  rem <- typed_persons(remains, freqs, NULL, one_allele)
  freqs <- rem$freqs
  remain_sex <- remains_sex(sex, rem$ids)
  settings <- pedigree_settings(rem, theta, mutation, max_states)
  fams <- dvi_families(families, freqs, rem$loci, one_allele)
  persons <- do.call(rbind, lapply(seq_along(fams), function(k) {
    data.frame(family = names(fams)[k], missing = fams[[k]]$missing,
               sex = fams[[k]]$sex, stringsAsFactors = FALSE)
  }))
  if (is.null(persons) || !nrow(persons))
    stop2("'families' has no missing persons")
  # The first peeling and scan of every person are the screen's work; the
  # rounds after them touch few persons. Each person counts once peeled and
  # once scanned.
  tick <- progress_ticks(progress, 2 * nrow(persons))
  on.exit(tick(Inf))
  screen <- dvi_state(fams, persons, rem, remain_sex, settings, max_incompatible, threads,
                      blocks, tick)
  dvi_rounds(screen, threshold)
  joint <- joint_assignments(screen, max_assignments)
  dvi_result(screen, joint, threshold)
}

# Everything the rounds of a screen share, in an environment that they
# update: the families and their remains placed so far, the tables of every
# missing person as last summed, the pairs kept at each person's last
# scoring, and which persons and remains are still open.
dvi_state <- function(fams, persons, rem, remain_sex, settings, max_incompatible, threads,
                      blocks, tick) {
  s <- new.env(parent = emptyenv())
  s$blocks <- blocks
  s$fams <- fams
  s$persons <- persons
  s$key <- paste(persons$family, persons$missing, sep = ": ")
  s$rem <- rem
  s$remain_sex <- remain_sex
  s$settings <- settings
  s$plain <- settings
  s$plain$matrices <- resolve_mutation(0, rem$freqs, rem$loci)
  s$max_incompatible <- max_incompatible
  s$threads <- threads
  loci <- rem$loci
  s$shapes <- lapply(loci, function(l) random_genotypes(unname(rem$freqs[[l]]), settings$theta))
  # the loci some remain is typed at with one allele only
  s$half_typed <- vapply(seq_along(loci), function(l) {
    any(xor(is.na(rem$index[, 2L * l - 1L]), is.na(rem$index[, 2L * l])))
  }, TRUE)
  # without a mutation model the tables without mutation are the tables
  s$same <- identical(settings$matrices, s$plain$matrices)
  # the rows of families with several missing persons, whose pairs the
  # joint analysis may assign
  several <- names(fams)[lengths(lapply(fams, `[[`, "missing")) > 1L]
  s$joint_row <- persons$family %in% several
  np <- nrow(persons)
  s$store <- table_store(rem, np, s$half_typed, s$same)
  s$placed <- lapply(fams, function(f) stats::setNames(integer(0), character(0)))
  s$open_rows <- rep(TRUE, np)
  s$open_cols <- rep(TRUE, length(rem$ids))
  s$stage <- rep(0L, np)
  s$round <- 0L
  s$identified <- data.frame(family = character(0), missing = character(0),
                             remain = character(0), index = numeric(0), rival = numeric(0),
                             round = integer(0), stringsAsFactors = FALSE)
  s$tick <- tick
  peel_into_store(s, seq_along(fams))
  first <- scan_pairs(s, seq_len(np), seq_along(rem$ids), keep = TRUE)
  s$tick <- progress_ticks(FALSE)
  s$kept <- first$kept
  s$history <- list(cbind_round(first$kept, 0L))
  s$row_summary <- first$rows
  s$col_summary <- first$cols
  s
}

cbind_round <- function(kept, round) {
  kept$round <- rep(as.integer(round), nrow(kept))
  kept
}

# The tables of every missing person, a column each: per locus the index of
# every genotype and its mark without mutation (1, or incompatible_mark
# where the index without mutation is 0), and at the loci some remain is
# typed at with one allele only, the index and mark of each partial genotype
# a/- by its allele a.
table_store <- function(rem, np, half_typed, same) {
  g <- vapply(rem$freqs[rem$loci], function(f) length(f) * (length(f) + 1) / 2, 0)
  n <- lengths(rem$freqs[rem$loci])
  cells <- function(k) matrix(0, k, np)
  s <- new.env(parent = emptyenv())
  s$tabs <- lapply(g, cells)
  s$marks <- if (same) NULL else lapply(g, cells)
  s$ptabs <- lapply(seq_along(n), function(l) if (half_typed[l]) cells(n[l]))
  s$pmarks <- if (same) NULL else lapply(seq_along(n), function(l) if (half_typed[l]) cells(n[l]))
  s
}

to_mark <- function(v) 1 - (1 - incompatible_mark) * (v <= 0)

# The open missing persons of some families summed again with their remains
# placed so far, on the threads, and their tables stored.
peel_into_store <- function(s, ks) {
  loci <- s$rem$loci
  nl <- length(loci)
  models <- function(set) {
    lapply(loci, function(l) {
      m <- set$matrices[[l]]
      list(unname(s$rem$freqs[[l]]), m$male, m$female)
    })
  }
  model_list <- c(models(s$settings), if (!s$same) models(s$plain))
  obs_locus <- rep_len(seq_len(nl), length(model_list))
  jobs <- list()
  for (k in ks) {
    fam <- s$fams[[k]]
    placed <- s$placed[[k]]
    typed <- with_typed(fam$typed, names(placed), placed, s$rem)
    rows <- typed_rows(fam$tree, typed, sprintf("families[[\"%s\"]]$pedigree", names(s$fams)[k]))
    obs <- matrix(NA_integer_, fam$tree$n, 2L * nl)
    obs[rows, ] <- typed$index
    for (id in setdiff(fam$missing, names(placed))) {
      job <- list(as.integer(fam$tree$father), as.integer(fam$tree$mother), obs,
                  match(id, fam$tree$id))
      row <- match(paste(names(s$fams)[k], id, sep = ": "), s$key)
      jobs[[length(jobs) + 1L]] <- list(job = job, row = row, family = names(s$fams)[k])
    }
  }
  for (b in split(seq_along(jobs), (seq_along(jobs) - 1L) %/% s$blocks$peel)) {
    family <- vapply(jobs[b], `[[`, "", "family")
    values <- peel_families(lapply(jobs[b], `[[`, "job"), model_list, obs_locus, s$settings,
                            family, rep_len(loci, length(model_list)), s$threads)
    store_tables(s, vapply(jobs[b], `[[`, 0L, "row"), values, family)
    s$tick(length(b))
  }
}

# The native sums of many families (each list(father, mother, obs, keep)) at
# every locus model, on the threads: per family the values of each model,
# as peel_loci() gives them one family at a time.
peel_families <- function(jobs, models, obs_locus, settings, family, loci, threads) {
  res <- .Call(Tavrolin_Zpedigreefamilies, jobs, models, as.integer(obs_locus),
               settings$theta, settings$max_states, as.integer(threads))
  over <- which(res$over == 1L)
  if (length(over)) {
    k <- (over[1L] - 1L) %/% nrow(res$over) + 1L
    l <- (over[1L] - 1L) %% nrow(res$over) + 1L
    stop_states(res$states[over[1L]], settings$max_states, loci[l],
                sprintf("the alleles of the untyped persons of family '%s'", family[k]))
  }
  res$values
}

# Missing persons' tables from their joint tables (per person a list over
# the locus models), into their columns of the store: a locus at a time,
# as a copy of the store's matrix is made at each assignment.
store_tables <- function(s, rows, joints, family) {
  loci <- s$rem$loci
  nl <- length(loci)
  st <- s$store
  theta <- s$settings$theta
  for (l in seq_len(nl)) {
    f <- unname(s$rem$freqs[[loci[l]]])
    tables <- function(k) {
      lapply(seq_along(joints), function(i) {
        j <- joints[[i]][[k]]
        if (!(sum(j) > 0))
          stop2(sprintf(paste0("the references' genotypes of family '%s' at locus '%s' are ",
                               "impossible in its pedigree (likelihood 0): check the profiles, ",
                               "or add a mutation model"), family[i], loci[l]))
        missing_person_locus(matrix(j, length(f)), f, theta, loci[l], s$shapes[[l]])
      })
    }
    tab <- tables(l)
    zero <- if (s$same) tab else tables(nl + l)
    index_of <- function(ts) {
      matrix(unlist(lapply(ts, `[[`, "index"), use.names = FALSE), ncol = length(ts))
    }
    st$tabs[[l]][, rows] <- index_of(tab)
    if (!s$same) st$marks[[l]][, rows] <- to_mark(index_of(zero))
    if (s$half_typed[l]) {
      partial <- function(ts) {
        vapply(ts, function(t) {
          partial_index(list(posterior = list(t$posterior), prob = list(t$prob),
                             freqs = list(f)), 1L)
        }, numeric(length(f)))
      }
      st$ptabs[[l]][, rows] <- partial(tab)
      if (!s$same) st$pmarks[[l]][, rows] <- to_mark(partial(zero))
    }
  }
}

# The indices of some missing persons (rows) against some remains (cols), a
# matrix of remains by persons, and with `marks` the products of their marks
# (incompatible_mark to the number of loci incompatible without mutation).
score_block <- function(s, rows, cols, marks = TRUE) {
  st <- s$store
  iy <- s$rem$index[cols, , drop = FALSE]
  # the product over the loci of value(table) at each remain's genotype, a
  # partial genotype taking value(its index)
  lookup <- function(tabs, partial, value) {
    m <- .Call(Tavrolin_ZcompKItargetrowsdb,
               lapply(tabs, function(t) value(t[, rows, drop = FALSE])), length(rows), iy,
               s$threads)
    for (l in which(s$half_typed)) {
      a <- iy[, 2L * l - 1L]
      b <- iy[, 2L * l]
      half <- which(xor(is.na(a), is.na(b)))
      if (length(half)) {
        seen <- ifelse(is.na(a[half]), b[half], a[half])
        m[half, ] <- m[half, , drop = FALSE] * value(partial[[l]][seen, rows, drop = FALSE])
      }
    }
    m
  }
  list(index = lookup(st$tabs, st$ptabs, identity),
       marks = if (marks) {
         if (s$same) lookup(st$tabs, st$ptabs, to_mark) else lookup(st$marks, st$pmarks, identity)
       })
}

# The two largest of two summaries' values, `a` over the earlier positions:
# of equal values the earlier stays first.
merge_two <- function(a, b) {
  win <- a$v1 >= b$v1
  list(v1 = ifelse(win, a$v1, b$v1), i1 = ifelse(win, a$i1, b$i1),
       v2 = ifelse(win, pmax(a$v2, b$v1), pmax(a$v1, b$v2)),
       i2 = ifelse(win, ifelse(a$v2 >= b$v1, a$i2, b$i1), ifelse(a$v1 >= b$v2, a$i1, b$i2)))
}

# The summaries of scanned pairs for n rows (or columns): the two largest
# indices and their partners, the largest usable index (of a pair neither of
# other sexes nor excluded) and its partner, and the numbers of pairs of
# other sexes, excluded and usable.
empty_summary <- function(n) {
  none <- rep(-Inf, n)
  na <- rep(NA_integer_, n)
  list(v1 = none, i1 = na, v2 = none, i2 = na, u = none, ui = na, other_sex = integer(n),
       excluded = integer(n), usable = integer(n))
}

# A block's summaries (positions within the block, mapped through `ids`)
# folded into those of positions `at`.
fold_summary <- function(acc, at, block, ids) {
  block$i1 <- ids[block$i1]
  block$i2 <- ids[block$i2]
  block$ui <- ids[block$ui]
  cur <- lapply(acc, `[`, at)
  win <- cur$u >= block$u
  new <- c(merge_two(cur, block),
           list(u = ifelse(win, cur$u, block$u), ui = ifelse(win, cur$ui, block$ui),
                other_sex = cur$other_sex + block$other_sex,
                excluded = cur$excluded + block$excluded, usable = cur$usable + block$usable))
  for (nm in names(acc)) acc[[nm]][at] <- new[[nm]]
  acc
}

sex_code <- function(sex) match(sex, c("male", "female"))

# Some missing persons (rows) against some remains (cols), in blocks of
# pairs: per row and per column the summaries of empty_summary(), and with
# `keep` the pairs kept (of no other sexes, and of index at least 1 or, in a
# family with several missing persons, above 0 and not excluded). Without
# `marks` the loci incompatible without mutation are not counted, and every
# pair of no other sexes is usable.
scan_pairs <- function(s, rows, cols, keep = FALSE, marks = TRUE) {
  nr <- length(rows)
  nc <- length(cols)
  out_rows <- empty_summary(nr)
  out_cols <- empty_summary(nc)
  kept <- list()
  per <- s$blocks$person
  by_rows <- split(seq_len(nr), (seq_len(nr) - 1L) %/% per)
  col_size <- max(1L, s$blocks$pairs %/% min(max(nr, 1L), per))
  by_cols <- split(seq_len(nc), (seq_len(nc) - 1L) %/% col_size)
  psex <- sex_code(s$persons$sex)
  rsex <- sex_code(s$remain_sex)
  for (ri in by_rows) for (ci in by_cols) {
    sc <- score_block(s, rows[ri], cols[ci], marks)
    red <- .Call(Tavrolin_Zdvipairs, sc$index, sc$marks, psex[rows[ri]], rsex[cols[ci]],
                 as.integer(s$max_incompatible), as.integer(s$joint_row[rows[ri]]), keep)
    out_rows <- fold_summary(out_rows, ri, red$rows, cols[ci])
    out_cols <- fold_summary(out_cols, ci, red$cols, rows[ri])
    s$tick(length(ri) * length(ci) / nc)
    if (keep) {
      k <- red$kept
      kept[[length(kept) + 1L]] <- data.frame(person = rows[ri][k$person],
                                              remain = cols[ci][k$remain], index = k$index,
                                              incompatible = k$incompatible)
    }
  }
  kept <- if (length(kept)) do.call(rbind, kept) else
    data.frame(person = integer(0), remain = integer(0), index = numeric(0),
               incompatible = integer(0))
  list(rows = out_rows, cols = out_cols, kept = kept)
}

# The rounds of identifications: the undisputed pairs moved into their
# families, whose open missing persons are then summed and scanned again.
dvi_rounds <- function(s, threshold) {
  p <- s$persons
  repeat {
    s$round <- s$round + 1L
    found <- undisputed_pairs(s, threshold)
    if (!nrow(found)) break
    s$identified <- rbind(s$identified, data.frame(
      family = p$family[found$row], missing = p$missing[found$row],
      remain = s$rem$ids[found$col], index = found$index, rival = found$rival, round = s$round,
      stringsAsFactors = FALSE
    ))
    s$open_rows[found$row] <- FALSE
    s$open_cols[found$col] <- FALSE
    ks <- unique(match(p$family[found$row], names(s$fams)))
    for (k in ks) {
      mine <- found[p$family[found$row] == names(s$fams)[k], , drop = FALSE]
      s$placed[[k]] <- c(s$placed[[k]], stats::setNames(mine$col, p$missing[mine$row]))
    }
    rows <- which(p$family %in% names(s$fams)[ks] & s$open_rows)
    if (!length(rows)) next
    peel_into_store(s, ks)
    r <- scan_pairs(s, rows, seq_along(s$rem$ids), keep = TRUE)
    s$kept <- rbind(s$kept[!s$kept$person %in% rows, , drop = FALSE], r$kept)
    s$history[[length(s$history) + 1L]] <- cbind_round(r$kept, s$round)
    s$stage[rows] <- s$round
    for (nm in names(s$row_summary)) s$row_summary[[nm]][rows] <- r$rows[[nm]]
  }
}

# The pairs among the open rows and columns that are undisputed: not
# excluded, index at least `threshold` and `threshold` times every other
# index of its open row and column. Every index of at least 1 is kept, so
# the kept pairs find the candidates, and a rival of at least 1; a smaller
# rival cannot dispute a candidate, but is reported: in the first round it
# is in the rows' and columns' summaries, later it is scanned again.
undisputed_pairs <- function(s, threshold) {
  none <- data.frame(row = integer(0), col = integer(0), index = numeric(0), rival = numeric(0))
  k <- s$kept
  open <- s$open_rows[k$person] & s$open_cols[k$remain]
  cand <- which(open & k$index >= threshold & k$incompatible <= s$max_incompatible)
  if (!length(cand)) return(none)
  # in the order of the pairs by column, as identifications are listed
  cand <- cand[order(k$remain[cand], k$person[cand])]
  row <- k$person[cand]
  col <- k$remain[cand]
  value <- k$index[cand]
  other <- function(v1, i1, v2, not) ifelse(!is.na(i1) & i1 != not, v1, v2)
  if (s$round == 1L) {
    rs <- s$row_summary
    cs <- s$col_summary
    rival <- pmax(0, other(rs$v1[row], rs$i1[row], rs$v2[row], col),
                  other(cs$v1[col], cs$i1[col], cs$v2[col], row))
  } else {
    ko <- which(open)
    by_row <- split(ko, k$person[ko])
    by_col <- split(ko, k$remain[ko])
    rival <- vapply(seq_along(row), function(t) {
      a <- by_row[[as.character(row[t])]]
      b <- by_col[[as.character(col[t])]]
      max(0, k$index[a[k$remain[a] != col[t]]], k$index[b[k$person[b] != row[t]]])
    }, 0)
    low <- which(rival < 1)
    if (length(low)) {
      ur <- unique(row[low])
      uc <- unique(col[low])
      rs <- scan_pairs(s, ur, which(s$open_cols), marks = FALSE)$rows
      cs <- scan_pairs(s, which(s$open_rows), uc, marks = FALSE)$cols
      a <- match(row[low], ur)
      b <- match(col[low], uc)
      rival[low] <- pmax(0, other(rs$v1[a], rs$i1[a], rs$v2[a], col[low]),
                         other(cs$v1[b], cs$i1[b], cs$v2[b], row[low]))
    }
  }
  keep <- value >= threshold * rival
  data.frame(row = row[keep], col = col[keep], index = value[keep], rival = rival[keep])
}

remains_sex <- function(sex, ids) {
  if (is.null(sex)) return(rep(NA_character_, length(ids)))
  if (!is.null(names(sex))) {
    at <- match(ids, names(sex))
    sex <- unname(sex[at])
  } else if (length(sex) != length(ids)) {
    stop2(sprintf("'sex' has %d values for %d remains; give one per remain or name them",
                  length(sex), length(ids)))
  }
  pedigree_sex(sex, ids)
}

# The families checked and their references indexed against the frequencies
# over the loci of the remains.
dvi_families <- function(families, freqs, loci, one_allele) {
  if (!is.list(families) || !length(families) || is.null(names(families)) ||
        anyNA(names(families)) || any(names(families) == "") || anyDuplicated(names(families)))
    stop2("'families' must be a list of families, each named once")
  for (name in names(families)) {
    fam <- families[[name]]
    if (!is.list(fam) || is.null(fam$pedigree) || is.null(fam$missing))
      stop2(sprintf("family '%s' must be a list with 'pedigree', 'missing' and 'references'",
                    name))
  }
  batch <- batched_references(families, freqs, loci, one_allele)
  out <- lapply(names(families), function(name) {
    fam <- families[[name]]
    ped <- as_pedigree(fam$pedigree)
    missing <- as.character(fam$missing)
    absent <- setdiff(missing, ped$id)
    if (length(absent))
      stop_pedigree(sprintf("the missing person %s of family '%s' is not in its pedigree",
                            quote_list(absent), name))
    typed <- if (is.null(fam$references)) {
      list(ids = character(0), index = matrix(NA_integer_, 0L, 2L * length(loci)),
           loci = loci, freqs = freqs)
    } else if (!is.null(batch)) {
      mine <- batch$family == name
      list(ids = batch$ids[mine], index = batch$typed$index[mine, , drop = FALSE],
           loci = batch$typed$loci, freqs = batch$typed$freqs)
    } else {
      typed_persons(fam$references, freqs, loci, one_allele)
    }
    if (any(missing %in% typed$ids))
      stop2(sprintf("family '%s' has a profile of its missing person %s", name,
                    quote_list(intersect(missing, typed$ids))))
    tree <- pedigree_structure(ped)
    typed_rows(tree, typed, sprintf("families[[\"%s\"]]$pedigree", name))
    list(tree = tree, typed = typed, missing = missing,
         sex = ped$sex[match(missing, ped$id)])
  })
  stats::setNames(out, names(families))
}

# The references of all families read and indexed in one pass, when they are
# alike (matrices, or plain data frames, of the same columns, each profile
# named): reading a profile does not depend on the others read with it, and
# the pass per family was most of a large screen's set-up. NULL where they
# are not alike, or where one pass fails: the families are then read one by
# one, so that an error names the family's own profiles as before.
batched_references <- function(families, freqs, loci, one_allele) {
  refs <- Filter(Negate(is.null), lapply(families, `[[`, "references"))
  if (length(refs) < 2L) return(NULL)
  first <- refs[[1L]]
  plain_frame <- function(x) {
    is.data.frame(x) && !is_long_export(x) && !is_one_cell_export(x)
  }
  kind <- if (is.matrix(first)) "matrix" else if (plain_frame(first)) "frame" else return(NULL)
  like <- function(x) {
    if (kind == "matrix") {
      is.matrix(x) && identical(typeof(x), typeof(first)) && identical(colnames(x), colnames(first))
    } else {
      plain_frame(x) && identical(names(x), names(first)) &&
        identical(lapply(x, class), lapply(first, class))
    }
  }
  if (is.null(colnames(first)) || !all(vapply(refs, like, TRUE))) return(NULL)
  id_column <- kind == "frame" && length(first) %% 2L == 1L && is_id_column(names(first)[1L])
  own_ids <- function(x) {
    if (id_column) as.character(x[[1L]]) else if (kind == "frame" && .row_names_info(x) <= 0L)
      NULL else rownames(x)
  }
  ids <- lapply(refs, own_ids)
  ok <- vapply(ids, function(i) {
    !is.null(i) && !anyNA(i) && all(i != "") && !anyDuplicated(i)
  }, TRUE)
  if (!all(ok)) return(NULL)
  family <- rep(names(refs), lengths(ids))
  joined <- paste(family, unlist(ids, use.names = FALSE), sep = "\r")
  all_refs <- do.call(rbind, unname(refs))
  if (id_column) all_refs[[1L]] <- joined else rownames(all_refs) <- joined
  typed <- tryCatch(typed_persons(all_refs, freqs, loci, one_allele), error = function(e) NULL)
  if (is.null(typed) || !identical(typed$ids, joined)) return(NULL)
  list(typed = typed, family = family, ids = unlist(ids, use.names = FALSE))
}

# The likelihood of each locus of typed persons in a pedigree's structure.
typed_likelihoods <- function(tree, typed, settings) {
  rows <- typed_rows(tree, typed, "the family's pedigree")
  loci <- typed$loci
  out <- rep(1, length(loci))
  inputs <- lapply(seq_along(loci), function(l) {
    obs <- locus_observations(tree$n, rows, typed$index[, 2L * l - 1:0, drop = FALSE])
    if (all(is.na(obs))) return(NULL)
    m <- settings$matrices[[loci[l]]]
    lumped <- lump_alleles(unname(typed$freqs[[loci[l]]]), m$male, m$female, obs)
    list(lumped$obs, lumped$f, lumped$male, lumped$female)
  })
  used <- which(!vapply(inputs, is.null, TRUE))
  if (length(used))
    out[used] <- vapply(peel_loci(tree, inputs[used], settings, loci[used]), `[`, 0, 1L)
  out
}

with_typed <- function(typed, ids, rows, rem) {
  typed$ids <- c(typed$ids, ids)
  typed$index <- rbind(typed$index, rem$index[rows, , drop = FALSE])
  typed
}

# Every assignment of a family's open missing persons to their candidate
# remains (0 for none), each remain at most once.
enumerate_assignments <- function(candidates, max_assignments, family) {
  out <- list(integer(0))
  for (cand in candidates) {
    grown <- list()
    for (a in out) for (c in c(0L, setdiff(cand, a[a > 0L]))) {
      grown[[length(grown) + 1L]] <- c(a, c)
      if (length(grown) > max_assignments)
        stop2(sprintf(paste0("the joint analysis of family '%s' has more than ",
                             "'max_assignments' = %s assignments; raise 'max_assignments'"),
                      family, format_count(max_assignments)), class = "tavrolin_error_limit")
    }
    out <- grown
  }
  out
}

# The best assignment of each family with two or more open missing persons,
# by the likelihood ratio of the family with the remains placed against the
# family and the remains apart.
joint_assignments <- function(s, max_assignments) {
  fams <- s$fams
  persons <- s$persons
  rem <- s$rem
  settings <- s$settings
  placed <- s$placed
  open_rows <- s$open_rows
  k_all <- s$kept
  lone <- list(id = "x", n = 1L, sex = NA_character_, father = 0L, mother = 0L)
  alone <- function(j) {
    prod(typed_likelihoods(lone, list(ids = "x", index = rem$index[j, , drop = FALSE],
                                      loci = rem$loci, freqs = rem$freqs), settings))
  }
  out <- list()
  for (k in seq_along(fams)) {
    name <- names(fams)[k]
    rows <- which(persons$family == name & open_rows)
    if (length(rows) < 2L) next
    fam <- fams[[k]]
    base <- with_typed(fam$typed, names(placed[[k]]), placed[[k]], rem)
    # the kept pairs of a family with several missing persons hold every
    # pair of index above 0 that is not excluded
    candidates <- lapply(rows, function(i) {
      mine <- k_all[k_all$person == i & s$open_cols[k_all$remain] & k_all$index > 0 &
                      k_all$incompatible <= s$max_incompatible, , drop = FALSE]
      sort(mine$remain)
    })
    assignments <- enumerate_assignments(candidates, max_assignments, name)
    family_lik <- prod(typed_likelihoods(fam$tree, base, settings))
    lr <- vapply(assignments, function(a) {
      used <- a > 0L
      if (!any(used)) return(1)
      typed <- with_typed(base, persons$missing[rows[used]], a[used], rem)
      prod(typed_likelihoods(fam$tree, typed, settings)) /
        (family_lik * prod(vapply(a[used], alone, 0)))
    }, 0)
    o <- order(-lr)
    best <- assignments[[o[1L]]]
    nxt <- if (length(o) > 1L) lr[o[2L]] else 0
    remain <- ifelse(best > 0L, rem$ids[pmax(best, 1L)], NA_character_)
    out[[length(out) + 1L]] <- data.frame(family = name, missing = persons$missing[rows],
                                          remain = remain, lr = lr[o[1L]], next_lr = nxt,
                                          stringsAsFactors = FALSE)
  }
  if (!length(out))
    return(data.frame(family = character(0), missing = character(0), remain = character(0),
                      lr = numeric(0), next_lr = numeric(0)))
  do.call(rbind, out)
}

# The screen's result: the pairs kept at every scoring, the summaries of the
# persons (at their last scoring) and of the remains (as first screened), and
# each missing person's conclusion.
dvi_result <- function(s, joint, threshold) {
  ids <- s$rem$ids
  na_inf <- function(v) ifelse(v > -Inf, v, NA_real_)
  rs <- s$row_summary
  persons <- s$persons
  persons$round <- s$stage
  persons$other_sex <- rs$other_sex
  persons$excluded <- rs$excluded
  persons$best <- na_inf(rs$v1)
  persons$best_remain <- ids[rs$i1]
  persons$second <- na_inf(rs$v2)
  persons$second_remain <- ids[rs$i2]
  cs <- s$col_summary
  remains <- data.frame(id = ids, sex = s$remain_sex, other_sex = cs$other_sex,
                        excluded = cs$excluded, best = na_inf(cs$v1), best_missing = s$key[cs$i1],
                        second = na_inf(cs$v2), second_missing = s$key[cs$i2],
                        stringsAsFactors = FALSE)
  pairs <- do.call(rbind, s$history)
  pairs <- pairs[order(pairs$round, pairs$person, pairs$remain), , drop = FALSE]
  rownames(pairs) <- NULL
  rownames(s$identified) <- NULL
  structure(list(pairs = pairs, persons = persons, remains = remains,
                 identified = s$identified, joint = joint,
                 conclusions = dvi_conclusions(s, joint, threshold),
                 threshold = threshold, max_incompatible = s$max_incompatible, loci = s$rem$loci),
            class = "dvi_screen")
}

# Each missing person's remain, index, strongest rival and conclusion. The
# persons left open are scanned once more against the remains left open:
# their best index may lie below 1, where no pair is kept.
dvi_conclusions <- function(s, joint, threshold) {
  p <- s$persons
  out <- data.frame(family = p$family, missing = p$missing, remain = NA_character_,
                    index = NA_real_, rival = NA_real_, conclusion = "inconclusive",
                    stringsAsFactors = FALSE)
  key <- paste(p$family, p$missing)
  id <- s$identified
  done <- match(key, paste(id$family, id$missing))
  at <- which(!is.na(done))
  out$remain[at] <- id$remain[done[at]]
  out$index[at] <- id$index[done[at]]
  out$rival[at] <- id$rival[done[at]]
  out$conclusion[at] <- rep("undisputed", length(at))
  rest <- which(is.na(done))
  if (!length(rest)) return(out)
  r <- scan_pairs(s, rest, which(s$open_cols))$rows
  has <- r$usable > 0
  out$conclusion[rest[!has]] <- "excluded"
  rest <- rest[has]
  if (!length(rest)) return(out)
  j <- r$ui[has]
  other <- function(v1, i1, v2, not) ifelse(!is.na(i1) & i1 != not, v1, v2)
  own <- other(r$v1[has], r$i1[has], r$v2[has], j)
  uj <- unique(j)
  cs <- scan_pairs(s, seq_len(nrow(p)), uj, marks = FALSE)$cols
  b <- match(j, uj)
  out$remain[rest] <- s$rem$ids[j]
  out$index[rest] <- r$u[has]
  out$rival[rest] <- pmax(0, own, other(cs$v1[b], cs$i1[b], cs$v2[b], rest))
  joint_key <- paste(joint$family, joint$missing)
  k <- s$kept
  for (t in seq_along(rest)) {
    i <- rest[t]
    jk <- match(key[i], joint_key)
    if (!is.na(jk)) {
      # a family analysed jointly: its best assignment decides
      jj <- match(joint$remain[jk], s$rem$ids)
      out$remain[i] <- joint$remain[jk]
      out$index[i] <- if (is.na(jj)) NA_real_ else k$index[k$person == i & k$remain == jj]
      sure <- !is.na(jj) && joint$lr[jk] >= threshold &&
        joint$lr[jk] >= threshold * joint$next_lr[jk]
      if (sure) out$conclusion[i] <- "probable"
    } else if (out$index[i] >= threshold) {
      out$conclusion[i] <- "probable"
    }
  }
  out
}

#' @rdname dvi_screen
#' @param x A `dvi_screen` result.
#' @param row.names,optional Ignored.
#' @export
as.data.frame.dvi_screen <- function(x, row.names = NULL, # nolint: object_name_linter.
                                     optional = FALSE, ...) {
  x$conclusions
}

#' @rdname dvi_screen
#' @param round `"first"` for the indices as first screened, `"final"` for
#'   each missing person's indices at its last scoring.
#' @export
as.matrix.dvi_screen <- function(x, round = c("first", "final"), ...) {
  round <- check_choice(round[1L], c("first", "final"), "round")
  p <- x$pairs
  mine <- if (round == "first") p$round == 0L else p$round == x$persons$round[p$person]
  m <- matrix(NA_real_, nrow(x$persons), nrow(x$remains),
              dimnames = list(paste(x$persons$family, x$persons$missing, sep = ": "),
                              x$remains$id))
  m[cbind(p$person[mine], p$remain[mine])] <- p$index[mine]
  m
}

#' @export
format.dvi_screen <- function(x, ...) {
  d <- as.data.frame(x)
  counts <- table(factor(d$conclusion, c("undisputed", "probable", "inconclusive", "excluded")))
  np <- nrow(x$persons)
  nf <- length(unique(x$persons$family))
  nr <- nrow(x$remains)
  c(sprintf("DVI screen of %d missing %s in %d %s against %d %s at %s (threshold %s)",
            np, plural(np, "person", "persons"), nf, plural(nf, "family", "families"),
            nr, plural(nr, "remain", "remains"), count_loci(length(x$loci)), format(x$threshold)),
    sprintf("  %s", paste(sprintf("%s %d", names(counts), as.vector(counts)), collapse = ", ")),
    utils::capture.output(print(utils::head(d[d$conclusion %in% c("undisputed", "probable"), ],
                                            20L), row.names = FALSE)))
}

#' @export
print.dvi_screen <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @rdname dvi_screen
#' @param ... Passed on to [graphics::image()].
#' @export
plot.dvi_screen <- function(x, ...) {
  m <- as.matrix(x)
  p <- x$pairs[x$pairs$round == 0L, , drop = FALSE]
  # excluded pairs and pairs below 1 are drawn alike, as are the pairs not
  # kept: the screen keeps no index of those
  low <- m < 1
  low[cbind(p$person, p$remain)][p$incompatible > x$max_incompatible] <- TRUE
  v <- log10(m)
  v[is.na(v) | low] <- NA
  same_sex <- outer(x$persons$sex, x$remains$sex, function(a, b) is.na(a) | is.na(b) | a == b)
  back <- ifelse(same_sex, 0, NA)
  nr <- nrow(m)
  nc <- ncol(m)
  lay <- dvi_plot_layout(rownames(m), colnames(m))
  old <- graphics::par(mai = lay$mai)
  on.exit(graphics::par(old))
  graphics::image(seq_len(nc), seq_len(nr), t(back), xlab = "", ylab = "",
                  main = "log10 index", axes = FALSE, col = "grey85", zlim = c(0, 1), ...)
  if (any(!is.na(v))) {
    # one index alone still gets a key of some width
    zlim <- range(v, na.rm = TRUE)
    if (zlim[1] == zlim[2]) zlim <- zlim + c(-0.5, 0.5)
    col <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
    graphics::image(seq_len(nc), seq_len(nr), t(v), add = TRUE, col = col, zlim = zlim, ...)
    if (lay$key) dvi_colour_key(zlim, col)
  }
  # the frame shows where the pairs of other sexes (white) are
  graphics::box(col = "grey40")
  graphics::axis(1, seq_len(nc), colnames(m), las = lay$x_las, cex.axis = lay$x_cex,
                 mgp = c(0, dvi_plot_gaps[["label"]], 0), tcl = -dvi_plot_gaps[["tick"]])
  graphics::axis(2, seq_len(nr), rownames(m), las = 1, cex.axis = lay$y_cex,
                 mgp = c(0, dvi_plot_gaps[["label"]], 0), tcl = -dvi_plot_gaps[["tick"]])
  graphics::title(xlab = "remain", line = lay$x_line)
  graphics::title(ylab = "missing person", line = lay$y_line)
  graphics::title(sub = "grey: below 1 or excluded; white: other sexes", line = lay$sub_line)
  id <- x$identified
  if (nrow(id))
    graphics::points(match(id$remain, x$remains$id),
                     match(paste(id$family, id$missing, sep = ": "), rownames(m)), pch = 4)
  invisible(x)
}

# The DVI plot's spacing, in lines of text: from an axis to its labels,
# the ticks, between the labels and the axis title, and at the outer edges.
dvi_plot_gaps <- c(label = 0.5, tick = 0.3, title = 0.6, edge = 0.4)

# The colour key beside the plot, in inches: the gap to the plot, the bar,
# the gap to its labels; and the labels' size.
dvi_key_size <- c(gap = 0.12, bar = 0.15, label = 0.06)
dvi_key_cex <- 0.75

# The colour key of the log10 indices `zlim` in `col`, in the right margin
# over the plot's height.
dvi_colour_key <- function(zlim, col) {
  usr <- graphics::par("usr")
  per_inch <- diff(usr[1:2]) / graphics::par("pin")[1]
  x0 <- usr[2] + dvi_key_size[["gap"]] * per_inch
  x1 <- x0 + dvi_key_size[["bar"]] * per_inch
  y <- seq(usr[3], usr[4], length.out = length(col) + 1L)
  graphics::rect(x0, y[-length(y)], x1, y[-1L], col = col, border = NA, xpd = NA)
  graphics::rect(x0, usr[3], x1, usr[4], border = "grey40", xpd = NA)
  at <- pretty(zlim)
  at <- at[at >= zlim[1] & at <= zlim[2]]
  if (!length(at)) at <- zlim
  pos <- usr[3] + (at - zlim[1]) / diff(zlim) * diff(usr[3:4])
  graphics::segments(x1, pos, x1 + 0.3 * dvi_key_size[["label"]] * per_inch, pos, xpd = NA)
  graphics::text(x1 + dvi_key_size[["label"]] * per_inch, pos, format(at), adj = c(0, 0.5),
                 cex = dvi_key_cex, xpd = NA)
}

# The label sizes (as cex) and margins (inches) of the DVI plot of `rows`
# missing persons by `cols` remains on the current device. Labels are
# `cex` high where a row or column has room for them, smaller where it has
# not, but no smaller than `min_cex` (axis() then leaves out labels that
# would overlap); the remains' labels are horizontal when every one fits
# its column. A margin takes at most `max_margin` of the figure, so that a
# small device still has a plot.
dvi_plot_layout <- function(rows, cols, cex = 0.9, min_cex = 0.6, max_margin = 0.4) {
  csi <- graphics::par("csi")
  fin <- graphics::par("fin")
  g <- dvi_plot_gaps * csi
  widest <- function(labels, k) max(graphics::strwidth(labels, "inches", cex = k), 0)
  # a label's height and the space between neighbours, as a share of a line
  fit <- function(room) min(cex, max(min_cex, room / (1.3 * csi)))
  # a main title above; at the right the colour key and its labels, unless
  # they would take more than half the largest margin (a tiny device)
  top <- 3 * csi
  right <- g[["edge"]] + sum(dvi_key_size) +
    graphics::strwidth("-00.0", "inches", cex = dvi_key_cex)
  key <- right <= max_margin / 2 * fin[1]
  if (!key) right <- g[["edge"]] + 0.5 * csi
  left_for <- function(k) {
    min(max_margin * fin[1], g[["label"]] + widest(rows, k) + g[["title"]] + csi + g[["edge"]])
  }
  # the remains' labels and the bottom margin, beside a left one
  columns <- function(left) {
    room <- (fin[1] - left - right) / max(length(cols), 1L)
    flat <- widest(cols, cex) + 0.5 * cex * csi <= room
    k <- if (flat) cex else fit(room)
    # the axis title below the labels, then the legend line
    line <- (g[["label"]] + (if (flat) k * csi else widest(cols, k)) + g[["title"]]) / csi + 0.2
    list(las = if (flat) 1L else 2L, cex = k, line = line,
         bottom = min(max_margin * fin[2], (line + 2.2) * csi + g[["edge"]]))
  }
  # The persons' labels are sized for the rows' room under the remains'
  # labels beside the widest left margin; a narrower one leaves as much.
  y_cex <- fit((fin[2] - top - columns(left_for(cex))$bottom) / max(length(rows), 1L))
  left <- left_for(y_cex)
  x <- columns(left)
  list(mai = c(x$bottom, left, top, right), key = key, x_las = x$las, x_cex = x$cex, y_cex = y_cex,
       x_line = x$line, y_line = (left - g[["edge"]]) / csi - 1, sub_line = x$line + 1.2)
}
