# All-pairs comparison on a synthetic STR-like database: nanoseconds per
# pair of the package's routines against a straightforward loop compiled
# here with the package's flags, and the split routine run by P separate
# R processes.
# Run by hand from the checkout root after scripts/test.R has installed the
# package: Rscript bench/dbcompare.R [quick | missing]
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)
suppressMessages(library(parallel))
quick <- "quick" %in% commandArgs(trailingOnly = TRUE)

run <- function(name, ...) .Call(paste0("Tavrolin_", name), ..., PACKAGE = "Tavrolin")

# Per locus 8 to 25 alleles with skewed frequencies, Hardy-Weinberg
# genotypes, about one allele in a thousand missing.
str_db <- function(n, nloci, seed = 1) {
  set.seed(seed)
  x <- matrix(0L, n, 2 * nloci)
  for (l in seq_len(nloci)) {
    k <- sample(8:25, 1)
    f <- rgamma(k, shape = 0.6)
    f <- f / sum(f)
    x[, 2 * l - 1] <- sample.int(k, n, replace = TRUE, prob = f) + 5L
    x[, 2 * l] <- sample.int(k, n, replace = TRUE, prob = f) + 5L
  }
  x[sample(length(x), length(x) %/% 1000)] <- NA_integer_
  # One profile in 200 is a near copy of another (a repeat sample or a
  # relative), differing in one locus: these are the hits.
  copies <- sample(n, n %/% 200)
  x[copies, ] <- x[sample(n, length(copies)), ]
  l <- sample(nloci, length(copies), replace = TRUE)
  x[cbind(copies, 2 * l)] <- x[cbind(copies, 2 * l)] + 1L
  as.vector(t(x))
}

elapsed <- function(f) system.time(f())[["elapsed"]]
# Other work shares the machine: the median of a few runs.
timed <- function(f, reps = 5) median(vapply(seq_len(reps), function(r) elapsed(f), 0))
pairs_of <- function(n) n * (n - 1) / 2
ns <- function(t, n) 1e9 * t / pairs_of(n)

# The straightforward loop, compiled with the flags R uses for packages.
plain_env <- new.env()
Rcpp::sourceCpp(file.path("bench", "dbcompare-plain.cpp"), env = plain_env)

load_now <- function() trimws(system("uptime", intern = TRUE))
cat(sprintf("%s, %d cores; %s\n", format(Sys.time(), tz = "UTC", usetz = TRUE), detectCores(),
            load_now()))

# Warm up (CPU clock, page faults) before timing.
invisible(run("Zdbcomparepairwise", str_db(20000, 16L), 16L, FALSE))

# The general entry point against the routines it replaces in the R layer,
# under both rules for missing codes, on databases with scattered missing
# alleles and with half the profiles from a kit without 8 of the loci. The
# variants take turns within each repetition, so that a change in the
# machine's load falls on all of them alike.
# Rscript bench/dbcompare.R missing  runs this part alone.
# Timed in CPU seconds of this process, which a busy machine disturbs less
# than the elapsed time; a sample is three calls, long enough for the
# clock's resolution.
cpu_time <- function(f, calls = 3) {
  t <- system.time(for (k in seq_len(calls)) f())
  (t[["user.self"]] + t[["sys.self"]]) / calls
}
missing_rules <- function(n = 20000, reps = 21) {
  cat(sprintf("general entry point, N %d, median of %d runs, CPU ns/pair:\n", n, reps))
  for (nloci in c(16L, 24L)) {
    for (kind in c("scattered missing alleles", "half without 8 loci")) {
      db <- str_db(n, nloci)
      if (kind != "scattered missing alleles") {
        x <- matrix(db, ncol = 2L * nloci, byrow = TRUE)
        x[sample(n, n %/% 2), seq_len(16)] <- NA_integer_
        db <- as.vector(t(x))
      }
      thr <- nloci - 2L
      variants <- list(
        counts_old = function() run("Zdbcomparepairwise", db, nloci, FALSE),
        counts_match = function() run("Zdbcompare", db, nloci, NA_integer_, 1L, 1L, FALSE, TRUE),
        counts_nothing = function() run("Zdbcompare", db, nloci, NA_integer_, 1L, 1L, FALSE, FALSE),
        hits_old = function() run("Zdbcomparepairwisetrackhits", db, nloci, thr, FALSE),
        hits_match = function() run("Zdbcompare", db, nloci, thr, 1L, 1L, FALSE, TRUE),
        hits_nothing = function() run("Zdbcompare", db, nloci, thr, 1L, 1L, FALSE, FALSE))
      stopifnot(identical(variants$hits_old(), variants$hits_match()),
                identical(variants$counts_old(), variants$counts_match()$M))
      times <- matrix(NA_real_, reps, length(variants), dimnames = list(NULL, names(variants)))
      for (r in seq_len(reps))
        for (v in (seq_along(variants) + r - 2L) %% length(variants) + 1L)
          times[r, v] <- cpu_time(variants[[v]])
      t <- apply(times, 2, stats::median)
      hits <- vapply(c("hits_old", "hits_nothing"), function(v) nrow(variants[[v]]()$hits), 0)
      cat(sprintf(paste0("  nloci %d, %s:\n",
                         "    counts: old %.3f, match %.3f (x%.3f), nothing %.3f (x%.3f)\n",
                         "    hits (threshold %d; %d hits, %d matching nothing): old %.3f, match %.3f (x%.3f), nothing %.3f (x%.3f)\n"),
                  nloci, kind, ns(t[["counts_old"]], n), ns(t[["counts_match"]], n),
                  t[["counts_match"]] / t[["counts_old"]], ns(t[["counts_nothing"]], n),
                  t[["counts_nothing"]] / t[["counts_old"]], thr, hits[[1]], hits[[2]],
                  ns(t[["hits_old"]], n), ns(t[["hits_match"]], n),
                  t[["hits_match"]] / t[["hits_old"]], ns(t[["hits_nothing"]], n),
                  t[["hits_nothing"]] / t[["hits_old"]]))
    }
  }
}
if ("missing" %in% commandArgs(trailingOnly = TRUE)) {
  missing_rules()
  quit(save = "no")
}

sizes <- if (quick) c(20000) else c(20000, 50000)
for (nloci in c(16L, 24L)) {
  for (n in sizes) {
    db <- str_db(n, nloci)
    t_fast <- timed(function() run("Zdbcomparepairwise", db, nloci, FALSE))
    M <- run("Zdbcomparepairwise", db, nloci, FALSE)
    stopifnot(sum(M) == pairs_of(n))
    # The plain loop on a subset (it is slow), scaled per pair.
    n_plain <- min(n, 12000)
    sub <- db[seq_len(2 * nloci * n_plain)]
    t_plain <- elapsed(function() plain_env$plain_dbcompare(sub, nloci, FALSE))
    stopifnot(identical(plain_env$plain_dbcompare(sub[seq_len(2 * nloci * 3000)], nloci, FALSE),
                        run("Zdbcomparepairwise", sub[seq_len(2 * nloci * 3000)], nloci, FALSE)))
    thr <- nloci - 2L
    t_hits <- timed(function() run("Zdbcomparepairwisetrackhits", db, nloci, thr, FALSE))
    t_mc <- timed(function() run("Zdbcomparepairwisemc", db, nloci, 1L, 1L))
    t_mch <- timed(function() run("Zdbcomparepairwisemctrackhits", db, nloci, thr, 1L, 1L))
    h <- run("Zdbcomparepairwisetrackhits", db, nloci, thr, FALSE)
    cat(sprintf(paste0("nloci %2d, N %6d: Zdbcomparepairwise %.3f ns/pair (%.2f s); plain loop %.2f ns/pair, ratio %.0f;\n",
                       "    trackhits(threshold %d, %d hits) %.3f ns/pair (x%.3f); mc %.3f ns/pair (x%.3f); mctrackhits %.3f ns/pair\n"),
                nloci, n, ns(t_fast, n), t_fast, ns(t_plain, n_plain), ns(t_plain, n_plain) / ns(t_fast, n),
                thr, nrow(h$hits), ns(t_hits, n), t_hits / t_fast, ns(t_mc, n), t_mc / t_fast,
                ns(t_mch, n)))
  }
}

# P processes each computing one interleaved share of the same database.
nloci <- 16L
for (n in if (quick) 20000 else c(50000, 100000)) {
db <- str_db(n, nloci)
t1 <- timed(function() run("Zdbcomparepairwisemc", db, nloci, 1L, 1L))
cat(sprintf("split, nloci %d, N %d: one process %.2f s\n", nloci, n, t1))
for (P in c(2L, 4L, 8L)) {
  cl <- makePSOCKcluster(P)
  clusterCall(cl, function(lib) { .libPaths(c(lib, .libPaths())); library(Tavrolin); NULL },
              file.path(getwd(), ".Rlib"))
  clusterExport(cl, c("db", "nloci", "P"), envir = environment())
  parts <- NULL
  tp <- timed(function() {
    parts <<- parLapply(cl, seq_len(P), function(start)
      .Call("Tavrolin_Zdbcomparepairwisemc", db, nloci, P, start, PACKAGE = "Tavrolin"))
  }, reps = 3)
  total <- Reduce(`+`, parts)
  stopCluster(cl)
  stopifnot(identical(total, run("Zdbcomparepairwise", db, nloci, FALSE)))
  cat(sprintf("  P = %d: %.2f s, %.3f of one process (target <= %.3f)\n", P, tp, tp / t1,
              1.25 / P))
}
}
missing_rules()
cat("after:", load_now(), "\n")
