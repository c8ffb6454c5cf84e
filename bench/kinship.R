# Kinship indices at 20 loci: the native routines against vectorised plain-R
# computations of the same numbers.
#   Zki, one profile against 10^6 database profiles (unpaired, product column);
#   ZcompKItargetsdbwithtable, 100 targets against 10^5 database profiles.
# Run by hand: Rscript bench/kinship.R (after scripts/test.R or scripts/demo.R
# has installed the package into .Rlib).
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)

set.seed(1)
nloci <- 20
nalleles <- 15
theta <- 0.01
k <- c(0.25, 0.5, 0.25)
freqs <- matrix(rexp(nalleles * nloci), nalleles, nloci)
freqs <- sweep(freqs, 2, colSums(freqs), "/")
profiles <- function(n) matrix(sample.int(nalleles, 2 * n * nloci, replace = TRUE), n, 2 * nloci)

time_of <- function(f, reps = 5) {
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}
report <- function(what, t_native, t_r) {
  cat(sprintf("%s: native %.4f s, vectorised R %.4f s, ratio %.1f\n", what, t_native, t_r,
              t_r / t_native))
}

# ---- Zki ----------------------------------------------------------------

# Per locus, the nine factors of x's alleles against y's genotype, indexed by
# (number of A in y) + 3 * (number of B in y), then one lookup per profile.
# The factors come from the tests' plain-R oracle, which follows the native
# order of operations, so the results are bit-identical.
source(file.path("tests", "testthat", "helper-kinship.R"))
ki_r <- function(x, y, freqs, k, t) {
  out <- rep(1, nrow(y))
  # y's alleles as A, B or another allele (0), in every combination
  pairs <- expand.grid(C = 1:3, D = 1:3)
  for (l in seq_len(ncol(y) %/% 2)) {
    A <- x[1, 2 * l - 1]
    B <- x[1, 2 * l]
    allele <- c(A, B, 0L)
    f <- rep(k[1], 9)
    for (r in seq_len(nrow(pairs))) {
      C <- allele[pairs$C[r]]
      D <- allele[pairs$D[r]]
      f[(C == A) + (D == A) + 3L * ((C == B) + (D == B)) + 1L] <-
        ki_factor_r(A, B, C, D, freqs[A, l], freqs[B, l], k[1], k[2], k[3], t)
    }
    C <- y[, 2 * l - 1]
    D <- y[, 2 * l]
    out <- out * f[(C == A) + (D == A) + 3L * ((C == B) + (D == B)) + 1L]
  }
  out
}

n <- 1e6
x <- profiles(1)
y <- profiles(n)
native_ki <- function() .Call("Tavrolin_Zki", x, 0L, y, 0:19, 0:19, freqs, k[1], k[2], k[3],
                              theta, 0L, PACKAGE = "Tavrolin")
stopifnot(identical(native_ki()[, 1], ki_r(x, y, freqs, k, theta)))
report(sprintf("Zki unpaired, 1 x %g profiles, %d loci", n, nloci), time_of(native_ki),
       time_of(function() ki_r(x, y, freqs, k, theta), reps = 3))
rm(y)

# ---- ZcompKItargetsdbwithtable ---------------------------------------------

G <- nalleles * (nalleles + 1) / 2
tables <- lapply(seq_len(nloci), function(l) rexp(G * G))
genotype_of <- function(a, b) Tavrolin:::genotype_index(a, b, nalleles)
# Genotype indices are computed once per locus; each target then multiplies
# one looked-up vector per locus over the whole database. (Multiplying a
# whole database x targets matrix per locus through outer() is several times
# slower.)
targetsdb_r <- function(tables, targets, db) {
  loci <- seq_len(ncol(targets) %/% 2)
  gd <- lapply(loci, function(l) genotype_of(db[, 2 * l - 1], db[, 2 * l]) + 1L)
  gt <- lapply(loci, function(l) genotype_of(targets[, 2 * l - 1], targets[, 2 * l]) * G)
  out <- matrix(1, nrow(db), nrow(targets))
  for (i in seq_len(nrow(targets))) {
    v <- rep(1, nrow(db))
    for (l in loci) v <- v * tables[[l]][gt[[l]][i] + gd[[l]]]
    out[, i] <- v
  }
  out
}

targets <- profiles(100)
db <- profiles(1e5)
native_tdb <- function() .Call("Tavrolin_ZcompKItargetsdbwithtable", tables, targets, db,
                               PACKAGE = "Tavrolin")
stopifnot(identical(native_tdb(), targetsdb_r(tables, targets, db)))
report(sprintf("ZcompKItargetsdbwithtable, %d targets x %g profiles, %d loci", nrow(targets),
               nrow(db), nloci),
       time_of(native_tdb), time_of(function() targetsdb_r(tables, targets, db), reps = 3))
# A fresh result of this size costs about this much to allocate and touch,
# whoever fills it.
cat(sprintf("  (R's own matrix(1, %g, %d) alone: %.4f s)\n", nrow(db), nrow(targets),
            time_of(function() matrix(1, nrow(db), nrow(targets)))))
cat("load:", system("uptime", intern = TRUE), "\n")
