# A small lab case written the ways labs write it: two samples at D3S1358,
# vWA and TH01 plus Amelogenin, with locus spellings that differ from the
# frequency table's (VWA, THO1), S2 typed 15 alone at D3S1358.
lab_freqs <- list(D3S1358 = c("14" = 0.2, "15" = 0.3, "16" = 0.5),
                  vWA = c("16" = 0.1, "17" = 0.2, "18" = 0.3, "19" = 0.4),
                  TH01 = c("6" = 0.2, "7" = 0.3, "9.3" = 0.4, "10" = 0.1))

lab_long <- data.frame(
  "Sample Name" = rep(c("S1", "S2"), each = 4),
  Marker = rep(c("D3S1358", "VWA", "THO1", "AMEL"), 2),
  "Allele 1" = c("14", "17", "9.3", "X", "15", "16", "6", "X"),
  "Allele 2" = c("16", "18", "10", "Y", NA, "19", "7", NA),
  check.names = FALSE, stringsAsFactors = FALSE)

lab_wide_words <- data.frame(
  "Sample Name" = c("S1", "S2"),
  "D3S1358 Allele 1" = c("14", "15"), "D3S1358 Allele 2" = c("16", ""),
  "VWA Allele 1" = c("17", "16"), "VWA Allele 2" = c("18", "19"),
  "TH-01 Allele 1" = c("9.3", "6"), "TH-01 Allele 2" = c("10", "7"),
  check.names = FALSE, stringsAsFactors = FALSE)

lab_one_cell <- data.frame(Sample = c("S1", "S2"), D3S1358 = c("14/16", "15"),
                           vwa = c("17,18", "16 19"), THO1 = c("9.3 10", "6/7"),
                           Amelogenin = c("X,Y", "X"), stringsAsFactors = FALSE)

# The same two samples in the package's own layout, homozygote written out.
lab_plain <- rbind(S1 = c(D3S1358.1 = "14", D3S1358.2 = "16", vWA.1 = "17", vWA.2 = "18",
                          TH01.1 = "9.3", TH01.2 = "10"),
                   S2 = c("15", "15", "16", "19", "6", "7"))

# Product-rule match probability of a labelled genotype matrix, written out
# with a plain loop; `f` is a named list of named frequencies.
lab_rmp <- function(x, f) {
  out <- rep(1, nrow(x))
  for (l in seq_len(ncol(x) / 2)) {
    locus <- sub("\\.1$", "", colnames(x)[2 * l - 1])
    for (i in seq_len(nrow(x))) {
      a <- x[i, 2 * l - 1]
      b <- x[i, 2 * l]
      pa <- f[[locus]][[a]]
      pb <- f[[locus]][[b]]
      out[i] <- out[i] * if (a == b) pa^2 else 2 * pa * pb
    }
  }
  stats::setNames(out, rownames(x))
}

# Text written the way other systems save it: UTF-16 (with or without a
# byte-order mark), or raw bytes such as a workbook's signature.
write_utf16 <- function(lines, path, endian = c("little", "big"), bom = TRUE) {
  endian <- match.arg(endian)
  text <- paste0(paste(lines, collapse = "\r\n"), "\r\n")
  bytes <- iconv(text, "UTF-8", if (endian == "little") "UTF-16LE" else "UTF-16BE",
                 toRaw = TRUE)[[1]]
  mark <- if (endian == "little") as.raw(c(0xff, 0xfe)) else as.raw(c(0xfe, 0xff))
  writeBin(c(if (bom) mark, bytes), path)
  path
}

write_bytes <- function(bytes, path) {
  writeBin(as.raw(bytes), path)
  path
}
