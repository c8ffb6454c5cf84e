test_that("allele labels map to indices of the frequencies and back", {
  cases <- list(
    strings = api_profiles,
    numbers_where_possible = transform(api_profiles, TH01.1 = c(9.3, 6, 7, 9),
                                       TH01.2 = c(9.3, 10, 9.30, 9.3)),
    padded = transform(api_profiles, D3S1358.1 = c(" 14", "15.20", "16 ", "")),
    matrix = as.matrix(api_profiles)
  )
  prep <- Tavrolin:::prepare(api_profiles, api_freqs)
  for (case in names(cases)) {
    p <- Tavrolin:::prepare(cases[[case]], api_freqs)
    expect_identical(p$index, prep$index, info = case)
  }
  # every index names the label it came from
  back <- vapply(seq_len(ncol(prep$index)), function(j) {
    names(api_freqs[[(j + 1) %/% 2]])[prep$index[, j]]
  }, character(nrow(prep$index)))
  expect_identical(back, unname(as.matrix(api_profiles)))
  expect_identical(prep$ids, c("A", "B", "C", "D"))
  expect_identical(prep$loci, c("D3S1358", "TH01", "LX"))
})

test_that("locus names come from the column names in the usual spellings", {
  x <- matrix(c("14", "16", "9.3", "10"), 1)
  spellings <- list(c("D3S1358.1", "D3S1358.2", "TH01.1", "TH01.2"),
                    c("D3S1358", "D3S1358.1", "TH01", "TH01.1"),
                    c("D3S1358_a", "D3S1358_b", "TH01a", "TH01b"))
  for (s in spellings) {
    colnames(x) <- s
    expect_identical(Tavrolin:::profile_set(x, "x")$loci, c("D3S1358", "TH01"), info = s[1])
  }
  # a data frame whose first column names the samples
  df <- data.frame(Sample = c("s1", "s2"), TH01.1 = c("6", "7"), TH01.2 = c("9.3", "9.3"))
  p <- Tavrolin:::profile_set(df, "x")
  expect_identical(p$ids, c("s1", "s2"))
  expect_identical(p$loci, "TH01")
  # unnamed columns are taken in the order of the frequencies when they fit
  expect_equal(match_prob(unname(as.matrix(api_profiles)), api_freqs),
               unname(match_prob(api_profiles, api_freqs)))
})

test_that("frequencies are read from a list, a list of data frames, a wide and a long table", {
  f <- as_freqs(api_freqs)
  per_locus <- lapply(api_freqs, function(v) data.frame(allele = names(v), freq = unname(v)))
  wide <- data.frame(allele = c("14", "15", "15.2", "16", "17", "6", "7", "9", "9.3", "10", "X", "Y"))
  wide$D3S1358 <- c(api_freqs$D3S1358, rep(NA, 7))
  wide$TH01 <- c(rep(NA, 5), api_freqs$TH01, NA, NA)
  wide$LX <- c(rep(NA, 10), api_freqs$LX)
  expect_identical(as_freqs(per_locus), f)
  expect_identical(as_freqs(wide), f)
  long <- data.frame(locus = rep(names(api_freqs), lengths(api_freqs)),
                     allele = unlist(lapply(api_freqs, names)), freq = unlist(api_freqs))
  expect_identical(as_freqs(long), f)
  expect_identical(names(f$TH01), c("6", "7", "9", "9.3", "10"))
})

test_that("bad inputs are refused before anything runs, naming what is wrong", {
  bad_allele <- api_profiles
  bad_allele["C", "TH01.2"] <- "12"
  other_loci <- api_profiles[, 1:4]
  odd <- api_profiles[, 1:5]
  neg <- api_freqs
  neg$TH01[["9"]] <- -0.18
  dup <- api_freqs
  names(dup$LX) <- c("X", "X")
  cases <- list(
    list(quote(match_prob(bad_allele, api_freqs)),
         "profile 'C', locus 'TH01': allele '12'"),
    list(quote(match_prob(api_profiles, api_freqs[1:2])),
         "loci of 'profiles' have no allele frequencies: 'LX'"),
    list(quote(kinship_index(api_profiles[1, ], other_loci, api_freqs)),
         "the loci of 'y' do not match the loci of 'x': missing 'LX'"),
    list(quote(match_prob(odd, api_freqs)), "has 5 allele columns; it needs two per locus"),
    list(quote(match_prob(api_profiles, neg)),
         "locus 'TH01' must not be negative: allele '9' has -0.18"),
    list(quote(match_prob(api_profiles, dup)), "locus 'LX' list allele 'X' more than once"),
    list(quote(match_prob(api_profiles, api_freqs, theta = 1)), "'theta' must lie in \\[0, 1\\); got 1"),
    list(quote(match_prob(api_profiles, api_freqs, theta = -0.01)), "'theta' must lie in \\[0, 1\\)"),
    list(quote(match_prob(api_profiles, api_freqs, theta = NA)), "'theta' must be a single number"),
    list(quote(kinship_index(api_profiles[1, ], api_profiles, api_freqs, "step-siblings")),
         "'relationship' must be one of 'parent-child'"),
    list(quote(kinship_index(api_profiles[1, ], api_profiles, api_freqs, c(0.5, 0.6, 0))),
         "sum to 1; got 0.5, 0.6, 0"),
    list(quote(kinship_index(api_profiles, api_profiles, api_freqs)), "'x' must be a single profile"),
    list(quote(next_allele_prob("8", api_freqs, locus = "TH01")),
         "allele '8' of locus 'TH01' is not in the allele frequencies"),
    list(quote(next_allele_prob("9", api_freqs)), "say which one with 'locus'"),
    list(quote(compare_database(api_profiles, threshold = 0, progress = FALSE)),
         "'threshold' must be a whole number of at least 1")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = !grepl("\\\\", case[[2]]),
                                   info = deparse(case[[1]]))
  off <- api_freqs
  off$TH01[["10"]] <- 0.2
  expect_warning(match_prob(api_profiles, off), "locus 'TH01' sum to 1.1, not 1")
})

test_that("input errors are classed conditions that callers can catch apart", {
  cnd <- tryCatch(match_prob(api_profiles, api_freqs, theta = 2), error = identity)
  expect_s3_class(cnd, c("tavrolin_error_input", "tavrolin_error", "error"))
  expect_null(conditionCall(cnd))
  expect_match(conditionMessage(cnd), "'theta'")
  expect_error(match_prob(api_profiles, list(TH01 = c(a = 1))), class = "tavrolin_error_input")
})

test_that("an id column is recognised in the spellings of lab exports and read.csv", {
  body <- data.frame(TH01.1 = c("6", "7"), TH01.2 = c("9.3", "9.3"))
  for (name in c("Sample Name", "Sample.Name", "SampleName", "Sample", "sample_id", "ID")) {
    df <- cbind(stats::setNames(data.frame(c("s1", "s2")), name), body)
    p <- Tavrolin:::profile_set(df, "x")
    expect_identical(p$ids, c("s1", "s2"), info = name)
    expect_identical(p$loci, "TH01", info = name)
  }
  # an unknown first column gets a hint, not just a column count
  df <- cbind(data.frame(Kit = c("k", "k")), body)
  expect_error(match_prob(df, api_freqs),
               "'profiles' has 3 allele columns; it needs two per locus (if its first column 'Kit' holds the profile ids",
               fixed = TRUE)
})

test_that("a wide table with alleles as row names and a Marker/Allele/Frequency table are read", {
  f <- as_freqs(api_freqs)
  labels <- c("14", "15", "15.2", "16", "17", "6", "7", "9", "9.3", "10", "X", "Y")
  wide <- data.frame(D3S1358 = c(api_freqs$D3S1358, rep(NA, 7)),
                     TH01 = c(rep(NA, 5), api_freqs$TH01, NA, NA),
                     LX = c(rep(NA, 10), api_freqs$LX), row.names = labels)
  expect_identical(as_freqs(wide), f)
  csv <- tempfile(fileext = ".csv")
  utils::write.csv(wide, csv)
  expect_identical(as_freqs(utils::read.csv(csv, row.names = 1)), f)
  # numeric allele labels in a first column still come from that column
  num <- data.frame(Allele = c(6, 7, 9, 9.3, 10), TH01 = api_freqs$TH01)
  expect_identical(as_freqs(num), as_freqs(api_freqs["TH01"]))
  long <- data.frame(Marker = rep(names(api_freqs), lengths(api_freqs)),
                     Allele = unlist(lapply(api_freqs, names)),
                     Frequency = unlist(api_freqs), row.names = NULL)
  expect_identical(as_freqs(long), f)
  names(long)[1] <- "LOCUS"
  expect_identical(as_freqs(long), f)
  expect_error(as_freqs(long[, c("LOCUS", "Allele")]), "lacks a column", class = "tavrolin_error_input")
})

test_that("frequency sets are checked where they are used, zero only where no allele needs it", {
  f <- as_freqs(api_freqs)
  tampered <- list(na = NA_real_, negative = -0.1, infinite = Inf)
  msgs <- c(na = "locus 'TH01' are missing for allele '7'",
            negative = "locus 'TH01' must not be negative: allele '7' has -0.1",
            infinite = "locus 'TH01' must be finite: allele '7' has Inf")
  for (case in names(tampered)) {
    g <- f
    g$TH01[["7"]] <- tampered[[case]]
    expect_s3_class(g, "tavrolin_freqs")
    expect_error(match_prob(api_profiles, g), msgs[[case]], fixed = TRUE,
                 class = "tavrolin_error_input", info = case)
    expect_error(kinship_index(api_profiles[1, ], api_profiles, g), msgs[[case]], fixed = TRUE,
                 info = case)
  }
  unnamed <- f
  names(unnamed$LX) <- NULL
  expect_error(as_freqs(unnamed), "locus 'LX' must be numbers named by allele labels", fixed = TRUE)
  expect_identical(as_freqs(f), f)

  # a zero frequency is allowed in a table, refused for an allele a profile carries
  zero <- api_freqs
  zero$D3S1358[["15.2"]] <- 0
  zero$D3S1358[["14"]] <- 0.2
  expect_identical(as_freqs(zero)$D3S1358[["15.2"]], 0)
  expect_no_error(match_prob(api_profiles[c("A", "C"), ], zero))
  want <- "alleles of 'profiles' have frequency 0 in the allele frequencies, so no probability can be given for them: profile 'B', locus 'D3S1358': allele '15.2'"
  expect_error(match_prob(api_profiles, zero), want, fixed = TRUE, class = "tavrolin_error_input")
  expect_error(match_prob(api_profiles, zero, method = "product"), want, fixed = TRUE)
  for (rel in c("parent-child", "full-siblings"))
    expect_error(kinship_index(api_profiles["A", ], api_profiles, zero, rel),
                 "'y' have frequency 0 in the allele frequencies, so no probability can be given for them: profile 'B', locus 'D3S1358': allele '15.2'",
                 fixed = TRUE, info = rel)
})

test_that("every input type is read as the cell-by-cell reading reads it", {
  ch <- data.frame(
    TH01.1 = c("9.3", " 9.30", "10.0", NA, "", "6", "NA", "9.3"),
    TH01.2 = c("10", "9.3", "", "7", NA, "6 ", "9.3", "10"),
    LX.1 = c("X", "X", " X", "", NA, "Y", "X", "X"),
    LX.2 = c("Y", "X", "X", "Y", NA, NA, "X", "Y"),
    stringsAsFactors = FALSE)
  num <- data.frame(D3S1358.1 = c(15.2, 14, NA, 16, 15.20, 17, 14, 9e1),
                    D3S1358.2 = c(16, 15.2, 16, NA, 14, 17, NA, 15))
  cases <- list(
    character_matrix = as.matrix(ch),
    numeric_matrix = as.matrix(num),
    integer_matrix = matrix(c(14L, 15L, NA, 16L, 15L, 14L, 17L, NA), 4, 2,
                            dimnames = list(NULL, c("vWA.1", "vWA.2"))),
    factor_frame = data.frame(lapply(ch, factor)),
    mixed_frame = cbind(num, ch["TH01.1"], TH01.2 = factor(ch$TH01.2), ch[3:4],
                        SE33.1 = NA, SE33.2 = c(rep(NA, 7), "29.2")),
    one_profile = unlist(ch[1, ]),
    # more distinct values in one column than the reader's byte codes hold,
    # between columns that fit them
    many_alleles = data.frame(
      TH01.1 = rep(c("6", "7"), 150), TH01.2 = c(NA, rep("9.3", 299)),
      SE33.1 = c(sprintf("%d.%d", 10 + 1:299 %/% 10, 1:299 %% 10), NA),
      SE33.2 = c(NA, rep("20", 299)), vWA.1 = c(NA, 14, 15), vWA.2 = 15,
      stringsAsFactors = FALSE)
  )
  for (case in names(cases)) for (reading in c("homozygote", "missing")) {
    x <- cases[[case]]
    info <- paste(case, reading)
    p <- Tavrolin:::profile_set(x, "x", one_allele = reading)
    want <- slow_read(if (is.null(dim(x))) t(x) else x, reading)
    expect_identical(unname(p$labels), want$labels, info = info)
    expect_identical(unname(Tavrolin:::index_by_labels(p)$index), want$index, info = info)
  }
  # the index against frequencies (made from the reader's codes, not from
  # the codes above) is each label's position among the frequencies' labels
  wide <- cases$many_alleles
  for (reading in c("homozygote", "missing")) {
    want <- slow_read(wide, reading)$labels
    loci <- c("TH01", "SE33", "vWA")
    freqs <- lapply(seq_along(loci), function(l) {
      labels <- rev(Tavrolin:::sort_labels(want[, 2 * l - 1:0]))
      stats::setNames(rep(1 / length(labels), length(labels)), labels)
    })
    names(freqs) <- loci
    index <- Tavrolin:::prepare(wide, freqs, one_allele = reading)$index
    by_label <- vapply(seq_len(ncol(want)), function(j)
      match(want[, j], names(freqs[[(j + 1) %/% 2]])), integer(nrow(want)))
    expect_identical(unname(index), by_label, info = reading)
  }
})

test_that("a profile set read once gives what the raw profiles give, and its index follows the frequencies", {
  set.seed(7)
  raw <- as.data.frame(api_label_profiles(40, api_freqs), stringsAsFactors = FALSE)
  raw[3, "TH01.2"] <- ""
  raw[5, c("LX.1", "LX.2")] <- NA
  db <- as_profiles(raw)
  x <- raw[1, ]
  for (rel in c("parent-child", "full-siblings"))
    for (pass in 1:2)
      expect_identical(kinship_index(x, db, api_freqs, rel, theta = 0.01),
                       kinship_index(x, raw, api_freqs, rel, theta = 0.01), info = rel)
  expect_identical(kinship_index_pairs(db, db, api_freqs, "full-siblings"),
                   kinship_index_pairs(raw, raw, api_freqs, "full-siblings"))
  expect_identical(match_prob(db, api_freqs, 0.02), match_prob(raw, api_freqs, 0.02))
  expect_identical(allele_counts(db), allele_counts(raw))
  # the other reading of one allele and a blank, had from the same object
  expect_identical(match_prob(db, api_freqs, one_allele = "missing"),
                   match_prob(raw, api_freqs, one_allele = "missing"))
  expect_identical(match_prob(as_profiles(raw, "missing"), api_freqs, one_allele = "homozygote"),
                   match_prob(raw, api_freqs))
  # frequencies listing the alleles in another order index them elsewhere
  shuffled <- lapply(api_freqs, rev)
  i1 <- Tavrolin:::prepare(db, api_freqs)$index
  i2 <- Tavrolin:::prepare(db, shuffled)$index
  expect_identical(i2, Tavrolin:::prepare(raw, shuffled)$index)
  expect_false(identical(i1, i2))
  expect_identical(kinship_index(x, db, shuffled, "full-siblings"),
                   kinship_index(x, raw, shuffled, "full-siblings"))
  # and a set lacking an allele of the profiles is still refused by name
  short <- api_freqs
  short$TH01 <- short$TH01[names(short$TH01) != raw[2, "TH01.1"]]
  msg <- conditionMessage(tryCatch(suppressWarnings(match_prob(raw, short, 0)), error = identity))
  expect_match(msg, "locus 'TH01': allele", fixed = TRUE)
  expect_error(suppressWarnings(match_prob(db, short, 0)), msg, fixed = TRUE,
               class = "tavrolin_error_input")
})

test_that("a profile set keeps the one-allele reading it was read with unless a call names one", {
  long <- data.frame(`Sample Name` = rep(c("S1", "S2"), each = 2),
                     Marker = rep(c("D3S1358", "TH01"), 2),
                     `Allele 1` = c("15", "6", "15", "6"), `Allele 2` = c(NA, "7", "15", "7"),
                     check.names = FALSE)
  f <- list(D3S1358 = c("15" = 0.2, "16" = 0.8), TH01 = c("6" = 0.5, "7" = 0.5))
  p <- read_profiles(long, one_allele = "missing")
  # S1 at D3S1358 is 15 and a dropout: the 2p rule, not the homozygote's p^2.
  expect_equal(match_prob(p, f, per_locus = TRUE)["S1", "D3S1358"], 2 * 0.2)
  expect_equal(match_prob(p, f, per_locus = TRUE, one_allele = "homozygote")["S1", "D3S1358"],
               0.2^2)
  calls <- list(
    match = function(...) match_prob(p, f, per_locus = TRUE, ...),
    counts = function(...) allele_counts(p, ...),
    compare = function(...) compare_database(p, progress = FALSE, threads = 1, ...)$counts,
    kinship = function(...) kinship_index(p[1, ], p[2, ], f, "full-siblings", ...),
    set = function(...) as_profiles(p, ...)$one_allele
  )
  for (name in names(calls)) {
    expect_identical(calls[[name]](), calls[[name]](one_allele = "missing"), info = name)
    expect_false(identical(calls[[name]](), calls[[name]](one_allele = "homozygote")),
                 info = name)
  }
  # A plain table is read as lab exports write it, as homozygotes.
  plain <- data.frame(D3S1358.1 = "15", D3S1358.2 = NA, TH01.1 = "6", TH01.2 = "7")
  expect_equal(unname(match_prob(plain, f, per_locus = TRUE)[1, 1]), 0.2^2)
})

test_that("with a minimum frequency a profile's figure does not depend on the other profiles", {
  f <- list(D3S1358 = c("15" = 0.2, "16" = 0.5, "17" = 0.3), TH01 = c("6" = 0.5, "7" = 0.5))
  suspect <- data.frame(D3S1358.1 = "15", D3S1358.2 = "18", TH01.1 = "6", TH01.2 = "7",
                        row.names = "suspect")
  other <- data.frame(D3S1358.1 = "19", D3S1358.2 = "20", TH01.1 = "6", TH01.2 = "7",
                      row.names = "other")
  both <- rbind(suspect, other)
  for (normalise in c(FALSE, TRUE)) {
    alone <- match_prob(suspect, f, min_freq = 0.01, normalise = normalise)
    expect_identical(match_prob(both, f, min_freq = 0.01, normalise = normalise)[1], alone,
                     info = normalise)
    expect_identical(
      kinship_index(suspect, both, f, "full-siblings", min_freq = 0.01, normalise = normalise)[1],
      kinship_index(suspect, suspect, f, "full-siblings", min_freq = 0.01, normalise = normalise),
      info = normalise)
  }
  # Hand-worked: the table's own alleles are scaled to sum to 1 after the
  # minimum has raised them; the unseen 18 takes the minimum itself.
  g <- list(D3S1358 = c("15" = 0.2, "16" = 0.795, "17" = 0.005), TH01 = f$TH01)
  expect_equal(unname(match_prob(suspect, g, min_freq = 0.01, normalise = TRUE,
                                 per_locus = TRUE)[1, 1]),
               2 * (0.2 / 1.005) * 0.01)
})

test_that("words that are not alleles are refused on every path, as the lab reader refuses them", {
  f <- list(D3S1358 = c("15" = 0.4, "16" = 0.6), TH01 = c("6" = 0.5, "7" = 0.5))
  ol <- data.frame(D3S1358.1 = c("OL", "15"), D3S1358.2 = c("15", "OL"),
                   TH01.1 = c("6", "6"), TH01.2 = c("7", "7"), row.names = c("A", "B"))
  x <- ol
  x$D3S1358.1[1] <- "X"
  calls <- list(
    match_min_freq = function(p) match_prob(p, f, min_freq = 0.01),
    kinship_min_freq = function(p) kinship_index(p[1, ], p, f, min_freq = 0.01),
    compare = function(p) compare_database(p, progress = FALSE, threads = 1),
    counts = function(p) allele_counts(p)
  )
  for (name in names(calls)) {
    for (p in list(ol, x)) {
      expect_error(calls[[name]](p), "not alleles .*profile 'A', locus 'D3S1358'",
                   class = "tavrolin_error_input", info = name)
    }
  }
  # A frequency table that lists a word as an allele is taken at its word.
  words <- list(LX = c("X" = 0.6, "Y" = 0.4))
  expect_equal(unname(match_prob(c(LX.1 = "X", LX.2 = "Y"), words)), 2 * 0.6 * 0.4)
})

test_that("profile sets are indexed by rows and loci, and show their genotypes", {
  p <- as_profiles(api_profiles)
  expect_identical(dim(p), c(4L, 3L))
  expect_identical(nrow(p), 4L)
  expect_identical(dimnames(p), list(c("A", "B", "C", "D"), c("D3S1358", "TH01", "LX")))
  sub <- p[c("B", "D"), c("th01", "D3S1358")]
  expect_s3_class(sub, "tavrolin_profiles")
  expect_identical(sub$labels, as_profiles(api_profiles[c("B", "D"), c(3, 4, 1, 2)])$labels)
  expect_identical(p[-1, ]$ids, c("B", "C", "D"))
  expect_identical(p[c(TRUE, FALSE, TRUE, FALSE), 2]$labels, p[c(1, 3), "TH01"]$labels)
  expect_identical(head(p, 2)$ids, c("A", "B"))
  expect_identical(tail(p, 1)$ids, "D")
  expect_identical(match_prob(p[2:3, ], api_freqs), match_prob(api_profiles[2:3, ], api_freqs))
  # as.data.frame() gives the plain layout, read back to the same profiles
  df <- as.data.frame(p)
  expect_identical(names(df), c("id", "D3S1358.1", "D3S1358.2", "TH01.1", "TH01.2", "LX.1", "LX.2"))
  expect_identical(as_profiles(df)$labels, p$labels)
  shown <- format(p)
  expect_match(shown[1], "Profiles: 4 at 3 loci")
  expect_match(shown[3], "^  A +14/16 +9.3/9.3 +X/Y$")
  expect_match(format(p[1, 1])[1], "at 1 locus ")
  for (bad in list(5, "E", -9, NA, 1.5))
    expect_error(p[bad, ], class = "tavrolin_error_input")
  expect_error(p[, "FGA"], "no locus 'FGA'", class = "tavrolin_error_input")
  expect_error(p[1], "p\\[rows, loci\\]", class = "tavrolin_error_input")
})

test_that("a long frequency table may name its allele column 'label'", {
  long <- data.frame(locus = c("TH01", "TH01"), label = c("6", "7"), freq = c(0.4, 0.6))
  expect_identical(as_freqs(long), as_freqs(list(TH01 = c("6" = 0.4, "7" = 0.6))))
  expect_error(as_freqs(data.frame(locus = "TH01", what = "6", freq = 1)), "'allele', 'alleles', 'label'")
})
