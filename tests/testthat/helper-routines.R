# Calls a routine of the package by its registered name, `Z` name first:
# routine("Zrmp", x, freqs, theta, per_locus).
routine <- function(name, ...) {
  .Call(paste0("Tavrolin_", name), ..., PACKAGE = "Tavrolin")
}

# The condition a call signals, or NULL when it succeeds.
condition_of <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

# Random profile matrix: n profiles, `nloci` loci, allele indices in
# 1..nalleles, a share `na` of cells missing.
random_profiles <- function(n, nloci, nalleles, na = 0) {
  x <- matrix(sample.int(nalleles, 2 * n * nloci, replace = TRUE), n, 2 * nloci)
  if (na > 0) x[sample(length(x), round(na * length(x)))] <- NA_integer_
  x
}

# Random allele frequency matrix, columns summing to 1.
random_freqs <- function(nalleles, nloci) {
  f <- matrix(stats::rexp(nalleles * nloci), nalleles, nloci)
  sweep(f, 2, colSums(f), "/")
}

# Valgrind emulates the 80-bit long double with double precision, so tests
# of extended-precision sums cannot pass under it (the memory check sets
# this variable).
skip_if_long_double_emulated <- function() {
  skip_if(nzchar(Sys.getenv("TAVROLIN_UNDER_VALGRIND")),
          "long double is computed in double precision under valgrind")
}

# The short valgrind pass of the memory check sets TAVROLIN_TEST_SMALL, so
# that tests whose fixtures are large for valgrind take the `small` size
# (still more than one block of the comparison kernels).
test_size <- function(full, small) {
  if (nzchar(Sys.getenv("TAVROLIN_TEST_SMALL"))) small else full
}
