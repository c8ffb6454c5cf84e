# Speed of the simulation in R: profiles, relatives and the power of a
# search. Run by hand from the checkout's root after the package is
# installed into .Rlib:  Rscript bench/simulate.R
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
suppressPackageStartupMessages(library(Tavrolin))
data(str_freqs, package = "Tavrolin")

elapsed <- function(expr) system.time(expr)[["elapsed"]]

cat("simulate_profiles, 18 loci:\n")
for (n in c(1e4, 1e5, 1e6)) {
  t <- elapsed(db <- simulate_profiles(n, str_freqs, seed = 1))
  cat(sprintf("  %8.0f profiles: %.2f s (theta = 0)\n", n, t))
}
t <- elapsed(simulate_profiles(1e5, str_freqs, theta = 0.02, seed = 1))
cat(sprintf("  %8.0f profiles: %.2f s (theta = 0.02, one subpopulation)\n", 1e5, t))

cat("\nsimulate_relatives and kinship_index_pairs, 18 loci, 10^5 pairs:\n")
x <- simulate_profiles(1e5, str_freqs, seed = 2)
for (rel in c("parent-child", "full-siblings")) {
  t1 <- elapsed(y <- simulate_relatives(x, rel, str_freqs, seed = 3))
  t2 <- elapsed(kinship_index_pairs(x, y, str_freqs, rel))
  cat(sprintf("  %-13s relatives %.2f s, indices %.2f s\n", rel, t1, t2))
}
t1 <- elapsed(y <- simulate_relatives(x, "parent-child", str_freqs, mutation = 0.002, seed = 3))
cat(sprintf("  %-13s relatives with mutation %.2f s\n", "parent-child", t1))

cat("\nsearch_power, 18 loci, 10^4 pairs, 7 thresholds, top 10, exact tails of 20 targets:\n")
for (rel in c("parent-child", "full-siblings")) {
  t <- elapsed(search_power(rel, str_freqs, db_size = 1e6, top = 10, n = 1e4, n_exact = 20,
                            seed = 4))
  cat(sprintf("  %-13s %.2f s\n", rel, t))
}

# The native simulation behind search_power()'s power column: target and
# relative pairs summarised per threshold, nothing per pair stored. Twenty
# loci: the eighteen of str_freqs and two of them again under other names.
cat("\nNative simulation, 20 loci, parent-child and full-sibling indices, 7 thresholds:\n")
f20 <- unclass(as_freqs(str_freqs))
f20 <- as_freqs(c(f20, list(XA = f20[["FGA"]], XB = f20[["D18S51"]])))
pc <- ibd_probs("parent-child")
fs <- ibd_probs("full-siblings")
count_pairs <- function(n, threads) {
  Tavrolin:::simulate_pair_counts(n, fs, f20, names(f20), 0, 10^(0:6), indices = list(pc, fs),
                                  threads = threads)
}
set.seed(6)
t1 <- elapsed(count_pairs(1e6, 1L))
cat(sprintf("  %8.0e pairs on  1 thread : %6.2f s\n", 1e6, t1))
threads <- min(15L, parallel::detectCores())
t15 <- elapsed(big <- count_pairs(1e8, threads))
cat(sprintf("  %8.0e pairs on %2d threads: %6.2f s (goal: at most 60 s on 15)\n", 1e8, threads,
            t15))
cat("  full siblings above 1, 10, ..., 10^6:", format(big$above[, 2] / 1e8, digits = 4), "\n")
t <- elapsed(search_power("full-siblings", f20, db_size = 1e6, n = 1e7, n_exact = 5,
                          seed = 7, threads = threads, progress = FALSE))
cat(sprintf("  search_power, full siblings, 10^7 pairs, 5 exact tails (most of it): %.2f s\n",
            t))
