# Turning profiles and allele frequencies as users hold them into the integer
# index matrices and frequency matrices that the native routines take.
#
# The two layers check different things. The native routines can be called
# directly, so each checks what keeps it inside its memory (shapes, lengths,
# index ranges, counts that fit) and fails with a terse message naming the
# argument. This layer checks what makes a result meaningful, before
# anything runs natively, and names what the user wrote: the profile, locus
# and allele of a label missing from the frequencies or of frequency 0,
# loci the frequencies lack, frequencies that are not finite or not
# positive, weights, thresholds and words of the wrong kind.

# Allele labels are compared in a canonical form, so that 9.3, "9.3" and
# " 9.30" name the same allele and 10 and "10" do too.
canonical_labels <- function(x) {
  x <- as.character(x)
  u <- unique(x)
  canonical_unique(u)[match(x, u)]
}

canonical_unique <- function(x) {
  x <- trimws(x)
  x[x %in% c("", "NA")] <- NA_character_
  num <- suppressWarnings(as.numeric(x))
  numeric_like <- !is.na(num) & grepl("^[-+]?[0-9]*\\.?[0-9]+([eE][-+]?[0-9]+)?$", x)
  x[numeric_like] <- as.character(num[numeric_like])
  x
}

# Numeric-looking labels first, in numeric order, then the others
# alphabetically.
sort_labels <- function(labels) {
  labels <- unique(labels[!is.na(labels)])
  num <- suppressWarnings(as.numeric(labels))
  labels[order(is.na(num), num, labels)]
}

# sort_labels() of every locus at once: `values` holds the labels of each
# locus' two columns, locus l in elements 2l - 1 and 2l. One ordering of all
# of them, by locus and then by sort_labels()' keys, costs what one call of
# it costs instead of one call per locus.
sort_locus_labels <- function(values, nloci) {
  labels <- unlist(values, use.names = FALSE)
  locus <- rep.int(rep(seq_len(nloci), each = 2L), lengths(values))
  keep <- !is.na(labels)
  labels <- labels[keep]
  locus <- locus[keep]
  first <- !duplicated(paste(locus, labels, sep = "\r"))
  labels <- labels[first]
  locus <- locus[first]
  num <- suppressWarnings(as.numeric(labels))
  o <- order(locus, is.na(num), num, labels)
  unname(split(labels[o], factor(locus[o], levels = seq_len(nloci))))
}

quote_list <- function(x, max = 5L) {
  shown <- paste0("'", utils::head(x, max), "'", collapse = ", ")
  if (length(x) > max) paste0(shown, " and ", length(x) - max, " more") else shown
}

check_theta <- function(theta) {
  if (!is.numeric(theta) || length(theta) != 1L || is.na(theta))
    stop2("'theta' must be a single number in [0, 1)")
  if (theta < 0 || theta >= 1)
    stop2(sprintf("'theta' must lie in [0, 1); got %s", format(theta)))
  as.double(theta)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop2(sprintf("'%s' must be TRUE or FALSE", arg))
  x
}

# One of a set of words, as match.arg() takes it (the default vector stands
# for its first word), with an error that names the argument.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x))
    stop2(sprintf("'%s' must be one of %s", arg, quote_list(choices, 10L)))
  hit <- pmatch(x, choices)
  if (is.na(hit))
    stop2(sprintf("'%s' must be one of %s; got '%s'", arg, quote_list(choices, 10L), x))
  choices[hit]
}

# How a locus typed with one allele and one blank is read: as a homozygote
# (lab exports write a/a as "a" and a blank) or as one allele and one
# missing (a dropped-out allele).
one_allele_readings <- c("homozygote", "missing")

check_count <- function(x, arg, min = 1) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || x < min)
    stop2(sprintf("'%s' must be a whole number of at least %s; got %s",
                  arg, format(min), paste(format(x), collapse = ", ")))
  x
}

# ---------------------------------------------------------------------------
# Allele frequencies

#' Allele frequencies in the form the package uses
#'
#' Every function that takes allele frequencies accepts them in any of these
#' forms and converts them with `as_freqs()`:
#'
#' * a named list with one element per locus, each a numeric vector named by
#'   allele labels, such as `list(D3S1358 = c("14" = 0.12, "15" = 0.26, ...))`;
#' * a named list with one data frame per locus, whose first column holds the
#'   allele labels and whose second (or a column named `freq`, `frequency` or
#'   `p`) holds the frequencies;
#' * one data frame in the wide layout of published frequency tables: a first
#'   column of allele labels and one column per locus, `NA` where an allele
#'   does not occur at that locus. When the allele labels are the row names
#'   (as `read.csv(file, row.names = 1)` gives) every column is a locus.
#'   Such tables are read as published (see [read_freqs()]): rows of locus
#'   statistics (`N`, `Hobs`, `Hexp`, `PD`, `PE`, `PIC`, `TPI`, `p`, ...)
#'   are metadata, `N` kept as the sample size; a column of whole numbers
#'   summing to more than 1 is counts, divided by their sum with a message;
#'   a 0 cell is an allele not seen at the locus, left out;
#' * the frequency object of relSim, a list with `loci` and `freqs`, and
#'   the result of [read_freqs()] (with its sample sizes);
#' * one data frame in the long layout, with columns `locus` (or `marker`),
#'   `allele` and `freq` (or `frequency`, `p`, `prob`, `probability`), one
#'   row per allele. Column names are compared ignoring case, so `Marker`,
#'   `Allele`, `Frequency` work too.
#'
#' Locus names are read through the alias table of [locus_names()], so `VWA`
#' frequencies meet `vWA` profiles. The sample size per locus, where the
#' table gives it, is kept as attribute `"n"` for `min_freq = "nrc"`.
#'
#' Allele labels may be strings or numbers (`"9.3"`, `10`, `"X"`); numbers and
#' numeric strings are compared by value, so `9.3` and `"9.30"` are the same
#' allele. Frequencies must be finite and not negative or missing; a locus
#' whose frequencies do not sum to 1 within 0.01 draws a warning. A frequency
#' of 0 is allowed in a list (an allele not seen in the reference sample),
#' but a profile that carries such an allele is refused wherever it is used
#' (unless a `min_freq` raises it):
#' its match probability would be 0 and a kinship index infinite or
#' undefined.
#'
#' An object that `as_freqs()` returned (class `tavrolin_freqs`) is checked
#' again, cheaply, each time it is used, so that a frequency changed by hand
#' to `NA`, a negative or an infinite value is caught.
#'
#' @param freqs Allele frequencies in one of the forms above.
#' @return A named list of named numeric vectors, one per locus, of class
#'   `tavrolin_freqs`, with attribute `"n"` (sample sizes) where known.
#' @examples
#' f <- as_freqs(list(TH01 = c("6" = 0.23, "7" = 0.19, "9.3" = 0.58)))
#' f$TH01
#' wide <- data.frame(allele = c("6", "7", "9.3"), TH01 = c(0.23, 0.19, 0.58))
#' identical(as_freqs(wide), f)
#' long <- data.frame(Marker = "TH01", Allele = c("6", "7", "9.3"),
#'                    Frequency = c(0.23, 0.19, 0.58))
#' identical(as_freqs(long), f)
#' @export
as_freqs <- function(freqs) {
  if (inherits(freqs, "tavrolin_freqs")) {
    if (valid_freqs(freqs)) return(freqs)
    # Something was changed after the object was made: check it in full for
    # the message that names the locus and allele.
    freqs <- unclass(freqs)
  }
  peer <- peer_freqs(freqs)
  if (!is.null(peer)) freqs <- peer
  if (is.data.frame(freqs))
    freqs <- if (is_long_freqs(freqs)) wide_freqs(freqs) else clean_freq_table(freqs)
  if (!is.list(freqs) || length(freqs) == 0L)
    stop2("'freqs' must be a named list with one element per locus, or a data frame ",
          "with a column of allele labels and one column per locus")
  given <- names(freqs)
  if (is.null(given) || anyNA(given) || any(given == ""))
    stop2("'freqs' must name every locus")
  loci <- canonical_loci(given)
  if (anyDuplicated(loci)) {
    dup <- loci[anyDuplicated(loci)]
    stop2(sprintf("'freqs' names locus '%s' more than once%s", dup,
                  if (sum(given %in% given[loci == dup]) < sum(loci == dup))
                    sprintf(" (as %s)", quote_list(given[loci == dup])) else ""))
  }
  n <- sample_sizes(attr(freqs, "n"), given, loci)
  out <- lapply(seq_along(loci), function(l) locus_freqs(freqs[[l]], loci[l]))
  names(out) <- loci
  structure(out, class = "tavrolin_freqs", n = n)
}

# Sample size (individuals typed) per locus, named by the canonical loci, or
# NULL when no locus has one.
sample_sizes <- function(n, given, loci) {
  if (is.null(n) || !is.numeric(n) || all(is.na(n))) return(NULL)
  at <- if (is.null(names(n))) seq_along(loci) else match(given, names(n))
  stats::setNames(as.double(n[at]), loci)
}

is_long_freqs <- function(df) {
  cols <- tolower(trimws(names(df)))
  any(locus_column_names %in% cols)
}

# The test a tavrolin_freqs object passes on every use: one pass over the
# values, none over the labels' text, so that it costs little next to the
# computation it guards. Labels were made canonical and unique when the
# object was built; only their presence is checked again.
valid_freqs <- function(freqs) {
  loci <- names(freqs)
  if (!is.list(freqs) || length(freqs) == 0L || is.null(loci) || anyNA(loci) ||
      any(loci == "") || anyDuplicated(loci))
    return(FALSE)
  for (f in freqs) {
    if (!is.double(f) || length(names(f)) != length(f) || anyNA(names(f)))
      return(FALSE)
  }
  values <- unlist(freqs, use.names = FALSE)
  !anyNA(values) && all(is.finite(values)) && all(values >= 0)
}

freq_column_names <- c("freq", "frequency", "p", "prob", "probability")
locus_column_names <- c("locus", "marker")
allele_column_names <- c("allele", "alleles", "label")

wide_freqs <- function(df) {
  cols <- tolower(trimws(names(df)))
  fcol <- match(freq_column_names, cols)
  fcol <- fcol[!is.na(fcol)]
  lcol <- match(locus_column_names, cols)
  lcol <- lcol[!is.na(lcol)]
  acol <- match(allele_column_names, cols)
  acol <- acol[!is.na(acol)]
  if (length(lcol) && length(acol) && length(fcol)) {
    # long layout: one row per locus and allele
    locus <- trimws(as.character(df[[lcol[1L]]]))
    blank <- which(is.na(locus) | locus == "")
    if (length(blank))
      stop2(sprintf("'freqs': row %d of the long table has no locus in column '%s'",
                    blank[1L], names(df)[lcol[1L]]))
    f <- df[[fcol[1L]]]
    if (!is.numeric(f))
      stop2(sprintf("'freqs': column '%s' of the long table must hold numbers",
                    names(df)[fcol[1L]]))
    f <- stats::setNames(f, as.character(df[[acol[1L]]]))
    return(split(f, factor(locus, levels = unique(locus))))
  }
  if (length(lcol) || (length(acol) && length(fcol) && ncol(df) == 2L))
    stop2("'freqs' looks like a long table but lacks a column: it needs one of locus ",
          "(", quote_list(locus_column_names), "), allele (", quote_list(allele_column_names),
          ") and frequency (", quote_list(freq_column_names), ")")
  rn <- attr(df, "row.names")
  first <- df[[1L]]
  labels_in_rows <- is.character(rn) && !(1L %in% acol) &&
    !(is.character(first) || is.factor(first))
  if (labels_in_rows) {
    labels <- rn
    loci <- df
  } else {
    if (ncol(df) < 2L)
      stop2("'freqs' as a data frame needs a column of allele labels (or allele labels as ",
            "row names) and one column per locus")
    labels <- as.character(first)
    loci <- df[-1L]
  }
  out <- lapply(names(loci), function(locus) {
    col <- loci[[locus]]
    if (!is.numeric(col) && !all(is.na(col)))
      stop2(sprintf("'freqs': column '%s' of the wide table must hold numbers (frequencies)",
                    locus))
    keep <- !is.na(col)
    stats::setNames(as.double(col[keep]), labels[keep])
  })
  names(out) <- names(loci)
  out
}

locus_freqs <- function(f, locus) {
  if (is.data.frame(f)) {
    col <- match(freq_column_names, tolower(trimws(names(f))))
    col <- if (any(!is.na(col))) col[!is.na(col)][1L] else 2L
    if (ncol(f) < 2L)
      stop2(sprintf(paste0("allele frequencies of locus '%s': the data frame needs ",
                           "a column of allele labels and one of frequencies"),
                    locus))
    lab_col <- if (col == 1L) 2L else 1L
    f <- stats::setNames(f[[col]], as.character(f[[lab_col]]))
  }
  if (!is.numeric(f) || is.null(names(f)))
    stop2(sprintf("allele frequencies of locus '%s' must be numbers named by allele labels", locus))
  labels <- canonical_labels(names(f))
  if (anyNA(labels))
    stop2(sprintf("allele frequencies of locus '%s' have an allele without a label", locus))
  dup <- labels[duplicated(labels)]
  if (length(dup))
    stop2(sprintf("allele frequencies of locus '%s' list allele %s more than once",
                  locus, quote_list(unique(dup))))
  bad <- is.na(f)
  if (any(bad))
    stop2(sprintf("allele frequencies of locus '%s' are missing for allele %s",
                  locus, quote_list(labels[bad])))
  bad <- !is.finite(f)
  if (any(bad))
    stop2(sprintf("allele frequencies of locus '%s' must be finite: allele %s has %s",
                  locus, quote_list(labels[bad]), format(f[bad][1L])))
  bad <- f < 0
  if (any(bad))
    stop2(sprintf("allele frequencies of locus '%s' must not be negative: allele %s has %s",
                  locus, quote_list(labels[bad]), format(f[bad][1L])))
  total <- sum(f)
  if (abs(total - 1) > 0.01)
    warning(sprintf("allele frequencies of locus '%s' sum to %s, not 1", locus,
                    format(total, digits = 4)))
  stats::setNames(as.double(f), labels)
}

#' @export
format.tavrolin_freqs <- function(x, ...) {
  n <- lengths(unclass(x))
  out <- sprintf("Allele frequencies at %d loci (%d to %d alleles per locus)",
                 length(x), min(n), max(n))
  for (locus in utils::head(names(x), 6L)) {
    f <- x[[locus]]
    shown <- paste(sprintf("%s:%.3g", names(f), f)[seq_len(min(6L, length(f)))], collapse = " ")
    out <- c(out, sprintf("  %-10s %s%s", locus, shown, if (length(f) > 6L) " ..." else ""))
  }
  if (length(x) > 6L) out <- c(out, sprintf("  ... and %d more loci", length(x) - 6L))
  out
}

#' @export
print.tavrolin_freqs <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# Frequency matrix of the given loci: column l holds the frequencies of locus
# loci[l] in the order of its labels; rows below a locus' last allele are 0.
freq_matrix <- function(freqs, loci) {
  n <- lengths(unclass(freqs)[loci])
  m <- matrix(0, max(c(1L, n)), length(loci), dimnames = list(NULL, loci))
  for (l in seq_along(loci)) m[seq_len(n[l]), l] <- freqs[[loci[l]]]
  m
}

# ---------------------------------------------------------------------------
# Profiles

# Names of a first column that holds profile ids, compared without case,
# spaces or separators: lab exports write "Sample Name", read.csv() makes it
# "Sample.Name".
id_columns <- c("id", "sample", "samplename", "sampleid", "name", "profile", "profileid")

is_id_column <- function(name) {
  !is.null(name) && !is.na(name) && gsub("[[:space:]._-]+", "", tolower(name)) %in% id_columns
}

# Locus name of a pair of allele columns: what the two names share, without a
# trailing separator ("D3S1358.1", "D3S1358.2" and "TH01", "TH01.1" alike).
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
  if (anyNA(a) || anyNA(b)) return(vapply(seq_along(a), function(l) pair_locus(a[l], b[l]), ""))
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
  one_allele <- check_choice(one_allele, one_allele_readings, "one_allele")
  if (inherits(x, "tavrolin_profiles"))
    return(select_loci(profiles_read_as(x, arg, one_allele), loci, arg))
  if (is.data.frame(x) && is_long_export(x)) x <- lab_profiles(x, one_allele)
  ids <- NULL
  if (is.data.frame(x)) {
    first <- names(x)[1L]
    if (length(x) %% 2L == 1L && is_id_column(first)) {
      ids <- as.character(x[[1L]])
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
                           "name them like 'D3S1358.1', 'D3S1358.2'"),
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
  alleles <- vector("list", nloci)
  names(alleles) <- loci
  maps <- vector("list", ncols)
  alleles[] <- sort_locus_labels(coded$values, nloci)
  for (l in seq_len(nloci)) {
    a <- 2L * l - 1L
    b <- 2L * l
    maps[[a]] <- match(coded$values[[a]], alleles[[l]])
    maps[[b]] <- match(coded$values[[b]], alleles[[l]])
  }
  p <- new_coded_profiles(coded$codes, seq_len(ncols), maps, one_allele == "homozygote", alleles,
                          loci, ids, one_allele)
  select_loci(p, loci_selected, arg)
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
  if (!is.null(coded) && identical(rows, seq_len(profile_count(p)))) {
    return(new_coded_profiles(coded$codes, coded$columns[cols], coded$maps[cols], coded$fill,
                              p$alleles[loci], loci, p$ids, p$one_allele))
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
    filled <- attr(codes, "filled")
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
  filled <- attr(codes, "filled")
  attr(codes, "filled") <- NULL
  new_profiles(codes, p$alleles, p$loci, p$ids, "homozygote", filled)
}

# A profile set as the given reading asks for it: as it is, or converted
# (filled, or the filled cells blanked again), once per object and reading.
profiles_read_as <- function(p, arg, one_allele) {
  if (!has_codes(p)) p <- profiles_from_labels(p, arg)
  if (identical(p$one_allele, one_allele)) return(p)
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
#' itself.
#'
#' Allele labels are compared in a canonical form: numbers and numeric
#' strings by value (`9.3`, `"9.3"` and `" 9.30"` are one allele; `10`,
#' `"10"` and `"10.0"` another), other labels as trimmed text. `NA`, `""`
#' and `"NA"` are missing alleles.
#'
#' Locus names are read through the alias table of [locus_names()] and
#' non-autosomal markers are left out with a message, as in
#' [read_profiles()], which reads the other layouts of lab exports.
#'
#' @param x Profiles: a matrix or data frame with two columns per locus,
#'   named like `D3S1358.1`, `D3S1358.2`, one row per profile, or a single
#'   profile as a named vector; or a long lab export (see [read_profiles()]).
#'   Columns may hold strings, numbers or factors. A first column named `id`,
#'   `sample`, `Sample Name` or similar holds the profile ids; otherwise row
#'   names do.
#' @param one_allele How a locus typed with one allele and one blank cell is
#'   read: `"homozygote"` (the default; exports write \eqn{a/a} as `a` and a
#'   blank) or `"missing"` (one allele and a dropout). A locus with both
#'   cells blank is missing either way. A function called with the other
#'   reading converts the profile set (once) rather than reading it again.
#' @return An object of class `tavrolin_profiles`.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' db <- as_profiles(str_db)
#' db
#' x <- str_db["S0590", ]
#' ki <- kinship_index(x, db, str_freqs, "parent-child")
#' identical(ki, kinship_index(x, str_db, str_freqs, "parent-child"))
#' @export
as_profiles <- function(x, one_allele = c("homozygote", "missing")) {
  one_allele <- check_choice(one_allele, one_allele_readings, "one_allele")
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
#'   `D3S1358 Allele 1`, `D3S1358 Allele 2`, or `D3S1358_a`, `D3S1358_b`;
#' * **wide, one cell per locus**: a column `D3S1358` holding `"15/16"`,
#'   `"15,16"`, `"15 16"` or `"15"`.
#'
#' A sample column (`Sample Name`, `Sample`, `ID`, ...) names the profiles,
#' and run columns (`Sample File`, `Panel`, `Run Name`, ...) are skipped.
#' Locus names are read through the alias table of [locus_names()], so
#' `VWA`, `THO1` and `Penta_E` become `vWA`, `TH01` and `Penta E`; the
#' non-autosomal markers (Amelogenin, Y-STRs, Yindel) are left out with a
#' message. A locus with one allele typed follows `one_allele`.
#'
#' Values that are not alleles (off-ladder `"OL"`, `"?"`, `"INC"`) are
#' reported by sample and locus: an error by default, or with `off_ladder =
#' "missing"` a missing allele (under the homozygote reading the whole locus
#' is then missing, since its other allele may not be a homozygote's). More
#' than two alleles at a locus (a mixture) are an error.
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
  one_allele <- check_choice(one_allele, one_allele_readings, "one_allele")
  if (inherits(x, "tavrolin_profiles"))
    return(profile_set(x, "x", one_allele = one_allele, loci = loci))
  frame <- lab_profiles(x, one_allele, off_ladder, sep)
  profile_set(frame, "x", one_allele = one_allele, loci = loci)
}

#' @export
format.tavrolin_profiles <- function(x, ...) {
  c(sprintf("Profiles: %s at %d loci (%s reading of one allele and a blank)",
            format(profile_count(x), big.mark = ","), length(x$loci), x$one_allele),
    sprintf("  loci: %s", paste(utils::head(x$loci, 8L), collapse = ", ")),
    if (length(x$loci) > 8L) sprintf("  ... and %d more", length(x$loci) - 8L))
}

#' @export
print.tavrolin_profiles <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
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
  cols <- locus_columns(p, loci, arg, against, extra_ok)
  alleles <- p$alleles[match(loci, p$loci)]
  maps <- lapply(seq_along(loci), function(l) match(alleles[[l]], names(freqs[[loci[l]]])))
  if (anyNA(unlist(maps))) report_unknown_alleles(p, maps, loci, cols, arg)
  idx <- cached_index(p, loci, maps, cols)
  if (!allow_zero) check_zero_frequencies(p, maps, freqs, loci, cols, arg)
  idx
}

cached_index <- function(p, loci, maps, cols) {
  cache <- p$cache
  for (entry in cache$index) {
    if (identical(entry$loci, loci) && identical(entry$maps, maps)) return(entry$index)
  }
  to_index <- rep(maps, each = 2L)
  dn <- list(p$ids, locus_column_names_of(p$loci)[cols])
  coded <- pending_codes(p)
  if (is.null(coded)) {
    idx <- recode(p$codes, cols, to_index, dimnames = dn)
  } else {
    # The reader's codes through both maps at once. Filling after the
    # frequency map gives what filling before it gives, as every allele
    # present has a position among the frequencies by now.
    through <- lapply(seq_along(cols), function(k) to_index[[k]][coded$maps[[cols[k]]]])
    idx <- recode(coded$codes, coded$columns[cols], through,
                  if (coded$fill) "unrecorded" else "none", dn)
  }
  entry <- list(loci = loci, maps = maps, index = idx)
  cache$index <- utils::head(c(list(entry), cache$index), max_cached_indices)
  idx
}

# The first profiles (at most five) that carry an allele of a locus for
# which `bad` is TRUE among the locus' labels, one message each.
profiles_carrying <- function(p, bad, l, locus, j, limit = 5L) {
  code <- p$codes[, j]
  rows <- utils::head(which(bad[code]), limit)
  vapply(rows, function(i) {
    sprintf("%s, locus '%s': allele '%s'", profile_name(p, i), locus, p$alleles[[locus]][code[i]])
  }, character(1))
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

# ---------------------------------------------------------------------------
# Rare and unseen alleles

# NRC II recommendation 4.3: an allele seen fewer than five times in a
# database of N persons is given the frequency 5/(2N).
nrc_min_count <- 5

check_min_freq <- function(min_freq) {
  if (is.null(min_freq)) return(NULL)
  if (identical(min_freq, "nrc")) return(min_freq)
  if (!is.numeric(min_freq) || length(min_freq) != 1L || is.na(min_freq) ||
      min_freq <= 0 || min_freq >= 1)
    stop2(sprintf("'min_freq' must be NULL, \"nrc\" or a number in (0, 1); got %s",
                  paste(format(min_freq), collapse = ", ")))
  as.double(min_freq)
}

# The minimum frequency of each locus: the number given, or 5/(2N) from the
# sample size the frequency table gives.
min_freq_of <- function(min_freq, freqs, loci) {
  if (is.numeric(min_freq)) return(stats::setNames(rep(min_freq, length(loci)), loci))
  n <- attr(freqs, "n")
  n <- if (is.null(n)) rep(NA_real_, length(loci)) else unname(n[loci])
  bad <- is.na(n) | n <= 0
  if (any(bad))
    stop2(sprintf(paste0("'min_freq' = \"nrc\" needs the sample size N of the frequency table, ",
                         "which is not known for locus %s; give the minimum as a number"),
                  quote_list(loci[bad])))
  stats::setNames(nrc_min_count / (2 * n), loci)
}

# Frequencies at which every allele of the profile sets has at least the
# minimum frequency: an allele absent from a locus' table is added with it,
# an allele below it raised to it. The added alleles reach the native
# routines as rows of the frequency matrix like any other. With `normalise`
# each locus is then divided by its sum.
apply_min_freq <- function(freqs, sets, loci, min_freq, normalise) {
  min_freq <- check_min_freq(min_freq)
  normalise <- check_flag(normalise, "normalise")
  if (is.null(min_freq) && !normalise) return(freqs)
  n <- attr(freqs, "n")
  out <- unclass(freqs)
  if (!is.null(min_freq)) {
    floor <- min_freq_of(min_freq, freqs, loci)
    for (locus in loci) {
      f <- out[[locus]]
      seen <- unique(unlist(lapply(sets, function(p) p$alleles[[locus]]), use.names = FALSE))
      absent <- setdiff(seen, names(f))
      f[f < floor[[locus]]] <- floor[[locus]]
      if (length(absent)) {
        f <- c(f, stats::setNames(rep(floor[[locus]], length(absent)), absent))
        f <- f[match(sort_labels(names(f)), names(f))]
      }
      out[[locus]] <- f
    }
  }
  if (normalise) out[loci] <- lapply(out[loci], function(f) f / sum(f))
  structure(out, class = "tavrolin_freqs", n = n)
}
