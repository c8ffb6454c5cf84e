# Fixtures of the R interface: small frequency tables and profiles with
# labels as users write them, and plain-R versions of the formulas.

# Three loci with labels of every kind: whole and microvariant repeat
# numbers, and letters.
api_freqs <- list(
  D3S1358 = c("14" = 0.15, "15" = 0.25, "15.2" = 0.05, "16" = 0.30, "17" = 0.25),
  TH01 = c("6" = 0.23, "7" = 0.19, "9" = 0.18, "9.3" = 0.30, "10" = 0.10),
  LX = c("X" = 0.6, "Y" = 0.4)
)

api_profiles <- data.frame(
  D3S1358.1 = c("14", "15.2", "16", NA),
  D3S1358.2 = c("16", "17", "16", "15"),
  TH01.1 = c("9.3", "6", "7", "9"),
  TH01.2 = c("9.3", "10", "9.3", "9.3"),
  LX.1 = c("X", "X", "X", "X"),
  LX.2 = c("Y", "X", "Y", "X"),
  row.names = c("A", "B", "C", "D"),
  stringsAsFactors = FALSE
)

# Random profiles over toy-like frequencies, as labels.
api_label_profiles <- function(n, freqs) {
  cols <- lapply(freqs, function(f) matrix(sample(names(f), 2 * n, TRUE, prob = f), n, 2))
  x <- do.call(cbind, cols)
  colnames(x) <- paste0(rep(names(freqs), each = 2), c(".1", ".2"))
  rownames(x) <- sprintf("P%03d", seq_len(n))
  x
}

# Kinship factor of one locus between label genotypes a/b and c/d: the
# oracle of helper-kinship.R, with labels for alleles and 1 for a locus with
# a missing allele.
api_ki_locus <- function(a, b, c, d, f, k, t) {
  if (anyNA(c(a, b, c, d))) return(1)
  ki_factor_r(a, b, c, d, f[[a]], f[[b]], k[1], k[2], k[3], t)
}

# Kinship index of label profiles x (one row) and y (one row) over loci.
api_ki <- function(x, y, freqs, k, t) {
  out <- 1
  for (locus in names(freqs)) {
    cols <- paste0(locus, c(".1", ".2"))
    out <- out * api_ki_locus(x[[cols[1]]], x[[cols[2]]], y[[cols[1]]], y[[cols[2]]],
                            freqs[[locus]], k, t)
  }
  out
}

# Conditional match probability of one locus written out from the textbook
# formulas, with the 2p rule (capped at 1) for a locus with one allele typed.
api_cmp_locus <- function(a, b, f, t) {
  if (is.na(a) && is.na(b)) return(1)
  if (is.na(a) || is.na(b)) return(min(1, 2 * f[[c(a, b)[!is.na(c(a, b))]]]))
  pa <- f[[a]]
  pb <- f[[b]]
  d <- (1 + t) * (1 + 2 * t)
  if (a == b) return((2 * t + (1 - t) * pa) * (3 * t + (1 - t) * pa) / d)
  2 * (t + (1 - t) * pa) * (t + (1 - t) * pb) / d
}

# The profile reader written cell by cell: every cell made canonical on its
# own, labels numbered per locus in sorted order, and with the homozygote
# reading a lone allele copied into the blank beside it.
slow_read <- function(x, one_allele) {
  m <- if (is.data.frame(x)) as.matrix(data.frame(lapply(x, as.character), check.names = FALSE))
       else x
  labels <- matrix(vapply(as.vector(m), function(cell)
    Tavrolin:::canonical_unique(as.character(cell)), ""), nrow(m))
  if (one_allele == "homozygote") {
    for (a in seq(1, ncol(labels), by = 2)) {
      b <- a + 1
      labels[is.na(labels[, b]), b] <- labels[is.na(labels[, b]), a]
      labels[is.na(labels[, a]), a] <- labels[is.na(labels[, a]), b]
    }
  }
  index <- matrix(NA_integer_, nrow(labels), ncol(labels))
  for (a in seq(1, ncol(labels), by = 2)) {
    known <- Tavrolin:::sort_labels(labels[, a:(a + 1)])
    index[, a:(a + 1)] <- match(labels[, a:(a + 1)], known)
  }
  list(labels = unname(labels), index = unname(index))
}
