# Locus names as labs and publications write them. Every table the package
# reads (profiles, frequency tables) maps its locus names through
# canonical_loci(), so that "VWA" in a genotype export finds "vWA" in a
# frequency table and "THO1" finds "TH01".

# One row per locus: the name used throughout the package, the other
# spellings met in kit documentation, lab exports and published tables, and
# whether the locus is autosomal. Spellings are compared after upper-casing
# and removing spaces, dots, dashes and underscores, and after reading a
# letter O next to a digit as a zero, so the list only needs the spellings
# that differ in more than that.
locus_alias_rows <- c(
  # The CODIS core 20
  "CSF1PO    | CSF, CSF1P0, CSF-1PO                 | TRUE",
  "D1S1656   |                                      | TRUE",
  "D2S441    |                                      | TRUE",
  "D2S1338   |                                      | TRUE",
  "D3S1358   | D3                                   | TRUE",
  "D5S818    | D5                                   | TRUE",
  "D7S820    | D7                                   | TRUE",
  "D8S1179   | D8, D6S502                           | TRUE",
  "D10S1248  |                                      | TRUE",
  "D12S391   |                                      | TRUE",
  "D13S317   | D13                                  | TRUE",
  "D16S539   | D16                                  | TRUE",
  "D18S51    | D18                                  | TRUE",
  "D19S433   |                                      | TRUE",
  "D21S11    | D21                                  | TRUE",
  "D22S1045  |                                      | TRUE",
  "FGA       | FIBRA, FGA/FIBRA, FIBRA/FGA           | TRUE",
  "TH01      | THO1, TH-01, HUMTH01                 | TRUE",
  "TPOX      | HUMTPOX                              | TRUE",
  "vWA       | VWA, vWA31, VWA31A, HUMVWA, HUMVWA31 | TRUE",
  # Further autosomal loci of current kits (the European standard set is
  # among the rows above)
  "Penta D   | PentaD, Penta_D                      | TRUE",
  "Penta E   | PentaE, Penta_E                      | TRUE",
  "SE33      | ACTBP2, SE-33, SE33(ACTBP2)          | TRUE",
  "D6S1043   |                                      | TRUE",
  "D19S253   |                                      | TRUE",
  "D14S1434  |                                      | TRUE",
  "D17S1301  |                                      | TRUE",
  "D4S2408   |                                      | TRUE",
  "D9S1122   |                                      | TRUE",
  "D20S482   |                                      | TRUE",
  "D6S474    |                                      | TRUE",
  "D1GATA113 | D1S1677                              | TRUE",
  "D2S1360   |                                      | TRUE",
  "D3S1744   |                                      | TRUE",
  "D5S2500   |                                      | TRUE",
  "D10S2325  |                                      | TRUE",
  "D21S2055  |                                      | TRUE",
  "F13A01    | F13A1, HUMF13A01                     | TRUE",
  "F13B      | HUMF13B                              | TRUE",
  "FES       | FESFPS, FES/FPS, HUMFESFPS           | TRUE",
  "LPL       | HUMLPL                               | TRUE",
  # Sex and Y markers: typed by the same kits, never part of the autosomal
  # statistics. Further Y and X markers are recognised by their prefix (see
  # sex_marker_prefix).
  "AMEL      | Amelogenin, AMELO, AM, AMG           | FALSE",
  "Yindel    | Y-indel, Y indel, YInDel             | FALSE",
  "Y-GATA-H4 | YGATAH4, GATA-H4, GATAH4             | FALSE",
  "HPRTB     |                                      | FALSE"
)

parse_alias_rows <- function(rows) {
  parts <- strsplit(rows, "|", fixed = TRUE)
  field <- function(i) trimws(vapply(parts, `[`, character(1), i))
  spellings <- vapply(strsplit(field(2L), ",", fixed = TRUE),
                      function(s) paste(trimws(s), collapse = ", "), character(1))
  data.frame(locus = field(1L), spellings = spellings,
             autosomal = as.logical(field(3L)), stringsAsFactors = FALSE)
}

#' Locus names and their spellings
#'
#' Labs, kits and published tables spell the same STR locus in several ways
#' (`vWA`, `VWA`, `vWA31`; `Penta E`, `PentaE`, `Penta_E`; `TH01`, `TH-01`,
#' `THO1`; `CSF1PO`, `CSF`). The package reads every locus name through one
#' alias table, so that profiles and allele frequencies written with different
#' spellings still meet. `locus_names()` without arguments returns that table;
#' given names, it returns their canonical forms.
#'
#' Names are compared without regard to case, spaces, dots, dashes and
#' underscores, a letter O next to a digit is read as a zero (`THO1`,
#' `F13AO1`), and zero-padded numbers are read without the padding
#' (`D2S0441`, `D05S818`). The table covers the 20 CODIS core loci, the European standard
#' set, Penta D and E, SE33, D6S1043, D19S253 and the further autosomal loci
#' of current kits, and the sex and Y markers those kits type: Amelogenin,
#' Yindel and Y-GATA-H4. Any name beginning with `DYS` or `DYF` (Y-STRs) or
#' `DXS` (X-STRs) is also a non-autosomal marker, written in upper case
#' without separators (`DYS389 I` becomes `DYS389I`).
#'
#' Non-autosomal markers are left out of the autosomal statistics (match
#' probabilities, kinship indices, database comparison) with a message when
#' profiles are read. A name the table does not know is kept as written
#' (without surrounding spaces) and treated as an autosomal locus.
#'
#' @param x Locus names (a character vector), or `NULL` for the table itself.
#' @return With `x = NULL`, the data frame `locus_aliases` with columns
#'   `locus` (the canonical name), `spellings` (the other spellings
#'   recognised, separated by commas) and `autosomal` (`TRUE` or `FALSE`).
#'   Otherwise a character vector of canonical names, as long as `x`.
#' @examples
#' locus_names(c("VWA", "Penta_E", "THO1", "csf", "Amelogenin", "DYS 391"))
#' head(locus_names())
#' @aliases locus_aliases
#' @export
locus_names <- function(x = NULL) {
  if (is.null(x)) return(locus_aliases)
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x))
    stop2("'x' must be a character vector of locus names")
  canonical_loci(x)
}

locus_aliases <- parse_alias_rows(locus_alias_rows)

# Y-STRs (DYS..., and the rapidly mutating DYF...) and X-STRs (DXS...) are
# named by their chromosome, so their prefix alone says they are not
# autosomal.
sex_marker_prefix <- "^(DYS|DYF|DXS)[0-9]"

# The form in which spellings are compared: upper case, letters and digits
# only, and a letter O beside a digit read as the zero it stands for.
locus_key <- function(x) {
  key <- toupper(gsub("[^A-Za-z0-9]", "", x))
  key <- gsub("(?<=[0-9])O|O(?=[0-9])", "0", key, perl = TRUE)
  # D-numbers (chromosome, S, marker) are sometimes zero-padded to a fixed
  # width in lab databases: D2S0441 and D05S818 are D2S441 and D5S818
  sub("^D0*([1-9][0-9]*)S0*([1-9][0-9]*)$", "D\\1S\\2", key)
}

# Keys of every spelling and of the canonical names themselves, each mapped
# to its row of locus_aliases.
alias_index <- local({
  spellings <- strsplit(locus_aliases$spellings, ", ", fixed = TRUE)
  keys <- c(locus_aliases$locus, unlist(spellings))
  rows <- c(seq_len(nrow(locus_aliases)), rep(seq_len(nrow(locus_aliases)), lengths(spellings)))
  keep <- nzchar(keys)
  keys <- locus_key(keys[keep])
  rows <- rows[keep]
  # many spellings share a key (VWA and vWA); none may lead to two loci
  first <- !duplicated(keys)
  stopifnot(all(rows == rows[first][match(keys, keys[first])]))
  stats::setNames(rows[first], keys[first])
})

# Canonical names of the given locus names: the alias table's name where it
# knows the spelling, the upper-case key for Y and X markers, else the name
# as written without surrounding spaces.
canonical_loci <- function(names) {
  names <- trimws(as.character(names))
  key <- locus_key(names)
  row <- alias_index[key]
  out <- ifelse(is.na(row), names, locus_aliases$locus[row])
  sex <- is.na(row) & grepl(sex_marker_prefix, key)
  out[sex] <- key[sex]
  out[is.na(names)] <- NA_character_
  unname(out)
}

# TRUE for autosomal loci; loci the table does not know count as autosomal,
# except Y and X markers recognised by their prefix.
is_autosomal <- function(loci) {
  key <- locus_key(trimws(as.character(loci)))
  row <- alias_index[key]
  out <- ifelse(is.na(row), !grepl(sex_marker_prefix, key), locus_aliases$autosomal[row])
  unname(out)
}

# Repeat unit lengths in bases where they are not the four of most forensic
# STRs: a microvariant's partial repeat (the .3 of TH01 9.3) is shorter than
# the repeat unit, so it bounds which allele labels are possible at a locus.
# Loci the alias table does not know are taken as tetranucleotide, as nearly
# all forensic STRs are.
default_repeat_length <- 4L
locus_repeat_lengths <- c("Penta D" = 5L, "Penta E" = 5L, "D10S2325" = 5L, "D22S1045" = 3L)

repeat_length <- function(loci) {
  len <- unname(locus_repeat_lengths[canonical_loci(loci)])
  len[is.na(len)] <- default_repeat_length
  len
}
