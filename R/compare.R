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
#' Missing alleles are compared like allele labels: two profiles both missing
#' a locus match fully there.
#'
#' @section Several processes and hosts: With `workers` above 1 (or a
#'   `cluster`) the first profiles of the pairs are dealt out in turn to the
#'   processes (process \eqn{s} of \eqn{P} takes profiles \eqn{s, s + P, s +
#'   2P, \ldots}), each compares its profiles with all later ones, and the
#'   counts and hits are joined; the result is identical to that of one
#'   process. Without a cluster, the workers are forked from this R process
#'   where the platform allows (a socket cluster on Windows). To spread the
#'   work over several machines, make a socket cluster with the host names,
#'   one entry per worker process; Tavrolin must be installed on every host:
#'
#'   ```
#'   cl <- parallel::makePSOCKcluster(c(rep("node1", 8), rep("node2", 8)))
#'   res <- compare_database(str_db, threshold = 10, cluster = cl)
#'   parallel::stopCluster(cl)
#'   ```
#'
#'   (`makePSOCKcluster` reaches other hosts by `ssh`; see
#'   [parallel::makePSOCKcluster()] for `user`, `rscript` and `homogeneous`.)
#'   The shares run without a progress bar and cannot be interrupted.
#'
#' @param db Profiles: a matrix or data frame with two columns per locus,
#'   named like `D3S1358.1`, `D3S1358.2`, one row per profile.
#' @param threshold The least number of fully matching loci that makes a
#'   pair a hit, or `NULL` to list no hits.
#' @param progress Show a progress bar (single process only).
#' @param workers The number of processes to share the work among.
#' @param cluster A cluster from the \pkg{parallel} package to share the work
#'   among, one share per node; `workers` is then ignored.
#' @return An object of class `db_comparison`: a list with
#'   \item{counts}{the count matrix: entry `[m + 1, q + 1]` is the number of
#'     pairs with `m` fully and `q` partially matching loci; rows are named
#'     `match`, columns `partial`.}
#'   \item{hits}{the pairs with at least `threshold` fully matching loci: a
#'     data frame with positions `id1 < id2` in `db`, `match`, `partial` and,
#'     when `db` has row names, the names `name1`, `name2`; `NULL` without a
#'     threshold.}
#'   \item{threshold, profiles, pairs, loci}{the threshold, the number of
#'     profiles and pairs, and the locus names.}
#'   It has `print`, `plot` and `as.data.frame` methods. After a user
#'   interrupt the function returns `NULL`.
#' @examples
#' data(str_db)
#' res <- compare_database(str_db[1:500, ], threshold = 8, progress = FALSE)
#' res
#' \donttest{
#' # the whole database on two processes
#' res2 <- compare_database(str_db, threshold = 10, workers = 2)
#' res2$hits
#' }
#' @export
compare_database <- function(db, threshold = NULL, progress = interactive(), workers = 1L,
                             cluster = NULL) {
  progress <- check_flag(progress, "progress")
  p <- read_profiles(db, "db")
  nloci <- length(p$loci)
  if (!is.null(threshold)) {
    check_count(threshold, "threshold")
    threshold <- as.integer(threshold)
  }
  if (!is.null(cluster)) {
    if (!inherits(cluster, "cluster")) stop2("'cluster' must be a cluster of the parallel package")
    shares <- length(cluster)
  } else {
    check_count(workers, "workers")
    shares <- as.integer(workers)
  }
  n <- nrow(p$labels)
  if (n * 2 * nloci >= .Machine$integer.max)
    stop2(sprintf("'db' is too large to compare: %d profiles of %d loci", n, nloci),
          class = "tavrolin_error_limit")
  flat <- as.vector(t(index_by_labels(p)$index))
  if (shares > 1L) {
    res <- compare_shares(flat, nloci, threshold, shares, cluster)
  } else if (is.null(threshold)) {
    counts <- .Call("Tavrolin_Zdbcomparepairwise", flat, nloci, progress, PACKAGE = "Tavrolin")
    res <- if (length(counts)) list(M = counts, hits = NULL) else NULL
  } else {
    out <- .Call("Tavrolin_Zdbcomparepairwisetrackhits", flat, nloci, threshold, progress, PACKAGE = "Tavrolin")
    res <- if (length(out)) out else NULL
  }
  if (is.null(res)) {
    message("The comparison was interrupted; no result.")
    return(invisible(NULL))
  }
  new_comparison(res$M, res$hits, threshold, p)
}

# One share of the comparison, as a worker runs it.
compare_share <- function(start, flat, nloci, threshold, stride) {
  if (is.null(threshold)) {
    list(M = .Call("Tavrolin_Zdbcomparepairwisemc", flat, nloci, stride, start,
                   PACKAGE = "Tavrolin"), hits = NULL)
  } else {
    .Call("Tavrolin_Zdbcomparepairwisemctrackhits", flat, nloci, threshold, stride, start,
          PACKAGE = "Tavrolin")
  }
}

compare_shares <- function(flat, nloci, threshold, shares, cluster) {
  starts <- seq_len(shares)
  if (!is.null(cluster)) {
    # compare_share travels as a reference to this package's namespace, which
    # each worker loads from its own library.
    parts <- parallel::clusterApply(cluster, starts, compare_share, flat = flat, nloci = nloci,
                                    threshold = threshold, stride = shares)
  } else if (.Platform$OS.type == "unix") {
    parts <- parallel::mclapply(starts, compare_share, flat = flat, nloci = nloci,
                                threshold = threshold, stride = shares,
                                mc.cores = shares, mc.preschedule = FALSE)
  } else {
    cl <- parallel::makePSOCKcluster(shares)
    on.exit(parallel::stopCluster(cl))
    parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
    return(compare_shares(flat, nloci, threshold, shares, cl))
  }
  failed <- vapply(parts, function(x) inherits(x, "try-error") || is.null(x$M), logical(1))
  if (any(failed)) {
    why <- parts[failed][[1L]]
    stop2("a worker of the comparison failed: ",
          if (inherits(why, "try-error")) conditionMessage(attr(why, "condition")) else "no result",
          class = "tavrolin_error_cluster")
  }
  counts <- Reduce(`+`, lapply(parts, `[[`, "M"))
  hits <- NULL
  if (!is.null(threshold)) {
    hits <- do.call(rbind, lapply(parts, `[[`, "hits"))
    hits <- hits[order(hits$id1, hits$id2), , drop = FALSE]
  }
  list(M = counts, hits = hits)
}

new_comparison <- function(counts, hits, threshold, p) {
  nloci <- length(p$loci)
  dimnames(counts) <- list(match = 0:nloci, partial = 0:nloci)
  n <- nrow(p$labels)
  if (!is.null(hits)) {
    hits <- data.frame(id1 = as.integer(hits$id1), id2 = as.integer(hits$id2),
                       match = as.integer(hits$match), partial = as.integer(hits$partial))
    if (!is.null(p$ids)) {
      hits$name1 <- p$ids[hits$id1]
      hits$name2 <- p$ids[hits$id2]
    }
  }
  structure(list(counts = counts, hits = hits, threshold = threshold, profiles = n,
                 pairs = n * (n - 1) / 2, loci = p$loci),
            class = "db_comparison")
}

# Rows and columns of the count matrix that hold at least one pair.
used_counts <- function(counts) {
  rows <- which(rowSums(counts) > 0)
  cols <- which(colSums(counts) > 0)
  if (!length(rows)) return(counts[1L, 1L, drop = FALSE])
  counts[rows, cols, drop = FALSE]
}

#' @export
print.db_comparison <- function(x, ...) {
  cat(sprintf("Comparison of %s profiles at %d loci: %s pairs\n",
              format(x$profiles, big.mark = ","), length(x$loci),
              format(x$pairs, big.mark = ",", scientific = FALSE)))
  cat("Pairs by fully matching loci (rows, \"match\") and partially matching loci (columns, \"partial\"):\n")
  shown <- used_counts(x$counts)
  print(format(shown, big.mark = ",", scientific = FALSE, trim = TRUE), quote = FALSE, right = TRUE)
  if (nrow(shown) < nrow(x$counts) || ncol(shown) < ncol(x$counts))
    cat("(rows and columns without pairs left out)\n")
  if (!is.null(x$hits)) {
    cat(sprintf("%d hit%s with at least %d fully matching loci\n", nrow(x$hits),
                if (nrow(x$hits) == 1L) "" else "s", x$threshold))
    if (nrow(x$hits)) {
      print(utils::head(x$hits, 20L), row.names = FALSE)
      if (nrow(x$hits) > 20L) cat(sprintf("... and %d more\n", nrow(x$hits) - 20L))
    }
  }
  invisible(x)
}

#' Plot a database comparison
#'
#' A heat map of the count matrix: the number of pairs by fully matching
#' loci (vertical) and partially matching loci (horizontal), coloured on a
#' log scale; cells without pairs stay blank. With a threshold, a line marks
#' where the hits begin.
#'
#' @param x A `db_comparison` from [compare_database()].
#' @param col Colours of the scale, low to high.
#' @param ... Further arguments for [graphics::image()].
#' @return `x`, invisibly.
#' @examples
#' data(str_db)
#' plot(compare_database(str_db[1:300, ], threshold = 8, progress = FALSE))
#' @export
plot.db_comparison <- function(x, col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE), ...) {
  counts <- x$counts
  nloci <- nrow(counts) - 1L
  z <- log10(counts)
  z[!is.finite(z)] <- NA
  args <- list(...)
  defaults <- list(x = 0:nloci, y = 0:nloci, z = t(z), col = col,
                   xlab = "partially matching loci", ylab = "fully matching loci",
                   main = sprintf("Pairs of %s profiles (log10 count)", format(x$profiles, big.mark = ",")),
                   useRaster = FALSE)
  do.call(graphics::image, utils::modifyList(defaults, args))
  graphics::abline(a = nloci + 0.5, b = -1, lty = 3, col = "grey50")
  if (!is.null(x$threshold)) graphics::abline(h = x$threshold - 0.5, lty = 2)
  top <- max(z, na.rm = TRUE)
  if (is.finite(top)) {
    graphics::legend("topright", bty = "n", fill = col[c(1L, length(col))],
                     legend = c("1 pair", sprintf("%s pairs", format(10^top, big.mark = ",", digits = 3))))
  }
  invisible(x)
}

#' @export
as.data.frame.db_comparison <- function(x, row.names = NULL, optional = FALSE, ...) {
  counts <- x$counts
  idx <- which(counts > 0, arr.ind = TRUE)
  out <- data.frame(match = idx[, 1L] - 1L, partial = idx[, 2L] - 1L, pairs = counts[idx])
  out <- out[order(out$match, out$partial), , drop = FALSE]
  rownames(out) <- row.names
  out
}
