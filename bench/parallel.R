# Speed-up of the database comparison on several processes of one thread
# each: a synthetic database of 100,000 profiles at 18 loci (5 * 10^9 pairs),
# compared on 1, 2, 4 and 8 processes; the results must be identical. (The
# threads of one process: bench/threads.R.)
# Run by hand: Rscript bench/parallel.R [profiles] (after scripts/test.R or
# scripts/demo.R has installed the package into .Rlib).
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[1]) else 100000L
set.seed(7)
db <- do.call(cbind, lapply(str_freqs, function(f) {
  matrix(sample(names(f), 2 * n, replace = TRUE, prob = f), n, 2)
}))
colnames(db) <- paste0(rep(names(str_freqs), each = 2), c(".1", ".2"))

# The load of other processes on the machine skews the figures.
load_average <- function() {
  if (!file.exists("/proc/loadavg")) return("unknown")
  paste(utils::head(strsplit(readLines("/proc/loadavg"), " ")[[1]], 3), collapse = " ")
}

cat(sprintf("%s profiles, %d loci, %s pairs; %d cores, load average %s\n",
            format(n, big.mark = ","), length(str_freqs),
            format(n * (n - 1) / 2, big.mark = ","), parallel::detectCores(),
            load_average()))

time_of <- function(workers, reps = 3) {
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    t0 <- proc.time()[["elapsed"]]
    res <- compare_database(db, threshold = 12, progress = FALSE, workers = workers,
                            threads = 1L)
    times[r] <- proc.time()[["elapsed"]] - t0
  }
  list(time = stats::median(times), res = res)
}

# Reading the labels and numbering the alleles, which every call does once
# in this process before any share starts.
t0 <- proc.time()[["elapsed"]]
invisible(Tavrolin:::index_by_labels(Tavrolin:::profile_set(db, "db")))
cat(sprintf("preparing the profiles: %.2f s of each call\n", proc.time()[["elapsed"]] - t0))

base <- time_of(1L)
cat(sprintf("%2d process:   %6.2f s\n", 1L, base$time))
for (w in c(2L, 4L, 8L)) {
  run <- time_of(w)
  stopifnot(identical(run$res, base$res))
  cat(sprintf("%2d processes: %6.2f s  speed-up %.2f (identical result)\n", w, run$time,
              base$time / run$time))
}
