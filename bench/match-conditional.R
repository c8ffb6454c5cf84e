# Conditional match probabilities of 10^6 profiles at 18 loci through
# match_prob(), against the genotype-frequency product of the native routine
# on the same profiles, and the R-side formula alone on the index matrix.
# Run by hand: Rscript bench/match-conditional.R (after scripts/test.R or
# scripts/demo.R has installed the package into .Rlib).
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)

set.seed(1)
n <- 1e6
data(str_freqs)
freqs <- str_freqs
db <- do.call(cbind, lapply(freqs, function(f) matrix(sample(names(f), 2 * n, TRUE, prob = f), n, 2)))
colnames(db) <- paste0(rep(names(freqs), each = 2), c(".1", ".2"))
db[sample(length(db), n %/% 100)] <- NA
theta <- 0.01

time_of <- function(f, reps = 3) {
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}
prep <- Tavrolin:::prepare(db, freqs, "db", one_allele = "missing")
fm <- Tavrolin:::freq_matrix(prep$freqs, prep$loci)
t_formula <- time_of(function() Tavrolin:::conditional_match(prep$index, fm, theta, FALSE))
t_native <- time_of(function() .Call("Tavrolin_Zrmpcpp", prep$index, fm, theta, PACKAGE = "Tavrolin"))
t_cond <- time_of(function() match_prob(db, freqs, theta))
t_prod <- time_of(function() match_prob(db, freqs, theta, method = "product"))
cat(sprintf("%g profiles x %d loci: conditional formula %.3f s, native product %.3f s\n",
            n, length(freqs), t_formula, t_native))
cat(sprintf("match_prob() whole call: conditional %.3f s, product %.3f s\n", t_cond, t_prod))
