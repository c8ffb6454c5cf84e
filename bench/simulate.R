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
