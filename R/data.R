#' Example STR database, allele frequencies and planted relatives
#'
#' Synthetic data for trying the package: allele frequencies of 18 STR-like
#' loci, a database of 3000 profiles drawn from them, and the pairs of
#' relatives planted in it. The data are made up (by
#' `data-raw/make-data.R`, with a fixed seed); locus names follow common STR
#' kits but the frequencies are not those of any population.
#'
#' * `str_freqs`: a named list with one numeric vector per locus, named by
#'   allele labels such as `"9"`, `"9.3"`, `"10"`.
#' * `str_db`: a data frame of 3000 profiles (row names `S0001` to `S3000`)
#'   with two character columns per locus (`D3S1358.1`, `D3S1358.2`, ...).
#'   A few profiles miss one locus (`NA`).
#' * `str_relatives`: a data frame of the planted pairs, with the row names of
#'   the two profiles (`id1`, `id2`) and the `relationship`
#'   (`"parent-child"`, `"full-siblings"` or `"duplicate"`: the same person
#'   typed twice, one locus failing the second time).
#'
#' @format See the list above.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' data(str_relatives)
#' str_db[1:3, 1:6]
#' str_freqs$TH01
#' str_relatives
#' @name str_db
#' @aliases str_freqs str_relatives
#' @docType data
#' @keywords datasets
NULL
