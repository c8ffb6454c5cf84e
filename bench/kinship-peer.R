# Kinship indices at 21 loci side by side with a peer's vectorised C++ (the
# relSim package's blockStats, which takes integer-coded profiles):
#   one profile against 10^5 database profiles, parent-child and full
#   siblings; 10^5 pairs (parent-child).
# Ours is timed with the database read once (as_profiles(), after one call
# has indexed it against the frequencies) and unprepared (a data frame of
# allele labels as read.csv gives them, read on every call).
# Run by hand: Rscript bench/kinship-peer.R (after scripts/test.R or
# scripts/demo.R has installed the package into .Rlib). One core. relSim is
# installed from the configured repository into a temporary library; it is
# no dependency of the package, and without it only our figures are shown.
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
suppressPackageStartupMessages(library(Tavrolin))

peer_lib <- file.path(tempdir(), "peer-lib")
dir.create(peer_lib, showWarnings = FALSE)
peer <- tryCatch({
  suppressWarnings(utils::install.packages("relSim", lib = peer_lib, quiet = TRUE))
  loadNamespace("relSim", lib.loc = c(peer_lib, .libPaths()))
  TRUE
}, error = function(e) {
  message("relSim could not be installed (", conditionMessage(e), "); showing our figures only")
  FALSE
})

# 21 loci of real frequencies: the 18 of str_freqs and three of them again
# under other names.
data(str_freqs)
f <- unclass(str_freqs)
extra <- f[1:3]
names(extra) <- paste0(names(extra), "b")
f <- c(f, extra)
freqs <- as_freqs(f)
nloci <- length(freqs)
n <- 1e5

set.seed(1)
coded <- function(n) {
  m <- matrix(0L, n, 2 * nloci)
  for (l in seq_len(nloci))
    m[, 2 * l - 1:0] <- sample.int(length(f[[l]]), 2 * n, TRUE, prob = f[[l]])
  m
}
as_labels <- function(m) {
  out <- as.data.frame(lapply(seq_len(ncol(m)), function(j) names(f[[(j + 1) %/% 2]])[m[, j]]),
                       stringsAsFactors = FALSE)
  names(out) <- paste0(rep(names(f), each = 2), c(".1", ".2"))
  # numeric columns where every label is a number, as read.csv reads them
  num <- vapply(out, function(col) !anyNA(suppressWarnings(as.numeric(col))), NA)
  out[num] <- lapply(out[num], as.numeric)
  out
}
ydb <- coded(n)
xone <- ydb[1, , drop = FALSE]
ydb[1, ] <- coded(1)
xpairs <- coded(n)
ydf <- as_labels(ydb)
xdf <- as_labels(xone)
xpdf <- as_labels(xpairs)
db <- as_profiles(ydf)
xp <- as_profiles(xpdf)

time_of <- function(f, reps = 7) {
  f()
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}

# The peer's input: profile-major integer vectors, the fixed profile
# repeated once per database profile; codes 1 and 2 score full siblings
# and parent-child.
peer_time <- function(a, b, code) {
  if (!peer) return(NA_real_)
  block <- get("blockStats", envir = asNamespace("relSim"))
  pa <- as.vector(t(a))
  pb <- as.vector(t(b))
  fl <- unname(lapply(f, unname))
  time_of(function() block(pa, pb, nrow(b), fl, code))
}

rows <- list(
  list("one against 10^5, parent-child", "parent-child", 2L, one = TRUE),
  list("one against 10^5, full siblings", "full-siblings", 1L, one = TRUE),
  list("10^5 pairs, parent-child", "parent-child", 2L, one = FALSE),
  list("10^5 pairs, full siblings", "full-siblings", 1L, one = FALSE)
)
cat(sprintf("%-34s %10s %10s %10s %9s %9s\n", "", "prepared", "unprep.", "peer",
            "prep/peer", "unp/peer"))
for (r in rows) {
  rel <- r[[2]]
  if (r$one) {
    t_prep <- time_of(function() kinship_index(xdf, db, freqs, rel))
    t_raw <- time_of(function() kinship_index(xdf, ydf, freqs, rel))
    stopifnot(identical(kinship_index(xdf, db, freqs, rel), kinship_index(xdf, ydf, freqs, rel)))
    t_peer <- peer_time(xone[rep(1L, n), , drop = FALSE], ydb, r[[3]])
  } else {
    t_prep <- time_of(function() kinship_index_pairs(xp, db, freqs, rel))
    t_raw <- time_of(function() kinship_index_pairs(xpdf, ydf, freqs, rel))
    t_peer <- peer_time(xpairs, ydb, r[[3]])
  }
  cat(sprintf("%-34s %9.4fs %9.4fs %9.4fs %9.2f %9.2f\n", r[[1]], t_prep, t_raw, t_peer,
              t_prep / t_peer, t_raw / t_peer))
}
