# The vector utilities and allele counts on large inputs, each against the
# base-R computation of the same numbers.
# Run by hand: Rscript bench/utilities.R (after scripts/test.R or
# scripts/demo.R has installed the package into .Rlib).
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)

routine <- function(name, ...) .Call(paste0("Tavrolin_", name), ..., PACKAGE = "Tavrolin")
time_of <- function(f, reps = 5) {
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}
report <- function(what, native, base) {
  t_native <- time_of(native)
  t_base <- time_of(base)
  cat(sprintf("%-44s native %.4f s, base R %.4f s, ratio %.1f\n", what, t_native, t_base,
              t_base / t_native))
}

set.seed(1)
n <- 1e7
x <- rnorm(n)
y <- rnorm(n)
breaks <- sort(rnorm(1e4))

stopifnot(identical(routine("ZfindIntervalcpp", x, breaks), findInterval(x, breaks)))
report("ZfindIntervalcpp, 1e7 values, 1e4 breaks",
       function() routine("ZfindIntervalcpp", x, breaks), function() findInterval(x, breaks))

k <- n %/% 2
stopifnot(identical(routine("Zstl_nth_element", x, k)[k + 1], sort(x, decreasing = TRUE)[k + 1]))
report("Zstl_nth_element, 1e7 values, the median",
       function() routine("Zstl_nth_element", x, k),
       function() -sort(-x, partial = k + 1))

stopifnot(identical(routine("Zsumprodxy", x, y), sum(x * y)))
report("Zsumprodxy, 1e7 values", function() routine("Zsumprodxy", x, y), function() sum(x * y))

v <- abs(y) + 1
report("Zallfinitepos, 1e7 values",
       function() routine("Zallfinitepos", v, 1L, length(v)),
       function() all(is.finite(v) & v >= .Machine$double.xmin))

profiles <- matrix(sample.int(30, 1e6 * 40, replace = TRUE), 1e6, 40)
weights <- rep(1, 1e6)
table_counts <- function() {
  vapply(1:20, function(l) tabulate(c(profiles[, 2 * l - 1], profiles[, 2 * l]), 30) + 0,
         numeric(30))
}
stopifnot(identical(routine("Zcountallelescpp", profiles, 30L, weights), table_counts()))
report("Zcountallelescpp, 1e6 profiles x 20 loci",
       function() routine("Zcountallelescpp", profiles, 30L, weights), table_counts)

seen <- matrix(sample.int(30, 1e6 * 4, replace = TRUE), 1e6, 4)
drawn <- matrix(sample.int(30, 1e6 * 2, replace = TRUE), 1e6, 2)
freqs <- rep(1 / 30, 30)
theta <- 0.01
nextalleles_r <- function() {
  out <- rep(1, nrow(drawn))
  for (d in seq_len(ncol(drawn))) {
    before <- cbind(seen, drawn[, seq_len(d - 1), drop = FALSE])
    count <- rowSums(before == drawn[, d])
    out <- ((count * theta + (1 - theta) * freqs[drawn[, d]]) /
              ((ncol(before) - 1L) * theta + 1)) * out
  }
  out
}
stopifnot(identical(routine("Zprnextalleles", drawn, seen, freqs, theta), nextalleles_r()))
report("Zprnextalleles, 1e6 queries, 4 seen, 2 drawn",
       function() routine("Zprnextalleles", drawn, seen, freqs, theta), nextalleles_r)
