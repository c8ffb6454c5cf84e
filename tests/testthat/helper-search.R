# Oracles of the familial and paternity searches.

# The loci at which each profile of a label matrix (two columns per locus)
# has an allele.
typed_pairs <- function(x) {
  odd <- seq(1L, ncol(x), by = 2L)
  matrix(!is.na(x[, odd, drop = FALSE]) | !is.na(x[, odd + 1L, drop = FALSE]), nrow(x))
}

# The top rows of every target from the whole matrix: a full sort per
# column, equal indices in row order, a profile's own row left out when the
# database is searched against itself, and profiles compared at fewer loci
# than `min_loci` (by default every locus the target is typed at) left out.
search_oracle <- function(targets, db, tables, top, self = FALSE, min_loci = NULL) {
  # The fixtures spell out every allele, so blanks are read as missing here.
  m <- kinship_index_matrix(targets, db, tables = tables, one_allele = "missing")
  if (self) diag(m) <- NA
  compared <- tcrossprod(typed_pairs(db) + 0, typed_pairs(targets) + 0)
  least <- if (is.null(min_loci)) pmax(1, rowSums(typed_pairs(targets))) else min_loci
  m[compared < rep(rep(least, length.out = ncol(m)), each = nrow(m))] <- NA
  rows <- lapply(seq_len(ncol(m)), function(t) {
    ok <- which(!is.na(m[, t]))
    utils::head(ok[order(-m[ok, t], ok)], top)
  })
  target <- rep(seq_along(rows), lengths(rows))
  row <- as.integer(unlist(rows))
  out <- data.frame(target = target, rank = sequence(lengths(rows)), row = row,
                    ki = m[cbind(row, target)], compared = as.integer(compared[cbind(row, target)]))
  if (!is.null(colnames(m))) out$target_name <- colnames(m)[target]
  if (!is.null(rownames(m))) out$profile_name <- rownames(m)[row]
  out
}

# A database for comparing the native search of a database read whole with
# the blocked search: `n` profiles of str_db at its first `nloci` loci, read
# with `one_allele`, with profiles repeated (equal indices, whose order is
# the row order), a run of rows of an older kit without the last two loci,
# a locus left blank ("") and, in three blocks of 37 rows, one allele blank
# (a homozygote or, read as "missing", a partial genotype). `targets` are
# complete profiles of str_db, two of them also in the database.
coded_fixture <- function(n = 240L, nloci = 8L, one_allele = "homozygote") {
  data(str_db, package = "Tavrolin", envir = environment())
  data(str_freqs, package = "Tavrolin", envir = environment())
  cols <- seq_len(2L * nloci)
  set.seed(3)
  pick <- sample(nrow(str_db), n + 4L)
  labels <- str_db[pick[seq_len(n)], cols]
  labels[c(10L, 50L, 130L), ] <- labels[c(5L, 5L, 7L), ]
  labels[60:90, 2L * nloci - 3:0] <- NA
  labels[150L, 5:6] <- ""
  labels[c(3L, 100L, 200L), 2L] <- NA
  targets <- rbind(str_db[pick[n + 1:4], cols], labels[c(5L, 120L), ])
  list(db = as_profiles(labels, one_allele), labels = labels, targets = targets,
       freqs = str_freqs[seq_len(nloci)])
}

# f() through the native search of the database's codes (checked to have
# gone that way `native` times) and through the blocked search; the option
# keeps every search blocked.
coded_and_blocked <- function(f, native = 1L) {
  calls <- 0L
  count <- function(value) if (!is.null(value)) calls <<- calls + 1L
  ns <- asNamespace("Tavrolin")
  suppressMessages(trace("coded_search", where = ns, print = FALSE,
                         exit = bquote(.(count)(returnValue()))))
  coded <- tryCatch(f(), finally = suppressMessages(untrace("coded_search", where = ns)))
  testthat::expect_identical(calls, as.integer(native))
  old <- options(Tavrolin.coded_search = FALSE)
  on.exit(options(old))
  list(coded = coded, blocked = f())
}
