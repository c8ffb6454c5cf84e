# Database searches on a synthetic STR-like code matrix: one query against
# 10^7 profiles at 20 loci, and 10^4 queries against 10^6 profiles, at high
# stringency with no mismatch and at least 8 loci, on 15 threads. The
# profile sets are built from codes directly, so that only the search is
# timed.
# Last, expected counts with standard errors on databases of several kits.
# Run by hand from the checkout root after the package is installed:
#   Rscript bench/search-database.R [quick]
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)
quick <- "quick" %in% commandArgs(trailingOnly = TRUE)
threads <- 15L

# Per locus 8 to 25 alleles with skewed frequencies, as codes.
codes_db <- function(n, nloci, seed = 1) {
  set.seed(seed)
  x <- matrix(0L, n, 2 * nloci)
  sizes <- integer(nloci)
  for (l in seq_len(nloci)) {
    k <- sample(8:25, 1)
    sizes[l] <- k
    f <- stats::rexp(k)^2
    x[, 2 * l - 1] <- sample.int(k, n, TRUE, prob = f)
    x[, 2 * l] <- sample.int(k, n, TRUE, prob = f)
  }
  loci <- sprintf("L%02d", seq_len(nloci))
  colnames(x) <- paste0(rep(loci, each = 2), c(".1", ".2"))
  list(codes = x, sizes = sizes, loci = loci)
}

as_set <- function(d) {
  alleles <- lapply(d$sizes, function(k) as.character(seq_len(k) + 4))
  names(alleles) <- d$loci
  structure(list(codes = d$codes, alleles = alleles, loci = d$loci, ids = NULL,
                 one_allele = "homozygote", filled = integer(0),
                 cache = new.env(parent = emptyenv())), class = "tavrolin_profiles")
}

time_search <- function(label, queries, db) {
  t <- system.time(res <- search_database(queries, db, min_loci = 8, progress = FALSE,
                                          threads = threads))[["elapsed"]]
  cat(sprintf("%-45s %8.3f s  (%d candidates)\n", label, t, nrow(res)))
}

n1 <- if (quick) 1e6 else 1e7
d <- codes_db(n1, 20)
db <- as_set(d)
q <- as.data.frame(lapply(seq_len(20), function(l) {
  paste(d$codes[42, 2 * l - 1] + 4, d$codes[42, 2 * l] + 4, sep = "/")
}), col.names = d$loci)
invisible(search_database(q, db, min_loci = 8, progress = FALSE, threads = threads))  # warm
time_search(sprintf("1 query, %g profiles, 20 loci", n1), q, db)

n2 <- if (quick) 1e5 else 1e6
d2 <- codes_db(n2, 20, seed = 2)
db2 <- as_set(d2)
nq <- 1e4
rows <- sample.int(n2, nq)
qs <- as.data.frame(lapply(seq_len(20), function(l) {
  paste(d2$codes[rows, 2 * l - 1] + 4, d2$codes[rows, 2 * l] + 4, sep = "/")
}), col.names = d2$loci)
time_search(sprintf("%g queries, %g profiles, 20 loci", nq, n2), qs, db2)

# Expected counts with their standard errors on the shipped database (11
# kits at 18 loci), and on a database of 60 kits drawn from it.
data(str_db, str_freqs, package = "Tavrolin", envir = environment())
t <- system.time(expected_counts(str_db, str_freqs, progress = FALSE))[["elapsed"]]
cat(sprintf("%-45s %8.3f s\n", "expected counts, str_db (11 kits)", t))
set.seed(3)
kits <- matrix(stats::runif(60 * 18) > 0.1, 60, 18)
lost <- !kits[sample.int(60, nrow(str_db), TRUE), rep(1:18, each = 2)]
many <- as.matrix(str_db)
many[lost] <- NA
t <- system.time(expected_counts(many, str_freqs, progress = FALSE))[["elapsed"]]
cat(sprintf("%-45s %8.3f s\n", "expected counts, 3000 profiles of 60 kits", t))
