# Match probabilities of 10^5 profiles at 20 loci: the native routine
# against a vectorised plain-R computation of the same numbers.
# Run by hand: Rscript bench/match-probability.R (after scripts/test.R or
# scripts/demo.R has installed the package into .Rlib).
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)

set.seed(1)
n <- 1e5
nloci <- 20
nalleles <- 15
freqs <- matrix(rexp(nalleles * nloci), nalleles, nloci)
freqs <- sweep(freqs, 2, colSums(freqs), "/")
x <- matrix(sample.int(nalleles, 2 * n * nloci, replace = TRUE), n, 2 * nloci)
theta <- 0.01

rmp_r <- function(x, freqs, theta) {
  out <- rep(1, nrow(x))
  for (l in seq_len(ncol(x) %/% 2)) {
    a <- x[, 2 * l - 1]
    b <- x[, 2 * l]
    p <- freqs[a, l]
    q <- freqs[b, l]
    g <- ifelse(a == b, ((1 - theta) * p + theta) * p, ((p + p) * q) * (1 - theta))
    out <- g * out
  }
  out
}

time_of <- function(f, reps = 5) {
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}
stopifnot(identical(.Call("Tavrolin_Zrmpcpp", x, freqs, theta, PACKAGE = "Tavrolin"),
                    rmp_r(x, freqs, theta)))
t_native <- time_of(function() .Call("Tavrolin_Zrmp", x, freqs, theta, 0L, PACKAGE = "Tavrolin"))
t_r <- time_of(function() rmp_r(x, freqs, theta))
cat(sprintf("Zrmp, %g profiles x %d loci: native %.4f s, vectorised R %.4f s, ratio %.1f\n",
            n, nloci, t_native, t_r, t_r / t_native))
