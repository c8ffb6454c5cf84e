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
