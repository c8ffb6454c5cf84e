# Familial search of 100 targets against 10^6 database profiles at 20 loci,
# parent-child: kinship_search() against kinship_index_matrix() followed by
# a sort of every target's column, in time and peak memory. Each approach
# runs in a child R process of its own, which reads its high-water mark of
# resident memory (VmHWM) from /proc/self/status, so that one approach's
# garbage does not count against the other.
# Run by hand: Rscript bench/search.R [database size] [top]
# (after scripts/test.R or scripts/demo.R has installed the package into
# .Rlib). Linux only, for /proc.

args <- commandArgs(trailingOnly = TRUE)

vm_hwm_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- as.numeric(sub("^VmHWM:\\s*([0-9]+) kB$", "\\1", grep("^VmHWM:", status, value = TRUE)))
  kb / 1024
}

# Synthetic frequencies (15 alleles per locus, labelled 1..15) and profiles
# drawn from them, integer-coded with the labels as values.
make_data <- function(n, ntargets, nloci = 20L, nalleles = 15L) {
  set.seed(1)
  loci <- sprintf("L%02d", seq_len(nloci))
  freqs <- lapply(seq_len(nloci), function(l) {
    f <- stats::rexp(nalleles)
    stats::setNames(f / sum(f), seq_len(nalleles))
  })
  names(freqs) <- loci
  draw <- function(m) {
    cols <- paste0(rep(loci, each = 2L), c(".1", ".2"))
    x <- matrix(0L, m, 2L * nloci, dimnames = list(NULL, cols))
    for (l in seq_len(nloci))
      x[, 2L * l - 1:0] <- sample.int(nalleles, 2L * m, replace = TRUE, prob = freqs[[l]])
    x
  }
  list(freqs = freqs, db = draw(n), targets = draw(ntargets))
}

child <- function(approach, n, top) {
  .libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
  suppressPackageStartupMessages(library(Tavrolin))
  d <- make_data(n, 100L)
  tabs <- kinship_tables(d$freqs, "parent-child")
  gc()
  before <- vm_hwm_mb()
  took <- system.time({
    res <- if (approach == "search") {
      # the reading kinship_index_matrix() takes, so that both do the same work
      kinship_search(d$targets, d$db, tables = tabs, top = top, one_allele = "missing",
                     progress = FALSE)
    } else {
      m <- kinship_index_matrix(d$targets, d$db, tables = tabs)
      rows <- lapply(seq_len(ncol(m)), function(t) order(m[, t], decreasing = TRUE)[seq_len(top)])
      data.frame(target = rep(seq_along(rows), each = top), rank = rep(seq_len(top), length(rows)),
                 row = unlist(rows), ki = m[cbind(unlist(rows), rep(seq_along(rows), each = top))])
    }
  })[["elapsed"]]
  saveRDS(list(time = took, before = before, peak = vm_hwm_mb(),
               res = res[c("target", "rank", "row", "ki")]), Sys.getenv("SEARCH_BENCH_OUT"))
}

if (length(args) >= 1L && args[1L] == "child") {
  child(args[2L], as.numeric(args[3L]), as.integer(args[4L]))
} else {
  n <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e6
  top <- if (length(args) >= 2L) as.integer(args[2L]) else 10L
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
  run <- function(approach) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), "child", approach, format(n, scientific = FALSE), top),
                      env = paste0("SEARCH_BENCH_OUT=", out))
    if (status != 0L) stop(sprintf("the %s run failed (status %d)", approach, status))
    readRDS(out)
  }
  search <- run("search")
  matrix_sort <- run("matrix")
  # Ties are rare with continuous indices; both lists must agree.
  stopifnot(isTRUE(all.equal(search$res, matrix_sort$res, check.attributes = FALSE)))
  cat(sprintf("100 targets x %s profiles, 20 loci, parent-child, top %d\n",
              format(n, big.mark = ",", scientific = FALSE), top))
  runs <- list(list("kinship_search()", search),
               list("kinship_index_matrix() + sort", matrix_sort))
  for (r in runs) {
    cat(sprintf("  %-31s %7.2f s   peak %7.0f MB (%6.0f MB with the data alone)\n",
                r[[1]], r[[2]]$time, r[[2]]$peak, r[[2]]$before))
  }
}
