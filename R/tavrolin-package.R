#' Tavrolin: statistics of forensic STR profiles
#'
#' Match probabilities corrected for population structure, next-allele and
#' genotype probabilities, allele counts and frequency estimates, kinship
#' indices, the all-pairs comparison of a profile database (on one or many
#' processes), and exact and stepwise distributions of products of per-locus
#' factors such as kinship indices.
#'
#' Profiles are matrices or data frames with two columns per locus, named
#' after the locus (`D3S1358.1`, `D3S1358.2`); allele labels may be numbers or
#' strings (`"9.3"`, `"X"`). Allele frequencies are a named list per locus or
#' a data frame (see [as_freqs()]). Every function checks its inputs before
#' any computation runs and names the profile, locus and allele at fault.
#'
#' Start with the vignette: `vignette("getting-started", package = "Tavrolin")`.
#'
#' @keywords internal
#' @useDynLib Tavrolin
#' @importFrom Rcpp evalCpp
#' @importFrom grDevices hcl.colors
"_PACKAGE"
