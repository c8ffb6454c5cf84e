# Allele labels: the canonical form they are compared in, their order, and
# how lists of them are quoted in messages.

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
