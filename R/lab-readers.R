# Genotype tables as lab software exports them and allele frequency tables
# as they are published and shipped, turned into the plain layouts the rest
# of the package reads: profiles with two columns per locus, and a named
# list of allele frequencies per locus.
#
# Nothing here guesses quietly. A cell that is not an allele, a locus with
# three alleles or a statistic row under the alleles is either read the way
# the field reads it, with a message, or refused with an error naming the
# sample, locus and value.

# ---------------------------------------------------------------------------
# Cells and column names

# Column names compared without case, spaces or punctuation, so that
# "Sample Name", "Sample.Name" and "SampleName" are one name.
name_key <- function(x) tolower(gsub("[^A-Za-z0-9]", "", x))

# Cell text with the blanks of a spreadsheet export (empty, spaces only,
# "NA") made NA.
cell_text <- function(x) {
  x <- trimws(as.character(x))
  x[!is.na(x) & (x == "" | x == "NA")] <- NA_character_
  x
}

# An STR allele: a repeat number with an optional microvariant of one to
# three bases (9, 9.3, 33.2); a trailing zero as a number printed from a
# spreadsheet may carry ("10.0", "9.30") is the same allele.
allele_pattern <- "^[0-9]+(\\.([1-3]0*|0+))?$"

is_allele <- function(x) grepl(allele_pattern, x)

sample_columns <- c("samplename", "sample", "sampleid", "id", "name", "profile")
marker_columns <- c("marker", "locus")

# Columns of a lab export that describe the run, not the genotype; a wide
# table carries them beside its locus columns.
run_columns <- c("samplefile", "samplefilename", "panel", "runname", "run", "comment",
                 "comments", "specimencategory", "sampletype", "analysismethod",
                 "udf1", "udf2", "udf3", "date", "kit")

# Separator of a delimited text file: the one its extension names when the
# header line holds it, else the most frequent of tab, comma and semicolon
# in the header line (semicolons are what spreadsheets write where the
# decimal mark is a comma).
detect_sep <- function(path, header) {
  candidates <- c("\t", ",", ";")
  ext <- tolower(sub("^.*\\.", "", basename(path)))
  by_ext <- switch(ext, csv = ",", tsv = "\t", tab = "\t", NULL)
  counts <- vapply(candidates, function(s) {
    lengths(regmatches(header, gregexpr(s, header, fixed = TRUE)))
  }, integer(1))
  if (!is.null(by_ext) && counts[[by_ext]] > 0L) return(by_ext)
  candidates[which.max(counts)]
}

check_path <- function(path, arg) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || path == "")
    stop2(sprintf("'%s' must be a data frame or the path of one file", arg))
  if (!file.exists(path) || dir.exists(path))
    stop2(sprintf("'%s': there is no file '%s'", arg, path))
  path
}

# Lines of a text file with any byte-order mark taken off; readLines() ends
# lines at LF, CRLF or CR alike, so files written on any system read the
# same.
read_text_lines <- function(path, arg) {
  lines <- readLines(path, warn = FALSE)
  if (length(lines)) lines[1L] <- sub("^\xef\xbb\xbf", "", lines[1L], useBytes = TRUE)
  if (!length(lines) || all(trimws(lines) == ""))
    stop2(sprintf("'%s': file '%s' is empty", arg, path))
  lines
}

check_sep <- function(sep) {
  if (!is.null(sep) && (!is.character(sep) || length(sep) != 1L || is.na(sep) || nchar(sep) != 1L))
    stop2("'sep' must be NULL (detect it) or one character such as \",\" or \"\\t\"")
  sep
}

# A delimited table of text cells, its header line giving the column names
# as written.
read_delimited <- function(lines, path, sep, arg) {
  lines <- lines[trimws(lines) != ""]
  if (is.null(sep)) sep <- detect_sep(path, lines[1L])
  tryCatch(
    utils::read.table(text = lines, sep = sep, header = TRUE, quote = "\"", comment.char = "",
                      colClasses = "character", check.names = FALSE, na.strings = c("", "NA"),
                      strip.white = TRUE, fill = TRUE),
    error = function(e) {
      stop2(sprintf("'%s': file '%s' cannot be read as a table: %s",
                    arg, path, conditionMessage(e)))
    })
}

# ---------------------------------------------------------------------------
# Genotype tables

# Genotypes of a lab export (a data frame, or the path of a CSV or
# tab-separated file) in the package's wide layout: an `id` column when the
# table names its samples, then `<locus>.1`, `<locus>.2` per autosomal
# locus, with canonical locus names and NA for blanks. One allele at a locus
# leaves the second cell NA; the profile reader applies `one_allele` to it.
# A value that is not an allele (off-ladder "OL", "?", "INC") is an error,
# or with `off_ladder = "missing"` a missing allele; under the homozygote
# reading the whole locus is then missing, since its other allele is not
# known to be a homozygote's.
lab_profiles <- function(x, one_allele = c("homozygote", "missing"),
                         off_ladder = c("error", "missing"), sep = NULL) {
  one_allele <- check_choice(one_allele, one_allele_readings, "one_allele")
  off_ladder <- check_choice(off_ladder, c("error", "missing"), "off_ladder")
  sep <- check_sep(sep)
  if (is.character(x) && !is.matrix(x)) {
    path <- check_path(x, "x")
    x <- read_delimited(read_text_lines(path, "x"), path, sep, "x")
  }
  if (is.matrix(x)) x <- as.data.frame(x, stringsAsFactors = FALSE)
  if (!is.data.frame(x))
    stop2("'x' must be a data frame of genotypes or the path of a CSV or tab-separated file")
  if (nrow(x) == 0L || ncol(x) == 0L)
    stop2("'x' holds no genotypes: it has no rows or no columns")
  if (is.null(names(x)) || anyNA(names(x)))
    stop2("'x' must name its columns after the loci (or 'Sample Name', 'Marker', 'Allele 1', ...)")
  keys <- name_key(names(x))
  cells <- if (any(keys %in% marker_columns) && any(grepl("^allele[0-9]+$", keys))) {
    long_cells(x, keys)
  } else {
    wide_cells(x, keys)
  }
  genotype_frame(cells, one_allele, off_ladder)
}

# The cells of a genotype table, whatever its layout, as one record per
# allele typed: sample (row of `samples`), locus (position in `loci`),
# value; plus the name under which errors cite each sample.
genotype_cells <- function(ids, where, loci, sample, locus, value) {
  keep <- !is.na(value)
  list(ids = ids, where = where, loci = loci, sample = sample[keep], locus = locus[keep],
       value = value[keep])
}

# One row per sample and marker, alleles in the columns "Allele 1",
# "Allele 2", ... (other columns such as sizes and heights are not read).
long_cells <- function(x, keys) {
  scol <- match(sample_columns, keys)
  scol <- scol[!is.na(scol)]
  if (!length(scol))
    stop2("'x' has one row per marker but no column naming the samples; call it 'Sample Name'")
  mcol <- match(marker_columns, keys)
  mcol <- mcol[!is.na(mcol)][1L]
  acols <- which(grepl("^allele[0-9]+$", keys))
  acols <- acols[order(as.integer(sub("^allele", "", keys[acols])))]
  samples <- cell_text(x[[scol[1L]]])
  markers <- cell_text(x[[mcol]])
  alleles <- vapply(x[acols], cell_text, character(nrow(x)))
  if (!is.matrix(alleles)) alleles <- matrix(alleles, nrow = nrow(x))
  typed <- rowSums(!is.na(alleles)) > 0L
  bad <- which((is.na(samples) | is.na(markers)) & typed)
  if (length(bad))
    stop2(sprintf("'x', row %d: alleles without a %s", bad[1L],
                  if (is.na(samples[bad[1L]])) "sample name" else "marker name"))
  rows <- !is.na(samples) & !is.na(markers)
  samples <- samples[rows]
  markers <- canonical_loci(markers[rows])
  alleles <- alleles[rows, , drop = FALSE]
  dup <- which(duplicated(paste(samples, markers, sep = "\r")))
  if (length(dup))
    stop2(sprintf("'x' lists sample '%s', marker '%s' on more than one row",
                  samples[dup[1L]], markers[dup[1L]]))
  ids <- unique(samples)
  loci <- unique(markers)
  genotype_cells(ids, sprintf("sample '%s'", ids), loci,
                 sample = rep(match(samples, ids), ncol(alleles)),
                 locus = rep(match(markers, loci), ncol(alleles)),
                 value = as.vector(alleles))
}

# Locus of a wide column: its name if that is a locus the alias table knows
# (F13B, Penta E), else the name without an allele suffix ("D3S1358.1",
# "D3S1358 Allele 2", "D3S1358_b"; "TH01a" only where "TH01" is a known
# locus, since a letter may end a locus name).
wide_locus <- function(nm) {
  nm <- trimws(nm)
  known <- function(s) !is.na(alias_index[locus_key(s)])
  base <- nm
  strip <- !known(nm)
  with_word <- strip & grepl("(?i)^.+?[ ._-]*allele[ ._-]*[0-9]+$", nm, perl = TRUE)
  base[with_word] <- sub("(?i)[ ._-]*allele[ ._-]*[0-9]+$", "", nm[with_word], perl = TRUE)
  rest <- strip & !with_word
  sep_suffix <- rest & grepl("(?i)^.+[ ._-]+([0-9]|[ab])$", nm, perl = TRUE)
  base[sep_suffix] <- sub("(?i)[ ._-]+([0-9]|[ab])$", "", nm[sep_suffix], perl = TRUE)
  rest <- rest & !sep_suffix
  letter <- rest & grepl("(?i)[0-9][ab]$", nm, perl = TRUE)
  cut <- substr(nm, 1L, nchar(nm) - 1L)
  letter <- letter & known(cut)
  base[letter] <- cut[letter]
  canonical_loci(base)
}

# One row per sample; per locus either two (or more) columns of one allele
# each, or one column holding "9/10", "9,10", "9 10" or "9".
wide_cells <- function(x, keys) {
  idcol <- match(sample_columns, keys)
  idcol <- idcol[!is.na(idcol)]
  ids <- NULL
  if (length(idcol)) {
    ids <- cell_text(x[[idcol[1L]]])
  } else if (.row_names_info(x) > 0L) {
    ids <- rownames(x)
  }
  gcols <- setdiff(seq_along(x), c(idcol, which(keys %in% run_columns)))
  if (!length(gcols))
    stop2("'x' has no locus columns")
  where <- sprintf("row %d", seq_len(nrow(x)))
  if (!is.null(ids)) where[!is.na(ids)] <- sprintf("sample '%s'", ids[!is.na(ids)])
  col_locus <- wide_locus(names(x)[gcols])
  loci <- unique(col_locus)
  sample <- locus <- integer(0)
  value <- character(0)
  for (l in seq_along(loci)) {
    cols <- gcols[col_locus == loci[l]]
    if (length(cols) == 1L) {
      pieces <- strsplit(cell_text(x[[cols]]), "\\s*[/,;]\\s*|\\s+")
      pieces <- lapply(pieces, function(p) p[!is.na(p) & p != ""])
      sample <- c(sample, rep(seq_len(nrow(x)), lengths(pieces)))
      value <- c(value, unlist(pieces, use.names = FALSE))
      locus <- c(locus, rep(l, sum(lengths(pieces))))
    } else {
      v <- vapply(x[cols], cell_text, character(nrow(x)))
      if (!is.matrix(v)) v <- matrix(v, nrow = nrow(x))
      # column after column: the stable ordering in genotype_frame() then
      # keeps each sample's alleles in the order of the columns
      sample <- c(sample, rep(seq_len(nrow(x)), ncol(v)))
      value <- c(value, as.vector(v))
      locus <- c(locus, rep(l, length(v)))
    }
  }
  genotype_cells(ids, where, loci, sample, locus, value)
}

# Checks the alleles typed per sample and locus and lays them out two
# columns per locus.
genotype_frame <- function(cells, one_allele, off_ladder) {
  loci <- cells$loci
  auto <- is_autosomal(loci)
  if (any(!auto))
    message(sprintf("Left out of the autosomal statistics: non-autosomal marker%s %s",
                    if (sum(!auto) > 1L) "s" else "", quote_list(loci[!auto], 10L)))
  if (!any(auto))
    stop2("'x' has no autosomal loci: only ", quote_list(loci, 10L))
  keep <- auto[cells$locus]
  sample <- cells$sample[keep]
  value <- cells$value[keep]
  locus <- match(cells$locus[keep], which(auto))
  loci <- loci[auto]
  nloci <- length(loci)
  nsamples <- length(cells$where)

  # each sample's alleles at a locus numbered 1, 2, ... in the order typed
  cell <- (sample - 1L) * nloci + locus
  o <- order(cell, method = "radix")
  rank <- integer(length(cell))
  rank[o] <- sequence(rle(cell[o])$lengths)
  over <- unique(cell[rank > 2L])
  if (length(over)) {
    shown <- vapply(utils::head(over, 5L), function(k) {
      i <- which(cell == k)
      sprintf("%s, locus '%s' has %d alleles (%s)", cells$where[sample[i[1L]]],
              loci[locus[i[1L]]], length(i), quote_list(value[i]))
    }, character(1))
    stop2("'x' holds more than two alleles where a single-source profile has two: ",
          paste(shown, collapse = "; "), "; a mixture is not a single-source profile")
  }

  bad <- which(!is_allele(value))
  bad <- bad[order(sample[bad], locus[bad])]
  drop_cell <- integer(0)
  if (length(bad)) {
    shown <- first_few(sprintf("%s, locus '%s': '%s'", cells$where[sample[bad]],
                               loci[locus[bad]], value[bad]))
    if (off_ladder == "error")
      stop2("'x' holds values that are not alleles (off-ladder or unreadable): ", shown,
            "; pass off_ladder = \"missing\" to read them as missing")
    message("Read as missing, not alleles: ", shown,
            if (one_allele == "homozygote")
              " (the whole locus, as its other allele may not be a homozygote's)")
    if (one_allele == "homozygote") drop_cell <- unique(cell[bad])
    value[bad] <- NA_character_
  }

  out <- matrix(NA_character_, nsamples, 2L * nloci)
  out[cbind(sample, 2L * (locus - 1L) + rank)] <- canonical_labels(value)
  if (length(drop_cell)) {
    s <- (drop_cell - 1L) %/% nloci + 1L
    l <- (drop_cell - 1L) %% nloci + 1L
    out[cbind(c(s, s), c(2L * l - 1L, 2L * l))] <- NA_character_
  }
  colnames(out) <- paste0(rep(loci, each = 2L), c(".1", ".2"))
  frame <- as.data.frame(out, stringsAsFactors = FALSE, optional = TRUE)
  names(frame) <- colnames(out)
  if (!is.null(cells$ids))
    frame <- cbind(data.frame(id = cells$ids, stringsAsFactors = FALSE), frame)
  frame
}

# The first five of a list of problems, and how many more there are.
first_few <- function(x, max = 5L) {
  paste0(paste(utils::head(x, max), collapse = "; "),
         if (length(x) > max) sprintf(" and %d more", length(x) - max))
}

# ---------------------------------------------------------------------------
# Frequency tables

# Rows of published frequency tables that hold statistics of the locus, not
# an allele: sample sizes, heterozygosities, discrimination and exclusion
# power, polymorphism information content, typical paternity index,
# Hardy-Weinberg p values, match probability, totals.
freq_stat_rows <- c("n", "2n", "nind", "nindividuals", "samplesize", "nalleles",
                    "numberofalleles", "hobs", "hexp", "ho", "he", "het", "h", "pd", "pe",
                    "pic", "tpi", "pi", "p", "pvalue", "phwe", "hwe", "hwp", "exactp", "mp",
                    "pm", "maf", "total", "sum")

allele_column_names <- c("", "allele", "alleles", "allel", "repeat", "repeats")

# Frequencies of one locus as a table gives them: 0 and NA cells are alleles
# not seen at the locus; whole numbers summing to more than 1 are counts.
# Returns the frequencies and whether they were counts.
finish_locus <- function(f, labels, locus) {
  keep <- !is.na(f) & f != 0
  f <- f[keep]
  labels <- labels[keep]
  bad <- f < 0 | !is.finite(f)
  if (any(bad))
    stop2(sprintf("allele frequencies of locus '%s' must not be negative: allele '%s' has %s",
                  locus, labels[bad][1L], format(f[bad][1L])))
  if (!length(f))
    stop2(sprintf("allele frequencies of locus '%s': the table gives no allele a frequency", locus))
  dup <- labels[duplicated(labels)]
  if (length(dup))
    stop2(sprintf("allele frequencies of locus '%s' list allele %s more than once",
                  locus, quote_list(unique(dup))))
  counts <- all(f == round(f)) && sum(f) > 1
  if (counts) f <- f / sum(f)
  list(freqs = stats::setNames(as.double(f), labels), counts = counts)
}

finish_freqs <- function(loci, values, n) {
  if (any(is.na(loci) | loci == ""))
    stop2("'freqs': a column of allele frequencies has no locus name")
  dup <- loci[duplicated(loci)]
  if (length(dup))
    stop2(sprintf("'freqs' holds locus %s more than once (after reading its spellings)",
                  quote_list(unique(dup))))
  out <- stats::setNames(vector("list", length(loci)), loci)
  was_counts <- logical(length(loci))
  for (l in seq_along(loci)) {
    v <- values[[l]]
    total <- sum(v$f[!is.na(v$f) & v$f > 0])
    r <- finish_locus(v$f, v$labels, loci[l])
    out[[l]] <- r$freqs
    was_counts[l] <- r$counts
    if (r$counts) {
      if (is.na(n[l])) {
        n[l] <- total / 2
      } else if (!isTRUE(all.equal(total, 2 * n[l])) && !isTRUE(all.equal(total, n[l]))) {
        warning(sprintf("allele counts of locus '%s' sum to %s, which is neither N = %s nor 2N",
                        loci[l], format(total), format(n[l])))
      }
    }
  }
  if (any(was_counts))
    message(sprintf("Read as allele counts and divided by their sum: locus %s",
                    quote_list(loci[was_counts], 10L)))
  structure(out, n = stats::setNames(as.double(n), loci))
}

# Numbers of a table column: blanks and "-" are cells left empty; other
# text is an error naming the cell.
freq_numbers <- function(x, labels, locus) {
  if (is.numeric(x)) return(as.double(x))
  x <- cell_text(x)
  x[x %in% c("-", "--")] <- NA_character_
  num <- suppressWarnings(as.numeric(x))
  bad <- which(is.na(num) & !is.na(x))
  if (length(bad))
    stop2(sprintf("allele frequencies of locus '%s': allele '%s' has '%s', not a number",
                  locus, labels[bad[1L]], x[bad[1L]]))
  num
}

# A published wide frequency table (alleles in the first column or as row
# names, one column per locus) as a named list of frequencies per locus,
# with attribute "n" the sample size per locus (individuals) where the
# table gives it.
clean_freq_table <- function(df) {
  if (!is.data.frame(df) || ncol(df) == 0L || nrow(df) == 0L)
    stop2("'freqs' must be a data frame with a column of allele labels and one column per locus")
  first <- df[[1L]]
  first_name <- name_key(names(df)[1L])
  numeric_like <- function(v) {
    v <- cell_text(v)
    all(!is.na(suppressWarnings(as.numeric(v[!is.na(v)]))))
  }
  frequency_like <- function(v) {
    num <- suppressWarnings(as.numeric(cell_text(v)))
    numeric_like(v) && all(is.na(num) | (num >= 0 & num < 1))
  }
  use_rownames <- .row_names_info(df) > 0L && !(first_name %in% allele_column_names) &&
    (is_known_locus(names(df)[1L]) || (numeric_like(first) && frequency_like(first)))
  if (use_rownames) {
    labels <- rownames(df)
    cols <- df
  } else {
    if (ncol(df) < 2L)
      stop2("'freqs' needs a column of allele labels and one column per locus")
    labels <- as.character(first)
    cols <- df[-1L]
  }
  labels <- cell_text(labels)
  stat_key <- name_key(labels)
  stat <- !is.na(labels) & stat_key %in% freq_stat_rows
  loci <- canonical_loci(names(cols))
  values <- lapply(seq_along(cols), function(l) freq_numbers(cols[[l]], labels, loci[l]))
  unlabelled <- is.na(labels)
  for (l in seq_along(values)) {
    hit <- which(unlabelled & !is.na(values[[l]]) & values[[l]] != 0)
    if (length(hit))
      stop2(sprintf("allele frequencies of locus '%s': row %d has a frequency but no allele label",
                    loci[l], hit[1L]))
  }
  allele_rows <- !stat & !unlabelled
  n_row <- which(stat & stat_key == "n")[1L]
  n2_row <- which(stat & stat_key == "2n")[1L]
  n <- vapply(values, function(v) {
    if (!is.na(n_row)) v[n_row] else if (!is.na(n2_row)) v[n2_row] / 2 else NA_real_
  }, numeric(1))
  allele_labels <- canonical_labels(labels[allele_rows])
  per_locus <- lapply(values, function(v) list(f = v[allele_rows], labels = allele_labels))
  finish_freqs(loci, per_locus, n)
}

is_known_locus <- function(x) !is.na(alias_index[locus_key(trimws(x))])

# A text file of frequencies in the layout of pedigree software: a line with
# the locus name, then one "allele frequency" line per allele (tab or spaces
# between), loci separated by blank lines.
familias_allele_line <- "^\\S+[ \t]+[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$"
familias_header_line <- "(?i)^alleles?[ \t]+(freq|freqs|frequency|frequencies|p)$"

looks_familias <- function(lines) {
  lines <- trimws(lines[trimws(lines) != ""])
  allele <- grepl(familias_allele_line, lines)
  name <- !allele & !grepl("[\t,;]", lines)
  if (!any(allele)) return(FALSE)
  rest <- seq_along(lines) > 1L
  all(allele | name | !rest) && (name[1L] || any(name[rest]))
}

parse_familias <- function(lines, path) {
  lines <- trimws(lines[trimws(lines) != ""])
  lines <- lines[!grepl(familias_header_line, lines, perl = TRUE)]
  allele <- grepl(familias_allele_line, lines)
  if (allele[1L])
    stop2(sprintf("'path': file '%s' lists alleles before naming their locus", path))
  group <- cumsum(!allele)
  names_at <- which(!allele)
  size <- tabulate(group[allele], nbins = length(names_at))
  # lines naming no alleles before the first locus are a title, not loci
  first_real <- which(size > 0L)[1L]
  empty <- which(size == 0L & seq_along(size) > first_real)
  if (length(empty))
    stop2(sprintf("'path': locus '%s' in file '%s' lists no alleles",
                  lines[names_at[empty[1L]]], path))
  groups <- seq(first_real, length(names_at))
  loci <- canonical_loci(lines[names_at[groups]])
  values <- lapply(groups, function(g) {
    fields <- strsplit(lines[allele & group == g], "[ \t]+")
    list(f = as.numeric(vapply(fields, `[`, character(1), 2L)),
         labels = canonical_labels(vapply(fields, `[`, character(1), 1L)))
  })
  finish_freqs(loci, values, rep(NA_real_, length(loci)))
}

#' Read allele frequencies from a file
#'
#' Reads the allele frequency files that labs hold: the text format of
#' pedigree and kinship software, and frequency tables as published (CSV or
#' tab-separated), into a named list of frequencies per locus that every
#' function of the package accepts as `freqs`.
#'
#' **Text format of pedigree software.** A line with the locus name, then
#' one line per allele with the allele label and its frequency separated by a
#' tab or spaces; blank lines may separate the loci, a title line may open
#' the file and an `Allele Frequency` header may follow a locus name:
#'
#' ```
#' D3S1358
#' 14  0.15
#' 15  0.25
#'
#' TH01
#' 6   0.23
#' 9.3 0.30
#' ```
#'
#' **Published tables.** A first column of allele labels (or a first line one
#' field shorter than the others, so that the labels are row names) and one
#' column per locus. Such tables are read as they are printed:
#'
#' * rows of locus statistics under the alleles (`N`, `n`, `2N`, `Hobs`,
#'   `Hexp`, `PD`, `PE`, `PIC`, `TPI`, `p`, `MP`, `Total`, ...; in any case)
#'   are metadata, never alleles; `N` (or half of `2N`) is kept as the
#'   number of individuals typed at the locus;
#' * a column of whole numbers summing to more than 1 holds allele counts:
#'   it is divided by its sum, with a message (and a warning where the sum is
#'   neither N nor 2N);
#' * an empty cell, `-` or `0` is an allele not seen at that locus, not an
#'   allele of frequency 0.
#'
#' The separator is taken from the extension (`.csv`, `.tsv`) where the
#' header line holds it, else from the header line. Lines may end in LF or
#' CRLF. Locus names are read through the alias table of [locus_names()], so
#' `THO1` and `VWA` become `TH01` and `vWA`.
#'
#' @param path Path of the file.
#' @return A named list with one numeric vector of frequencies per locus,
#'   named by allele labels, and attribute `"n"`: the number of individuals
#'   typed at each locus where the file gives it (from `N` or `2N`, or half
#'   the total of allele counts), else `NA`. Pass it to [as_freqs()] or to
#'   any function's `freqs`.
#' @examples
#' path <- tempfile(fileext = ".txt")
#' writeLines(c("D3S1358", "14\t0.4", "15\t0.6", "", "THO1", "6\t0.3", "9.3\t0.7"), path)
#' read_freqs(path)
#'
#' table <- tempfile(fileext = ".csv")
#' writeLines(c("Allele,D3S1358,TH01", "6,,30", "9.3,,70", "14,40,", "15,60,",
#'              "N,50,50", "Hobs,0.52,0.48"), table)
#' f <- read_freqs(table)
#' f$TH01
#' attr(f, "n")
#' @export
read_freqs <- function(path) {
  path <- check_path(path, "path")
  lines <- read_text_lines(path, "path")
  ext <- tolower(sub("^.*\\.", "", basename(path)))
  if (!(ext %in% c("csv", "tsv", "tab")) && looks_familias(lines))
    return(parse_familias(lines, path))
  clean_freq_table(read_delimited(lines, path, NULL, "path"))
}

# relSim's frequency object: a list with `loci` (the locus names) and
# `freqs` (one numeric vector per locus, named by allele). NULL for anything
# else, so that the frequency reader can try it first.
peer_freqs <- function(x) {
  if (!is.list(x) || is.data.frame(x) || !all(c("loci", "freqs") %in% names(x)) ||
      !is.character(x$loci) || !is.list(x$freqs))
    return(NULL)
  loci <- x$loci
  f <- x$freqs
  if (length(f) != length(loci))
    stop2(sprintf("'freqs' names %d loci in 'loci' but holds %d in 'freqs'",
                  length(loci), length(f)))
  if (!is.null(names(f)) && !all(names(f) %in% c("", loci)))
    stop2(sprintf("'freqs': the names of 'freqs' (%s) are not the loci of 'loci'",
                  quote_list(setdiff(names(f), c("", loci)))))
  if (!is.null(names(f)) && all(names(f) != "")) f <- f[loci]
  for (l in seq_along(loci)) {
    v <- f[[l]]
    if (!is.numeric(v) || is.null(names(v)))
      stop2(sprintf("'freqs': the frequencies of locus '%s' must be numbers named by allele",
                    loci[l]))
  }
  stats::setNames(lapply(f, function(v) stats::setNames(as.double(v), names(v))),
                  canonical_loci(loci))
}
