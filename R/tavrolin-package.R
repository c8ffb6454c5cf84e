#' Tavrolin: statistics of forensic STR profiles
#'
#' Conditional match probabilities and genotype frequencies corrected for
#' population structure, next-allele and genotype probabilities, allele
#' counts and frequency estimates, kinship indices, the all-pairs comparison
#' of a profile database (on one or many processes), and exact and stepwise
#' distributions of products of per-locus factors such as kinship indices.
#'
#' Profiles are matrices or data frames with two columns per locus, named
#' after the locus (`D3S1358.1`, `D3S1358.2`), or lab exports read by
#' [read_profiles()] (long, two columns per locus, or one cell per locus);
#' allele labels may be numbers or strings (`"9.3"`, `"X"`). Locus names
#' match across their usual spellings ([locus_names()]), and relationships
#' by their usual names ([ibd_probs()]). A locus written as one allele and a blank cell
#' is read as a homozygote, as lab exports write them, unless a function is
#' told `one_allele = "missing"`. Allele frequencies are a named list per locus or
#' a data frame, a published table or a file (see [as_freqs()] and
#' [read_freqs()]); `min_freq` gives rare and unseen alleles a minimum
#' frequency. Every function checks its inputs before
#' any computation runs and names the profile, locus and allele at fault.
#'
#' Start with the vignette: `vignette("getting-started", package = "Tavrolin")`.
#'
#' @keywords internal
#' @useDynLib Tavrolin, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom grDevices hcl.colors
"_PACKAGE"
