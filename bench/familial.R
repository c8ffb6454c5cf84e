# Familial search at scale, each figure from a child R process of its own
# (peak resident memory is its high-water mark, VmHWM from /proc/self/status):
#   memory   one target against 10^6 profiles at a locus of 150 alleles
#            (11,325 genotypes: a table of every genotype pair would hold
#            1.3e8 factors, 1 GB), with and without mutation, against
#            kinship_index() on the same profiles;
#   matrix   one target against 10^5 profiles of 20 loci given as a plain
#            matrix, against kinship_index() + order() on the same matrix;
#   threads  100 targets against 10^6 profiles of 20 loci on 1, 7 and 15
#            threads (the same hits), with the load average;
#   auto     threshold = "auto" for 10 targets against 10^5 profiles of 10
#            loci (the exact unrelated tail of every target).
# Run by hand: Rscript bench/familial.R [memory|matrix|threads|auto ...]
# (after the package is installed into .Rlib, or the library named by
# TAVROLIN_LIB). Linux only, for /proc.

args <- commandArgs(trailingOnly = TRUE)

vm_hwm_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(sub("^VmHWM:\\s*([0-9]+) kB$", "\\1", grep("^VmHWM:", status, value = TRUE)))
  kb / 1024
}

# Frequencies of `nalleles` repeat numbers per locus and profiles drawn
# from them.
make_data <- function(n, ntargets, nloci, nalleles) {
  set.seed(1)
  loci <- sprintf("L%02d", seq_len(nloci))
  freqs <- lapply(seq_len(nloci), function(l) {
    f <- stats::rexp(nalleles)
    stats::setNames(f / sum(f), seq(5, length.out = nalleles))
  })
  names(freqs) <- loci
  draw <- function(m) {
    cols <- paste0(rep(loci, each = 2L), c(".1", ".2"))
    x <- matrix("", m, 2L * nloci, dimnames = list(NULL, cols))
    for (l in seq_len(nloci))
      x[, 2L * l - 1:0] <- sample(names(freqs[[l]]), 2L * m, replace = TRUE, prob = freqs[[l]])
    x
  }
  list(freqs = freqs, db = draw(n), targets = draw(ntargets))
}

timed <- function(expr) system.time(expr)[["elapsed"]]

child <- function(what) {
  .libPaths(c(Sys.getenv("TAVROLIN_LIB", file.path(getwd(), ".Rlib")), .libPaths()))
  suppressPackageStartupMessages(library(Tavrolin))
  out <- switch(what,
    memory = {
      d <- make_data(1e6, 1L, 1L, 150L)
      gc()
      before <- vm_hwm_mb()
      rates <- c(0, 0.002)
      hits <- list()
      took <- vapply(seq_along(rates), function(i) {
        timed(hits[[i]] <<- kinship_search(d$targets, d$db, d$freqs, mutation = rates[i],
                                           top = 10, progress = FALSE, threads = 1))
      }, 0)
      peak <- vm_hwm_mb()
      for (i in seq_along(rates)) {
        ki <- kinship_index(d$targets[1, ], d$db, d$freqs, mutation = rates[i])
        stopifnot(isTRUE(all.equal(hits[[i]]$ki, unname(sort(ki, decreasing = TRUE)[1:10]),
                                   tolerance = 1e-14)))
      }
      c(sprintf("mutation %-5s %6.2f s", format(rates), took),
        sprintf("peak %.0f MB, %.0f MB with the data alone: %.0f MB for the search", peak,
                before, peak - before))
    },
    matrix = {
      d <- make_data(1e5, 1L, 20L, 15L)
      t1 <- d$targets[1, ]
      direct <- timed(for (i in 1:5) {
        ki <- kinship_index(t1, d$db, d$freqs)
        top <- order(ki, decreasing = TRUE)[1:10]
      }) / 5
      search <- timed(for (i in 1:5) h <- kinship_search(t1, d$db, d$freqs, progress = FALSE)) / 5
      stopifnot(identical(h$row, top))
      sprintf("kinship_search() %.3f s, kinship_index() + order() %.3f s: %.2fx", search, direct,
              search / direct)
    },
    threads = {
      d <- make_data(1e6, 100L, 20L, 15L)
      db <- as_profiles(d$db)
      counts <- c(1L, 7L, 15L)
      hits <- list()
      took <- vapply(counts, function(k) {
        timed(hits[[length(hits) + 1L]] <<- kinship_search(d$targets, db, d$freqs,
                                                           progress = FALSE, threads = k))
      }, 0)
      stopifnot(all(vapply(hits, identical, TRUE, hits[[1L]])))
      c(sprintf("%2d thread%s %.2f s (%.1fx)", counts, ifelse(counts == 1L, " ", "s"), took,
                took[1L] / took),
        sprintf("load average %s (database read once by as_profiles())",
                paste(readLines("/proc/loadavg"), collapse = "")))
    },
    auto = {
      d <- make_data(1e5, 10L, 10L, 15L)
      took <- timed(h <- kinship_search(d$targets, d$db, d$freqs, "full-siblings",
                                        threshold = "auto", progress = FALSE))
      sprintf("%.2f s, %d leads at most 1 expected unrelated each", took, nrow(h))
    })
  saveRDS(out, Sys.getenv("FAMILIAL_BENCH_OUT"))
}

if (length(args) >= 1L && args[1L] == "child") {
  child(args[2L])
} else {
  parts <- if (length(args)) args else c("memory", "matrix", "threads", "auto")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
  for (what in parts) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "child", what),
                      env = paste0("FAMILIAL_BENCH_OUT=", out))
    if (status != 0L) stop(sprintf("the %s run failed (status %d)", what, status))
    cat(what, ":\n", paste0("  ", readRDS(out), "\n"), sep = "")
  }
}

# One run of each on this machine (15 cores), 2026-12-25:
#   memory   10^6 profiles, 150 alleles: 0.27 s without mutation, 0.28 s with
#            it, 16 MB above the data (the whole genotype-pair table alone
#            would be 1 GB)
#   matrix   1.08x kinship_index() + order() (0.118 s against 0.109 s)
#   threads  3.13 s on 1 thread, 1.84 s on 15: most of the rest is the R
#            work per block (reading the block, keeping each target's best)
# 2027-01-04, each block scored and folded into the best natively in one
# pass, at a load average of 9 to 10 on the 15 cores (other work running):
#   threads  1.61 s on 1 thread, 0.66 s on 7, 0.39 s on 15; what stays on
#            the R thread is reading and indexing each block of the
#            database, about 0.25 s per 10^6 profiles of 20 loci
#   auto     0.63 s for 10 targets at 10 loci, full siblings
# 2027-01-05, the database read once by as_profiles() searched in one native
# pass over its codes (no index, no work per block in R), at a load average
# of 5 to 7 from other work on the 15 cores:
#   threads  1.18 s on 1 thread, 0.25 s on 7, 0.19-0.20 s on 15 (6.0-6.2x);
#            at a load average of 3.7 earlier the same day 1.34 s and 0.15 s
#            (9.0x). About 20 ms of each call is the targets' set-up in R.
