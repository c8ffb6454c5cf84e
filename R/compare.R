# The all-pairs comparison of a profile database: for every pair, the number
# of loci that match fully and partially, tallied into a count matrix, with
# the pairs that reach a threshold of full matches listed as hits. It runs in
# this process with a progress bar, or split into interleaved shares over
# worker processes, which may live on other hosts.

#' Compare every pair of profiles in a database
#'
#' For every pair of profiles, counts the loci at which the two match fully
#' (the same two alleles, in either order) and partially (one allele in
#' common), tallies the pairs into a count matrix by these two numbers, and
#' lists the pairs with at least `threshold` fully matching loci. Duplicates
#' and close relatives of one another stand out as hits.
#'
#' The count matrix is the summary of matching and partially matching loci
#' used to review forensic databases (Weir 2004): entry \eqn{(m, q)} counts
#' the pairs with \eqn{m} fully and \eqn{q} partially matching loci. A locus
#' matches fully when the two unordered genotypes are equal, and partially
#' when they share an allele without being equal; `(7, 7)` against `(7, 9)`
#' is a partial match.
#'
#' @section Missing alleles: With `missing = "nothing"` (the default) a
#'   missing allele matches no allele, not even another missing one. A locus
#'   missing in either profile is then neither a full nor a partial match, so
#'   profiles typed with kits of different sizes do not match at the loci one
#'   of them lacks; a locus with one allele missing can still match
#'   partially through its other allele. With `missing = "match"` missing
#'   alleles are compared like allele labels, as earlier versions did: two
#'   profiles both missing a locus match fully there.
#'
#'   Which cells are missing depends on `one_allele`: with `"homozygote"`
#'   (the default) a locus typed as one allele and a blank is the homozygote
#'   of that allele before the comparison; with `"missing"` its blank is a
#'   missing allele. A locus with both cells blank is missing either way.
#'
#' @section Threads: The comparison runs on `threads` threads of this R
#'   process. The first profiles are taken in tiles from a shared queue; each
#'   thread keeps its own counts and the hits of each tile, which are joined
#'   in tile order at the end, so the result is identical to that of one
#'   thread, hits in the same order. The progress bar and the user interrupt
#'   work as with one thread: an interrupt stops every thread within a
#'   fraction of a second and the function returns `NULL`. The default,
#'   [tavrolin_threads()], is half the logical cores, set by the option
#'   `Tavrolin.threads` or the environment variable `TAVROLIN_THREADS`. More
#'   threads than cores draw a warning.
#'
#' @section Several processes and hosts: With `workers` above 1 (or a
#'   `cluster`) the first profiles of the pairs are dealt out in turn to the
#'   processes (process \eqn{s} of \eqn{P} takes profiles \eqn{s, s + P, s +
#'   2P, \ldots}), each compares its profiles with all later ones on
#'   `threads` threads, and the counts and hits are joined; the result is
#'   identical to that of one process. Each process receives the database
#'   once. `workers` is capped at the number of first profiles, and more
#'   workers than cores draw a warning. Without a cluster, the workers are
#'   forked from this R process where the platform allows (a socket cluster
#'   on Windows); with `workers` = \eqn{W} there are \eqn{W} times `threads`
#'   threads in all, so threads alone are the better way to use the cores of
#'   one machine. Processes on this machine pay only on large comparisons:
#'   below 10^10 pairs (about 141,000 profiles, or the pairs of the share
#'   of a `share` call), where forking them, giving each the codes and
#'   joining their results cost more than they save, the call runs in this
#'   process on `workers` times `threads` threads instead (at most 1024),
#'   with the same result and a progress bar if asked for. The option
#'   `Tavrolin.worker_min_pairs` sets this size (0: processes at every
#'   size). A `cluster` is always used as given.
#'
#'   To use \eqn{H} machines of \eqn{T} cores, make a socket
#'   cluster with one node per host and give `threads = T`; Tavrolin must be
#'   installed on every host:
#'
#'   ```
#'   cl <- parallel::makePSOCKcluster(c("node1", "node2"))
#'   res <- compare_database(str_db, threshold = 10, cluster = cl, threads = 16)
#'   parallel::stopCluster(cl)
#'   ```
#'
#'   (`makePSOCKcluster` reaches other hosts by `ssh`; see
#'   [parallel::makePSOCKcluster()] for `user`, `rscript` and `homogeneous`.)
#'   Before any work is sent, every node of the cluster is asked for its
#'   version of Tavrolin: a stopped cluster, or a node without Tavrolin or
#'   with another version than this process, is an error of class
#'   `tavrolin_error_cluster` that names the node. The shares run without a
#'   progress bar.
#'
#' @section Shares for batch jobs: Most compute clusters run batch jobs
#'   (Slurm, SGE or PBS job arrays) rather than a standing socket cluster.
#'   `share = c(i, n)` computes share \eqn{i} of \eqn{n} alone: the pairs
#'   whose first profile is profile \eqn{i, i + n, i + 2n, \ldots}, the same
#'   interleaving as `workers`, so that every share has about the same
#'   work. The result is a part, of class `db_comparison_part`: the counts
#'   and hits of the share (with the profiles' names) and a fingerprint of
#'   the profiles' codes and names, the loci, `missing` and `threshold`, but
#'   not the profiles themselves, so that a saved part stays small (the
#'   counts are some 3 KB; a share of 10^6 profiles in 100 at a threshold no
#'   unrelated pair reaches saves in a few KB). [combine_comparisons()] joins
#'   the \eqn{n} parts, in any order, into the result of one call without
#'   `share`, identical in counts and hits; parts of different databases or
#'   options, a share twice or a missing share are errors that name the
#'   share. Within a job, `threads` (and `workers`) work as without `share`.
#'
#'   A Slurm job array of 100 shares, each on one node of 32 cores, with
#'   the database saved once with [saveRDS()] where every node reads it. The
#'   job script, `compare.sh`, submitted with `sbatch compare.sh`:
#'
#'   ```
#'   #!/bin/bash
#'   #SBATCH --job-name=db-compare
#'   #SBATCH --array=1-100
#'   #SBATCH --cpus-per-task=32
#'   #SBATCH --mem=16G
#'   #SBATCH --time=04:00:00
#'   mkdir -p parts
#'   Rscript share.R "$SLURM_ARRAY_TASK_ID" 100 "$SLURM_CPUS_PER_TASK"
#'   ```
#'
#'   runs `share.R`:
#'
#'   ```
#'   library(Tavrolin)
#'   arg <- as.integer(commandArgs(trailingOnly = TRUE))
#'   db <- readRDS("national_db.rds")
#'   part <- compare_database(db, threshold = 12, share = arg[1:2], threads = arg[3],
#'                            progress = FALSE)
#'   saveRDS(part, sprintf("parts/share-%03d.rds", arg[1]))
#'   ```
#'
#'   and, once every task has ended (`sbatch --dependency=afterok:<job id>`,
#'   or by hand):
#'
#'   ```
#'   parts <- lapply(list.files("parts", full.names = TRUE), readRDS)
#'   res <- combine_comparisons(parts)
#'   ```
#'
#'   SGE (`$SGE_TASK_ID`, `#$ -t 1-100`) and PBS (`$PBS_ARRAYID`, `#PBS -t
#'   1-100`) arrays differ only in these names. The same through the
#'   \pkg{future} framework, for example with \pkg{future.batchtools} on
#'   Slurm (neither package is needed by Tavrolin):
#'
#'   ```
#'   library(future.apply)
#'   plan(future.batchtools::batchtools_slurm, resources = list(ncpus = 32))
#'   parts <- future_lapply(1:100, function(i) {
#'     Tavrolin::compare_database(readRDS("national_db.rds"), threshold = 12,
#'                                share = c(i, 100), progress = FALSE, threads = 32)
#'   })
#'   res <- combine_comparisons(parts)
#'   ```
#'
#'   Every job must run the same version of Tavrolin: the allele codes, and
#'   with them the fingerprint, are those of this version's reading of the
#'   profiles.
#'
#' @section Memory and the number of hits: Besides `db` itself, the
#'   comparison holds the profiles as integer codes (4 bytes per allele), a
#'   compact copy of half that size for the comparison kernel, and the hits.
#'   A low `threshold` on a large database can list a large share of all
#'   pairs: when more than `max_hits` pairs would be listed, the comparison
#'   stops before their memory is taken, with an error of class
#'   `tavrolin_error_limit` that names `threshold` and `max_hits` and the
#'   number of pairs in the comparison. With several processes each one stops at
#'   `max_hits` of its own, and the joined hits are checked again.
#'
#' @section Kernels: The comparison runs the fastest kernel the CPU has:
#'   512-bit masks counted with VPOPCNTQ on CPUs with AVX-512F, BW and
#'   VPOPCNTDQ, 256-bit masks with AVX2, 128-bit masks elsewhere. The environment
#'   variable `TAVROLIN_SIMD`, read once when the package is loaded, forces
#'   one: `"portable"` (which also makes the product distribution sort by its
#'   portable path), `"avx2"`, or `"avx512"`, 512-bit masks counted with
#'   VPOPCNTQ. Every kernel gives identical results. A kernel the CPU or the build
#'   cannot run is an error at load that names the variable and the CPU's
#'   features.
#'
#' @param db Profiles: a matrix or data frame with two columns per locus,
#'   named like `D3S1358.1`, `D3S1358.2`, one row per profile.
#' @param threshold The least number of fully matching loci that makes a
#'   pair a hit (a whole number, 1 or more), or `NULL` to list no hits.
#' @param missing How missing alleles compare: `"nothing"` (a missing allele
#'   matches no allele) or `"match"` (missing alleles compare like labels);
#'   see the section on missing alleles.
#' @param one_allele How a locus typed with one allele and one blank is
#'   read: `"homozygote"` (the homozygote of that allele, as lab exports
#'   write one) or `"missing"` (that allele and a missing one).
#'   Left out, a profile set keeps the reading it was read with (see
#'   [as_profiles()]); other profiles are read as homozygotes.
#' @param progress Show a progress bar (single process only); the default
#'   is [tavrolin_progress()].
#' @param threads The number of threads of each process; the default is
#'   [tavrolin_threads()], half the logical cores. See the section on
#'   threads.
#' @param max_hits The most pairs that may be listed as hits (a whole number,
#'   at least 1); more is an error, raised before the memory is taken.
#' @param workers The number of processes to share the work among; below
#'   10^10 pairs, as many times `threads` threads of this process instead
#'   (see the section on several processes and hosts).
#' @param cluster A cluster from the \pkg{parallel} package to share the work
#'   among, one share per node; `workers` is then ignored.
#' @param loci `NULL` to compare every autosomal locus of `db`, or the names
#'   of the loci to compare (in any spelling of [locus_names()]).
#' @param share `NULL` for the whole comparison, or `c(i, n)` for share `i`
#'   of `n` alone, to be joined with the others by [combine_comparisons()];
#'   see the section on shares for batch jobs.
#' @return An object of class `db_comparison`: a list with
#'   \item{counts}{the count matrix: entry `[m + 1, q + 1]` is the number of
#'     pairs with `m` fully and `q` partially matching loci; rows are named
#'     `match`, columns `partial`.}
#'   \item{hits}{the pairs with at least `threshold` fully matching loci: a
#'     data frame in the order of the positions (`id1`, then `id2`) with
#'     positions `id1 < id2` in `db`, `match`, `partial` and, when `db` has
#'     row names, the names `name1`, `name2`; `NULL` without a threshold.
#'     Printing the comparison shows the strongest hits first instead.}
#'   \item{threshold, profiles, pairs, loci, missing}{the threshold, the
#'     number of profiles and pairs, the locus names and the rule for missing
#'     alleles.}
#'   It has `print`, `plot`, `summary` and `as.data.frame` methods;
#'   `summary(res, expected = e)` and `plot(res, expected = e)`, with `e`
#'   from [expected_counts()], set the counts against those expected of
#'   unrelated people (see [summary.db_comparison()]). After a user
#'   interrupt the function returns `NULL`. With `share`, a part of class
#'   `db_comparison_part` (see the section on shares for batch jobs).
#' @references Weir, B. S. (2004). Matching and partially-matching DNA
#'   profiles. *Journal of Forensic Sciences* 49(5).
#' @examples
#' data(str_db)
#' res <- compare_database(str_db[1:500, ], threshold = 8, progress = FALSE, threads = 2)
#' res
#' # missing loci compared as labels, as earlier versions did
#' compare_database(str_db[1:500, ], threshold = 8, missing = "match", progress = FALSE,
#'                  threads = 2)
#' \donttest{
#' # the whole database on two processes of one thread each
#' res2 <- compare_database(str_db, threshold = 10, workers = 2, threads = 1)
#' res2$hits
#' }
#' @export
compare_database <- function(db, threshold = NULL, missing = c("nothing", "match"),
                             one_allele = c("homozygote", "missing"),
                             progress = tavrolin_progress(), threads = tavrolin_threads(),
                             max_hits = 1e7, workers = 1L, cluster = NULL, loci = NULL,
                             share = NULL) {
  progress <- check_flag(progress, "progress")
  missing <- check_choice(missing, missing_rules, "missing")
  one_allele <- one_allele_setting(one_allele)
  if (!is.null(threshold)) threshold <- check_positive_int(threshold, "threshold")
  threads <- check_threads(threads, warn = FALSE)
  max_hits <- check_positive_int(max_hits, "max_hits")
  if (!is.null(cluster)) {
    if (!inherits(cluster, "cluster") || !length(cluster))
      stop2(sprintf(paste0("'cluster' must be a cluster of the parallel package, such as one from ",
                           "parallel::makePSOCKcluster(); got %s"),
                    shown_value(cluster)))
    shares <- length(cluster)
  } else {
    shares <- check_positive_int(workers, "workers")
  }
  part <- check_share(share)
  # The cores of a cluster's hosts are their own.
  if (is.null(cluster)) {
    warn_above_cores(threads, "threads")
    warn_above_cores(shares, "workers")
  }
  p <- profile_set(db, "db", one_allele = one_allele, loci = loci)
  check_profile_words(p, "db")
  nloci <- length(p$loci)
  n <- profile_count(p)
  if (n * 2 * nloci >= .Machine$integer.max)
    stop2(sprintf("'db' is too large to compare: %d profiles of %s", n, count_loci(nloci)),
          class = "tavrolin_error_limit")
  # The first profiles of this call: those of share i of n (all of them
  # without a share), every n-th from the i-th.
  rows <- share_rows(part, n)
  # No more processes than first profiles: the others would have nothing to do.
  shares <- as.integer(min(shares, max(1, rows)))
  if (!is.null(cluster)) {
    cluster <- cluster[seq_len(shares)]
    check_cluster_nodes(cluster)
  } else if (shares > 1L && share_pairs(part, n) < worker_min_pairs()) {
    # Below the break-even size the processes' fixed cost outweighs their
    # work: their threads run in this process instead, with the same result.
    threads <- as.integer(min(threads * shares, max_threads))
    shares <- 1L
  }
  # The code matrix as the profiles hold it, profiles by columns: the native
  # side reads it in place, with no flattened copy.
  job <- list(codes = index_by_labels(p)$index,
              threshold = if (is.null(threshold)) NA_integer_ else threshold,
              missing_matches = missing == "match", threads = threads, max_hits = max_hits)
  # Process k of the call's P takes the rows i + (k - 1) n of stride n P.
  starts <- part[1L] + part[2L] * (seq_len(shares) - 1L)
  res <- if (shares > 1L) {
    compare_shares(job, starts, part[2L] * shares, cluster)
  } else {
    compare_share(part[1L], job, part[2L], progress)
  }
  if (is.null(res)) {
    message("The comparison was interrupted; no result.")
    return(invisible(NULL))
  }
  if (isTRUE(res$max_hits_reached) || (!is.null(res$hits) && nrow(res$hits) > max_hits))
    stop_max_hits(max_hits, threshold, share_pairs(part, n))
  if (!is.null(share)) return(new_comparison_part(res, part, job, threshold, p, missing))
  new_comparison(res$M, res$hits, threshold, p, missing)
}

stop_max_hits <- function(max_hits, threshold, pairs) {
  stop2(sprintf(paste0("more than 'max_hits' = %s pairs reach 'threshold' = %d fully matching ",
                       "%s; the comparison of the %s pairs stopped there, before their memory ",
                       "was taken. Raise 'threshold' or 'max_hits'"),
                format_count(max_hits), threshold, plural(threshold, "locus", "loci"),
                format_count(pairs)), class = "tavrolin_error_limit")
}

# ---- shares of one comparison, run as separate jobs ------------------------

# `share` as c(i, n): NULL is the whole comparison, share 1 of 1.
check_share <- function(share) {
  if (is.null(share)) return(c(1L, 1L))
  whole <- is.numeric(share) && length(share) == 2L && all(is.finite(share)) &&
    all(share == round(share))
  in_range <- whole && share[1L] >= 1 && share[1L] <= share[2L] &&
    share[2L] <= .Machine$integer.max
  if (!in_range) {
    got <- if (is.numeric(share) && length(share) <= 5L) {
      paste0("c(", paste(format(share, digits = 15), collapse = ", "), ")")
    } else {
      shown_value(share)
    }
    stop2(sprintf(paste0("'share' must be c(i, n), share i of n, with whole numbers ",
                         "1 <= i <= n; got %s"), got))
  }
  as.integer(share)
}

# The first profiles of share c(i, n) of n profiles (i, i + n, ... below
# the last profile), and the pairs they begin.
share_rows <- function(part, n) {
  if (part[1L] > n - 1) return(0)
  floor((n - 1 - part[1L]) / part[2L]) + 1
}
share_pairs <- function(part, n) {
  k <- share_rows(part, n)
  k * n - (k * part[1L] + part[2L] * k * (k - 1) / 2)
}

# Below this many pairs, the processes of `workers` on this machine cost
# more than they save. On a 15-core machine (bench/parallel.R) four
# processes had a fixed cost of some 25 ms (forking, the codes, joining),
# the work of 5 * 10^7 pairs on one thread, and four threads of one process
# were as fast or faster up to 2 * 10^10 pairs (200,000 profiles), by 55 %
# at 10^7 pairs, 35 % at 10^9 and 10 % at 5 * 10^9.
worker_min_pairs_default <- 1e10

worker_min_pairs <- function() {
  opt <- getOption("Tavrolin.worker_min_pairs", worker_min_pairs_default)
  ok <- is.numeric(opt) && length(opt) == 1L && !is.na(opt) && opt >= 0
  if (!ok) stop2("option 'Tavrolin.worker_min_pairs' must be a number of at least 0; got ",
                 shown_value(opt))
  opt
}

# What must agree between the parts of one comparison: the codes of the
# profiles (and so their alleles and the reading of one-allele loci), their
# names, the loci, the rule for missing alleles and the threshold.
comparison_fingerprint <- function(codes, ids, loci, missing, threshold) {
  hash <- function(x) paste(sprintf("%08.0f", .Call(Tavrolin_Zcodefingerprint, x)), collapse = "-")
  text <- function(x) hash(utf8ToInt(enc2utf8(paste(x, collapse = "\x1f"))))
  # Names in chunks, so that their text is never held all at once.
  names_hash <- "none"
  if (!is.null(ids)) {
    chunks <- split(seq_along(ids), (seq_along(ids) - 1L) %/% 1e5)
    names_hash <- text(vapply(chunks, function(k) text(ids[k]), character(1)))
  }
  text(c(hash(codes), paste(dim(codes), collapse = "x"), names_hash, loci, missing,
         if (is.null(threshold)) "none" else threshold))
}

new_comparison_part <- function(res, part, job, threshold, p, missing) {
  structure(list(counts = named_counts(res$M, length(p$loci)),
                 hits = comparison_hits(res$hits, p$ids), share = part,
                 fingerprint = comparison_fingerprint(job$codes, p$ids, p$loci, missing,
                                                      threshold),
                 threshold = threshold, profiles = profile_count(p), loci = p$loci,
                 missing = missing, max_hits = job$max_hits),
            class = "db_comparison_part")
}

#' @export
print.db_comparison_part <- function(x, ...) {
  cat(sprintf(paste0("Share %d of %d of the comparison of %s profile%s at %d loc%s: %s pairs, ",
                     "%s hit%s; join the %d parts with combine_comparisons()\n"),
              x$share[1L], x$share[2L], format_count(x$profiles), if (x$profiles == 1) "" else "s",
              length(x$loci), if (length(x$loci) == 1L) "us" else "i", format_count(sum(x$counts)),
              if (is.null(x$hits)) "no" else format_count(nrow(x$hits)),
              if (!is.null(x$hits) && nrow(x$hits) == 1L) "" else "s", x$share[2L]))
  invisible(x)
}

#' Join the shares of a database comparison run as separate jobs
#'
#' Joins the parts returned by `compare_database(db, ..., share = c(i, n))`
#' for \eqn{i = 1, \ldots, n}, in any order, into the comparison one call
#' without `share` returns: the same counts and the same hits, in the same
#' order. See the section on shares for batch jobs of [compare_database()].
#'
#' Each part records a fingerprint of the profiles' codes and names, the
#' loci, the rule for missing alleles and the threshold. Parts of different
#' databases or options, a share given twice, a missing share, or parts of
#' different numbers of shares are errors of class `tavrolin_error_share`
#' (and `tavrolin_error_input`) that name the share and its place in
#' `parts`. When the joined hits are more than the smallest `max_hits` of
#' the parts, the error is that of [compare_database()], of class
#' `tavrolin_error_limit`.
#'
#' @param parts A list of the parts, objects of class `db_comparison_part`
#'   (for example read back with [readRDS()]).
#' @return An object of class `db_comparison`, as from [compare_database()].
#' @examples
#' data(str_db)
#' db <- str_db[1:300, ]
#' parts <- lapply(1:3, function(i) compare_database(db, threshold = 8, share = c(i, 3),
#'                                                   progress = FALSE, threads = 1))
#' res <- combine_comparisons(rev(parts))
#' identical(res, compare_database(db, threshold = 8, progress = FALSE, threads = 1))
#' @export
combine_comparisons <- function(parts) {
  if (inherits(parts, "db_comparison_part")) parts <- list(parts)
  if (!is.list(parts) || !length(parts))
    stop2("'parts' must be a list of the parts of compare_database(share = ); got ",
          shown_value(parts))
  for (k in seq_along(parts))
    if (!inherits(parts[[k]], "db_comparison_part"))
      stop2(sprintf("parts[[%d]] is not a part of compare_database(share = ); got %s", k,
                    if (is.null(parts[[k]])) "NULL"
                    else sprintf("an object of class '%s'", class(parts[[k]])[1L])),
            class = c("tavrolin_error_share", "tavrolin_error_input"))
  first <- parts[[1L]]
  n <- first$share[2L]
  which_share <- function(k) {
    sprintf("share %d of %d (parts[[%d]])", parts[[k]]$share[1L], parts[[k]]$share[2L], k)
  }
  share_error <- function(...) stop2(..., class = c("tavrolin_error_share", "tavrolin_error_input"))
  for (k in seq_along(parts)) {
    x <- parts[[k]]
    if (x$share[2L] != n)
      share_error(sprintf("%s is of a comparison split into %d shares, %s into %d",
                          which_share(k), x$share[2L], which_share(1L), n))
    if (!identical(x$fingerprint, first$fingerprint))
      share_error(sprintf("%s is of another database or other options than %s: they differ in %s",
                          which_share(k), which_share(1L), part_difference(x, first)))
  }
  index <- vapply(parts, function(x) x$share[1L], integer(1))
  twice <- which(duplicated(index))
  if (length(twice)) {
    k <- which(index == index[twice[1L]])
    share_error(sprintf("share %d of %d is given twice: parts[[%d]] and parts[[%d]]",
                        index[twice[1L]], n, k[1L], k[2L]))
  }
  absent <- setdiff(seq_len(n), index)
  if (length(absent)) {
    shown <- if (length(absent) > 5L) c(absent[1:5], "...") else absent
    share_error(sprintf("share%s %s of %d %s missing from 'parts' (%d of %d given)",
                        if (length(absent) == 1L) "" else "s", paste(shown, collapse = ", "), n,
                        if (length(absent) == 1L) "is" else "are", length(parts), n))
  }
  counts <- Reduce(`+`, lapply(parts, `[[`, "counts"))
  hits <- NULL
  if (!is.null(first$threshold)) {
    h <- do.call(rbind, lapply(parts, `[[`, "hits"))
    o <- order(h$id1, h$id2)
    hits <- data.frame(id1 = h$id1[o], id2 = h$id2[o], match = h$match[o], partial = h$partial[o])
    if (!is.null(h$name1)) {
      hits$name1 <- h$name1[o]
      hits$name2 <- h$name2[o]
    }
    max_hits <- min(vapply(parts, function(x) as.numeric(x$max_hits), numeric(1)))
    if (nrow(hits) > max_hits)
      stop_max_hits(max_hits, first$threshold, first$profiles * (first$profiles - 1) / 2)
  }
  comparison_of(counts, hits, first$threshold, first$profiles, first$loci, first$missing)
}

# What tells two parts with different fingerprints apart, as a message says it.
part_difference <- function(x, y) {
  what <- c(if (!identical(x$profiles, y$profiles))
              sprintf("the number of profiles (%s against %s)", format_count(x$profiles),
                      format_count(y$profiles)),
            if (!identical(x$loci, y$loci)) "the loci",
            if (!identical(x$missing, y$missing))
              sprintf("'missing' ('%s' against '%s')", x$missing, y$missing),
            if (!identical(x$threshold, y$threshold))
              sprintf("'threshold' (%s against %s)", shown_threshold(x$threshold),
                      shown_threshold(y$threshold)))
  if (!length(what)) what <- "the profiles (their alleles, names or reading of one-allele loci)"
  paste(what, collapse = " and ")
}

shown_threshold <- function(t) if (is.null(t)) "NULL" else format(t)

# Far beyond any machine's cores (the native routines' own limit).
max_threads <- 1024L

# The threads of one process for a native routine: a whole number up to
# their limit, with a warning above the cores (left to the caller where the
# threads may run on other hosts).
check_threads <- function(threads, warn = TRUE) {
  threads <- check_positive_int(threads, "threads")
  if (threads > max_threads)
    stop2(sprintf("'threads' must be at most %d; got %d", max_threads, threads))
  if (warn) warn_above_cores(threads, "threads")
  threads
}

format_count <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# More processes or threads than cores only slow the comparison down.
# The machine's logical cores, counted once per session: counting starts a
# shell on some systems, a few milliseconds that every call with a default
# thread count would otherwise pay.
machine_cores <- local({
  cores <- NULL
  function() {
    if (is.null(cores)) cores <<- parallel::detectCores()
    cores
  }
})

warn_above_cores <- function(k, arg) {
  cores <- machine_cores()
  if (!is.na(cores) && k > cores)
    warning(structure(class = c("tavrolin_warning", "warning", "condition"),
                      list(message = sprintf("'%s' = %d is more than the %d cores of this machine",
                                             arg, k, cores), call = NULL)))
}

#' The number of threads of the package's threaded routines
#'
#' The default of the `threads` argument of [compare_database()],
#' [search_database()] and [tail_prob()] (and of the functions built on them,
#' such as [search_power()]): the option
#' `Tavrolin.threads` if set, else the environment variable
#' `TAVROLIN_THREADS`, else half the logical cores of the machine (at least
#' 1), which uses a workstation well without taking a shared server. While
#' `R CMD check` limits cores (`_R_CHECK_LIMIT_CORES_`) and under testthat,
#' the default is at most 2.
#'
#' @return A whole number of at least 1.
#' @examples
#' tavrolin_threads()
#' old <- options(Tavrolin.threads = 2)
#' tavrolin_threads()
#' options(old)
#' @export
tavrolin_threads <- function() {
  opt <- getOption("Tavrolin.threads")
  if (!is.null(opt)) {
    ok <- is.numeric(opt) && length(opt) == 1L && !is.na(opt) && opt >= 1 && opt == round(opt)
    if (!ok) stop2("option 'Tavrolin.threads' must be a whole number of at least 1; got ",
                   shown_value(opt))
    return(as.integer(opt))
  }
  env <- Sys.getenv("TAVROLIN_THREADS")
  if (nzchar(env)) {
    k <- suppressWarnings(as.numeric(env))
    if (is.na(k) || k < 1 || k != round(k) || k > .Machine$integer.max)
      stop2(sprintf(paste0("environment variable 'TAVROLIN_THREADS' must be a whole number of ",
                           "at least 1; got '%s'"),
                    env))
    return(as.integer(k))
  }
  cores <- machine_cores()
  k <- if (is.na(cores)) 1L else max(1L, as.integer(cores) %/% 2L)
  limited <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_")) %in% c("true", "1", "yes", "warn") ||
    identical(Sys.getenv("TESTTHAT"), "true")
  if (limited) k <- min(k, 2L)
  k
}

# A kernel forced by TAVROLIN_SIMD that this CPU or build cannot run is an
# error at load, before any result could come from another kernel.
.onLoad <- function(libname, pkgname) {
  k <- .Call(Tavrolin_Zsimdkernels)
  if (nzchar(k$problem)) stop2(k$problem)
}

missing_rules <- c("nothing", "match")

# What a caller passed, as an error message shows it.
shown_value <- function(x) {
  if (is.null(x)) return("NULL")
  kind <- if (is.character(x)) "string" else if (is.logical(x)) "logical" else
    if (is.numeric(x)) "number" else class(x)[1L]
  if (length(x) != 1L || is.list(x)) return(sprintf("a %s of length %d", kind, length(x)))
  if (is.na(x)) return(if (is.character(x)) "NA (a string)" else "NA")
  switch(kind, string = sprintf("'%s' (a string)", x), logical = sprintf("%s (a logical)", x),
         number = format(x, digits = 15), sprintf("a %s", kind))
}

# A whole number of at least 1 that an R integer holds, as an integer.
check_positive_int <- function(x, arg) {
  whole <- is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == round(x)
  if (!whole || x < 1)
    stop2(sprintf("'%s' must be a whole number of at least 1; got %s", arg, shown_value(x)))
  if (x > .Machine$integer.max)
    stop2(sprintf("'%s' must be a whole number of at least 1 and at most %d; got %s", arg,
                  .Machine$integer.max, shown_value(x)))
  as.integer(x)
}

# The nodes of a cluster are asked, before any work is sent, whether they
# can run a share: a stopped cluster otherwise fails with "invalid
# connection", and a node with another build of the package with a routine
# that is "not available".
check_cluster_nodes <- function(cluster) {
  closed <- which(!vapply(cluster, node_connected, logical(1)))
  if (length(closed))
    stop2(sprintf("'cluster' has been stopped or has lost its connection to %s; make a new cluster",
                  node_names(cluster, closed)), class = "tavrolin_error_cluster")
  answers <- tryCatch(parallel::clusterCall(cluster, node_probe, compare_entry),
                      error = function(e) {
                        stop2("'cluster' did not answer: ", conditionMessage(e),
                              class = "tavrolin_error_cluster")
                      })
  here <- as.character(utils::packageVersion("Tavrolin"))
  for (k in seq_along(answers)) {
    a <- answers[[k]]
    where <- node_names(cluster, k)
    if (is.na(a$version))
      stop2(sprintf("%s of 'cluster' has no Tavrolin installed; install Tavrolin %s there", where,
                    here), class = "tavrolin_error_cluster")
    if (a$version != here)
      stop2(sprintf(paste0("%s of 'cluster' has Tavrolin %s, this R process %s; install the same ",
                           "version there"),
                    where, a$version, here), class = "tavrolin_error_cluster")
    if (!isTRUE(a$entry))
      stop2(sprintf(paste0("%s of 'cluster' has another build of Tavrolin %s, without the ",
                           "comparison routine of this R process; install this process's ",
                           "Tavrolin there"),
                    where, here), class = "tavrolin_error_cluster")
  }
  invisible(TRUE)
}

compare_entry <- "Tavrolin_Zdbcomparethreads"

# Runs on a node. Its environment is the global one, so that it reaches a
# node without the package (a function of the package's namespace would
# need the package to be unserialised at all).
node_probe <- function(entry) {
  if (!requireNamespace("Tavrolin", quietly = TRUE)) return(list(version = NA_character_))
  list(version = as.character(utils::packageVersion("Tavrolin")),
       entry = is.loaded(entry))
}
environment(node_probe) <- globalenv()

# A socket node's connection, once closed, is gone from R's table (or its
# number belongs to another connection).
node_connected <- function(node) {
  con <- node$con
  if (!inherits(con, "connection")) return(TRUE)
  tryCatch(identical(attr(getConnection(as.integer(con)), "conn_id"), attr(con, "conn_id")),
           error = function(e) FALSE)
}

node_names <- function(cluster, k) {
  one <- function(i) {
    host <- cluster[[i]]$host
    if (is.character(host) && length(host) == 1L) sprintf("node %d (host '%s')", i, host)
    else sprintf("node %d", i)
  }
  names <- vapply(k, one, character(1))
  if (length(names) > 5L) names <- c(names[1:5], sprintf("%d more", length(names) - 5L))
  paste(names, collapse = ", ")
}

# One share of the comparison, as a worker (or this process, with stride 1)
# runs it: list(M, hits), or NULL after a user interrupt.
compare_share <- function(start, job, stride, progress = FALSE) {
  .Call(Tavrolin_Zdbcomparethreads, job$codes, job$threshold, stride, start, progress,
        job$missing_matches, job$threads, job$max_hits)
}

# A worker's share, told apart from a worker that returned nothing.
worker_share <- function(start, job, stride) {
  res <- compare_share(start, job, stride)
  if (is.null(res)) list(interrupted = TRUE) else res
}

# The shares starting at `starts`, each of stride `stride`, on the nodes of
# `cluster` or on as many processes forked from this one.
compare_shares <- function(job, starts, stride, cluster) {
  shares <- length(starts)
  if (!is.null(cluster)) {
    # worker_share travels as a reference to this package's namespace, which
    # each worker loads from its own library.
    parts <- tryCatch(parallel::clusterApply(cluster, starts, worker_share, job = job,
                                             stride = stride),
                      error = function(e) {
                        stop2("a node of 'cluster' failed during the comparison: ",
                              conditionMessage(e), class = "tavrolin_error_cluster")
                      })
  } else if (.Platform$OS.type == "unix") {
    parts <- parallel::mclapply(starts, worker_share, job = job, stride = stride,
                                mc.cores = shares, mc.preschedule = FALSE)
  } else {
    cl <- parallel::makePSOCKcluster(shares)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
    return(compare_shares(job, starts, stride, cl))
  }
  failed <- vapply(parts, function(x) inherits(x, "try-error") || !is.list(x), logical(1))
  if (any(failed)) {
    why <- parts[failed][[1L]]
    stop2("a worker of the comparison failed: ",
          if (inherits(why, "try-error")) conditionMessage(attr(why, "condition")) else "no result",
          class = "tavrolin_error_cluster")
  }
  if (any(vapply(parts, function(x) isTRUE(x$interrupted), logical(1)))) return(NULL)
  over <- vapply(parts, function(x) isTRUE(x$max_hits_reached), logical(1))
  if (any(over)) {
    pairs <- sum(vapply(parts, function(x) if (isTRUE(x$max_hits_reached)) x$pairs else sum(x$M),
                        numeric(1)))
    return(list(max_hits_reached = TRUE, pairs = pairs))
  }
  counts <- Reduce(`+`, lapply(parts, `[[`, "M"))
  hits <- NULL
  if (!is.na(job$threshold)) {
    hits <- do.call(rbind, lapply(parts, `[[`, "hits"))
    hits <- hits[order(hits$id1, hits$id2), , drop = FALSE]
  }
  list(M = counts, hits = hits, pairs = sum(counts))
}

new_comparison <- function(counts, hits, threshold, p, missing) {
  comparison_of(named_counts(counts, length(p$loci)), comparison_hits(hits, p$ids), threshold,
                profile_count(p), p$loci, missing)
}

comparison_of <- function(counts, hits, threshold, n, loci, missing) {
  structure(list(counts = counts, hits = hits, threshold = threshold, profiles = n,
                 pairs = n * (n - 1) / 2, loci = loci, missing = missing),
            class = "db_comparison")
}

named_counts <- function(counts, nloci) {
  dimnames(counts) <- list(match = 0:nloci, partial = 0:nloci)
  counts
}

# The hits table of a comparison, with the profiles' names when they have
# them.
comparison_hits <- function(hits, ids) {
  if (is.null(hits)) return(NULL)
  out <- data.frame(id1 = as.integer(hits$id1), id2 = as.integer(hits$id2),
                    match = as.integer(hits$match), partial = as.integer(hits$partial))
  if (!is.null(ids)) {
    out$name1 <- ids[out$id1]
    out$name2 <- ids[out$id2]
  }
  out
}

# Rows and columns of the count matrix that hold at least one pair.
used_counts <- function(counts) {
  rows <- which(rowSums(counts) > 0)
  cols <- which(colSums(counts) > 0)
  if (!length(rows)) return(counts[1L, 1L, drop = FALSE])
  counts[rows, cols, drop = FALSE]
}

#' @export
format.db_comparison <- function(x, ...) {
  out <- sprintf("Comparison of %s profile%s at %d loc%s: %s pair%s",
                 format(x$profiles, big.mark = ","), if (x$profiles == 1) "" else "s",
                 length(x$loci), if (length(x$loci) == 1L) "us" else "i",
                 format(x$pairs, big.mark = ",", scientific = FALSE),
                 if (x$pairs == 1) "" else "s")
  if (!is.null(x$missing))
    out <- c(out, if (x$missing == "nothing") "Missing alleles match nothing"
             else "Missing alleles compared like alleles: a locus missing in both profiles matches")
  out <- c(out, paste("Pairs by fully matching loci (rows, \"match\") and partially matching",
                      "loci (columns, \"partial\"):"))
  shown <- used_counts(x$counts)
  counts <- format(shown, big.mark = ",", scientific = FALSE, trim = TRUE)
  out <- c(out, utils::capture.output(print(counts, quote = FALSE, right = TRUE)))
  if (nrow(shown) < nrow(x$counts) || ncol(shown) < ncol(x$counts))
    out <- c(out, "(rows and columns without pairs left out)")
  if (!is.null(x$hits)) {
    out <- c(out, sprintf("%d hit%s with at least %d fully matching loci%s", nrow(x$hits),
                          if (nrow(x$hits) == 1L) "" else "s", x$threshold,
                          if (nrow(x$hits) > 1L) ", strongest first" else ""))
    if (nrow(x$hits)) {
      top <- utils::head(strongest_first(x$hits), shown_hits)
      out <- c(out, utils::capture.output(print(top, row.names = FALSE)))
      if (nrow(x$hits) > shown_hits)
        out <- c(out, sprintf("... and %d more", nrow(x$hits) - shown_hits))
    }
  }
  out
}

#' @export
print.db_comparison <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# Enough hits to see the strongest at a glance; the rest are in x$hits.
shown_hits <- 20L

# Most fully matching loci first, then most partially matching, then in
# the order of the positions.
strongest_first <- function(hits) {
  hits[order(-hits$match, -hits$partial, hits$id1, hits$id2), , drop = FALSE]
}

#' Plot a database comparison
#'
#' A heat map of the count matrix: the number of pairs by fully matching
#' loci (vertical) and partially matching loci (horizontal), coloured on a
#' log scale from one pair up; cells without pairs stay blank. With a
#' threshold, a line marks where the hits begin. A comparison without pairs
#' (fewer than two profiles) draws the empty grid.
#'
#' With `expected` from [expected_counts()], the plot sets observed against
#' expected instead: one point per cell holding pairs, the number of pairs
#' against the number expected of unrelated people, on log scales with the
#' line where they agree. The `mark` cells of largest standardised excess
#' \eqn{z = (observed - expected) / se} are labelled `match/partial`, filled
#' in red where \eqn{z} is above 3; cells holding pairs where none are
#' expected stand at the left edge, marked with a cross. Duplicates and
#' relatives lie far above the line at the left, where few pairs are
#' expected; see [summary.db_comparison()] for how to read it.
#'
#' @param x A `db_comparison` from [compare_database()].
#' @param col Colours of the scale, low to high (the heat map).
#' @param expected `NULL` for the heat map, or the expected counts of the
#'   same profiles, from [expected_counts()], to plot observed against
#'   expected.
#' @param mark The most cells to mark in the plot against `expected`.
#' @param ... Further arguments for [graphics::image()] (the heat map) or
#'   [graphics::plot()] (against `expected`).
#' @return `x`, invisibly.
#' @examples
#' data(str_db)
#' plot(compare_database(str_db[1:300, ], threshold = 8, progress = FALSE, threads = 2))
#' @export
plot.db_comparison <- function(x, col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                               expected = NULL, mark = 5, ...) {
  if (!is.null(expected)) return(plot_observed_expected(x, expected, mark, ...))
  counts <- x$counts
  nloci <- nrow(counts) - 1L
  z <- log10(counts)
  z[!is.finite(z)] <- NA
  # The scale starts at one pair and spans at least one power of ten, so
  # that a comparison without pairs, or with one count only, still has one.
  top <- if (any(!is.na(z))) max(z, na.rm = TRUE) else 0
  zlim <- c(0, max(top, 1))
  args <- list(...)
  defaults <- list(x = 0:nloci, y = 0:nloci, z = t(z), zlim = zlim, col = col,
                   xlab = "partially matching loci", ylab = "fully matching loci",
                   main = sprintf("Pairs of %s profiles (log10 count)",
                                  format(x$profiles, big.mark = ",")),
                   useRaster = FALSE)
  args <- utils::modifyList(defaults, args)
  do.call(graphics::image, args)
  graphics::abline(a = nloci + 0.5, b = -1, lty = 3, col = "grey50")
  if (!is.null(x$threshold)) graphics::abline(h = x$threshold - 0.5, lty = 2)
  if (any(!is.na(z))) {
    ends <- 10^args$zlim
    graphics::legend("topright", bty = "n", fill = args$col[c(1L, length(args$col))],
                     legend = sprintf("%s pair%s",
                                      format(ends, big.mark = ",", digits = 3, trim = TRUE),
                                      ifelse(ends == 1, "", "s")))
  }
  invisible(x)
}

#' @export
as.data.frame.db_comparison <- function(x,
                                        row.names = NULL, # nolint: object_name_linter.
                                        optional = FALSE, ...) {
  counts <- x$counts
  idx <- which(counts > 0, arr.ind = TRUE)
  out <- data.frame(match = idx[, 1L] - 1L, partial = idx[, 2L] - 1L, pairs = counts[idx])
  out <- out[order(out$match, out$partial), , drop = FALSE]
  rownames(out) <- row.names
  out
}
