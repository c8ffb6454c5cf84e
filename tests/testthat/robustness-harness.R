# Malformed calls of every routine, each run in a child R process so that a
# crash or a hang takes down the child, not the test run.
#
# A routine is described by a small valid call (`args`), the declared type
# of each argument (`types`) and of the result (`result`). From these come
# the malformed calls: every argument replaced in turn by each value of its
# type's pool, the routine's own cases (`extra`), and random combinations.
# A child runs a batch of calls; after each one it checks the outcome (a
# result of the declared type, or an R error with a message), that the
# arguments were not written, and that the routine's valid call still gives
# its first answer. A call that crashes or hangs the child is named by the
# last call the child started (and confirmed alone in a fresh child); the
# rest of the batch then runs in a new child.
#
# scripts/memcheck.sh runs the same calls with the children under the
# sanitizers (their reports, and at exit any leak of memory the package
# allocated, are failures) or under valgrind (TAVROLIN_ROBUST_VALGRIND).
#
# The harness is a process supervisor of its own; only test-robustness.R
# sources it, so that other test files neither load it nor have their
# random-number state set by its fixtures.

# ---- the routines ----------------------------------------------------------

# The value `v` with element `pos` replaced by `value` (a double value makes
# the vector double).
rb_with <- function(v, pos, value) {
  if (is.double(value) && is.integer(v)) storage.mode(v) <- "double"
  if (is.list(v) && is.null(value)) v[pos] <- list(NULL) else v[[pos]] <- value
  v
}

# The valid calls hold more than 16 doubles or 32 integers per vector where
# they can: R gives such vectors blocks of their own from the C allocator,
# where the sanitizers see a read or write past their end (smaller vectors
# share R's pages). The computations stay tiny all the same.
# Values drawn with a fixed seed, leaving the caller's random-number state
# as it was.
rb_with_seed <- function(seed, expr) {
  old <- if (exists(".Random.seed", globalenv(), inherits = FALSE)) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  expr
}

rb_fixtures <- rb_with_seed(20261222, local({
  na <- 9L                                  # alleles per locus
  profiles <- function(n, nloci, nalleles = na) {
    x <- matrix(sample.int(nalleles, 2L * n * nloci, replace = TRUE), n, 2L * nloci)
    x[3, 2] <- NA_integer_
    x
  }
  freqs <- function(nloci) {
    f <- matrix(stats::rexp(na * nloci), na, nloci)
    sweep(f, 2, colSums(f), "/")
  }
  wide <- 34L                               # loci where a vector per locus is needed
  nt <- 5L                                  # alleles per locus of the kinship tables
  g <- nt * (nt + 1L) / 2L
  db <- matrix(sample.int(4L, 12L * 6L, replace = TRUE), 12L, 6L)
  db[7, ] <- db[2, ]
  values <- matrix(stats::runif(3L * wide, 0.5, 2), 3L, wide)
  list(
    na = na, wide = wide,
    x = profiles(20L, 2L), y = profiles(20L, 2L), freqs = freqs(2L),
    xw = profiles(20L, wide), yw = profiles(20L, wide), freqsw = freqs(wide),
    xt = profiles(20L, wide, nt), yt = profiles(20L, wide, nt), targets = profiles(5L, wide, nt),
    pair_tables = replicate(wide, matrix(stats::runif(nt * nt), nt, nt), simplify = FALSE),
    genotype_tables = replicate(wide, stats::runif(g * g), simplify = FALSE),
    target_rows = replicate(wide, matrix(stats::runif(g * 5L), g, 5L), simplify = FALSE),
    alleles = sample.int(20L, 40L, replace = TRUE),
    alleles_mat = matrix(sample.int(20L, 80L, replace = TRUE), 40L, 2L),
    seen = matrix(sample.int(20L, 120L, replace = TRUE), 40L, 3L),
    freqs20 = stats::rexp(20L) / 10,
    db = as.vector(t(db)),
    values = values, probs = matrix(stats::runif(3L * wide), 3L, wide),
    first_row = rep(0L, wide), end_row = c(3L, 3L, rep(1L, wide - 2L)),
    dist = list(x = sort(stats::runif(20L, 1, 3)), fx = rep(0.05, 20L)),
    v20 = stats::runif(20L, -1, 5), breaks = sort(stats::runif(20L, 0, 4)))
}))
rb_int_max <- .Machine$integer.max
rb_f <- rb_fixtures

# The arguments of a fold of `nb` database rows into the best four of five
# targets, and the cases every fold shares.
rb_fold_args <- function(nb) {
  list(pattern = rep(c(1L, 2L), length.out = nb), counts = matrix(c(34L, 2L), 2L, 5L),
       least = rep(3L, 5L), first_row = 1L, self = FALSE,
       value = matrix(c(9, 8, 7, 6), 4L, 5L), row = matrix(c(100L, 101L, 102L, NA), 4L, 5L),
       filled = c(0L, 3L, 4L, 1L, 2L))
}
rb_fold_types <- c("IntegerVector", "IntegerMatrix", "IntegerVector", "int", "bool",
                   "NumericMatrix", "IntegerMatrix", "IntegerVector")
rb_fold_cases <- function(nb) {
  list("a pattern beyond the patterns" = list(pattern = rep(3L, nb)),
       "a pattern of 0" = list(pattern = rep(0L, nb)),
       "patterns one short" = list(pattern = rep(1L, nb - 1L)),
       "counts of fewer targets" = list(counts = matrix(1L, 2L, 4L)),
       "least one short" = list(least = rep(1L, 4L)),
       "more filled than kept" = list(filled = rep(5L, 5L)),
       "filled negative" = list(filled = rep(-1L, 5L)),
       "rows of another shape" = list(row = matrix(1L, 3L, 5L)),
       "nothing kept" = list(value = matrix(0, 0L, 5L), row = matrix(0L, 0L, 5L),
                             filled = integer(5L)),
       "rows past the last integer" = list(first_row = rb_int_max),
       "a first row of 0" = list(first_row = 0L),
       "searched against itself" = list(self = TRUE),
       "no threads" = list(threads = 0L),
       "threads huge" = list(threads = rb_int_max))
}
# The list of tables with its last table replaced by `wrapped[[1]]`.
rb_last <- function(tables, wrapped) rb_with(tables, length(tables), wrapped[[1]])
# Twelve profiles of three loci, row by row (profiles 2 and 7 equal).
rb_db <- rb_f$db

# Malformed row ranges, for both routines that walk them.
rb_row_range_cases <- list(
  "a reversed row range" = list(first_row = rb_with(rb_f$first_row, 1L, 2L),
                                end_row = rb_with(rb_f$end_row, 1L, 1L)),
  "an empty row range" = list(first_row = rb_with(rb_f$first_row, 1L, 1L),
                              end_row = rb_with(rb_f$end_row, 1L, 1L)),
  "a row range beyond the rows" = list(end_row = rb_with(rb_f$end_row, 34L, 5L)),
  "a row range beyond 'probs' only" = list(probs = rb_f$probs[1:2, ]),
  "a negative first row" = list(first_row = rb_with(rb_f$first_row, 34L, -1L)))

# Malformed genotype tables, for both routines that take them.
rb_genotype_table_cases <- list(
  "one table too few" = list(tables = rb_f$genotype_tables[-1]),
  "a table for fewer alleles" = list(tables = rb_last(rb_f$genotype_tables,
                                                         list(rep(0.5, 6 * 6)))),
  "a table whose length is no square" = list(tables = rb_last(rb_f$genotype_tables,
                                                                 list(rep(0.5, 200)))),
  "an empty table" = list(tables = rb_last(rb_f$genotype_tables, list(numeric(0)))))

rb_routines <- list(
  Zrmp = list(
    args = list(x = rb_f$x, freqs = rb_f$freqs, theta = 0.01, per_locus = 1L),
    types = c("IntegerMatrix", "NumericMatrix", "double", "int"), result = "NumericMatrix"),
  Zrmpcpp = list(
    args = list(x = rb_f$x, freqs = rb_f$freqs, theta = 0.01),
    types = c("IntegerMatrix", "NumericMatrix", "double"), result = "NumericVector"),
  Zrmpcppmat = list(
    args = list(x = rb_f$x, freqs = rb_f$freqs, theta = 0.01, per_locus = 2L),
    types = c("IntegerMatrix", "NumericMatrix", "double", "int"), result = "NumericMatrix"),
  Zprnextallele = list(
    args = list(alleles = rb_f$alleles, seen = rb_f$seen, freqs = rb_f$freqs20, theta = 0.01),
    types = c("IntegerVector", "IntegerMatrix", "NumericVector", "double"),
    result = "NumericVector",
    extra = list(
      "'seen' with fewer rows than queries" = list(seen = rb_f$seen[1:39, ]))),
  Zprnextalleles = list(
    args = list(alleles = rb_f$alleles_mat, seen = rb_f$seen, freqs = rb_f$freqs20,
                theta = 0.01),
    types = c("IntegerMatrix", "IntegerMatrix", "NumericVector", "double"),
    result = "NumericVector",
    extra = list(
      "'seen' with fewer rows than queries" = list(seen = rb_f$seen[1:39, ]),
      "'alleles' holding NA" = list(alleles = rb_with(rb_f$alleles_mat, 80L, NA_integer_)))),
  Zcountallelescpp = list(
    args = list(x = rb_f$x, nalleles = rb_f$na, weights = seq(0.5, 10, by = 0.5)),
    types = c("IntegerMatrix", "int", "NumericVector"), result = "NumericMatrix",
    extra = list(
      "'nalleles' below the largest allele" = list(nalleles = 2L),
      "'weights' one short" = list(weights = seq(0.5, 9.5, by = 0.5)),
      "'nalleles' huge with no loci" = list(x = rb_f$x[, 1, drop = FALSE],
                                            nalleles = rb_int_max))),
  Zki = list(
    args = list(x = rb_f$xw, paired = 0L, y = rb_f$yw, x_loci = seq_len(rb_f$wide) - 1L,
                y_loci = rev(seq_len(rb_f$wide) - 1L), freqs = rb_f$freqsw, k0 = 0.25,
                k1 = 0.5, k2 = 0.25, theta = 0.01, per_locus = 1L),
    types = c("IntegerMatrix", "int", "IntegerMatrix", "IntegerVector", "IntegerVector",
              "NumericMatrix", "double", "double", "double", "double", "int"),
    result = "NumericMatrix",
    extra = list(
      "paired, 'x' with fewer rows than 'y'" = list(paired = 1L, x = rb_f$xw[1:19, ]),
      "paired, 'x' with no rows" = list(paired = 1L, x = rb_f$xw[0, ]),
      "unpaired, 'x' with no rows" = list(x = rb_f$xw[0, ]),
      "'x_loci' longer than 'y_loci'" = list(y_loci = rb_f$wide - 1L - 0:30),
      "a locus beyond the columns of 'x'" = list(x_loci = rb_with(seq_len(rb_f$wide) - 1L,
                                                                  rb_f$wide, rb_f$wide)),
      "a locus beyond the columns of 'y'" = list(y_loci = rb_with(seq_len(rb_f$wide) - 1L,
                                                                  1L, 40L)),
      "'freqs' with a column per locus of 'x' minus one" = list(freqs = rb_f$freqsw[, -1]),
      "'freqs' with fewer rows than the alleles" = list(freqs = rb_f$freqsw[1:5, ]),
      "per_locus huge" = list(per_locus = rb_int_max),
      "per_locus half of the largest int" = list(per_locus = rb_int_max %/% 2L + 1L))),
  ZcompKIwithtable = list(
    args = list(tables = rb_f$pair_tables, db = rb_f$xt),
    types = c("List", "IntegerMatrix"), result = "NumericVector",
    extra = list(
      "one table too few" = list(tables = rb_f$pair_tables[-1]),
      "a table too small" = list(tables = rb_last(rb_f$pair_tables,
                                                     list(matrix(1, 4, 4)))),
      "a table with one row" = list(tables = rb_last(rb_f$pair_tables,
                                                        list(matrix(1, 1, 5)))),
      "a table that is not a matrix" = list(tables = rb_last(rb_f$pair_tables,
                                                                list(as.vector(rb_f$pair_tables[[1]])))),
      "a table that is NULL" = list(tables = rb_last(rb_f$pair_tables, list(NULL))),
      "a table of strings" = list(tables = rb_last(rb_f$pair_tables,
                                                      list(matrix("a", 5, 5)))),
      "an empty table" = list(tables = rb_last(rb_f$pair_tables, list(matrix(0, 0, 0)))),
      "tables as a data frame" = list(tables = data.frame(a = 1:3, b = 1:3)))),
  ZcompKItargetsdbwithtable = list(
    args = list(tables = rb_f$genotype_tables, targets = rb_f$targets, db = rb_f$xt),
    types = c("List", "IntegerMatrix", "IntegerMatrix"), result = "NumericMatrix",
    extra = c(rb_genotype_table_cases, list(
      "a table of length 1" = list(tables = rb_last(rb_f$genotype_tables, list(1))),
      "a table that is a list" = list(tables = rb_last(rb_f$genotype_tables,
                                                          list(list(1, 2)))),
      "'db' with fewer columns" = list(db = rb_f$xt[, 1:10]),
      "'db' with one column" = list(db = rb_f$xt[, 1, drop = FALSE])))),
  ZcompKItargetrowsdb = list(
    args = list(rows = rb_f$target_rows, ntargets = 5L, db = rb_f$xt, threads = 2L),
    types = c("List", "int", "IntegerMatrix", "int"), result = "NumericMatrix",
    extra = list(
      "rows of fewer targets" = list(ntargets = 6L),
      "ntargets negative" = list(ntargets = -1L),
      "no threads" = list(threads = 0L),
      "threads huge" = list(threads = rb_int_max),
      "rows for fewer alleles" = list(rows = rb_last(rb_f$target_rows,
                                                     list(matrix(0.5, 6L, 5L)))),
      "rows not of a genotype count" = list(rows = rb_last(rb_f$target_rows,
                                                           list(matrix(0.5, 7L, 5L)))),
      "rows as a vector" = list(rows = rb_last(rb_f$target_rows, list(rep(0.5, 75L)))),
      "rows of strings" = list(rows = rb_last(rb_f$target_rows, list(matrix("a", 15L, 5L)))),
      "no loci" = list(rows = list()),
      "'db' with fewer columns" = list(db = rb_f$xt[, 1:10]),
      "'db' with no rows" = list(db = rb_f$xt[0, ]))),
  ZsearchKItargetrowsdb = list(
    args = c(list(rows = rb_f$target_rows, ntargets = 5L, db = rb_f$xt), rb_fold_args(20L),
             list(threads = 2L)),
    types = c("List", "int", "IntegerMatrix", rb_fold_types, "int"), result = "List",
    extra = c(rb_fold_cases(20L), list(
      "rows of fewer targets" = list(ntargets = 6L),
      "ntargets negative" = list(ntargets = -1L),
      "rows not of a genotype count" = list(rows = rb_last(rb_f$target_rows,
                                                           list(matrix(0.5, 7L, 5L)))),
      "'db' with fewer columns" = list(db = rb_f$xt[, 1:10]),
      "'db' with no rows" = list(db = rb_f$xt[0, ], pattern = integer(0))))),
  Zsearchbest = list(
    args = c(list(m = matrix(seq(0.5, 50, 0.5), 20L, 5L)), rb_fold_args(20L),
             list(threads = 2L)),
    types = c("NumericMatrix", rb_fold_types, "int"), result = "List",
    extra = c(rb_fold_cases(20L), list(
      "scores that are not finite" = list(m = matrix(c(Inf, NaN, NA, 1), 20L, 5L)),
      "no scores" = list(m = matrix(0, 0L, 5L), pattern = integer(0))))),
  Zpedigreeloci = list(
    args = list(father = c(0L, 0L, 1L), mother = c(0L, 0L, 2L),
                loci = list(list(matrix(c(1L, NA, 2L, 2L, NA, 3L), 3L), rep(0.25, 4),
                                 diag(4), diag(4))),
                theta = 0.01, keep = 0L, max_states = 1e6, threads = 2L),
    types = c("IntegerVector", "IntegerVector", "List", "double", "int", "double", "int"),
    result = "List",
    extra = list(
      "a parent beyond the persons" = list(father = c(0L, 0L, 4L)),
      "a person their own parent" = list(father = c(0L, 0L, 3L)),
      "one parent only" = list(mother = c(0L, 0L, 0L)),
      "mother shorter" = list(mother = c(0L, 0L)),
      "a locus that is no list" = list(loci = list(1:3)),
      "a locus of three elements" = list(loci = list(list(1L, 2, 3))),
      "an allele beyond the locus" = list(loci = list(list(matrix(9L, 3L, 2L), rep(0.25, 4),
                                                           diag(4), diag(4)))),
      "observations of fewer persons" = list(loci = list(list(matrix(1L, 2L, 2L),
                                                              rep(0.25, 4), diag(4),
                                                              diag(4)))),
      "a matrix of fewer alleles" = list(loci = list(list(matrix(1L, 3L, 2L), rep(0.25, 4),
                                                          diag(3), diag(4)))),
      "no alleles" = list(loci = list(list(matrix(NA_integer_, 3L, 2L), numeric(0),
                                           matrix(0, 0, 0), matrix(0, 0, 0)))),
      "keep beyond the persons" = list(keep = 4L),
      "theta 1" = list(theta = 1),
      "max_states 0" = list(max_states = 0),
      "no threads" = list(threads = 0L),
      "threads huge" = list(threads = rb_int_max),
      "no loci" = list(loci = list()))),
  Zpedigreefamilies = list(
    args = list(families = list(list(c(0L, 0L, 1L), c(0L, 0L, 2L),
                                     matrix(c(1L, NA, 2L, 2L, NA, 3L), 3L), 3L),
                                list(c(0L, 0L), c(0L, 0L), matrix(c(1L, 4L, 2L, 3L), 2L), 0L)),
                loci = list(list(rep(0.25, 4), diag(4), diag(4))), obs_locus = 1L,
                theta = 0.01, max_states = 1e6, threads = 2L),
    types = c("List", "List", "IntegerVector", "double", "double", "int"), result = "List",
    extra = list(
      "a family that is no list" = list(families = list(1:3)),
      "a family of three elements" = list(families = list(list(0L, 0L, matrix(1L, 1L, 2L)))),
      "a parent beyond the persons" = list(families = list(list(c(0L, 0L, 4L), c(0L, 0L, 2L),
                                                                matrix(1L, 3L, 2L), 0L))),
      "keep beyond the persons" = list(families = list(list(0L, 0L, matrix(1L, 1L, 2L), 2L))),
      "keep of no length" = list(families = list(list(0L, 0L, matrix(1L, 1L, 2L), integer(0)))),
      "observations of fewer persons" = list(families = list(list(c(0L, 0L), c(0L, 0L),
                                                                  matrix(1L, 1L, 2L), 0L))),
      "observations of an odd column count" = list(families = list(list(0L, 0L,
                                                                        matrix(1L, 1L, 3L), 0L))),
      "an allele beyond the locus" = list(families = list(list(0L, 0L, matrix(9L, 1L, 2L), 1L))),
      "a locus beyond the observations" = list(obs_locus = 2L),
      "a locus 0" = list(obs_locus = 0L),
      "more loci than models" = list(obs_locus = c(1L, 1L)),
      "a model of two elements" = list(loci = list(list(rep(0.25, 4), diag(4)))),
      "a matrix of fewer alleles" = list(loci = list(list(rep(0.25, 4), diag(3), diag(4)))),
      "no alleles" = list(loci = list(list(numeric(0), matrix(0, 0, 0), matrix(0, 0, 0)))),
      "no families" = list(families = list()),
      "no loci" = list(loci = list(), obs_locus = integer(0)),
      "theta 1" = list(theta = 1),
      "max_states 0" = list(max_states = 0),
      "no threads" = list(threads = 0L),
      "threads huge" = list(threads = rb_int_max))),
  Zdvipairs = list(
    args = list(index = matrix(seq(0.25, 400, 0.25), 40L, 40L),
                marks = matrix(c(1, 0.5, 0.25, 1, 1), 40L, 40L),
                person_sex = rep(c(1L, 2L, NA, 1L), 10L), remain_sex = rep(c(NA, 1L, 2L, 2L), 10L),
                max_incompatible = 1L, low = rep(c(0L, 1L), 20L), keep = TRUE),
    types = c("NumericMatrix", "NumericMatrix", "IntegerVector", "IntegerVector", "int",
              "IntegerVector", "bool"), result = "List",
    extra = list(
      "no marks" = list(marks = NULL, keep = FALSE),
      "no marks, pairs kept" = list(marks = NULL),
      "marks of another shape" = list(marks = matrix(1, 40L, 39L)),
      "a mark of 0" = list(marks = matrix(0, 40L, 40L)),
      "a mark above 1" = list(marks = matrix(2, 40L, 40L)),
      "scores that are not finite" = list(index = matrix(c(Inf, NaN, NA, 1), 40L, 40L)),
      "no pairs" = list(index = matrix(0, 0L, 0L), marks = matrix(1, 0L, 0L),
                        person_sex = integer(0), remain_sex = integer(0), low = integer(0)),
      "sexes of fewer persons" = list(person_sex = 1:3),
      "sexes of fewer remains" = list(remain_sex = 1:3))),
  ZcompKIpairswithtable = list(
    args = list(tables = rb_f$genotype_tables, x = rb_f$xt, y = rb_f$yt),
    types = c("List", "IntegerMatrix", "IntegerMatrix"), result = "NumericVector",
    extra = c(rb_genotype_table_cases, list(
      "'y' with fewer rows" = list(y = rb_f$yt[1:19, ]),
      "'y' with no rows" = list(y = rb_f$yt[0, ]),
      "'y' with fewer columns" = list(y = rb_f$yt[, 1:10])))),
  Zdbcomparepairwise = list(
    args = list(db = rb_f$db, nloci = 3L, showprogress = FALSE),
    types = c("IntegerVector", "int", "bool"), result = "NumericMatrix",
    extra = list(
      "'nloci' beyond the database, with progress" = list(nloci = 100L, showprogress = TRUE),
      "'nloci' huge, with progress" = list(nloci = rb_int_max, showprogress = TRUE),
      "'nloci' 0, with progress" = list(nloci = 0L, showprogress = TRUE),
      "a partial last profile" = list(db = c(rb_f$db, 1L, 2L)))),
  Zdbcomparepairwisetrackhits = list(
    args = list(db = rb_f$db, nloci = 3L, threshold = 1L, showprogress = FALSE),
    types = c("IntegerVector", "int", "int", "bool"), result = "List",
    extra = list(
      "'threshold' above 'nloci'" = list(threshold = 4L),
      "every pair a hit" = list(db = rep(1L, 120), threshold = 1L, showprogress = TRUE),
      "'nloci' huge" = list(nloci = rb_int_max, threshold = rb_int_max))),
  Zdbcomparepairwisemc = list(
    args = list(db = rb_f$db, nloci = 3L, stride = 2L, start = 1L),
    types = c("IntegerVector", "int", "int", "int"), result = "NumericMatrix",
    extra = list(
      "'start' at the last profile" = list(start = 12L),
      "'start' the last first profile" = list(start = 11L, stride = rb_int_max),
      "stride -1 from the end" = list(stride = -1L, start = 11L),
      "stride most negative from the end" = list(stride = -rb_int_max, start = 11L),
      "stride 0 with an empty share" = list(stride = 0L, start = 0L))),
  Zdbcomparepairwisemctrackhits = list(
    args = list(db = rb_f$db, nloci = 3L, threshold = 1L, stride = 2L, start = 1L),
    types = c("IntegerVector", "int", "int", "int", "int"), result = "List",
    extra = list(
      "stride -1 from the end, every pair a hit" = list(stride = -1L, start = 11L,
                                                        threshold = -1L),
      "'start' the last first profile" = list(start = 11L, stride = rb_int_max),
      "stride most negative" = list(stride = -rb_int_max, start = 11L))),
  Zdbcompare = list(
    args = list(db = rb_f$db, nloci = 3L, threshold = 1L, stride = 2L, start = 1L,
                progress = FALSE, missing_matches = FALSE),
    types = c("IntegerVector", "int", "int", "int", "int", "bool", "bool"), result = "List",
    extra = list(
      "no hits, with progress" = list(threshold = NA_integer_, progress = TRUE),
      "every pair a hit, missing codes matching" = list(db = rep(c(1L, NA), 60), threshold = -1L,
                                                        stride = 1L, missing_matches = TRUE),
      "stride -1 from the end" = list(stride = -1L, start = 11L),
      "stride most negative" = list(stride = -rb_int_max, start = 11L),
      "'start' the last first profile" = list(start = 11L, stride = rb_int_max),
      "'nloci' huge" = list(nloci = rb_int_max, threshold = rb_int_max))),
  Zdbcomparethreads = list(
    args = list(codes = matrix(rb_f$db, 12L, 6L, byrow = TRUE), threshold = 1L, stride = 2L,
                start = 1L, progress = FALSE, missing_matches = FALSE, threads = 2L,
                max_hits = 1e7),
    types = c("IntegerMatrix", "int", "int", "int", "bool", "bool", "int", "double"),
    result = "List",
    extra = list(
      "no hits, with progress" = list(threshold = NA_integer_, progress = TRUE),
      "every pair a hit, missing codes matching" = list(
        codes = matrix(rep(c(1L, NA), 60), 20L, 6L), threshold = -1L, stride = 1L,
        missing_matches = TRUE),
      "more hits than allowed" = list(threshold = -1L, stride = 1L, max_hits = 3),
      "no hits allowed" = list(threshold = -1L, max_hits = 0),
      "'max_hits' NaN" = list(max_hits = NaN),
      "stride -1 from the end" = list(stride = -1L, start = 11L),
      "stride most negative" = list(stride = -rb_int_max, start = 11L),
      "'start' the last first profile" = list(start = 11L, stride = rb_int_max),
      "many threads for few tiles" = list(threads = 1024L),
      "'threads' too many" = list(threads = rb_int_max),
      "an odd number of columns" = list(codes = matrix(1L, 4L, 5L)),
      "no profiles" = list(codes = matrix(integer(0), 0L, 6L)))),
  Zsimdkernels = list(args = list(), types = character(0), result = "List", extra = list()),
  Zproductdist = list(
    args = list(values = rb_f$values, probs = rb_f$probs, first_row = rb_f$first_row,
                end_row = rb_f$end_row, event_count = 11L, zero_mass = 0.1,
                infinite_mass = 0.05, cumulative = FALSE),
    types = c("NumericMatrix", "NumericMatrix", "IntegerVector", "IntegerVector", "int",
              "double", "double", "bool"),
    result = "List",
    extra = c(rb_row_range_cases, list(
      "'event_count' one short" = list(event_count = 10L),
      "'event_count' too large" = list(event_count = 30L),
      "'event_count' short, no masses" = list(event_count = 1L, zero_mass = 0,
                                              infinite_mass = 0),
      "'event_count' 1 with masses" = list(event_count = 1L),
      "no loci" = list(first_row = integer(0), end_row = integer(0), event_count = 2L),
      "'end_row' shorter than 'first_row'" = list(end_row = rb_f$end_row[1:33]),
      "fewer columns than loci" = list(values = rb_f$values[, 1:33]),
      "a zero value before the last locus" = list(values = rb_with(rb_f$values, 1L, 0)),
      "NaN values in the last locus" = list(
        values = cbind(1, c(NaN, 3, NaN, 1, 2, NaN, 5, 4)[c(1:8, 8:1, 1:8)]),
        probs = matrix(1 / 24, 24, 2), first_row = c(0L, 0L), end_row = c(1L, 24L),
        event_count = 26L),
      "cumulative, short 'event_count'" = list(event_count = 1L, cumulative = TRUE)))),
  Zexactq = list(
    args = list(threshold = 1, values = rb_f$values, probs = rb_f$probs,
                first_row = rb_f$first_row, end_row = rb_f$end_row, zero_mass = 0.1),
    types = c("double", "NumericMatrix", "NumericMatrix", "IntegerVector", "IntegerVector",
              "double"),
    result = "double",
    extra = c(rb_row_range_cases, list(
      "row ranges shorter than the loci" = list(first_row = rb_f$first_row[1:33],
                                                end_row = rb_f$end_row[1:33]),
      "no loci" = list(values = rb_f$values[, 0], probs = rb_f$probs[, 0]),
      "'probs' with fewer columns" = list(probs = rb_f$probs[, 1:33]),
      "a zero value before the last locus" = list(values = rb_with(rb_f$values, 1L, 0))))),
  tail_probs = list(
    args = list(thresholds = rb_f$breaks, values = rb_f$values, probs = rb_f$probs,
                first_row = rb_f$first_row, end_row = rb_f$end_row, carry = numeric(40L)),
    types = c("NumericVector", "NumericMatrix", "NumericMatrix", "IntegerVector",
              "IntegerVector", "NumericVector"),
    result = "NumericVector",
    extra = list(
      "thresholds not ascending" = list(thresholds = rev(rb_f$breaks)),
      "a NaN threshold" = list(thresholds = rb_with(rb_f$breaks, 20L, NaN)),
      "no thresholds, no carry" = list(thresholds = numeric(0), carry = numeric(0)),
      "'carry' one short" = list(carry = numeric(39L)),
      "a NaN value at the last locus" = list(values = rb_with(rb_f$values, 100L, NaN)),
      "a reversed row range" = list(first_row = rb_with(rb_f$first_row, 1L, 2L),
                                    end_row = rb_with(rb_f$end_row, 1L, 1L)),
      "a row range beyond the rows" = list(end_row = rb_with(rb_f$end_row, 34L, 5L)),
      "row ranges shorter than the loci" = list(first_row = rb_f$first_row[1:33]))),
  tail_meet = list(
    args = list(thresholds = rb_f$breaks, values = rb_f$values, probs = rb_f$probs,
                first_row = rb_f$first_row, end_row = rb_f$end_row, lead = 1L, split = 2L,
                threads = 2L, progress = FALSE),
    types = c("NumericVector", "NumericMatrix", "NumericMatrix", "IntegerVector",
              "IntegerVector", "int", "int", "int", "bool"),
    result = "NumericVector",
    extra = list(
      "thresholds not ascending" = list(thresholds = rev(rb_f$breaks)),
      "a NaN threshold" = list(thresholds = rb_with(rb_f$breaks, 20L, NaN)),
      "no thresholds" = list(thresholds = numeric(0)),
      "a NaN value" = list(values = rb_with(rb_f$values, 100L, NaN)),
      "a negative value" = list(values = rb_with(rb_f$values, 1L, -1)),
      "a zero value" = list(values = rb_with(rb_f$values, 2L, 0)),
      "a negative probability" = list(probs = rb_with(rb_f$probs, 2L, -0.5)),
      "a reversed row range" = list(first_row = rb_with(rb_f$first_row, 1L, 2L),
                                    end_row = rb_with(rb_f$end_row, 1L, 1L)),
      "a row range beyond the rows" = list(end_row = rb_with(rb_f$end_row, 34L, 5L)),
      "row ranges shorter than the loci" = list(first_row = rb_f$first_row[1:33]),
      "split beyond the loci" = list(split = 35L),
      "split of every locus" = list(split = 34L),
      "a negative split" = list(split = -1L),
      "lead beyond the split" = list(lead = 3L),
      "a negative lead" = list(lead = -1L),
      "lead and split at every locus" = list(lead = 34L, split = 34L),
      "threads 0" = list(threads = 0L),
      "threads above the limit" = list(threads = 5000L),
      "all thirty-four loci of three outcomes" = list(end_row = rep(3L, 34L)),
      "thirty-four loci of three outcomes, most of them in front" = list(
        end_row = rep(3L, 34L), lead = 1L, split = 2L))),
  tail_prune = list(
    args = list(thresholds = rb_f$breaks, values = rb_f$values, probs = rb_f$probs,
                first_row = rb_f$first_row, end_row = rb_f$end_row, lead = 1L, split = 2L,
                max_rows = 1e9, threads = 2L, progress = FALSE),
    types = c("NumericVector", "NumericMatrix", "NumericMatrix", "IntegerVector",
              "IntegerVector", "int", "int", "double", "int", "bool"),
    result = "List",
    extra = list(
      "thresholds not ascending" = list(thresholds = rev(rb_f$breaks)),
      "no thresholds" = list(thresholds = numeric(0)),
      "a zero value" = list(values = rb_with(rb_f$values, 2L, 0)),
      "a negative probability" = list(probs = rb_with(rb_f$probs, 2L, -0.5)),
      "a row range beyond the rows" = list(end_row = rb_with(rb_f$end_row, 34L, 5L)),
      "lead beyond the split" = list(lead = 3L),
      "a NaN row bound" = list(max_rows = NaN),
      "a negative row bound" = list(max_rows = -1),
      "no row bound" = list(max_rows = Inf),
      "a row bound of 0" = list(max_rows = 0),
      "thirty-four loci of three outcomes, thirty-two of them in front" = list(
        end_row = rep(3L, 34L), lead = 32L, split = 33L))),
  simulate_pairs = list(
    args = list(freqs = rb_f$freqsw[1:5, ], n_alleles = rep(5L, 34L),
                k = c(0.25, 0.5, 0.25), theta = 0.01, tables = list(rb_f$genotype_tables),
                thresholds = rb_f$breaks, n = 100, seed = c(1L, 2L), threads = 2L,
                progress = FALSE),
    types = c("NumericMatrix", "IntegerVector", "NumericVector", "double", "List",
              "NumericVector", "double", "IntegerVector", "int", "bool"),
    result = "List",
    extra = list(
      "n_alleles one short" = list(n_alleles = rep(5L, 33L)),
      "n_alleles beyond the rows" = list(n_alleles = rb_with(rep(5L, 34L), 34L, 6L)),
      "n_alleles 0" = list(n_alleles = rb_with(rep(5L, 34L), 1L, 0L)),
      "n_alleles NA" = list(n_alleles = rb_with(rep(5L, 34L), 2L, NA_integer_)),
      "fewer alleles than the tables hold" = list(n_alleles = rb_with(rep(5L, 34L), 3L, 4L)),
      "a negative frequency" = list(freqs = rb_with(rb_f$freqsw[1:5, ], 7L, -0.1)),
      "a NaN frequency" = list(freqs = rb_with(rb_f$freqsw[1:5, ], 8L, NaN)),
      "a locus of zero frequencies" = list(freqs = cbind(0, rb_f$freqsw[1:5, -1])),
      "no loci" = list(freqs = rb_f$freqsw[1:5, 0], n_alleles = integer(0),
                       tables = list(list())),
      "no indices" = list(tables = list()),
      "an index that is not a list of tables" = list(tables = list(1:34)),
      "one table too few" = list(tables = list(rb_f$genotype_tables[-1])),
      "a table too small" = list(tables = list(rb_last(rb_f$genotype_tables, list(1:224)))),
      "a table that is NULL" = list(tables = list(rb_last(rb_f$genotype_tables, list(NULL)))),
      "a NaN factor" = list(tables = list(rb_last(rb_f$genotype_tables,
                                                  list(rep(NaN, 225L))))),
      "an infinite factor" = list(tables = list(rb_last(rb_f$genotype_tables,
                                                        list(rep(Inf, 225L))))),
      "k of two probabilities" = list(k = c(0.5, 0.5)),
      "a negative k" = list(k = c(-0.5, 1, 0.5)),
      "k all 0" = list(k = c(0, 0, 0)),
      "k NaN" = list(k = c(NaN, 1, 0)),
      "theta 1" = list(theta = 1),
      "theta NaN" = list(theta = NaN),
      "a negative theta" = list(theta = -0.1),
      "thresholds not ascending" = list(thresholds = rev(rb_f$breaks)),
      "a NaN threshold" = list(thresholds = rb_with(rb_f$breaks, 20L, NaN)),
      "no thresholds" = list(thresholds = numeric(0)),
      "n 0" = list(n = 0),
      "a negative n" = list(n = -1),
      "n NaN" = list(n = NaN),
      "n not whole" = list(n = 10.5),
      "n beyond the limit of a call" = list(n = 1e9 + 1),
      "seed of one integer" = list(seed = 1L),
      "seed NA" = list(seed = c(1L, NA)),
      "threads 0" = list(threads = 0L),
      "threads above the limit" = list(threads = 5000L))),
  Zdistapprox = list(
    args = list(dist = rb_f$dist, max_points = 5, ratio = 0.01, ratio_factor = 2, method = 1L),
    types = c("List", "long", "double", "double", "int"), result = "List",
    extra = list(
      "no names" = list(dist = unname(rb_f$dist)),
      "no 'fx'" = list(dist = rb_f$dist["x"]),
      "'fx' shorter" = list(dist = list(x = rb_f$dist$x, fx = rb_f$dist$fx[1:19])),
      "'fx' empty" = list(dist = list(x = rb_f$dist$x, fx = numeric(0))),
      "'x' empty" = list(dist = list(x = numeric(0), fx = numeric(0)), max_points = 0),
      "'x' of strings" = list(dist = list(x = c("a", "b"), fx = c(0.5, 0.5))),
      "'x' NULL" = list(dist = list(x = NULL, fx = rb_f$dist$fx)),
      "'x' a list" = list(dist = list(x = as.list(rb_f$dist$x), fx = rb_f$dist$fx)),
      "'x' a function" = list(dist = list(x = sum, fx = rb_f$dist$fx)),
      "'fx' a matrix" = list(dist = list(x = rb_f$dist$x, fx = matrix(rb_f$dist$fx, 4, 5))),
      "'x' twice" = list(dist = list(x = rb_f$dist$x, x = 1, fx = rb_f$dist$fx)),
      "'x' descending" = list(dist = list(x = rev(rb_f$dist$x), fx = rb_f$dist$fx)),
      "infinite values" = list(dist = list(x = c(1, rep(Inf, 19)), fx = rb_f$dist$fx),
                               max_points = 1),
      "NaN values" = list(dist = list(x = c(1, NaN, rb_f$dist$x[3:20]), fx = rb_f$dist$fx),
                          max_points = 1),
      "zero values" = list(dist = list(x = c(rep(0, 10), rb_f$dist$x[11:20]),
                                       fx = rb_f$dist$fx), max_points = 1),
      "negative values" = list(dist = list(x = -rev(rb_f$dist$x), fx = rb_f$dist$fx),
                               max_points = 1),
      "'max_points' 0" = list(max_points = 0),
      "'max_points' negative" = list(max_points = -1),
      "'ratio' 0, 'ratio_factor' 2" = list(ratio = 0),
      "'ratio_factor' 1" = list(ratio = 0.001, ratio_factor = 1, max_points = 1),
      "'ratio_factor' below 1" = list(ratio = 0.001, ratio_factor = 0.5, max_points = 1),
      "'ratio' tiny, 'max_points' 1" = list(ratio = 5e-324, max_points = 1),
      "'max_points' beyond the int range" = list(max_points = 1e12),
      "method 3 with zero masses" = list(dist = list(x = rb_f$dist$x, fx = rep(0, 20)),
                                         method = 3L))),
  ZfindIntervalcpp = list(
    args = list(x = rb_f$v20, breaks = rb_f$breaks),
    types = c("NumericVector", "NumericVector"), result = "IntegerVector",
    extra = list(
      "unsorted 'breaks'" = list(breaks = rev(rb_f$breaks)),
      "NaN 'breaks'" = list(breaks = rb_with(rb_with(rb_f$breaks, 1L, NaN), 10L, NaN)))),
  Zstl_nth_element = list(
    args = list(x = rb_f$v20, n = 7L),
    types = c("NumericVector", "int"), result = "NumericVector",
    extra = list(
      "'n' the length" = list(n = 20L),
      "'n' one past the length" = list(n = 21L),
      "'n' 0 of an empty vector" = list(x = numeric(0), n = 0L),
      "NaN values" = list(x = c(NaN, 3, NaN, 1, 2, NaN, 5, 4)[c(1:8, 8:1, 1:8)], n = 7L))),
  Zsumprodxy = list(
    args = list(x = rb_f$v20, y = rev(rb_f$v20)),
    types = c("NumericVector", "NumericVector"), result = "double",
    extra = list(
      "'y' one short" = list(y = rb_f$v20[1:19]),
      "'y' empty" = list(y = numeric(0)))),
  Zallfinitepos = list(
    args = list(x = abs(rb_f$v20), from = 1L, to = 20L),
    types = c("NumericVector", "int", "int"), result = "bool",
    extra = list(
      "a range past the end" = list(from = 2L, to = 21L),
      "a range before the start" = list(from = 0L, to = 2L),
      "the whole int range" = list(from = -rb_int_max, to = rb_int_max),
      "a range of an empty vector" = list(x = numeric(0), from = 1L, to = 1L),
      "an empty range far outside" = list(from = rb_int_max, to = 5L))),
  Zcolumncodes = list(
    args = list(columns = list(c("9.3", "10", NA, "9.3"), c(1.5, NA, 1.5, 2), c(2L, 2L, NA, 1L),
                               matrix(c(TRUE, FALSE, NA, TRUE, 1, 2, 3, 4), 4, 2))),
    types = "List", result = "List",
    extra = list(
      "columns of different lengths" = list(columns = list(1:3, 1:4)),
      "a matrix beside shorter columns" = list(columns = list(matrix(1:6, 3), 1:2)),
      "a list column" = list(columns = list(1:2, list(1, 2))))),
  Zrecodecolumns = list(
    args = list(codes = matrix(c(1L, 2L, NA, 1L, NA, 2L), 3), columns = c(1L, 2L),
                maps = list(c(2L, 1L), c(1L, NA)), fill = 1L,
                dimnames = list(NULL, c("TH01.1", "TH01.2"))),
    types = c("IntegerMatrix", "IntegerVector", "List", "int", "List"), result = "IntegerVector",
    extra = list(
      "filled without a record" = list(fill = 2L),
      "a fill mode beyond the last" = list(fill = 3L),
      "row names one short" = list(dimnames = list(c("a", "b"), NULL)),
      "column names as numbers" = list(dimnames = list(NULL, 1:2)),
      "a map too short for a code" = list(maps = list(1L, 1L)),
      "a double map" = list(maps = list(c(2, 1), c(1, 2))),
      "one column to fill" = list(columns = 1L, maps = list(1:2)),
      "a column beyond the matrix" = list(columns = c(1L, 3L)),
      "more maps than columns" = list(maps = list(1:2, 1:2, 1:2)))),
  Zsearchdatabase = list(
    args = list(codes = matrix(rb_f$db, 12L, 6L, byrow = TRUE), sizes = c(4L, 4L, 4L),
                db_wild = c(0L, 0L, 0L, 1L, rep(0L, 8L)),
                known = matrix(c(2L, 1L, NA, 1L, 2L, 3L), 3L, 2L),
                wild = matrix(c(0L, 1L, NA, 0L, 0L, 0L), 3L, 2L),
                qcodes = c(1L, 2L, 3L, 2L, 3L, 4L, 1L, 2L),
                qstart = c(0L, 2L, 3L, 3L, 4L, 6L, 8L), rule = 1L, mismatches = 1L,
                min_loci = 1L, progress = FALSE, threads = 2L, max_hits = 1e7, method = 0L),
    types = c("IntegerMatrix", "IntegerVector", "IntegerVector", "IntegerMatrix",
              "IntegerMatrix", "IntegerVector", "IntegerVector", "int", "int", "int", "bool",
              "int", "double", "int"),
    result = "List",
    extra = list(
      "a code beyond its locus" = list(sizes = c(2L, 4L, 4L), db_wild = integer(10L),
                                       qcodes = c(1L, 2L, 3L, 2L, 1L, 4L, 1L, 2L)),
      "a query code beyond its locus" = list(qcodes = c(1L, 2L, 9L, 2L, 3L, 4L, 1L, 2L)),
      "starts past the codes" = list(qstart = c(0L, 2L, 3L, 3L, 4L, 6L, 80L)),
      "starts decreasing" = list(qstart = c(0L, 5L, 3L, 3L, 4L, 6L, 8L)),
      "a start past the codes between" = list(qstart = c(0L, 150L, 3L, 3L, 4L, 6L, 8L),
                                              known = matrix(200L, 3L, 2L)),
      "more codes than alleles" = list(known = matrix(c(1L, 1L, NA, 1L, 2L, 3L), 3L, 2L)),
      "a locus with no alleles" = list(known = matrix(0L, 3L, 2L), wild = matrix(0L, 3L, 2L)),
      "known and wild of other shapes" = list(wild = matrix(0L, 2L, 2L)),
      "more hits than allowed" = list(rule = 2L, mismatches = 3L, max_hits = 1),
      "a rule beyond the last" = list(rule = 3L),
      "every mismatch allowed" = list(mismatches = rb_int_max, rule = 0L),
      "no profiles" = list(codes = matrix(integer(0), 0L, 6L)),
      "'threads' too many" = list(threads = rb_int_max),
      "the index: a code beyond its locus" = list(sizes = c(2L, 4L, 4L), db_wild = integer(10L),
                                                  qcodes = c(1L, 2L, 3L, 2L, 1L, 4L, 1L, 2L),
                                                  method = 2L),
      "the index: more hits than allowed" = list(rule = 2L, mismatches = 3L, max_hits = 1,
                                                 method = 2L),
      "the index: every mismatch allowed" = list(mismatches = rb_int_max, method = 2L),
      "the index: no profiles" = list(codes = matrix(integer(0), 0L, 6L), method = 2L),
      "the index: a locus of too many alleles" = list(sizes = c(4L, 4L, 400L), method = 2L,
                                                      db_wild = integer(408L)),
      "a method beyond the last" = list(method = 3L))),
  Zsharedmoments = list(
    args = list(joint = matrix(rep(c(0.05, 0.1, 0.05, 0.1, 0.2, 0.1, 0.05, 0.1, 0.25), 3), 9L),
                use = matrix(rep(0:3, 9), 3L, 12L), weights = seq(0.5, 6, 0.5),
                progress = FALSE),
    types = c("NumericMatrix", "IntegerMatrix", "NumericVector", "bool"),
    result = "NumericMatrix",
    extra = list(
      "a code beyond the last" = list(use = matrix(c(0:3, 4L, 0:3), 3L, 3L), weights = 1:3),
      "no loci" = list(joint = matrix(0, 9L, 0L), use = matrix(0L, 0L, 4L), weights = 1:4),
      "no pairs" = list(use = matrix(0L, 3L, 0L), weights = numeric(0)),
      "weights one short" = list(weights = 1:11),
      "a joint of eight rows" = list(joint = matrix(0.1, 8L, 3L)),
      "rows of use other than the loci" = list(use = matrix(3L, 4L, 2L), weights = 1:2),
      "more loci than allowed" = list(joint = matrix(0.1, 9L, 101L), use = matrix(1L, 101L, 1L),
                                      weights = 1),
      "the most loci, each for one other" = list(
        joint = matrix(0.1, 9L, 100L), use = matrix(rep(1:2, 50), 100L, 2L), weights = 1:2),
      "with progress" = list(progress = TRUE))),
  # 20 profiles of 34 loci (row 3 with one allele, filled as a homozygote),
  # searched for the hits at or above 1 of five targets in blocks of 7
  Zcodedsearch = list(
    args = list(codes = rb_f$xt, columns = seq_len(2L * rb_f$wide),
                maps = rep(list(1:5), 2L * rb_f$wide), fill = TRUE, rows = rb_f$target_rows,
                ntargets = 5L, typed = matrix(1L, 5L, rb_f$wide), least = rep(3L, 5L),
                self = FALSE, keep = 4L, bounds = matrix(1, 1L, 5L),
                patterns = matrix(1L, 1L, rb_f$wide), block = 7L, skip = integer(3L),
                progress = FALSE, threads = 2L),
    types = c("IntegerMatrix", "IntegerVector", "List", "bool", "List", "int", "IntegerMatrix",
              "IntegerVector", "bool", "int", "NumericMatrix", "IntegerMatrix", "int",
              "IntegerVector", "bool", "int"),
    result = "List",
    extra = list(
      "a best kept" = list(bounds = NULL, patterns = NULL),
      "a best of none" = list(bounds = NULL, patterns = NULL, keep = 0L),
      "a best of the largest int" = list(bounds = NULL, patterns = NULL, keep = rb_int_max),
      "one bound for every row" = list(patterns = NULL),
      "bounds of two rows for no patterns" = list(patterns = NULL, bounds = matrix(1, 2L, 5L)),
      "a pattern that no row has" = list(patterns = matrix(c(0L, rep(1L, rb_f$wide - 1L)), 1L)),
      "patterns twice" = list(patterns = matrix(1L, 2L, rb_f$wide), bounds = matrix(1, 2L, 5L)),
      "a partial genotype not skipped" = list(fill = FALSE),
      "its block skipped" = list(fill = FALSE, skip = c(1L, 0L, 0L)),
      "every block skipped" = list(skip = rep(1L, 3L)),
      "skip one short" = list(skip = integer(2L)),
      "a block of the largest int" = list(block = rb_int_max, skip = 0L),
      "a code beyond its map" = list(maps = rep(list(1:3), 2L * rb_f$wide)),
      "a map beyond the alleles" = list(maps = rep(list(c(1:4, 6L)), 2L * rb_f$wide)),
      "maps of doubles" = list(maps = rep(list(c(1, 2, 3, 4, 5)), 2L * rb_f$wide)),
      "byte codes" = list(codes = matrix(as.raw(pmax(1L, rb_f$xt, na.rm = TRUE)), 20L)),
      "a byte code of 0" = list(codes = matrix(as.raw(c(0L, rep(1L, 20L * 68L - 1L))), 20L)),
      "more loci than a mask" = list(rows = c(rb_f$target_rows, rb_f$target_rows)),
      "no profiles" = list(codes = rb_f$xt[0, ], skip = integer(0)),
      "its own rows" = list(self = TRUE),
      "with progress" = list(progress = TRUE))),
  Zcodedscan = list(
    args = list(codes = rb_f$xt, columns = seq_len(2L * rb_f$wide),
                maps = rep(list(1:5), 2L * rb_f$wide), fill = FALSE, block = 7L, partial = TRUE,
                patterns = TRUE, max_patterns = 10L, threads = 2L),
    types = c("IntegerMatrix", "IntegerVector", "List", "bool", "int", "bool", "bool", "int",
              "int"),
    result = "List",
    extra = list(
      "more patterns than allowed" = list(codes = rb_with(rb_f$xt, 41L, NA_integer_),
                                          max_patterns = 1L),
      "nothing asked" = list(partial = FALSE, patterns = FALSE),
      "filled" = list(fill = TRUE),
      "a code beyond its map" = list(maps = rep(list(1:3), 2L * rb_f$wide)),
      "more loci than a mask" = list(columns = rep(seq_len(2L * rb_f$wide), 2L),
                                     maps = rep(list(1:5), 4L * rb_f$wide)),
      "byte codes" = list(codes = matrix(as.raw(pmax(1L, rb_f$xt, na.rm = TRUE)), 20L)),
      "no profiles" = list(codes = rb_f$xt[0, ]),
      "a block of the largest int" = list(block = rb_int_max))),
  Zcodefingerprint = list(
    args = list(x = matrix(c(1:9, NA), 5L, 2L)), types = "IntegerVector",
    result = "NumericVector",
    extra = list("no values" = list(x = integer(0))))
)

# ---- malformed values ------------------------------------------------------

# Values of a type R cannot take as a number, for any argument.
rb_foreign_values <- list(
  "NULL" = NULL, "NA" = NA, "NA_integer_" = NA_integer_, "NA_real_" = NA_real_,
  "NA_character_" = NA_character_, "NA_complex_" = NA_complex_, "a string" = "a",
  "a list" = list(1), "a function" = local(function() 1, globalenv()),
  "a symbol" = quote(unbound_symbol), "an environment" = new.env(parent = emptyenv()))

rb_number_values <- list(
  "-1" = -1L, "0" = 0L, "the largest int" = rb_int_max, "minus the largest int" = -rb_int_max,
  "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf, "1e10" = 1e10, "-0.5" = -0.5,
  "TRUE" = TRUE, "raw 255" = as.raw(255), "complex 1+1i" = 1 + 1i)

rb_double_values <- c(rb_number_values, list(
  "the largest double" = .Machine$double.xmax, "a subnormal" = 5e-324, "-1e308" = -1e308))

rb_pool <- function(value, type) {
  pool <- rb_foreign_values
  if (type %in% c("int", "double", "bool", "long")) {
    pool <- c(pool, if (type %in% c("double", "long")) rb_double_values else rb_number_values,
              list("a zero-length vector" = value[0], "a length-2 vector" = c(value, value)))
    return(pool)
  }
  if (type == "List") {
    return(c(pool[!names(pool) %in% c("a list")], list(
      "an empty list" = list(), "a list of one NULL" = list(NULL),
      "a number" = 1.5, "a numeric vector" = c(1, 2, 3), "a data frame" = data.frame(a = 1),
      "a list of strings" = list("a", "b"), "a list of functions" = list(sum, sum),
      "the list unnamed" = unname(value), "the list reversed" = rev(value))))
  }
  is_int <- type %in% c("IntegerVector", "IntegerMatrix")
  beyond <- if (length(value)) max(abs(value), na.rm = TRUE) + 1L else 1L
  cells <- list("0" = 0L, "-1" = -1L, "one beyond the largest" = as.integer(beyond),
                "the largest int" = rb_int_max, "minus the largest int" = -rb_int_max,
                "NA" = NA_integer_, "NaN" = NaN, "Inf" = Inf, "1e10" = 1e10)
  if (!is_int) cells <- c(cells, list("-Inf" = -Inf, "the largest double" = .Machine$double.xmax,
                                      "a subnormal" = 5e-324))
  at <- unique(c(1L, length(value)))
  for (nm in names(cells)) for (pos in at[at >= 1]) {
    where <- if (pos == 1L) "first" else "last"
    pool[[sprintf("%s with its %s element %s", type, where, nm)]] <- rb_with(value, pos, cells[[nm]])
  }
  pool <- c(pool, list(
    "a zero-length vector" = value[0],
    "a character vector" = as.character(value),
    "a logical vector" = !is.na(value)))
  if (type %in% c("IntegerVector", "NumericVector")) {
    pool <- c(pool, list(
      "one element" = value[1], "all but the last element" = value[-length(value)],
      "the vector three times" = rep(value, 3), "the vector as a matrix" = as.matrix(value)))
  } else {
    d <- dim(value)
    pool <- c(pool, list(
      "the matrix without dim" = as.vector(value),
      "the matrix transposed" = t(value),
      "the first column only" = value[, 1, drop = FALSE],
      "no columns" = value[, 0, drop = FALSE],
      "no rows" = value[0, , drop = FALSE],
      "a 0 x 0 matrix" = value[0, 0, drop = FALSE],
      "the first row only" = value[1, , drop = FALSE],
      "a 3-d array" = array(value, c(d, 1L)),
      "a double matrix" = value + 0.5))
  }
  pool
}

# ---- the calls -------------------------------------------------------------

rb_case <- function(name, label, args) list(name = name, label = label, args = args)

rb_replace <- function(args, changes) {
  for (nm in names(changes)) {
    if (is.null(changes[[nm]])) args[nm] <- list(NULL) else args[[nm]] <- changes[[nm]]
  }
  args
}

# The malformed calls of one routine: each argument replaced by each value
# of its pool, the routine's own cases and `nrandom` random combinations.
rb_cases <- function(name, nrandom = 15, seed = 1000 + match(name, names(rb_routines))) {
  r <- rb_routines[[name]]
  args <- r$args
  pools <- Map(rb_pool, args, r$types)
  cases <- list()
  for (i in seq_along(args)) {
    for (label in names(pools[[i]])) {
      change <- pools[[i]][label]
      names(change) <- names(args)[i]
      cases[[length(cases) + 1]] <- rb_case(name, sprintf("'%s' <- %s", names(args)[i], label),
                                            rb_replace(args, change))
    }
  }
  for (label in names(r$extra)) {
    cases[[length(cases) + 1]] <- rb_case(name, label, rb_replace(args, r$extra[[label]]))
  }
  set.seed(seed)
  for (k in seq_len(nrandom)) {
    how_many <- if (length(args) <= 2L) length(args) else sample(2:min(4L, length(args)), 1L)
    which <- sort(sample(length(args), how_many))
    change <- lapply(which, function(i) pools[[i]][sample(length(pools[[i]]), 1)])
    labels <- vapply(seq_along(which), function(j)
      sprintf("'%s' <- %s", names(args)[which[j]], names(change[[j]])), "")
    change <- stats::setNames(lapply(change, `[[`, 1), names(args)[which])
    cases[[length(cases) + 1]] <- rb_case(name, paste(labels, collapse = ", "),
                                          rb_replace(args, change))
  }
  cases
}

# ---- the child ---------------------------------------------------------------

# Runs in the child R process: one line per call, written and flushed before
# ("S i") and after ("E i status seconds detail") each call.
rb_child_main <- function(job) {
  .libPaths(c(job$libs, .libPaths()))
  suppressPackageStartupMessages(library(Tavrolin))
  con <- file(job$out, open = "a")
  say <- function(...) {
    cat(..., "\n", sep = "", file = con)
    flush(con)
  }
  say("P ", Sys.getpid())
  call <- function(name, args) {
    do.call(.Call, c(list(paste0("Tavrolin_", name)), args, list(PACKAGE = "Tavrolin")),
            quote = TRUE)
  }
  outcome <- function(name, args) {
    tryCatch(withCallingHandlers(list(ok = TRUE, value = call(name, args)),
                                 warning = function(w) invokeRestart("muffleWarning"),
                                 message = function(m) invokeRestart("muffleMessage")),
             error = function(e) list(ok = FALSE, condition = e),
             condition = function(e) list(ok = FALSE, condition = e))
  }
  declared <- function(value, type) {
    switch(type,
           NumericMatrix = is.double(value) && is.matrix(value),
           NumericVector = is.double(value),
           IntegerVector = is.integer(value),
           List = is.list(value),
           double = is.double(value) && length(value) == 1L,
           bool = is.logical(value) && length(value) == 1L && !is.na(value))
  }
  one_line <- function(s) gsub("[\r\n]+", " ", substr(s, 1, 300))
  check <- function(res, type) {
    if (res$ok) {
      if (!declared(res$value, type)) return(c("BAD", "result is not the declared type"))
      return(c("OK", ""))
    }
    e <- res$condition
    msg <- tryCatch(conditionMessage(e), error = function(err) NULL)
    if (!inherits(e, "error")) return(c("BAD", paste("signalled a condition of class",
                                                     paste(class(e), collapse = "/"))))
    if (!is.character(msg) || length(msg) != 1L || is.na(msg) || !nzchar(msg))
      return(c("BAD", "error without a message string"))
    c("ERR", one_line(msg))
  }
  same <- function(a, b) {
    if (a$ok != b$ok) return(FALSE)
    if (a$ok) identical(a$value, b$value)
    else identical(conditionMessage(a$condition), conditionMessage(b$condition))
  }
  references <- list()
  for (i in seq_along(job$cases)) {
    case <- job$cases[[i]]
    r <- job$routines[[case$name]]
    if (is.null(references[[case$name]])) {
      say("S valid:", case$name)
      references[[case$name]] <- outcome(case$name, r$args)
      say("E valid:", case$name, " OK 0 ")
    }
    copy <- serialize(case$args, NULL)
    say("S ", case$id)
    t0 <- proc.time()[["elapsed"]]
    res <- outcome(case$name, case$args)
    took <- proc.time()[["elapsed"]] - t0
    verdict <- check(res, r$result)
    rm(res)
    # A minor collection walks the newest objects, where a routine's writes
    # land; a full one now and then walks the rest of the heap.
    invisible(gc(verbose = FALSE, full = i %% 25L == 0L))
    if (verdict[1] != "BAD" && !identical(serialize(case$args, NULL), copy))
      verdict <- c("BAD", "the call changed its arguments")
    if (verdict[1] != "BAD" && !same(outcome(case$name, r$args), references[[case$name]]))
      verdict <- c("BAD", paste("the valid call gave another answer afterwards;",
                                "first this call said:", verdict[2]))
    say("E ", case$id, " ", verdict[1], " ", sprintf("%.3f", took), " ", verdict[2])
  }
  invisible(gc(verbose = FALSE))
  say("DONE")
  close(con)
}

# ---- the parent ------------------------------------------------------------

rb_under_sanitizer <- function() grepl("libasan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)

# The valgrind command line the children run under (scripts/memcheck.sh),
# or "" for none.
rb_valgrind <- function() Sys.getenv("TAVROLIN_ROBUST_VALGRIND")

# Seconds a malformed call may take: all of them work on a few values.
rb_call_limit <- function() {
  base <- as.numeric(Sys.getenv("TAVROLIN_ROBUST_CALL_LIMIT", "10"))
  if (nzchar(rb_valgrind())) 30 * base else if (rb_under_sanitizer()) 3 * base else base
}

# The shell command of a child. Without a sanitizer the child's address
# space is capped, so that a huge allocation fails instead of filling the
# machine; under the sanitizer its allocator caps each allocation instead
# (the sanitizer reserves terabytes of address space up front).
rb_child_command <- function(job_file, err_file, status_file) {
  expr <- "j <- readRDS(commandArgs(TRUE)[1]); j$main(j)"
  run <- if (nzchar(rb_valgrind())) {
    sprintf("%s -d %s --vanilla --no-echo -e %s --args %s 2> %s",
            shQuote(file.path(R.home("bin"), "R")), shQuote(rb_valgrind()), shQuote(expr),
            shQuote(job_file), shQuote(err_file))
  } else {
    sprintf("%s --vanilla -e %s %s 2> %s", shQuote(file.path(R.home("bin"), "Rscript")),
            shQuote(expr), shQuote(job_file), shQuote(err_file))
  }
  limit <- if (nzchar(rb_valgrind())) {
    ""
  } else if (rb_under_sanitizer()) {
    # Leaks are reported at the child's exit, without changing its exit
    # status; only those whose allocation passed through the package count.
    sprintf("ASAN_OPTIONS=%s; export ASAN_OPTIONS;",
            shQuote(paste0(Sys.getenv("ASAN_OPTIONS"),
                           ":allocator_may_return_null=1:max_allocation_size_mb=3000",
                           ":detect_leaks=1:exitcode=0")))
  } else {
    "ulimit -v 4000000 2>/dev/null;"
  }
  sprintf("%s %s; echo $? > %s", limit, run, shQuote(status_file))
}

rb_read_lines <- function(file) if (file.exists(file)) readLines(file, warn = FALSE) else character()

# Runs `cases` in one child until it finishes or a call crashes or hangs.
# Returns the finished calls' lines, and the id of the call that killed the
# child (NA when none did) with what became of the child.
rb_run_child <- function(cases) {
  dir <- tempfile("robust")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("job.rds", "out", "err", "status"))
  main <- rb_child_main
  environment(main) <- globalenv()
  saveRDS(list(main = main, out = files[2], cases = cases, routines = rb_routines,
               libs = .libPaths()), files[1], compress = FALSE)
  file.create(files[2])
  system2("sh", c("-c", shQuote(rb_child_command(files[1], files[3], files[4]))), wait = FALSE)
  limit <- rb_call_limit()
  started_limit <- 60 + limit
  t_start <- Sys.time()
  last_n <- -1L
  last_change <- Sys.time()
  hung <- FALSE
  repeat {
    if (file.exists(files[4]) && length(readLines(files[4], warn = FALSE))) break
    lines <- rb_read_lines(files[2])
    if (length(lines) != last_n) {
      last_n <- length(lines)
      last_change <- Sys.time()
    }
    waited <- as.numeric(difftime(Sys.time(), last_change, units = "secs"))
    running <- length(lines) && startsWith(lines[length(lines)], "S ")
    if ((running && waited > limit) ||
        as.numeric(difftime(Sys.time(), t_start, units = "secs")) > started_limit + limit * length(cases)) {
      pid <- sub("^P ", "", grep("^P ", lines, value = TRUE))
      if (length(pid)) tools::pskill(as.integer(pid[1]), tools::SIGKILL)
      hung <- TRUE
      Sys.sleep(0.5)
      break
    }
    Sys.sleep(0.05)
  }
  status <- suppressWarnings(as.integer(rb_read_lines(files[4])[1]))
  lines <- rb_read_lines(files[2])
  done <- "DONE" %in% lines
  started <- sub("^S ", "", grep("^S ", lines, value = TRUE))
  ended <- sub("^E ([^ ]+) .*", "\\1", grep("^E ", lines, value = TRUE))
  culprit <- setdiff(started, ended)
  err <- rb_read_lines(files[3])
  # A sanitizer that logs to files wrote its report to <log_path>.<pid>.
  log_path <- regmatches(Sys.getenv("ASAN_OPTIONS"),
                         regexec("log_path=([^:]+)", Sys.getenv("ASAN_OPTIONS")))[[1]]
  pid <- sub("^P ", "", grep("^P ", lines, value = TRUE))
  if (length(log_path) == 2 && length(pid)) {
    err <- c(err, rb_read_lines(paste0(log_path[2], ".", pid[1])))
  }
  # Valgrind's log of the child, its first error with the innermost frames.
  vg_log <- regmatches(rb_valgrind(), regexec("--log-file=([^ ]+)", rb_valgrind()))[[1]]
  if (length(vg_log) == 2 && length(pid)) {
    vg <- rb_read_lines(gsub("%p", pid[1], vg_log[2], fixed = TRUE))
    first <- grep("^==[0-9]+== [A-Z]", vg)
    first <- first[!grepl("Memcheck|Copyright|Using Valgrind|Command|Parent PID|HEAP|LEAK|ERROR SUMMARY|For lists|Rerun", vg[first])]
    if (length(first)) err <- c(err, vg[first[1] + 0:8])
  }
  # What the child said as it died: R's segfault report and the sanitizers'
  # findings, without R's traceback of the child's own code.
  said <- grep("caught|address|cause|ERROR|SUMMARY|runtime error|#[0-9]+ |Abort|Segmentation|Killed|terminate|what\\(\\)|^==[0-9]+== ",
               err, value = TRUE)
  said <- substr(utils::head(said[!grepl("^[0-9]+: ", said)], 20), 1, 200)
  what <- if (hung) {
    sprintf("hung (killed after %.0f s without an answer)", limit)
  } else if (!done) {
    sprintf("the child died (exit status %s)%s", status,
            if (length(said)) paste0(":\n    ", paste(said, collapse = "\n    ")) else "")
  } else ""
  list(lines = grep("^E ", lines, value = TRUE), culprit = if (done) NA else culprit[1],
       what = what, done = done, hung = hung, leaks = if (done) rb_own_leaks(err))
}

# The leak reports in `text` whose allocation stack passes through the
# package's code.
rb_own_leaks <- function(text) {
  blocks <- split(text, cumsum(grepl("^(Direct|Indirect) leak", text)))
  blocks <- Filter(function(b) grepl("^(Direct|Indirect) leak", b[1]) &&
                     any(grepl("Tavrolin\\.so|/src/[A-Za-z_]+\\.(cpp|h)", b)), blocks)
  vapply(blocks, function(b) paste(substr(utils::head(b[nzchar(b)], 14), 1, 200),
                                   collapse = "\n    "), "")
}

# One case among `cases` whose child leaks, by halving.
rb_find_leaker <- function(cases) {
  while (length(cases) > 1) {
    half <- seq_len(length(cases) %/% 2)
    first <- rb_run_child(cases[half])
    cases <- if (length(first$leaks)) cases[half] else cases[-half]
  }
  cases[[1]]
}

# Runs every case, a batch per child; a call that takes a child down is
# rerun alone in a fresh child to confirm it, and the batch goes on after
# it. Returns one row per case: its id, label, status and detail.
rb_run <- function(cases) {
  ids <- vapply(seq_along(cases), function(i) sprintf("%s#%d", cases[[i]]$name, i), "")
  for (i in seq_along(cases)) cases[[i]]$id <- ids[i]
  status <- stats::setNames(rep(NA_character_, length(cases)), ids)
  detail <- status
  seconds <- stats::setNames(rep(NA_real_, length(cases)), ids)
  record <- function(lines) {
    m <- regmatches(lines, regexec("^E ([^ ]+) ([A-Z]+) ([0-9.]+) ?(.*)$", lines))
    for (x in m) if (length(x) && x[2] %in% ids) {
      status[x[2]] <<- x[3]
      seconds[x[2]] <<- as.numeric(x[4])
      detail[x[2]] <<- x[5]
    }
  }
  todo <- seq_along(cases)
  leaks <- character()
  leaky <- list()
  while (length(todo)) {
    run <- rb_run_child(cases[todo])
    record(run$lines)
    if (length(run$leaks)) {
      leaks <- c(leaks, run$leaks)
      leaky <- c(leaky, cases[todo])
    }
    if (run$done) break
    if (!is.na(run$culprit) && startsWith(run$culprit, "valid:")) {
      # Without a working valid call there is nothing to compare with.
      status[todo[1]] <- if (run$hung) "HANG" else "CRASH"
      detail[todo[1]] <- paste("the valid call itself", run$what)
      break
    }
    k <- if (is.na(run$culprit)) todo[1] else match(run$culprit, ids)
    # Confirm alone; a call that passes alone was hit by damage an earlier
    # call of the batch left behind, and the message says so.
    alone <- rb_run_child(cases[k])
    record(alone$lines)
    if (!alone$done) {
      status[k] <- if (alone$hung) "HANG" else "CRASH"
      detail[k] <- alone$what
    } else {
      status[k] <- if (run$hung) "HANG" else "CRASH"
      detail[k] <- paste("passes alone, but", run$what,
                         "while running it after the calls before it in its batch")
    }
    todo <- todo[todo > k]
  }
  slow <- !is.na(seconds) & seconds > rb_call_limit()
  status[slow] <- "SLOW"
  detail[slow] <- sprintf("took %.1f s", seconds[slow])
  out <- data.frame(id = ids, routine = vapply(cases, `[[`, "", "name"),
                    label = vapply(cases, `[[`, "", "label"), status = unname(status),
                    detail = unname(detail), seconds = unname(seconds), stringsAsFactors = FALSE)
  if (length(leaks)) {
    # The child's leaks cannot be told apart by call; one call that leaks
    # alone is named.
    # Every child makes the valid call, so that one is tried first.
    name <- cases[[1]]$name
    valid <- rb_run_child(list(c(rb_case(name, "the valid call", rb_routines[[name]]$args),
                                 id = paste0(name, "#valid"))))
    culprit <- if (length(valid$leaks)) "the valid call itself leaks" else {
      leaker <- rb_find_leaker(leaky)
      sprintf("this call leaks: [%s] (arguments: rb_cases(\"%s\")[[%s]]$args)", leaker$label,
              name, sub(".*#", "", leaker$id))
    }
    out <- rbind(out, data.frame(
      id = paste0(name, "#leak"), routine = name, label = "memory never freed", status = "LEAK",
      detail = paste0(culprit, " (", length(leaks), " leak report(s) in all), e.g.\n    ",
                      leaks[1]),
      seconds = NA_real_, stringsAsFactors = FALSE))
  }
  out
}

rb_failures <- function(results) {
  bad <- results[!results$status %in% c("OK", "ERR"), , drop = FALSE]
  # The arguments of a failed call are rb_cases(routine)[[k]]$args.
  k <- sub(".*#", "", bad$id)
  sprintf("%s [%s] %s: %s%s", bad$routine, bad$label, bad$status, bad$detail,
          ifelse(grepl("^[0-9]+$", k),
                 sprintf("\n  (arguments: rb_cases(\"%s\")[[%s]]$args)", bad$routine, k), ""))
}

# Every routine's results, computed once per R session: the routines run
# side by side, each in its own sequence of children.
rb_cache <- new.env()
rb_all_results <- function() {
  if (is.null(rb_cache$results)) {
    jobs <- as.integer(Sys.getenv("TAVROLIN_ROBUST_JOBS", "4"))
    # R CMD check --as-cran allows two processes at a time.
    if (tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", "false")) != "false") jobs <- min(jobs, 2L)
    per_routine <- parallel::mclapply(names(rb_routines), function(name) rb_run(rb_cases(name)),
                                      mc.cores = max(1L, jobs), mc.preschedule = FALSE)
    failed <- vapply(per_routine, inherits, logical(1), "try-error")
    if (any(failed)) stop("the robustness runner failed: ", per_routine[failed][[1]])
    rb_cache$results <- do.call(rbind, per_routine)
  }
  rb_cache$results
}

# ---- interrupts --------------------------------------------------------------

# A flattened database of `n` random profiles of `nloci` loci, few of them
# alike, so that a comparison of it runs for a while.
rb_big_db <- function(n, nloci, seed = 7) {
  set.seed(seed)
  sample.int(30L, 2L * n * nloci, replace = TRUE)
}

# Runs in the child: announces its pid, makes the long call (which the
# parent interrupts), then the short one, and saves what both returned.
rb_interrupt_child_main <- function(job) {
  .libPaths(c(job$libs, .libPaths()))
  suppressPackageStartupMessages(library(Tavrolin))
  call <- function(args) {
    tryCatch(do.call(.Call, c(list(paste0("Tavrolin_", job$routine)), args,
                              list(PACKAGE = "Tavrolin"))),
             interrupt = function(e) "the interrupt reached R",
             error = function(e) paste("error:", conditionMessage(e)))
  }
  long <- job$long
  long[[1]] <- job$make_db(job$n, job$nloci)
  # The threads of this process, where the system shows them.
  threads <- function() {
    status <- "/proc/self/status"
    if (!file.exists(status)) return(NA_integer_)
    line <- grep("^Threads:", readLines(status), value = TRUE)
    as.integer(sub("^Threads:\\s*", "", line))
  }
  threads_before <- threads()
  writeLines(as.character(Sys.getpid()), job$pid_file)
  t0 <- proc.time()[["elapsed"]]
  interrupted <- call(long)
  took <- proc.time()[["elapsed"]] - t0
  threads_after <- threads()
  after <- call(job$short)
  saveRDS(list(interrupted = interrupted, took = took, after = after,
               threads_before = threads_before, threads_after = threads_after), job$out)
}

# A database for the threaded comparison: the profiles-by-columns code
# matrix of rb_big_db's profiles.
rb_big_codes <- function(n, nloci, seed = 7) {
  set.seed(seed)
  matrix(sample.int(30L, 2L * n * nloci, replace = TRUE), n, 2L * nloci, byrow = TRUE)
}

# Interrupts a long comparison in a child R process once it has run for
# `wait` seconds; returns what the child saved (NULL if it died), its exit
# status, its error output and, under the sanitizer, the leak reports that
# name the package.
rb_interrupt <- function(routine, long, short, n, nloci, wait = 1, make_db = rb_big_db) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("job.rds", "out.rds", "pid", "err", "status"))
  main <- rb_interrupt_child_main
  environment(main) <- environment(make_db) <- globalenv()
  saveRDS(list(main = main, make_db = make_db, routine = routine, long = long, short = short,
               n = n, nloci = nloci, pid_file = files[3], out = files[2], libs = .libPaths()),
          files[1])
  expr <- "j <- readRDS(commandArgs(TRUE)[1]); j$main(j)"
  env <- if (rb_under_sanitizer()) {
    # Leak checking for this child only: R's own leaks at exit are many,
    # so only reports that name the package count.
    sprintf("ASAN_OPTIONS=%s; export ASAN_OPTIONS;",
            shQuote(paste0(sub("detect_leaks=0", "", Sys.getenv("ASAN_OPTIONS")),
                           ":detect_leaks=1:exitcode=0:log_path=", file.path(dir, "lsan"))))
  } else ""
  r <- if (nzchar(rb_valgrind())) {
    sprintf("%s -d %s --vanilla --no-echo -e %s --args", shQuote(file.path(R.home("bin"), "R")),
            shQuote(rb_valgrind()), shQuote(expr))
  } else {
    sprintf("%s --vanilla -e %s", shQuote(file.path(R.home("bin"), "Rscript")), shQuote(expr))
  }
  cmd <- sprintf("%s %s %s 2> %s; echo $? > %s", env, r, shQuote(files[1]), shQuote(files[4]),
                 shQuote(files[5]))
  system2("sh", c("-c", shQuote(cmd)), wait = FALSE)
  limit <- Sys.time() + 180
  pid <- NA
  while (Sys.time() < limit && !file.exists(files[5])) {
    if (is.na(pid) && file.exists(files[3])) {
      pid <- suppressWarnings(as.integer(readLines(files[3], warn = FALSE)[1]))
      if (!is.na(pid)) {
        Sys.sleep(wait)
        tools::pskill(pid, tools::SIGINT)
      }
    }
    Sys.sleep(0.05)
  }
  if (!file.exists(files[5]) && !is.na(pid)) tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.2)
  leaks <- list.files(dir, "^lsan", full.names = TRUE)
  # Leaks whose allocation stack passes through the package, and any other
  # sanitizer error (the child's exit status does not show them here).
  own <- unlist(lapply(leaks, function(f) {
    text <- readLines(f, warn = FALSE)
    if (any(grepl("ERROR: AddressSanitizer", text))) return(paste(utils::head(text, 30), collapse = "\n"))
    blocks <- split(text, cumsum(grepl("^(Direct|Indirect) leak", text)))
    vapply(Filter(function(b) any(grepl("Tavrolin", b)), blocks), paste, "", collapse = "\n")
  }))
  list(saved = if (file.exists(files[2])) readRDS(files[2]),
       status = suppressWarnings(as.integer(rb_read_lines(files[5])[1])),
       err = rb_read_lines(files[4]), leaks = own)
}
