# Profile sets: reading profiles in every form the package takes, the
# codes the native routines index, subsets, and the checks of their alleles
# against allele frequencies.


# Names of a first column that holds profile ids, compared without case,
# spaces or separators: lab exports write "Sample Name", read.csv() makes it
# "Sample.Name".
id_columns <- c("id", "sample", "samplename", "sampleid", "name", "profile", "profileid")

is_id_column <- function(name) {
  !is.null(name) && !is.na(name) && gsub("[[:space:]._-]+", "", tolower(name)) %in% id_columns
}

# Locus name of a pair of allele columns: the name both carry with an allele
# suffix taken off ("D3S1358 A1", "D3S1358 A2"; "TH01(1)", "TH01(2)"), else
# what the two names share, without a trailing separator ("D3S1358.1",
# "D3S1358.2" and "TH01", "TH01.1" alike).
pair_locus <- function(a, b) {
  if (identical(a, b)) return(a)
  ca <- strsplit(a, "")[[1L]]
  cb <- strsplit(b, "")[[1L]]
  k <- 0L
  while (k < min(length(ca), length(cb)) && ca[k + 1L] == cb[k + 1L]) k <- k + 1L
  sub("[._ -]+$", "", substr(a, 1L, k))
}

# pair_locus() of every pair of names at once, the common prefixes grown one
# character position at a time over all pairs.
pair_loci <- function(a, b) {
  out <- if (anyNA(a) || anyNA(b)) {
    vapply(seq_along(a), function(l) pair_locus(a[l], b[l]), "")
  } else {
    common_prefixes(a, b)
  }
  base_a <- allele_column_base(a)
  base_b <- allele_column_base(b)
  suffixed <- (base_a$suffixed %in% TRUE) & (base_b$suffixed %in% TRUE) &
    (base_a$base == base_b$base) %in% TRUE
  out[suffixed] <- base_a$base[suffixed]
  out
}

common_prefixes <- function(a, b) {
  n <- pmin(nchar(a), nchar(b))
  k <- integer(length(a))
  for (pos in seq_len(max(c(0L, n)))) {
    grow <- k == pos - 1L & pos <= n & substr(a, pos, pos) == substr(b, pos, pos)
    if (!any(grow)) break
    k[grow] <- pos
  }
  out <- sub("[._ -]+$", "", substr(a, 1L, k))
  same <- a == b
  out[same] <- a[same]
  out
}

# Reads a profile matrix or data frame. Each locus is held as integer codes
# into the table of its distinct canonical labels, in the order
# sort_labels() gives: canonicalising and numbering only the distinct values
# of each column keeps the reading linear in the cells with a small
# constant, and every later step (indexing against frequencies, numbering
# for the comparison) then works on a few labels per locus and an integer
# lookup of the codes. The cells stay as the column reader coded them, with
# a small map per column, until the codes themselves are asked for (see
# new_coded_profiles()): an index against frequencies composes the maps and
# makes one pass over the cells. The character matrix of labels is built
# only when someone asks for it (see profile_labels()).
#
# Locus names are read through the alias table, and non-autosomal markers
# are left out (with one message) before any cell is coded. A data frame in
# the long layout of lab exports is laid out two columns per locus first.
# `loci` keeps only the named loci (see select_loci()).
profile_set <- function(x, arg, loci_hint = NULL, one_allele = "missing", loci = NULL) {
  loci_selected <- loci
  if (!is.null(one_allele))
    one_allele <- check_choice(one_allele, one_allele_readings, "one_allele")
  if (inherits(x, "tavrolin_profiles"))
    return(select_loci(profiles_read_as(x, arg, one_allele), loci, arg))
  if (is.null(one_allele)) one_allele <- default_one_allele
  if ((is.data.frame(x) && is_long_export(x)) || is_one_cell_export(x))
    x <- lab_profiles(x, one_allele)
  ids <- NULL
  if (is.data.frame(x)) {
    first <- names(x)[1L]
    if (length(x) %% 2L == 1L && is_id_column(first)) {
      ids <- as.character(x[[1L]])
      check_unique_ids(ids, arg)
      x <- x[-1L]
    } else if (.row_names_info(x) > 0L) {
      ids <- rownames(x)
    }
    cols <- names(x)
    n <- nrow(x)
    columns <- unclass(x)
    attributes(columns) <- NULL
  } else if (is.matrix(x) || is.vector(x)) {
    if (!is.matrix(x)) x <- matrix(x, nrow = 1L, dimnames = list(NULL, names(x)))
    if (!(is.numeric(x) || is.character(x) || is.logical(x)))
      stop2(sprintf("'%s' must hold allele labels (numbers or strings)", arg))
    ids <- rownames(x)
    cols <- colnames(x)
    n <- nrow(x)
    # The native reader takes the matrix as its columns, without a copy.
    columns <- list(x)
  } else {
    stop2(sprintf("'%s' must be a matrix or data frame with two columns per locus", arg))
  }
  ncols <- if (is.matrix(x)) ncol(x) else length(columns)
  if (ncols == 0L || ncols %% 2L != 0L) {
    hint <- ""
    if (ncols %% 2L == 1L && !is.null(cols))
      hint <- sprintf(paste0(" (if its first column '%s' holds the profile ids, ",
                             "name it 'id' or make it the row names)"),
                      cols[1L])
    stop2(sprintf("'%s' has %d allele columns; it needs two per locus%s", arg, ncols, hint))
  }
  nloci <- ncols %/% 2L
  if (is.null(cols)) {
    if (is.null(loci_hint) || length(loci_hint) != nloci)
      stop2(sprintf(paste0("'%s' has no column names; name its columns after the loci, ",
                           "such as 'D3S1358.1', 'D3S1358.2'"),
                    arg))
    loci <- loci_hint
  } else {
    loci <- pair_loci(cols[2L * seq_len(nloci) - 1L], cols[2L * seq_len(nloci)])
    bad <- which(loci == "")
    if (length(bad))
      stop2(sprintf(paste0("'%s': columns '%s' and '%s' do not name one locus; ",
                           "name them like 'D3S1358.1', 'D3S1358.2' (a table of one cell ",
                           "per locus, \"15/16\", is read by read_profiles())"),
                    arg, cols[2L * bad[1L] - 1L], cols[2L * bad[1L]]))
    loci <- canonical_loci(loci)
    auto <- is_autosomal(loci)
    if (!any(auto))
      stop2(sprintf("'%s' has no autosomal loci: only %s", arg, quote_list(loci, 10L)))
    if (!all(auto)) {
      message(sprintf("Left out of the autosomal statistics: non-autosomal marker%s %s",
                      if (sum(!auto) > 1L) "s" else "", quote_list(loci[!auto], 10L)))
      keep <- rep(auto, each = 2L)
      if (length(columns) == 1L && is.matrix(columns[[1L]])) {
        columns <- list(columns[[1L]][, keep, drop = FALSE])
      } else {
        columns <- columns[keep]
      }
      cols <- cols[keep]
      loci <- loci[auto]
      nloci <- length(loci)
      ncols <- 2L * nloci
    }
    dup <- loci[duplicated(loci)]
    if (length(dup))
      stop2(sprintf("'%s' has locus %s more than once", arg, quote_list(unique(dup))))
  }
  coded <- code_columns(columns, cols, arg)
  columns <- NULL
  used <- seq_len(ncols)
  if (!is.null(cols)) {
    drop <- not_marker_pairs(loci, coded$values)
    if (any(drop)) {
      message(sprintf(paste0("Not read: columns %s (not loci of the alias table, and values ",
                             "such as %s are not allele designations)"),
                      quote_list(cols[rep(drop, each = 2L)], 10L),
                      quote_list(attr(drop, "examples", exact = TRUE), 3L)))
      if (all(drop)) stop2(sprintf("'%s' has no locus columns", arg))
      used <- which(rep(!drop, each = 2L))
      loci <- loci[!drop]
      nloci <- length(loci)
    }
  }
  values <- coded$values[used]
  alleles <- vector("list", nloci)
  names(alleles) <- loci
  maps <- vector("list", length(used))
  alleles[] <- sort_locus_labels(values, nloci)
  for (l in seq_len(nloci)) {
    a <- 2L * l - 1L
    b <- 2L * l
    maps[[a]] <- match(values[[a]], alleles[[l]])
    maps[[b]] <- match(values[[b]], alleles[[l]])
  }
  p <- new_coded_profiles(coded$codes, used, maps, one_allele == "homozygote", alleles,
                          loci, ids, one_allele)
  select_loci(p, loci_selected, arg)
}

# A wide lab export of one cell per locus ("15/16"): besides the sample and
# run columns, every column names a locus of the alias table, each locus
# once and none with an allele suffix. Only the column names are looked at.
is_one_cell_export <- function(x) {
  nm <- if (is.data.frame(x)) names(x) else if (is.matrix(x)) colnames(x) else NULL
  if (is.null(nm) || anyNA(nm)) return(FALSE)
  nm <- nm[!(name_key(nm) %in% c(sample_columns, run_columns))]
  length(nm) > 0L && all(known_locus_key(nm)) && !any(allele_column_base(nm)$suffixed) &&
    !anyDuplicated(canonical_loci(nm))
}

# Ids of profiles, one per profile: two profiles under one id could not be
# told apart in any result that names them.
check_unique_ids <- function(ids, arg) {
  dup <- which(duplicated(ids) & !is.na(ids))
  if (!length(dup)) return(invisible(NULL))
  id <- ids[dup[1L]]
  stop2(sprintf(paste0("'%s' lists sample '%s' on more than one row (rows %s); two profiles ",
                       "under one id cannot be told apart in results: give each its own id"),
                arg, id, first_few(which(ids == id), sep = ", ")))
}

# Labels a marker the alias table does not know may carry: allele
# designations (repeat numbers, with a microvariant or not) and short letter
# codes (SNP bases, X and Y, insertion and deletion). A pair of columns of an
# unknown name none of whose values is one (run names, dates, wells) holds
# something other than alleles. One odd value among labels is kept, to be
# reported where it is used: dropping the whole marker for it would change
# every other profile's result with the company it keeps.
marker_label_pattern <- "^([0-9]+(\\.[0-9]+)?|[A-Za-z]{1,3})$"

# For each locus, TRUE where it is not a locus of the alias table and its
# columns' distinct values (canonical labels, two entries of `values` per
# locus) are all other than marker labels; attribute "examples" gives the
# first value of each.
not_marker_pairs <- function(loci, values) {
  bad <- lapply(seq_along(loci), function(l) {
    if (known_locus_key(loci[l])) return(character(0))
    v <- unlist(values[c(2L * l - 1L, 2L * l)], use.names = FALSE)
    v <- v[!is.na(v)]
    if (any(grepl(marker_label_pattern, v))) character(0) else v
  })
  drop <- lengths(bad) > 0L
  structure(drop, examples = vapply(bad[drop], `[`, "", 1L))
}

# A long lab export: one row per sample and marker, alleles in "Allele 1",
# "Allele 2", ... columns.
is_long_export <- function(x) {
  keys <- name_key(names(x))
  any(keys %in% marker_columns) && any(grepl("^allele[0-9]+$", keys))
}

# The profiles at the named loci only (NULL: all of them), in the order
# given. A selection is kept with the profile set, so that a database read
# once keeps its index across calls that select the same loci.
select_loci <- function(p, loci, arg) {
  if (is.null(loci)) return(p)
  if (!is.character(loci) || length(loci) == 0L || anyNA(loci) || any(trimws(loci) == ""))
    stop2("'loci' must be NULL (every locus) or names of loci (a character vector without NA)")
  loci <- canonical_loci(loci)
  if (anyDuplicated(loci))
    stop2(sprintf("'loci' names locus '%s' more than once", loci[anyDuplicated(loci)]))
  absent <- setdiff(loci, p$loci)
  if (length(absent))
    stop2(sprintf("'loci' names loci that '%s' does not have: %s", arg, quote_list(absent)))
  if (identical(loci, p$loci)) return(p)
  cache <- p$cache
  key <- paste(loci, collapse = "\r")
  if (!is.null(cache$selections[[key]])) return(cache$selections[[key]])
  pos <- match(loci, p$loci)
  out <- subset_profiles(p, cols = as.vector(rbind(2L * pos - 1L, 2L * pos)))
  if (is.null(cache$selections)) cache$selections <- list()
  cache$selections[[key]] <- out
  out
}

# Rows and columns of a profile set, the cells the homozygote reading filled
# carried over to their new positions. Columns come in locus pairs.
subset_profiles <- function(p, rows = NULL, cols = NULL) {
  if (is.null(rows)) rows <- seq_len(profile_count(p))
  if (is.null(cols)) cols <- seq_along(rep(p$loci, each = 2L))
  loci <- p$loci[cols[seq(2L, length(cols), by = 2L)] %/% 2L]
  coded <- pending_codes(p)
  if (!is.null(coded)) {
    # The reader's codes of the rows only: the codes of a large set are not
    # worked out whole for a few of its rows.
    reader <- coded$codes
    ids <- p$ids
    if (!identical(rows, seq_len(profile_count(p)))) {
      reader <- reader[rows, , drop = FALSE]
      if (!is.null(ids)) ids <- ids[rows]
    }
    return(new_coded_profiles(reader, coded$columns[cols], coded$maps[cols], coded$fill,
                              p$alleles[loci], loci, ids, p$one_allele))
  }
  codes <- p$codes
  filled <- p$filled
  if (length(filled)) {
    r <- (filled - 1L) %% nrow(codes) + 1L
    k <- (filled - 1L) %/% nrow(codes) + 1L
    nr <- match(r, rows)
    nk <- match(k, cols)
    keep <- !is.na(nr) & !is.na(nk)
    filled <- (nk[keep] - 1) * length(rows) + nr[keep]
  }
  new_profiles(codes[rows, cols, drop = FALSE], p$alleles[loci], loci,
               if (is.null(p$ids)) NULL else p$ids[rows], p$one_allele, filled)
}

# Column k of the result is maps[[k]] looked up by the codes of column
# columns[k]. With `fill` "recorded" or "unrecorded", a locus with one
# allele and one blank becomes a homozygote, and with "recorded" the
# positions filled come back as attribute "filled". The dimnames are set
# natively: set in R they would copy the matrix.
fill_modes <- c(none = 0L, recorded = 1L, unrecorded = 2L)

recode <- function(codes, columns, maps, fill = "none", dimnames = list(NULL, NULL)) {
  .Call(Tavrolin_Zrecodecolumns, codes, as.integer(columns), maps, fill_modes[[fill]], dimnames)
}

# A profile set: `codes` (one row per profile, two columns per locus) index
# `alleles[[locus]]`; `filled` lists the cells (positions in `codes`) that
# the homozygote reading filled from the other allele of their locus, so
# that either reading can be had from the other. `cache` holds what was
# worked out from the codes (index matrices against frequency sets, the
# labels matrix) for the life of the object.
new_profiles <- function(codes, alleles, loci, ids, one_allele, filled) {
  structure(list(codes = codes, alleles = alleles, loci = loci, ids = ids,
                 one_allele = one_allele, filled = filled,
                 cache = new.env(parent = emptyenv())),
            class = "tavrolin_profiles")
}

# A profile set whose codes are still the column reader's: column k of the
# codes is maps[[k]] looked up by column columns[k] of `reader` (filled as
# homozygotes when `fill` is TRUE). They wait in the cache and are replaced
# there by the codes once these are asked for, so that a set never holds
# both; until then an index against frequencies maps the reader's codes in
# one pass (see cached_index()), and a selection of loci only selects maps.
new_coded_profiles <- function(reader, columns, maps, fill, alleles, loci, ids, one_allele) {
  cache <- new.env(parent = emptyenv())
  cache$coded <- list(codes = reader, columns = columns, maps = maps, fill = fill)
  structure(list(alleles = alleles, loci = loci, ids = ids, one_allele = one_allele,
                 count = nrow(reader), cache = cache),
            class = "tavrolin_profiles")
}

# Whether a profile set has codes, in its list, in waiting or worked out: a
# set made by hand in the older form has only labels.
has_codes <- function(p) {
  cache <- .subset2(p, "cache")
  !is.null(.subset2(p, "codes")) ||
    (is.environment(cache) && (!is.null(cache$coded) || !is.null(cache$codes)))
}

pending_codes <- function(p) {
  cache <- .subset2(p, "cache")
  if (is.environment(cache)) cache$coded else NULL
}

# `codes` and `filled` of a set made by new_coded_profiles(), worked out once.
profile_codes <- function(p, name) {
  cache <- .subset2(p, "cache")
  if (!is.environment(cache)) return(NULL)
  coded <- cache$coded
  if (!is.null(coded)) {
    codes <- recode(coded$codes, coded$columns, coded$maps,
                    if (coded$fill) "recorded" else "none",
                    list(.subset2(p, "ids"), locus_column_names_of(.subset2(p, "loci"))))
    filled <- attr(codes, "filled", exact = TRUE)
    attr(codes, "filled") <- NULL
    cache$codes <- codes
    cache$filled <- filled
    rm("coded", envir = cache)
  }
  cache[[name]]
}

locus_column_names_of <- function(loci) paste0(rep(loci, each = 2L), c(".1", ".2"))

# Distinct values and codes of every column. Factors are read by their
# levels and codes; plain logical, integer, double and character columns
# natively in one hashed pass each; anything else by its text. The distinct
# values of all columns are then canonicalised together.
code_columns <- function(columns, cols, arg) {
  if (length(columns) == 1L && is.matrix(columns[[1L]])) {
    native <- .Call(Tavrolin_Zcolumncodes, columns)
    text <- lapply(native$values, as.character)
    return(canonical_values(text, native$codes))
  }
  n <- length(columns[[1L]])
  levels <- vector("list", length(columns))
  for (j in seq_along(columns)) {
    col <- columns[[j]]
    if (is.factor(col)) {
      levels[[j]] <- levels(col)
      columns[[j]] <- as.integer(col)
    } else if (is.object(col) || !(is.logical(col) || is.numeric(col) || is.character(col)) ||
                 !is.null(dim(col))) {
      col <- if (is.atomic(col) && is.null(dim(col))) as.character(col) else NULL
      if (!is.character(col) || length(col) != n)
        stop2(sprintf("'%s': column %s must hold allele labels (numbers or strings)", arg,
                      if (is.null(cols)) j else sprintf("'%s'", cols[j])))
      columns[[j]] <- col
    }
  }
  native <- .Call(Tavrolin_Zcolumncodes, columns)
  text <- lapply(seq_along(columns), function(j) {
    v <- native$values[[j]]
    if (is.null(levels[[j]])) as.character(v) else levels[[j]][v]
  })
  canonical_values(text, native$codes)
}

# The distinct values of all columns canonicalised together.
canonical_values <- function(text, codes) {
  canon <- canonical_labels(unlist(text, use.names = FALSE))
  values <- split(canon, factor(rep.int(seq_along(text), lengths(text)), seq_along(text)))
  list(values = unname(values), codes = codes)
}

# A locus with one allele and one blank becomes a homozygote of that allele;
# a locus with both cells blank stays missing.
fill_homozygotes <- function(p) {
  maps <- lapply(rep(p$alleles, each = 2L), seq_along)
  codes <- recode(p$codes, seq_len(ncol(p$codes)), maps, "recorded",
                  list(p$ids, locus_column_names_of(p$loci)))
  filled <- attr(codes, "filled", exact = TRUE)
  attr(codes, "filled") <- NULL
  new_profiles(codes, p$alleles, p$loci, p$ids, "homozygote", filled)
}

# A profile set as the given reading asks for it: as it is, or converted
# (filled, or the filled cells blanked again), once per object and reading.
profiles_read_as <- function(p, arg, one_allele) {
  if (!has_codes(p)) p <- profiles_from_labels(p, arg)
  if (is.null(one_allele) || identical(p$one_allele, one_allele)) return(p)
  cache <- p$cache
  if (!is.null(cache$readings[[one_allele]])) return(cache$readings[[one_allele]])
  coded <- pending_codes(p)
  if (!is.null(coded)) {
    # Either reading of the reader's codes is only a matter of filling them
    # or not.
    out <- new_coded_profiles(coded$codes, coded$columns, coded$maps, one_allele == "homozygote",
                              p$alleles, p$loci, p$ids, one_allele)
  } else if (one_allele == "homozygote") {
    out <- fill_homozygotes(p)
  } else {
    codes <- p$codes
    codes[p$filled] <- NA_integer_
    out <- new_profiles(codes, p$alleles, p$loci, p$ids, "missing", integer(0))
  }
  if (is.null(cache$readings)) cache$readings <- list()
  cache$readings[[one_allele]] <- out
  out
}

# A profile set made by hand in the older form, a matrix of canonical labels.
profiles_from_labels <- function(p, arg) {
  labels <- .subset2(p, "labels")
  reading <- .subset2(p, "one_allele")
  if (!is.matrix(labels) || is.null(.subset2(p, "loci")))
    stop2(sprintf("'%s' is not a profile set that this package can read", arg))
  colnames(labels) <- paste0(rep(.subset2(p, "loci"), each = 2L), c(".1", ".2"))
  rownames(labels) <- .subset2(p, "ids")
  out <- profile_set(labels, arg, one_allele = "missing")
  # Its labels already hold the reading it was made with.
  out$one_allele <- if (is.null(reading)) "missing" else reading
  out
}

#' @export
`$.tavrolin_profiles` <- function(x, name) profile_field(x, name)

#' @export
`[[.tavrolin_profiles` <- function(x, i, ...) {
  if (is.character(i) && length(i) == 1L) profile_field(x, i) else .subset2(x, i)
}

# `labels`, the character matrix of canonical labels with two columns per
# locus, is worked out from the codes when first asked for; so are the
# codes of a set read by profile_set().
profile_field <- function(x, name) {
  value <- .subset2(x, name)
  if (!is.null(value)) return(value)
  if (identical(name, "labels")) return(profile_labels(x))
  if (identical(name, "codes") || identical(name, "filled")) return(profile_codes(x, name))
  value
}

profile_labels <- function(p) {
  cache <- .subset2(p, "cache")
  if (!is.null(cache$labels)) return(cache$labels)
  codes <- profile_field(p, "codes")
  alleles <- .subset2(p, "alleles")
  labels <- matrix(NA_character_, nrow(codes), ncol(codes), dimnames = dimnames(codes))
  for (j in seq_len(ncol(codes))) labels[, j] <- alleles[[(j + 1L) %/% 2L]][codes[, j]]
  cache$labels <- labels
  labels
}

# The number of profiles of a profile set.
profile_count <- function(p) {
  n <- .subset2(p, "count")
  if (is.null(n)) nrow(.subset2(p, "codes")) else n
}

#' Profiles read once for many calls
#'
#' Reads profiles into the form every function of the package uses, so that
#' a database searched again and again is read only once. Each function that
#' takes profiles accepts the result in place of a matrix or data frame and
#' reads nothing again; the index of the profiles against a set of allele
#' frequencies is kept with the object after its first use, so later calls
#' with the same frequencies do no work per profile beyond the computation
#' itself. The database searches ([kinship_search()], [paternity_search()],
#' [missing_person_search()]) build no index at all: they score the codes
#' the set holds in one pass on threads, through a small map per allele
#' label, and take no memory per profile beyond the set's own.
#'
#' Allele labels are compared in a canonical form: numbers and numeric
#' strings by value (`9.3`, `"9.3"` and `" 9.30"` are one allele; `10`,
#' `"10"` and `"10.0"` another), other labels as trimmed text. `NA`, `""`
#' and `"NA"` are missing alleles.
#'
#' Locus names are read through the alias table of [locus_names()] and
#' non-autosomal markers are left out with a message, as in
#' [read_profiles()], which reads the other layouts of lab exports; a long
#' export and a table of one cell per locus (`"15/16"`) given here are read
#' as [read_profiles()] reads them. A pair of columns of a name the alias
#' table does not know is a marker of its own when its values are allele
#' designations or letter codes of up to three letters (SNP bases, `X`,
#' `Y`); one holding nothing of the kind (`Run.1`, `Run.2` with run names
#' or dates) is left out with a message naming it. Profile ids must be
#' unique: a sample named on two rows is an error naming it and the rows.
#'
#' At a locus of the alias table, a value that is not an allele designation
#' (a repeat number, with a microvariant such as `9.3`) is refused where it
#' would be compared or priced without a frequency table that lists it (in
#' [compare_database()], [allele_counts()] without frequencies, and under a
#' minimum frequency), as [read_profiles()] refuses off-ladder `"OL"`; a
#' marker the table does not know keeps the labels it is written with.
#'
#' A profile set is indexed like a data frame: `p[rows, loci]` with rows by
#' position, logical vector or profile id and loci by name in any spelling
#' (or position) gives a profile set; `nrow()`, `dim()` (profiles and loci),
#' `dimnames()`, `head()` and `tail()` work as for a data frame, and
#' `as.data.frame()` gives the plain layout (an `id` column, then two label
#' columns per locus) in the set's reading. Printing shows the genotypes of
#' the first profiles.
#'
#' @param x Profiles: a matrix or data frame with two columns per locus,
#'   named like `D3S1358.1`, `D3S1358.2` (or `D3S1358 A1`, `D3S1358(1)`,
#'   `D3S1358_1`, ...), one row per profile, or a single
#'   profile as a named vector; or a long lab export (see [read_profiles()]).
#'   Columns may hold strings, numbers or factors. A first column named `id`,
#'   `sample`, `Sample Name` or similar holds the profile ids; otherwise row
#'   names do.
#' @param one_allele How a locus typed with one allele and one blank cell is
#'   read: `"homozygote"` (the default; exports write \eqn{a/a} as `a` and a
#'   blank) or `"missing"` (one allele and a dropout). A locus with both
#'   cells blank is missing either way. A function called without
#'   `one_allele` uses the reading the set was read with (given here, or to
#'   [read_profiles()]); one called with the other reading converts the
#'   profile set (once) rather than reading it again.
#' @return An object of class `tavrolin_profiles`.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' db <- as_profiles(str_db)
#' db
#' x <- str_db["S0590", ]
#' ki <- kinship_index(x, db, str_freqs, "parent-child")
#' identical(ki, kinship_index(x, str_db, str_freqs, "parent-child"))
#' nrow(db)
#' head(db[, c("TH01", "vWA")], 3)
#' as.data.frame(db[c("S0001", "S0002"), "TH01"])
#' @export
as_profiles <- function(x, one_allele = c("homozygote", "missing")) {
  one_allele <- one_allele_setting(one_allele)
  profile_set(x, "x", one_allele = one_allele)
}

#' Read genotype tables as lab software exports them
#'
#' Reads the genotypes of a lab export, a data frame or a CSV or
#' tab-separated file, into the profile set every function of the package
#' takes (the object [as_profiles()] returns). The layout is detected from
#' the column names:
#'
#' * **long**: one row per sample and marker, with columns `Sample Name` (or
#'   `Sample`, `ID`), `Marker` (or `Locus`) and `Allele 1`, `Allele 2`, ...
#'   (further columns such as sizes and heights are not read);
#' * **wide, two columns per locus**: `D3S1358.1`, `D3S1358.2`, or
#'   `D3S1358 Allele 1`, `D3S1358 Allele 2`, or `D3S1358_a`, `D3S1358_b`,
#'   or with the suffixes ` A1`/` A2`, `.A1`/`.A2`, `_1`/`_2`, `(1)`/`(2)`;
#' * **wide, one cell per locus**: a column `D3S1358` holding `"15/16"`,
#'   `"15,16"`, `"15 16"` or `"15"`.
#'
#' A sample column (`Sample Name`, `Sample`, `ID`, ...) names the profiles
#' (a sample named on two rows is an error naming it, as a sample and marker
#' on two rows of a long export is), and run columns (`Sample File`,
#' `Panel`, `Run Name`, ...) are skipped. Any other column that is neither
#' a locus of the alias table nor one of two allele columns of one name
#' (`Capillary`, `Injection`; a one-cell column of a locus the table does
#' not know) is left out with a message naming it: name the allele columns
#' of such a locus `MyLocus.1`, `MyLocus.2`. Locus names are read through
#' the alias table of [locus_names()], so `VWA`, `THO1` and `Penta_E`
#' become `vWA`, `TH01` and `Penta E`; the non-autosomal markers
#' (Amelogenin, Y-STRs, Yindel) are left out with a message. A locus with
#' one allele typed follows `one_allele`.
#'
#' An allele is a repeat number with an optional microvariant whose partial
#' repeat is shorter than the locus' repeat unit: up to `.4` at the
#' pentanucleotide loci Penta D, Penta E and D10S2325 (Penta D `13.4`), up to
#' `.2` at the trinucleotide D22S1045, up to `.3` elsewhere. Values that are
#' not alleles (off-ladder `"OL"`, `"?"`, `"INC"`, TH01 `"9.4"`) are
#' reported by sample and locus: an error by default, or with `off_ladder =
#' "missing"` a missing allele (under the homozygote reading the whole locus
#' is then missing, since its other allele may not be a homozygote's). More
#' than two alleles at a locus (a mixture) are an error.
#'
#' A cell that holds one allele reads `"9,3"` as 9.3 (a decimal comma); in a
#' cell per locus a comma separates alleles (`"9,10"`), and `"9,3"`, whose
#' second number could be a partial repeat of the locus, is ambiguous: an
#' error naming the sample, locus and cell (write `9.3` or `9/3`), unless
#' the table types 3 at the locus and never 9.3. Files are
#' read as [read_freqs()] reads them: UTF-8 or UTF-16, blank columns a
#' spreadsheet adds dropped, and a workbook (`.xlsx`, `.xls`) an error
#' saying to save it as CSV.
#'
#' @param x A data frame, or the path of a CSV or tab-separated file, in one
#'   of the layouts above.
#' @param one_allele How a locus typed with one allele is read:
#'   `"homozygote"` (the default; exports write \eqn{a/a} as `a`) or
#'   `"missing"` (one allele and a dropout).
#' @param off_ladder `"error"` (the default) to refuse values that are not
#'   alleles, `"missing"` to read them as missing alleles.
#' @param loci `NULL` for every autosomal locus, or the names of the loci to
#'   keep (in any spelling of the alias table).
#' @param sep The separator of a file, or `NULL` to detect it from the
#'   extension and the header line.
#' @return A profile set of class `tavrolin_profiles`.
#' @examples
#' long <- data.frame(`Sample Name` = rep(c("S1", "S2"), each = 3),
#'                    Marker = rep(c("D3S1358", "VWA", "AMEL"), 2),
#'                    `Allele 1` = c("15", "17", "X", "14", "16", "X"),
#'                    `Allele 2` = c("16", "18", "Y", NA, "19", "X"),
#'                    check.names = FALSE)
#' read_profiles(long)
#' wide <- data.frame(Sample = c("S1", "S2"), D3S1358 = c("15/16", "14"),
#'                    vWA = c("17,18", "16 19"))
#' read_profiles(wide)$labels
#' path <- tempfile(fileext = ".csv")
#' write.csv(long, path, row.names = FALSE)
#' read_profiles(path, loci = "vWA")$labels
#' @export
read_profiles <- function(x, one_allele = c("homozygote", "missing"),
                          off_ladder = c("error", "missing"), loci = NULL, sep = NULL) {
  one_allele <- one_allele_setting(one_allele)
  if (inherits(x, "tavrolin_profiles"))
    return(profile_set(x, "x", one_allele = one_allele, loci = loci))
  if (is.null(one_allele)) one_allele <- default_one_allele
  frame <- lab_profiles(x, one_allele, off_ladder, sep)
  profile_set(frame, "x", one_allele = one_allele, loci = loci)
}

# Profiles and loci a print of a profile set shows.
shown_profiles <- 6L
shown_loci <- 8L

#' @export
format.tavrolin_profiles <- function(x, ...) {
  n <- profile_count(x)
  nloci <- length(x$loci)
  c(sprintf("Profiles: %s at %s (%s reading of one allele and a blank)",
            format(n, big.mark = ","), count_loci(nloci), x$one_allele),
    if (n == 0L) sprintf("  loci: %s", paste(x$loci, collapse = ", ")),
    if (n > 0L) genotype_lines(x[seq_len(min(n, shown_profiles)), seq_len(min(nloci, shown_loci))]),
    if (n > shown_profiles) sprintf("  ... and %s more profiles",
                                    format(n - shown_profiles, big.mark = ",")),
    if (n > 0L && nloci > shown_loci)
      sprintf("  ... and %d more loci: %s", nloci - shown_loci,
              paste(x$loci[-seq_len(shown_loci)], collapse = ", ")))
}

# A table of genotypes "a/b", one line per profile, "-" for a missing allele.
genotype_lines <- function(p) {
  labels <- p$labels
  if (!nrow(labels)) return(character(0))
  first <- labels[, c(TRUE, FALSE), drop = FALSE]
  second <- labels[, c(FALSE, TRUE), drop = FALSE]
  first[is.na(first)] <- "-"
  second[is.na(second)] <- "-"
  cells <- matrix(paste(first, second, sep = "/"), nrow(labels))
  cells[is.na(labels[, c(TRUE, FALSE)]) & is.na(labels[, c(FALSE, TRUE)])] <- ""
  ids <- if (is.null(p$ids)) as.character(seq_len(nrow(labels))) else p$ids
  table <- rbind(c("", p$loci), cbind(ids, cells))
  widths <- apply(nchar(table), 2L, max)
  padded <- vapply(seq_len(ncol(table)), function(j) {
    formatC(table[, j], width = widths[j], flag = "-")
  }, character(nrow(table)))
  padded <- matrix(padded, nrow(table))
  paste0("  ", trimws(apply(padded, 1L, paste, collapse = " "), "right"))
}

#' @export
print.tavrolin_profiles <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# Rows of a profile set named by position (negative to leave out), by
# logical vector or by profile id, checked so that a wrong index is an error
# naming it rather than NA rows.
set_rows <- function(p, i) {
  n <- profile_count(p)
  if (is.logical(i)) {
    if (anyNA(i) || !(length(i) %in% c(1L, n)))
      stop2(sprintf("a logical row index must have one value per profile (%d), without NA", n))
    return(which(rep_len(i, n)))
  }
  if (is.character(i)) {
    rows <- match(i, p$ids)
    if (anyNA(rows))
      stop2(sprintf("no profile has id %s", quote_list(i[is.na(rows)])))
    return(rows)
  }
  if (!is.numeric(i) || anyNA(i) || any(i != trunc(i)) || any(abs(i) > n))
    stop2(sprintf("row indices must be whole numbers between 1 and %d (the profiles), or ids", n))
  if (any(i < 0)) {
    if (any(i > 0)) stop2("row indices must not mix positive and negative numbers")
    return(seq_len(n)[i])
  }
  as.integer(i[i != 0])
}

# Loci of a profile set named in any spelling of the alias table, or by
# position.
set_loci <- function(p, j) {
  if (is.character(j)) {
    loci <- canonical_loci(j)
    absent <- setdiff(loci, p$loci)
    if (length(absent)) stop2(sprintf("the profiles have no locus %s", quote_list(absent)))
    return(match(loci, p$loci))
  }
  if (is.logical(j) && !anyNA(j) && length(j) == length(p$loci)) return(which(j))
  if (!is.numeric(j) || anyNA(j) || any(j != trunc(j)) || any(j < 1) || any(j > length(p$loci)))
    stop2(sprintf("locus indices must be names or whole numbers between 1 and %d",
                  length(p$loci)))
  as.integer(j)
}

#' @export
`[.tavrolin_profiles` <- function(x, i, j, ...) {
  if (nargs() < 3L)
    stop2("index a profile set as p[rows, loci]: rows by position or id, loci by name")
  rows <- if (missing(i)) seq_len(profile_count(x)) else set_rows(x, i)
  pos <- if (missing(j)) seq_along(x$loci) else set_loci(x, j)
  if (anyDuplicated(pos)) stop2("a locus may be selected once only")
  subset_profiles(x, rows, as.vector(rbind(2L * pos - 1L, 2L * pos)))
}

#' @export
dim.tavrolin_profiles <- function(x) c(profile_count(x), length(x$loci))

#' @export
dimnames.tavrolin_profiles <- function(x) list(x$ids, x$loci)

#' @importFrom utils head
#' @export
head.tavrolin_profiles <- function(x, n = 6L, ...) {
  x[utils::head(seq_len(profile_count(x)), n), ]
}

#' @importFrom utils tail
#' @export
tail.tavrolin_profiles <- function(x, n = 6L, ...) {
  x[utils::tail(seq_len(profile_count(x)), n), ]
}

# The profiles as the plain layout every function reads: an `id` column
# when the set names its profiles, then two label columns per locus, in the
# set's reading (a homozygote read from one allele and a blank shows both).
#' @export
as.data.frame.tavrolin_profiles <- function(x, row.names = NULL, # nolint: object_name_linter.
                                            optional = FALSE, ...) {
  labels <- x$labels
  out <- as.data.frame(unname(labels), stringsAsFactors = FALSE)
  names(out) <- locus_column_names_of(x$loci)
  if (!is.null(x$ids)) out <- cbind(data.frame(id = x$ids, stringsAsFactors = FALSE), out)
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

profile_name <- function(p, i) {
  if (is.null(p$ids)) sprintf("profile %d", i) else sprintf("profile '%s'", p$ids[i])
}

# Column positions of the given loci in a profile set, with an error that
# names the loci one side lacks.
locus_columns <- function(p, loci, arg, against, extra_ok = FALSE) {
  missing <- setdiff(loci, p$loci)
  extra <- if (extra_ok) character(0) else setdiff(p$loci, loci)
  if (length(missing) || length(extra)) {
    msg <- sprintf("the loci of '%s' do not match %s:", arg, against)
    if (length(missing)) msg <- paste(msg, "missing", quote_list(missing))
    if (length(extra)) msg <- paste0(msg, if (length(missing)) ";" else "", " not in ", against,
                                     ": ", quote_list(extra))
    stop2(msg)
  }
  pos <- match(loci, p$loci)
  as.vector(rbind(2L * pos - 1L, 2L * pos))
}

# Index matrices kept per profile set: a few frequency sets in turn is the
# most a session uses one database with.
max_cached_indices <- 4L

# Integer index matrix of a profile set over the given loci, allele l of
# locus k mapped to its position among the labels of freqs[[k]]. An allele
# whose frequency is 0 is refused unless the caller only needs its position
# (counting): every probability built on it would be 0, infinite or NaN.
#
# The index depends on the frequencies only through where each of the
# profiles' few labels sits among theirs, so that map is worked out first
# and the index, built once per map, is kept with the profiles.
# With `extra_ok`, loci of p beyond `loci` (left out by a selection) are not
# read.
index_profiles <- function(p, freqs, loci, arg, against = "the loci of the allele frequencies",
                           allow_zero = FALSE, extra_ok = FALSE) {
  fm <- frequency_maps(p, freqs, loci, arg, against, allow_zero, extra_ok)
  cached_index(p, loci, fm$maps, fm$cols)
}

# The checks of index_profiles() and what they give: the columns of p that
# hold `loci`, and per locus the position of each of its labels among the
# labels of its frequencies.
frequency_maps <- function(p, freqs, loci, arg, against = "the loci of the allele frequencies",
                           allow_zero = FALSE, extra_ok = FALSE) {
  cols <- locus_columns(p, loci, arg, against, extra_ok)
  alleles <- p$alleles[match(loci, p$loci)]
  maps <- lapply(seq_along(loci), function(l) match(alleles[[l]], names(freqs[[loci[l]]])))
  if (anyNA(unlist(maps))) report_unknown_alleles(p, maps, loci, cols, arg)
  if (!allow_zero) check_zero_frequencies(p, maps, freqs, loci, cols, arg)
  list(cols = cols, maps = maps)
}

# The code matrix a profile set holds and, for its columns `cols`, the maps
# from its codes to frequency positions (`maps`, one per locus of `cols`,
# from frequency_maps()): the set's own codes through the maps, or the
# reader's codes of a set read by profile_set() through both its maps and
# these at once. Filling after the frequency map gives what filling before
# it gives, as every allele present has a position among the frequencies by
# now. What recode() or the native searches read.
frequency_codes <- function(p, cols, maps) {
  to_index <- rep(maps, each = 2L)
  coded <- pending_codes(p)
  if (is.null(coded)) return(list(codes = p$codes, columns = cols, maps = to_index, fill = FALSE))
  list(codes = coded$codes, columns = coded$columns[cols],
       maps = lapply(seq_along(cols), function(k) to_index[[k]][coded$maps[[cols[k]]]]),
       fill = coded$fill)
}

cached_index <- function(p, loci, maps, cols) {
  cache <- p$cache
  for (entry in cache$index) {
    if (identical(entry$loci, loci) && identical(entry$maps, maps)) return(entry$index)
  }
  dn <- list(p$ids, locus_column_names_of(p$loci)[cols])
  fc <- frequency_codes(p, cols, maps)
  idx <- recode(fc$codes, fc$columns, fc$maps, if (fc$fill) "unrecorded" else "none", dn)
  entry <- list(loci = loci, maps = maps, index = idx)
  cache$index <- utils::head(c(list(entry), cache$index), max_cached_indices)
  idx
}

# Rows read at a time when a profile set whose codes wait in the reader's
# form is searched for the profiles a message names: 2^16 rows of a pair of
# columns are 0.5 MB of codes.
carrying_slice <- 65536L

# The first rows (at most `limit`) whose code in column j of a profile set
# is one for which `bad` is TRUE, and those codes. The codes a set read by
# profile_set() keeps in the reader's form are worked out a slice of rows of
# the column's locus at a time, so that no message works out the codes of a
# whole database.
carrying_rows <- function(p, bad, j, limit) {
  coded <- pending_codes(p)
  if (is.null(coded)) {
    code <- p$codes[, j]
    rows <- utils::head(which(bad[code]), limit)
    return(list(rows = rows, codes = code[rows]))
  }
  pair <- if (j %% 2L == 1L) c(j, j + 1L) else c(j - 1L, j)
  side <- match(j, pair)
  n <- profile_count(p)
  rows <- integer(0)
  codes <- integer(0)
  for (start in seq(1L, length.out = (n + carrying_slice - 1L) %/% carrying_slice,
                    by = carrying_slice)) {
    slice <- seq.int(start, min(n, start + carrying_slice - 1L))
    reader <- coded$codes[slice, coded$columns[pair], drop = FALSE]
    code <- recode(reader, 1:2, coded$maps[pair], if (coded$fill) "unrecorded" else "none")[, side]
    at <- which(bad[code])
    rows <- c(rows, slice[at])
    codes <- c(codes, code[at])
    if (length(rows) >= limit) break
  }
  list(rows = utils::head(rows, limit), codes = utils::head(codes, limit))
}

# The first profiles (at most five) that carry an allele of a locus for
# which `bad` is TRUE among the locus' labels, one message each.
profiles_carrying <- function(p, bad, l, locus, j, limit = 5L) {
  found <- carrying_rows(p, bad, j, limit)
  vapply(seq_along(found$rows), function(k) {
    sprintf("%s, locus '%s': allele '%s'", profile_name(p, found$rows[k]), locus,
            p$alleles[[locus]][found$codes[k]])
  }, character(1))
}

# Values that are not allele designations at an STR locus of the alias
# table (off-ladder "OL", "?", a word such as "X") are read as
# read_profiles() reads them: refused, naming profile, locus and value.
# Where no frequency table could list them (the comparison, counts without
# frequencies) and where a minimum frequency would otherwise price them as
# rare alleles, every such value of `labels` at `locus` is an error. A
# marker the alias table does not know (a SNP, a laboratory's own) keeps
# whatever labels it is written with.
non_allele_problems <- function(p, locus, labels) {
  l <- match(locus, p$loci)
  if (is.na(l) || !is_known_locus(locus)) return(character(0))
  words <- labels[!is.na(labels) & !is_locus_allele(labels, locus)]
  if (!length(words)) return(character(0))
  bad <- p$alleles[[locus]] %in% words
  if (!any(bad)) return(character(0))
  unlist(lapply(c(2L * l - 1L, 2L * l), function(j) profiles_carrying(p, bad, l, locus, j)))
}

check_allele_words <- function(sets, locus, labels = NULL, arg = NULL) {
  problems <- unlist(lapply(sets, function(p) {
    non_allele_problems(p, locus, if (is.null(labels)) p$alleles[[locus]] else labels)
  }))
  if (length(problems))
    stop2(sprintf(paste0("%s values that are not alleles (off-ladder or unreadable), which ",
                         "cannot be compared or given a frequency: %s; read them as missing ",
                         "with read_profiles(off_ladder = \"missing\")"),
                  if (is.null(arg)) "the profiles hold" else sprintf("'%s' holds", arg),
                  first_few(unique(problems))))
  invisible(NULL)
}

# The loci found clean are noted with the set (its labels never change), so
# that a database searched again and again is checked once; only loci of the
# alias table can hold a value that is not an allele. Their labels are
# screened in one pass, and only a locus with a label that is no allele is
# looked at closely, for the profiles to name.
check_profile_words <- function(p, arg, loci = p$loci) {
  loci <- intersect(loci, p$loci)
  cache <- .subset2(p, "cache")
  if (is.environment(cache)) loci <- setdiff(loci, cache$clean_loci)
  known <- loci[is_known_locus(loci)]
  labels <- p$alleles[known]
  counts <- lengths(labels)
  x <- unlist(labels, use.names = FALSE)
  ok <- is.na(x) | is_allele(x, rep(repeat_length(known), counts))
  for (locus in known[unique(rep(seq_along(known), counts)[!ok])])
    check_allele_words(list(p), locus, arg = arg)
  if (is.environment(cache)) cache$clean_loci <- union(cache$clean_loci, loci)
  invisible(NULL)
}

report_unknown_alleles <- function(p, maps, loci, cols, arg) {
  problems <- character(0)
  for (l in seq_along(loci)) {
    if (!anyNA(maps[[l]]) || length(problems) >= 5L) next
    for (j in cols[c(2L * l - 1L, 2L * l)])
      problems <- c(problems, profiles_carrying(p, is.na(maps[[l]]), l, loci[l], j))
  }
  stop2(sprintf("alleles of '%s' are missing from the allele frequencies: %s",
                arg, paste(utils::head(problems, 5L), collapse = "; ")))
}

check_zero_frequencies <- function(p, maps, freqs, loci, cols, arg) {
  problems <- character(0)
  for (l in seq_along(loci)) {
    zero <- freqs[[loci[l]]][maps[[l]]] == 0
    if (!any(zero)) next
    for (j in cols[c(2L * l - 1L, 2L * l)])
      problems <- c(problems, profiles_carrying(p, zero, l, loci[l], j))
    if (length(problems) >= 5L) break
  }
  if (length(problems))
    stop2(sprintf(paste0("alleles of '%s' have frequency 0 in the allele frequencies, ",
                         "so no probability can be given for them: %s"),
                  arg, paste(utils::head(unique(problems), 5L), collapse = "; ")))
}

# Index matrix without frequencies: the alleles of each locus numbered in
# their sorted order, which are the codes themselves. Returns the matrix and
# the labels per locus.
index_by_labels <- function(p) {
  list(index = p$codes, alleles = p$alleles)
}

# Profiles and frequencies together: loci in the order of the profiles, every
# locus present in the frequencies, every allele among its labels (after
# the minimum frequency, if one is set, has given absent alleles theirs).
prepare <- function(x, freqs, arg = "profiles", one_allele = "missing", allow_zero = FALSE,
                    loci = NULL, min_freq = NULL, normalise = FALSE) {
  freqs <- as_freqs(freqs)
  p <- profile_set(x, arg, loci_hint = names(freqs), one_allele = one_allele, loci = loci)
  check_freq_loci(p, freqs, arg)
  freqs <- apply_min_freq(freqs, list(p), p$loci, min_freq, normalise)
  list(index = index_profiles(p, freqs, p$loci, arg, allow_zero = allow_zero), loci = p$loci,
       ids = p$ids, freqs = freqs, profiles = p)
}

check_freq_loci <- function(p, freqs, arg, source = "allele frequencies") {
  missing <- setdiff(p$loci, names(freqs))
  if (length(missing))
    stop2(sprintf("loci of '%s' have no %s: %s (leave them out with 'loci')", arg, source,
                  quote_list(missing)))
  invisible(NULL)
}
