# Plain-R versions of the all-pairs comparison, slow and obvious.

# Full and partial match of one locus: (a1, a2) against (b1, b2), vectorised.
# With `missing_matches` NA is an ordinary code that equals only itself;
# without, NA equals nothing, not even NA.
same_code <- function(x, y, missing_matches = TRUE) {
  both_na <- if (missing_matches) is.na(x) & is.na(y) else FALSE
  both_na | (!is.na(x) & !is.na(y) & x == y)
}
locus_class <- function(a1, a2, b1, b2, missing_matches = TRUE) {
  e11 <- same_code(a1, b1, missing_matches); e22 <- same_code(a2, b2, missing_matches)
  e12 <- same_code(a1, b2, missing_matches); e21 <- same_code(a2, b1, missing_matches)
  list(full = (e11 & e22) | (e12 & e21), partial = xor(e21, e12) | xor(e22, e11))
}

# Every pair i < j of a flattened database with its full matches m and
# partial matches q, in comparison order (i, then j ascending).
plain_pairs <- function(db, nloci, missing_matches = TRUE) {
  n <- length(db) %/% (2 * nloci)
  if (n < 2) return(data.frame(id1 = integer(), id2 = integer(), match = integer(),
                               partial = integer()))
  x <- matrix(db[seq_len(2 * nloci * n)], n, 2 * nloci, byrow = TRUE)
  id1 <- rep(seq_len(n - 1), (n - 1):1)
  id2 <- unlist(lapply(seq_len(n - 1), function(i) (i + 1):n))
  m <- q <- integer(length(id1))
  for (l in seq_len(nloci)) {
    k <- locus_class(x[id1, 2 * l - 1], x[id1, 2 * l], x[id2, 2 * l - 1], x[id2, 2 * l],
                     missing_matches)
    m <- m + k$full
    q <- q + k$partial
  }
  data.frame(id1 = id1, id2 = id2, match = as.integer(m), partial = as.integer(q))
}

# The count matrix of a set of pairs: row m + 1, column q + 1.
plain_counts <- function(pairs, nloci) {
  counts <- matrix(0, nloci + 1, nloci + 1)
  for (k in seq_len(nrow(pairs)))
    counts[pairs$match[k] + 1, pairs$partial[k] + 1] <- counts[pairs$match[k] + 1, pairs$partial[k] + 1] + 1
  counts
}

plain_hits <- function(pairs, threshold) {
  h <- pairs[pairs$match >= threshold, , drop = FALSE]
  rownames(h) <- NULL
  h
}

# A database of n profiles with codes drawn from `codes` (NA allowed) and
# `extra` trailing values that do not make a whole profile.
random_db <- function(n, nloci, codes, extra = 0) {
  c(sample(codes, 2 * nloci * n, replace = TRUE), sample(codes, extra, replace = TRUE))
}

# The database of one case of a table of cases (n, nloci, codes, extra),
# with its number of loci and a label for the expectations.
case_db <- function(k) {
  list(db = as.integer(random_db(k$n, k$nloci, k$codes, k$extra)), nloci = as.integer(k$nloci),
       info = sprintf("n = %d, nloci = %d", k$n, k$nloci))
}

# An STR-like database: per locus a few alleles of skewed frequencies, and
# `copies` profiles that repeat an earlier one with `changed` loci altered,
# so that most pairs match fully at a few loci and some at many.
str_like_db <- function(n, nloci, copies = n %/% 10, changed = 3) {
  x <- matrix(0L, n, 2 * nloci)
  for (l in seq_len(nloci)) {
    k <- sample(6:12, 1)
    f <- rgamma(k, shape = 0.6) + 0.01
    x[, 2 * l - 1] <- sample.int(k, n, replace = TRUE, prob = f)
    x[, 2 * l] <- sample.int(k, n, replace = TRUE, prob = f)
  }
  for (p in sample(2:n, copies)) {
    x[p, ] <- x[sample(p - 1, 1), ]
    l <- sample(nloci, changed)
    x[p, 2 * l] <- x[p, 2 * l] + 20L
  }
  x[sample(length(x), 5)] <- NA_integer_
  as.vector(t(x))
}

# The general entry point, whole database or one share; `threshold` NA for
# no hits.
compare_general <- function(db, nloci, threshold = NA_integer_, missing_matches = FALSE,
                            stride = 1L, start = 1L, progress = FALSE) {
  routine("Zdbcompare", db, nloci, as.integer(threshold), as.integer(stride),
          as.integer(start), progress, missing_matches)
}

# A database in which each missing code is replaced by a code of its own:
# compared with NA as an ordinary code, it gives what the original gives
# when NA equals nothing.
fresh_codes_for_na <- function(db) {
  na <- which(is.na(db))
  fresh <- setdiff(seq_len(length(db) + 1L), db)
  db[na] <- fresh[seq_along(na)]
  db
}

# The threaded entry point on a flattened database, read as the code matrix
# (profiles by columns) it takes.
compare_threads <- function(db, nloci, threshold = NA_integer_, missing_matches = FALSE,
                            stride = 1L, start = 1L, threads = 2L, max_hits = 1e7,
                            progress = FALSE) {
  n <- length(db) %/% (2 * nloci)
  codes <- matrix(db[seq_len(2 * nloci * n)], n, 2 * nloci, byrow = TRUE)
  routine("Zdbcomparethreads", codes, as.integer(threshold), as.integer(stride),
          as.integer(start), progress, missing_matches, as.integer(threads), max_hits)
}

# Runs `expr` (a function of no arguments, its environment the global one)
# in a child R process with the environment variables `env` set; returns
# its value, or the child's error output as a "child_failed" string.
in_child_process <- function(fun, env = character()) {
  dir <- tempfile("child")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("fun.rds", "out.rds", "err"))
  environment(fun) <- globalenv()
  saveRDS(list(fun = fun, libs = .libPaths()), files[1])
  expr <- paste0("j <- readRDS(commandArgs(TRUE)[1]); .libPaths(c(j$libs, .libPaths())); ",
                 "saveRDS(j$fun(), commandArgs(TRUE)[2])")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", "-e", shQuote(expr), shQuote(files[1]), shQuote(files[2])),
                    env = env, stdout = FALSE, stderr = files[3])
  if (status != 0 || !file.exists(files[2]))
    return(structure(paste(readLines(files[3], warn = FALSE), collapse = "\n"),
                     class = "child_failed"))
  readRDS(files[2])
}

# What a child R process (the kind the kernel tests start) can run: its
# kernels and CPU features. A child may see more than this process does:
# valgrind, for one, hides AVX-512 from the process it runs, not from the
# children that process starts.
child_kernels <- function() {
  got <- in_child_process(function() {
    suppressPackageStartupMessages(library(Tavrolin))
    .Call("Tavrolin_Zsimdkernels", PACKAGE = "Tavrolin")
  }, env = "TAVROLIN_SIMD=")
  if (inherits(got, "child_failed")) stop("a child process could not load Tavrolin: ", got)
  got
}

# The value of `fun` (as in_child_process takes it) in a child under each
# kernel a child runs, by kernel, the portable one first. The child sees
# only the function itself, so `values` (names for values, such as the
# sizes or a function of the child's) are put into its body. A child that
# fails is a test failure.
kernel_results <- function(fun, values = list()) {
  # a function put in is sent without the environment it was made in
  values <- lapply(values, function(v) {
    if (is.function(v)) environment(v) <- globalenv()
    v
  })
  body(fun) <- do.call(substitute, list(body(fun), values))
  kernels <- union("portable", child_kernels()$available)
  lapply(stats::setNames(kernels, kernels), function(k) {
    got <- in_child_process(fun, env = paste0("TAVROLIN_SIMD=", k))
    testthat::expect_false(inherits(got, "child_failed"), label = child_label(got))
    got
  })
}

# The threaded comparison's counts and its hits at half the loci, for a
# kernel test's child: of every row of the code matrix `x` on `threads`
# threads, and of every third row from the second, with missing codes
# matching, on one.
thread_classes <- function(x, nloci, threads) {
  t <- max(1L, nloci %/% 2L)
  list(.Call("Tavrolin_Zdbcomparethreads", x, t, 1L, 1L, FALSE, FALSE, threads, 1e7,
             PACKAGE = "Tavrolin"),
       .Call("Tavrolin_Zdbcomparethreads", x, t, 3L, 2L, FALSE, TRUE, 1L, 1e7,
             PACKAGE = "Tavrolin"))
}

# Every kernel's results, lists of one element a case (`cases` labels
# them), are those of the portable one.
expect_like_portable <- function(results, cases) {
  for (k in setdiff(names(results), "portable"))
    for (i in seq_along(cases))
      testthat::expect_identical(results[[k]][[i]], results$portable[[i]],
                                 info = paste(k, cases[i]))
}

# A label for a child's result: its error text when it failed. (A label is
# formatted on every expectation, so the result itself must not be one.)
child_label <- function(res) {
  if (inherits(res, "child_failed")) unclass(res) else "the child's result"
}

# Whether `a` and `b` differ by at most one unit in the last place of `a`.
within_ulp <- function(a, b) {
  ulp <- 2^(floor(log2(pmax(abs(a), .Machine$double.xmin))) - 52)
  length(a) == length(b) && all(abs(a - b) <= ulp)
}
