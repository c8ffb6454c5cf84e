test_that("kinship indices agree with the formula, per locus and over loci", {
  set.seed(5)
  y <- api_label_profiles(25, api_freqs)
  y[4, 1] <- NA
  x <- y[1, , drop = FALSE]
  x[1, 3:4] <- y[2, 3:4]
  for (rel in c("parent-child", "full-siblings", "half-siblings")) {
    k <- ibd_probs(rel)
    ki <- kinship_index(x, y, api_freqs, rel, theta = 0.02)
    ref <- vapply(seq_len(nrow(y)), function(i) api_ki(x[1, ], y[i, ], api_freqs, k, 0.02), 0)
    expect_equal(unname(ki), ref, info = rel)
    expect_identical(names(ki), rownames(y))
    per <- kinship_index(x, y, api_freqs, rel, theta = 0.02, per_locus = TRUE)
    expect_equal(apply(per, 1, prod), ki)
  }
  # given as numbers, or unrelated
  expect_identical(kinship_index(x, y, api_freqs, c(0, 1, 0)), kinship_index(x, y, api_freqs))
  expect_true(all(kinship_index(x, y, api_freqs, "unrelated") == 1))
  # y's loci in another column order: the same indices
  expect_identical(kinship_index(x, y[, c(3:6, 1:2)], api_freqs, "full-siblings"),
                   kinship_index(x, y, api_freqs, "full-siblings"))
})

test_that("pairs, targets against a database and lookup tables agree", {
  set.seed(8)
  x <- api_label_profiles(12, api_freqs)
  y <- api_label_profiles(12, api_freqs)
  y[3, 1:2] <- NA
  rel <- "full-siblings"
  theta <- 0.01
  tabs <- kinship_tables(api_freqs, rel, theta)
  direct <- vapply(1:12, function(i) kinship_index(x[i, ], y[i, , drop = FALSE], api_freqs, rel, theta), 0)
  expect_identical(unname(kinship_index_pairs(x, y, api_freqs, rel, theta)), direct)
  # the tables hold each genotype once, with its alleles in ascending order,
  # so a heterozygote stored the other way round may differ in the last bit
  expect_equal(unname(kinship_index_pairs(x, y, tables = tabs)), direct)
  m <- kinship_index_matrix(x[1:3, ], y, api_freqs, rel, theta)
  expect_identical(dim(m), c(12L, 3L))
  expect_identical(dimnames(m), list(rownames(y), rownames(x)[1:3]))
  for (j in 1:3) {
    expect_equal(m[, j], kinship_index(x[j, ], y, api_freqs, rel, theta))
    expect_identical(kinship_index(x[j, ], y, tables = tabs), m[, j])
  }
  expect_identical(kinship_index_matrix(x[1:3, ], y, tables = tabs), m)
  expect_error(kinship_index_pairs(x[1:3, ], y, api_freqs), "one row per pair; they have 3 and 12")
  expect_error(kinship_index(x[1, ], y, tables = tabs, per_locus = TRUE), "not available with 'tables'")
})

test_that("a planted parent-child pair has a large index", {
  pc <- str_relatives[str_relatives$relationship == "parent-child", ]
  ki <- kinship_index_pairs(str_db[pc$id1, ], str_db[pc$id2, ], str_freqs, "parent-child")
  expect_true(all(ki > 1e3))
  expect_identical(names(ki), paste(pc$id1, pc$id2, sep = ":"))
})

test_that("largest() picks the largest values in decreasing order", {
  set.seed(2)
  x <- stats::setNames(c(stats::rexp(50), NA, 3, 3), c(paste0("p", 1:50), "na", "t1", "t2"))
  expected <- utils::head(sort(x, decreasing = TRUE), 7)
  expect_identical(largest(x, 7), expected)
  expect_identical(largest(x, 100), sort(x, decreasing = TRUE))
  expect_length(largest(x, 0), 0)
})
