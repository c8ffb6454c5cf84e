# The routine frame: argument conversion, its messages and classes, result
# wrapping, and recovery after a failed call. Zrmp stands in for every
# routine, since all share one frame.

x1 <- matrix(1L, 1, 2)
f1 <- matrix(0.5, 1, 1)

test_that("scalar arguments need exactly one value", {
  for (bad in list(NULL, c(0.1, 0.2), numeric(0))) {
    e <- condition_of(routine("Zrmp", x1, f1, bad, 1L))
    expect_identical(conditionMessage(e), "expecting a single value")
    expect_s3_class(e, "Rcpp::not_compatible")
    expect_s3_class(e, "C++Error")
  }
  # Length is tested before type.
  e <- condition_of(routine("Zrmp", x1, f1, c("a", "b"), 1L))
  expect_identical(conditionMessage(e), "expecting a single value")
})

test_that("arguments of a non-numeric type are not compatible", {
  bad_values <- list("0.1", list(0.1), function() 1, quote(unbound_symbol))
  for (bad in bad_values) {
    e <- condition_of(routine("Zrmp", x1, f1, bad, 1L))
    expect_identical(conditionMessage(e), "not compatible with requested type")
    expect_s3_class(e, "Rcpp::not_compatible")
  }
  e <- condition_of(routine("Zrmp", matrix("1", 1, 2), f1, 0, 1L))
  expect_identical(conditionMessage(e), "not compatible with requested type")
  e <- condition_of(routine("Zrmp", list(1L, 1L), f1, 0, 1L))
  expect_identical(conditionMessage(e), "not compatible with requested type")
})

test_that("matrix arguments need a dim attribute", {
  e <- condition_of(routine("Zrmp", c(1L, 1L), f1, 0, 1L))
  expect_identical(conditionMessage(e), "not a matrix")
  expect_s3_class(e, "Rcpp::not_a_matrix")
  expect_s3_class(e, "error")
  e <- condition_of(routine("Zrmp", x1, 0.5, 0, 1L))
  expect_identical(conditionMessage(e), "not a matrix")
})

test_that("the first argument that fails to convert decides the error", {
  e <- condition_of(routine("Zrmp", c(1L, 1L), "f", NULL, 1L))
  expect_identical(conditionMessage(e), "not a matrix")
  e <- condition_of(routine("Zrmp", x1, "f", NULL, 1L))
  expect_identical(conditionMessage(e), "not compatible with requested type")
})

test_that("errors carry the R call and the Rcpp condition fields", {
  e <- condition_of(routine("Zrmp", x1, f1, NULL, 1L))
  expect_named(e, c("message", "call", "cppstack"))
  expect_identical(class(e), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
})

test_that("numbers of every numeric type are coerced", {
  freqs <- matrix(c(0.25, 0.75), 2, 1)
  want <- routine("Zrmp", matrix(c(1L, 2L), 1, 2), freqs, 0, 1L)
  expect_identical(want, matrix(2 * 0.25 * 0.75, 1, 1))
  # A double matrix for an integer matrix is truncated toward zero.
  expect_identical(routine("Zrmp", matrix(c(1.9, 2.2), 1, 2), freqs, 0, 1L), want)
  # NaN becomes NA, a missing allele contributing 1.
  expect_identical(routine("Zrmp", matrix(c(NaN, 2), 1, 2), freqs, 0, 1L),
                   matrix(0.75, 1, 1))
  # Logical, raw and complex scalars and integer frequencies.
  expect_identical(routine("Zrmp", matrix(c(1L, 2L), 1, 2), freqs, FALSE, TRUE), want)
  expect_identical(routine("Zrmp", matrix(c(1L, 2L), 1, 2), freqs, as.raw(0), 1 + 0i), want)
  expect_identical(routine("Zrmp", matrix(c(1L, 1L), 1, 2), matrix(1L, 1, 1), 0, 1.7),
                   matrix(1, 1, 1))
  # An int taken from a double is truncated toward zero: per_locus 1.7 is 1.
  x2 <- matrix(c(1L, 2L, 1L, 2L), 1, 4)
  f2 <- cbind(freqs, freqs)
  expect_identical(dim(routine("Zrmp", x2, f2, 0, 1.7)), c(1L, 2L))
  expect_identical(dim(routine("Zrmp", x2, f2, 0, 2.9)), c(1L, 4L))
})

test_that("a routine called with the wrong number of arguments is refused by R", {
  expect_error(routine("Zrmp", x1, f1, 0), "Incorrect number of arguments \\(3\\), expecting 4")
  expect_error(routine("Zrmpcpp", x1, f1, 0, 1L, 2L), "expecting 3")
  expect_error(.Call("Zrmp", x1, f1, 0, 1L, PACKAGE = "Tavrolin"))
})

test_that("every routine is registered with its argument count", {
  counts <- c(Zrmp = 4, Zrmpcpp = 3, Zrmpcppmat = 4, Zprnextallele = 4, Zprnextalleles = 4,
              Zcountallelescpp = 3, Zki = 11, ZcompKIwithtable = 2,
              ZcompKItargetsdbwithtable = 3, ZcompKItargetrowsdb = 4, ZcompKIpairswithtable = 3,
              Zdbcomparepairwise = 3, Zdbcomparepairwisetrackhits = 4,
              Zdbcomparepairwisemc = 4, Zdbcomparepairwisemctrackhits = 5, Zdbcompare = 7,
              Zdbcomparethreads = 8, Zsimdkernels = 0,
              Zproductdist = 8, Zexactq = 6, Zdistapprox = 5, ZfindIntervalcpp = 2,
              Zstl_nth_element = 2, Zsumprodxy = 2, Zallfinitepos = 3, tail_probs = 6,
              tail_meet = 9, tail_prune = 10, simulate_pairs = 10, Zcolumncodes = 1,
              Zrecodecolumns = 5,
              Zsearchdatabase = 14, ZsearchKItargetrowsdb = 12, Zsearchbest = 10,
              Zsharedmoments = 4, Zpedigreeloci = 7, Zpedigreefamilies = 6, Zdvipairs = 7,
              Zcodefingerprint = 1, Zcodedscan = 9, Zcodedsearch = 16)
  reg <- getDLLRegisteredRoutines("Tavrolin")$.Call
  got <- vapply(reg, function(r) r$numParameters, integer(1))
  names(got) <- sub("^Tavrolin_", "", vapply(reg, function(r) r$name, ""))
  expect_identical(got[names(counts)], vapply(counts, as.integer, integer(1)))
  expect_length(got, length(counts))
})

test_that("a call after a failed call works normally", {
  freqs <- matrix(c(0.25, 0.75), 2, 1)
  x <- matrix(c(1L, 2L), 1, 2)
  for (i in 1:3) {
    expect_error(routine("Zrmp", x, freqs, "bad", 1L))
    expect_error(routine("Zrmp", x, freqs, 0, -1L), "per_locus")
    expect_identical(routine("Zrmp", x, freqs, 0, 1L), matrix(0.375, 1, 1))
  }
  # The random-number state is usable and unchanged by the calls.
  set.seed(1)
  a <- runif(1)
  set.seed(1)
  routine("Zrmp", x, freqs, 0, 1L)
  expect_identical(runif(1), a)
})

test_that("the package calls routines by their registered symbols; name strings work too", {
  x <- matrix(c(1L, 2L), 1, 2)
  freqs <- matrix(c(0.25, 0.75), 2, 1)
  sym <- get("Tavrolin_Zrmp", envir = asNamespace("Tavrolin"))
  expect_s3_class(sym, "NativeSymbolInfo")
  expect_identical(.Call(sym, x, freqs, 0, 1L), matrix(0.375, 1, 1))
  expect_identical(.Call("Tavrolin_Zrmp", x, freqs, 0, 1L, PACKAGE = "Tavrolin"),
                   matrix(0.375, 1, 1))
})
