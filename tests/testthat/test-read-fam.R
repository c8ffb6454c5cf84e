# Case files written by the fixture writer in each version's layout, read
# back: everything written must come back exactly, and what the reader
# cannot take must be refused naming its line.

ped_frame <- function(id, father, mother, sex) {
  data.frame(id = id, father = father, mother = mother, sex = sex, stringsAsFactors = FALSE)
}

test_that("every version's layout reads back persons, pedigrees, theta, frequencies and models", {
  expected_peds <- list(
    H1 = ped_frame(c("AF", "MO", "CH"), c("", "", "AF"), c("", "", "MO"),
                   c("male", "female", "male")),
    # the known relation (MO mother of CH) holds in H2 and H3 too, though
    # they do not list it
    # a child given one parent gets an untyped founder for the other
    H2 = ped_frame(c("AF", "MO", "CH", "extra_male_1", "unknown_mother_of_AF"),
                   c("extra_male_1", "", "extra_male_1", "", ""),
                   c("unknown_mother_of_AF", "", "MO", "", ""),
                   c("male", "female", "male", "male", "female")),
    H3 = ped_frame(c("AF", "MO", "CH", "unknown_father_of_CH"), c("", "", "unknown_father_of_CH", ""),
                   c("", "", "MO", ""), c("male", "female", "male", "male")))
  labels <- matrix(c("14", "15", "6", "6", NA, NA,
                     "15", "16", "0", "9.3", "rest", "16"), 2, byrow = TRUE,
                   dimnames = list(c("AF", "CH"), paste0(rep(c("D3S1358", "TH01", "vWA"), each = 2),
                                                         c(".1", ".2"))))
  models <- c("equal", "proportional", "stepwise", "stepwise", "extended")
  for (name in names(fam_layouts)) {
    layout <- fam_layouts[[name]]
    case <- read_fam(fam_write(fam_write_lines(layout = layout), eol = layout$eol))
    expect_s3_class(case, "fam_case")
    expect_identical(case$version, layout$version, info = name)
    expect_identical(case$persons, data.frame(id = c("AF", "MO", "CH"),
                                              sex = c("male", "female", "male"),
                                              typed = c(TRUE, FALSE, TRUE),
                                              dropout = c(FALSE, FALSE, TRUE),
                                              stringsAsFactors = FALSE), info = name)
    expect_identical(case$profiles$labels, labels, info = name)
    expect_identical(case$pedigrees, expected_peds, info = name)
    expect_identical(case$known, data.frame(parent = "MO", child = "CH", stringsAsFactors = FALSE),
                     info = name)
    expect_identical(case$theta, 0.02, info = name)
    expect_s3_class(case$freqs, "tavrolin_freqs")
    expect_identical(attr(case$freqs, "source"), if (layout$db_name) "Test population", info = name)
    for (l in fam_data$db$loci) {
      locus <- locus_names(l$name)
      expect_identical(unclass(case$freqs)[[locus]], stats::setNames(l$freqs, l$alleles),
                       info = name)
      for (s in 1:2) {
        m <- case$mutation[[c("female", "male")[s]]][[locus]]
        # the range of the stepwise models and the second rate of the extended
        # one; the file's others are unused
        model <- models[l$code[s] + 1]
        expect_identical(m, mutation_model(model, l$rate[s],
                                           range = if (l$code[s] >= 2) l$range[s] else 0.5,
                                           rate2 = if (model == "extended") l$rate2[s] else 0,
                                           stationary = l$code[s] == 3), info = name)
      }
    }
    if (layout$info) {
      expect_identical(case$info, data.frame(locus = c("D3S1358", "TH01", "vWA"),
                                             database_size = c(512, 512, 512),
                                             dropout = c(0.05, 0, 0), maf = rep(0.001, 3)))
      expect_identical(attr(case$freqs, "n"), c(D3S1358 = 512, TH01 = 512, vWA = 512))
    } else {
      expect_null(case$info)
    }
    expect_null(case$dvi)
  }
  expect_output(print(case), "pedigrees: H1, H2, H3")
  expect_output(print(case), "theta: 0.02")
})

test_that("names in Latin-1 or the Windows code page and decimal commas are read", {
  data <- fam_data
  data$persons[[1]]$name <- "J\u00f8rgen \u00c5se"
  data$persons[[3]]$name <- "\u0152dipe"
  data$pedigrees[[1]]$name <- "S\u00f8ster"
  for (encoding in c("latin1", "CP1252")) {
    if (encoding == "latin1") data$persons[[3]]$name <- "M\u00fcller"
    lines <- fam_write_lines(data)
    lines <- sub("Theta/Kinship/Fst: 0.02", "Theta/Kinship/Fst: 0,02", lines, fixed = TRUE)
    case <- read_fam(fam_write(lines, eol = "\r", encoding = encoding))
    expect_identical(case$persons$id, c(data$persons[[1]]$name, "MO", data$persons[[3]]$name))
    expect_true(all(validUTF8(case$persons$id)))
    expect_identical(names(case$pedigrees), c("S\u00f8ster", "H2", "H3"))
    expect_identical(case$pedigrees[[1]]$father[3], data$persons[[1]]$name)
    expect_identical(case$profiles$ids, case$persons$id[c(1, 3)])
    expect_identical(case$theta, 0.02)
  }
})

test_that("the DVI section of 3.3 and of 3.1.9 gives remains and reference families", {
  data319 <- fam_dvi_data
  data319$families[[3]] <- list(name = "F3", persons = list(), pedigrees = list())
  for (style in c("3.3", "3.1.9")) {
    dvi <- if (style == "3.3") fam_dvi_data else data319
    # the DVI module's files of 3.1.9 have no persons or pedigrees outside it
    main <- fam_data
    layout <- fam_layouts[["3.3.1"]]
    if (style == "3.1.9") {
      main$persons <- list()
      main$known <- list(females = 0, males = 0, pairs = list())
      main$pedigrees <- list()
      layout <- fam_layouts[["3.1.9, CR line ends"]]
    }
    path <- fam_write(fam_write_lines(main, layout, dvi = dvi, dvi_style = style), eol = layout$eol)
    if (style == "3.1.9") expect_message(read_fam(path), "reference family 'F3', with no persons")
    case <- suppressMessages(read_fam(path))
    remains <- case$dvi$remains
    expect_identical(remains$ids, c("V1", "V2"))
    expect_identical(attr(remains, "sex"), c(V1 = "male", V2 = NA))
    expect_identical(unname(remains$labels[, c("D3S1358.1", "D3S1358.2", "TH01.1", "TH01.2")]),
                     matrix(c("14", "16", "15", "16", "6", NA, "9.3", NA), 2), info = style)
    # V2's single allele is kept as such for readings that take it as a dropout
    expect_equal(unname(remains[, "D3S1358"]$filled), 4)
    fams <- case$dvi$families
    expect_named(fams, c("F1", "F2"))
    # the "Reference pedigree" without relations, or repeating the next, is left out
    expect_identical(fams$F1$pedigrees, list(`Pedigree 1` = ped_frame(
      c("Missing person", "R1", "unknown_father_of_Missing person"),
      c("unknown_father_of_Missing person", "", ""), c("R1", "", ""),
      c("female", "female", "male"))), info = style)
    # the missing person's role as a father follows from the mother's sex
    expect_identical(fams$F2$pedigrees, list(`Pedigree 1` = ped_frame(
      c("Missing person", "R2", "R3"), c("", "Missing person", ""), c("", "R3", ""),
      c("male", "male", "female"))), info = style)
    expect_identical(fams$F2$persons, data.frame(id = c("Missing person", "R2", "R3"),
                                                 sex = c(NA, "male", "female"),
                                                 typed = c(FALSE, TRUE, TRUE),
                                                 stringsAsFactors = FALSE))
    expect_identical(fams$F2$missing, "Missing person")
    expect_identical(fams$F2$profiles$labels[, c("TH01.1", "TH01.2")],
                     matrix(c("0", "6", "6", "6"), 2, dimnames = list(c("R2", "R3"),
                                                                      c("TH01.1", "TH01.2"))))
    expect_output(print(case), "DVI: 2 unidentified persons, 2 reference families")
    if (style == "3.1.9") {
      expect_null(case$profiles)
      expect_length(case$pedigrees, 0)
      expect_output(print(case), "pedigrees: none")
    }
  }
})

# The line of the fixture that a refused file is expected to name, and the
# message; `edit` changes the written lines.
expect_fam_refusal <- function(lines, line, pattern, info) {
  err <- tryCatch(read_fam(fam_write(lines)), error = identity)
  expect_s3_class(err, "tavrolin_error_fam")
  expect_s3_class(err, "tavrolin_error_input")
  if (!is.na(line)) expect_match(conditionMessage(err), sprintf("line %d \\(", line), info = info)
  expect_match(conditionMessage(err), pattern, info = info)
}

test_that("what the reader cannot read is refused naming its line", {
  base <- fam_write_lines()
  locus_at <- function(name) which(base == fq(name))
  person_at <- function(name) which(base == fq(name))
  h1 <- which(base == fq("H1"))
  set <- function(at, value) {
    l <- base
    l[at] <- value
    list(lines = l, line = at)
  }
  cases <- list(
    list("silent-allele flag", set(locus_at("TH01") + 10, "#TRUE#"), "silent allele"),
    list("silent-allele frequency", set(locus_at("TH01") + 11, "0.01"), "silent allele"),
    list("stored probabilities", set(grep("^#FALSE# \\(#Databases", base), "#TRUE#"),
         "stores computed probabilities"),
    list("twins", list(lines = append(base, fq("Direct 0 2"), h1 + 7), line = h1 + 8), "twin"),
    list("a rest allele at a stepwise locus", set(locus_at("D3S1358") + 17, fq("rest")),
         "locus 'D3S1358' has a stepwise mutation model \\(female and male\\) but allele 'rest'"),
    list("two decimals at a stepwise locus", set(locus_at("TH01") + 17, fq("9.35")),
         "locus 'TH01' has a stepwise mutation model \\(female\\) but allele '9.35'"),
    list("allele index", set(person_at("AF") + 6, "7"),
         "allele index 7 of 'AF' at locus 'D3S1358' is out of range: the locus has 3 alleles"),
    list("marker index", set(person_at("AF") + 8, "5"), "marker index 5 of 'AF'"),
    list("a stray value among a person's flags", set(person_at("AF") + 2, "3"),
         "expected a flag of 'AF', #TRUE# or #FALSE#"),
    list("relation index", set(h1 + 4, "9"), "pedigree 'H1': index 9 is out of range"),
    list("model code", set(locus_at("D3S1358") + 3, "7"), "unknown mutation model code 7"),
    list("allele count", set(locus_at("VWA") + 5, "6"), "locus 'VWA' gives 6 alleles but lists 4"),
    list("two fathers", {
      l <- set(h1 + 2, "1")$lines
      l[h1 + 6] <- "3"
      list(lines = l, line = h1 + 6)
    }, "gives 'CH' two fathers: 'AF' and 'extra_male_1'"),
    list("an allele twice", set(locus_at("VWA") + 15, fq("16.0")),
         "locus 'VWA' lists allele '16.0' twice"),
    list("two databases", set(grep("^#FALSE# \\(#Databases", base),
                              "#FALSE# (#Databases: 2 ;Theta/Kinship/Fst: 0 )"),
         "holds 2 frequency databases"),
    list("not a case file", set(3, "hello"), "not a Familias case file"),
    list("cut short in the alleles",
         list(lines = utils::head(base, -3), line = locus_at("VWA") + 5),
         "gives 4 alleles but lists 2 .*: the file is cut short"),
    list("cut short", list(lines = utils::head(base, locus_at("VWA") + 3), line = NA),
         sprintf("ends after line %d where the male mutation model of locus 'VWA' should follow",
                 locus_at("VWA") + 3)),
    list("damaged count", set(5, "1000000"), "the number of persons is 1e\\+06, more than"))
  for (case in cases) expect_fam_refusal(case[[2]]$lines, case[[2]]$line, case[[3]], case[[1]])

  # a stepwise model at rate 0 steps nothing, so a label it could not step is read
  ok <- set(locus_at("D3S1358") + 17, fq("rest"))$lines
  ok[locus_at("D3S1358") + 1:2] <- "0"
  expect_identical(names(read_fam(fam_write(ok))$freqs$D3S1358), c("14", "15", "rest"))
})

test_that("the DVI section's refusals name the person and line", {
  orphan <- fam_dvi_data
  orphan$families[[2]]$pedigrees[[2]]$pairs <- list(c("Missing person", "R2"))
  lines <- fam_write_lines(dvi = orphan)
  expect_fam_refusal(lines, which(lines == "Parent=Missing person")[2],
                     "the sex of 'Missing person', a parent of 'R2', is unknown", "orphan")

  stray <- fam_dvi_data
  stray$remains[[1]]$typed$TH01 <- c("6", "99")
  lines <- fam_write_lines(dvi = stray)
  expect_fam_refusal(lines, which(lines == "Allele2=99"),
                     "allele '99' of 'V1' at locus 'TH01' is not among the alleles", "stray")

  short <- fam_write_lines(dvi = fam_dvi_data)
  short[short == "nFamilies=2"] <- "nFamilies=3"
  expect_fam_refusal(short, which(short == "nFamilies=3"), "nFamilies= gives 3", "count")
})

test_that("a file damaged at any one line reads or is refused with a classed error", {
  base <- fam_write_lines(dvi = fam_dvi_data)
  damage <- list(function(l, i) l[-i], function(l, i) replace(l, i, ""),
                 function(l, i) replace(l, i, fq("x")), function(l, i) replace(l, i, "-1"))
  lines <- seq(1L, length(base), by = test_size(1L, 7L))
  for (i in lines) {
    damaged <- damage[[i %% 4L + 1L]](base, i)
    res <- tryCatch(suppressWarnings(suppressMessages(read_fam(fam_write(damaged)))),
                    error = identity)
    if (inherits(res, "error")) expect_s3_class(res, "tavrolin_error_fam") else
      expect_s3_class(res, "fam_case")
  }
})

test_that("a case read from its file feeds the pedigree functions", {
  layout <- fam_layouts[[1]]
  case <- read_fam(fam_write(fam_write_lines(layout = layout), eol = layout$eol))
  # H2 makes the alleged father and the child paternal half-siblings, H3
  # leaves them unrelated: without mutation the ratio is the half-sibling index
  lr <- pedigree_lr(case$pedigrees[c("H2", "H3")], case$profiles, case$freqs,
                    theta = case$theta, reference = "H3")
  ki <- kinship_index(case$profiles[1, ], case$profiles[2, ], case$freqs, "half-siblings",
                      theta = case$theta)
  expect_gt(lr[["H2"]], 0)
  expect_equal(lr[["H2"]], unname(ki), tolerance = 1e-12)
  # the file's models per locus and sex are taken as they are
  mutated <- pedigree_lr(case$pedigrees, case$profiles, case$freqs, theta = case$theta,
                         mutation = case$mutation, reference = "H3")
  expect_true(all(is.finite(mutated) & mutated >= 0))
  expect_false(isTRUE(all.equal(mutated[["H2"]], lr[["H2"]])))
})
