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

# Significand bits of the long double that the native sums and products
# use: 64 for the x87 format of x86, 113 for the IEEE quad format of Linux
# on aarch64, 53 where long double is double (macOS on arm64).
extended_digits <- function() {
  d <- .Machine$longdouble.digits
  if (is.null(d)) 53L else as.integer(d)
}

# 1 plus 4096 terms of 2^-60, added one by one in the extended format: every
# term survives when the significand has room for 2^-60 next to 1.
one_plus_small_terms <- function() if (extended_digits() > 60L) 1 + 2^-48 else 1

# Whether the native sums and products really carry more bits than double:
# not where long double is double, nor under valgrind, which computes it in
# double precision.
extended_is_wider <- function() {
  extended_digits() > 53L && !nzchar(Sys.getenv("TAVROLIN_UNDER_VALGRIND"))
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

# The value of `expr` with option `option` set to `opt` (NULL: unset) and
# environment variable `var` set to `env` (NA: unset); both are restored
# afterwards. An error is returned as its condition.
with_setting <- function(option, opt, var, env, expr) {
  old_opt <- options(stats::setNames(list(opt), option))
  old_env <- Sys.getenv(var, NA)
  set_env <- function(value) {
    if (is.na(value)) Sys.unsetenv(var) else do.call(Sys.setenv, stats::setNames(list(value), var))
  }
  set_env(env)
  on.exit({
    options(old_opt)
    set_env(old_env)
  })
  tryCatch(expr, error = identity)
}
