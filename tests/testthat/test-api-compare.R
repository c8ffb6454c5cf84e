# Full and partial matches of every pair, counted in plain R.
api_compare <- function(x, threshold) {
  n <- nrow(x)
  L <- ncol(x) / 2
  counts <- matrix(0, L + 1, L + 1)
  hits <- NULL
  same <- function(a, b) (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)
  for (i in seq_len(n - 1)) for (j in (i + 1):n) {
    a1 <- x[i, 2 * (1:L) - 1]; a2 <- x[i, 2 * (1:L)]
    b1 <- x[j, 2 * (1:L) - 1]; b2 <- x[j, 2 * (1:L)]
    full <- (same(a1, b1) & same(a2, b2)) | (same(a1, b2) & same(a2, b1))
    part <- !full & (same(a1, b1) | same(a1, b2) | same(a2, b1) | same(a2, b2))
    m <- sum(full); q <- sum(part)
    counts[m + 1, q + 1] <- counts[m + 1, q + 1] + 1
    if (m >= threshold) hits <- rbind(hits, c(i, j, m, q))
  }
  list(counts = counts, hits = hits)
}

api_comparison_db <- function() {
  set.seed(21)
  x <- api_label_profiles(60, api_freqs)
  x[7, ] <- x[3, ]
  x[40, ] <- x[3, ]
  x[41, 1:2] <- NA
  x[50, 1:2] <- NA
  x
}

test_that("the comparison counts and lists the pairs as a plain comparison does", {
  x <- api_comparison_db()
  ref <- api_compare(x, 2)
  res <- compare_database(x, threshold = 2, progress = FALSE)
  expect_s3_class(res, "db_comparison")
  expect_equal(unname(res$counts), ref$counts)
  expect_identical(dimnames(res$counts), list(match = as.character(0:3), partial = as.character(0:3)))
  expect_equal(sum(res$counts), 60 * 59 / 2)
  expect_equal(unname(as.matrix(res$hits[, 1:4])), unname(ref$hits))
  expect_identical(res$hits$name1, rownames(x)[res$hits$id1])
  expect_equal(sum(as.data.frame(res)$pairs), res$pairs)
  # no threshold: counts only
  plain <- compare_database(x, progress = FALSE)
  expect_null(plain$hits)
  expect_identical(plain$counts, res$counts)
  out <- capture.output(print(res))
  expect_match(out[1], "Comparison of 60 profiles at 3 loci: 1,770 pairs")
  expect_true(any(grepl("match", out)) && any(grepl("partial", out)))
  expect_true(any(grepl(sprintf("^%d hits with at least 2", nrow(ref$hits)), out)))
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(res), res)
})

test_that("the comparison split over two processes gives the single-process result", {
  x <- api_comparison_db()
  one <- compare_database(x, threshold = 1, progress = FALSE)
  expect_identical(compare_database(x, threshold = 1, workers = 2), one)
  expect_identical(compare_database(x, workers = 2)$counts, one$counts)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(p) invisible(.libPaths(p)), .libPaths())
  expect_identical(compare_database(x, threshold = 1, cluster = cl), one)
})
