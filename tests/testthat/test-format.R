# Every result class has a format() method that gives the lines print()
# shows, and print() returns its argument invisibly.
test_that("format() gives the lines print() shows, for every result class", {
  freqs <- as_freqs(api_freqs)
  objects <- list(
    freqs = freqs,
    profiles = as_profiles(api_profiles),
    tables = kinship_tables(freqs, "full-siblings", loci = "TH01"),
    dist = product_dist(list(a = data.frame(value = c(1, 2), prob = c(0.5, 0.5)))),
    comparison = compare_database(api_profiles, threshold = 1, progress = FALSE, threads = 1)
  )
  for (name in names(objects)) {
    x <- objects[[name]]
    lines <- format(x)
    expect_type(lines, "character")
    expect_gt(length(lines), 0L)
    out <- utils::capture.output(vis <- withVisible(print(x)))
    expect_identical(out, lines, info = name)
    expect_false(vis$visible, info = name)
    expect_identical(vis$value, x, info = name)
  }
  expect_match(format(objects$freqs)[1], "^Allele frequencies at 3 loci \\(2 to 5 alleles per locus\\)$")
  expect_match(format(objects$tables), "full-siblings, theta = 0, no mutation, 1 locus ")
})
