skip_without_app()

test_that("the DVI screen of a case file's section equals dvi_screen()", {
  path <- fam_write(fam_write_lines(dvi = fam_dvi_data))
  case <- read_fam(path)
  fams <- case$dvi$families
  # each family with its one pedigree, as dvi_screen() takes them
  families <- list(F1 = list(pedigree = fams$F1$pedigrees[["Pedigree 1"]], missing = "Missing person",
                             references = fams$F1$profiles),
                   F2 = list(pedigree = fams$F2$pedigrees[["Pedigree 1"]], missing = "Missing person",
                             references = fams$F2$profiles))
  shiny::testServer(dvi_server, args = list(data = app_data(), threads = 2), {
    session$setInputs(source = "file", fam_file = list(datapath = path, name = "dvi.fam"),
                      theta_file = TRUE, mutation_kind = "file", threshold = 10,
                      max_incompatible = 1)
    session$setInputs(screen = 1)
    expect_identical(wait_job(session, jobs$status), "done")
    direct <- dvi_screen(families, case$dvi$remains, case$freqs, theta = case$theta,
                         mutation = case$mutation, sex = attr(case$dvi$remains, "sex"),
                         threshold = 10, max_incompatible = 1, threads = 2)
    expect_identical(unclass(screen()$value), unclass(direct))
    expect_identical(ids_table(), as.data.frame(direct))
    csv <- utils::read.csv(output$csv, stringsAsFactors = FALSE)
    expect_identical(csv$missing, as.data.frame(direct)$missing)
    expect_equal(csv$index, as.data.frame(direct)$index, tolerance = 1e-14)
  })
})

test_that("remains and typed families of the Data screen find the planted child", {
  pc <- app_pc()
  loci <- names(str_freqs)[1:10]
  db <- str_db[1:40, paste0(rep(loci, each = 2), c(".1", ".2"))]
  db[pc$id1, ] <- str_db[pc$id1, colnames(db)]
  db[pc$id2, ] <- str_db[pc$id2, colnames(db)]
  fam_table <- paste("family,id,father,mother,sex,missing", sprintf("a,%s,,,male,no", pc$id1),
                     "a,U,,,female,no", sprintf("a,MP,%s,U,,yes", pc$id1), sep = "\n")
  remains <- setdiff(rownames(db), pc$id1)
  shiny::testServer(dvi_server, args = list(data = app_data(db, str_freqs[loci]), threads = 1), {
    session$setInputs(source = "typed", table = fam_table, remains = character(0),
                      theta_file = FALSE, theta = 0, mutation_kind = "none", threshold = 100,
                      max_incompatible = 0)
    session$setInputs(screen = 1)
    expect_identical(wait_job(session, jobs$status), "done")
    ped <- data.frame(id = c(pc$id1, "U", "MP"), father = c("", "", pc$id1),
                      mother = c("", "", "U"), sex = c("male", "female", ""))
    direct <- dvi_screen(list(a = list(pedigree = ped, missing = "MP",
                                       references = db[pc$id1, ])),
                         db[remains, ], str_freqs[loci], threshold = 100, max_incompatible = 0,
                         threads = 1)
    expect_identical(unclass(screen()$value), unclass(direct))
    # the child's index is the parent-child index of the pair
    expect_equal(as.matrix(direct)[1, pc$id2],
                 unname(kinship_index(db[pc$id1, ], db[pc$id2, ], str_freqs[loci],
                                      "parent-child")), tolerance = 1e-12)
    expect_identical(ids_table()$remain, pc$id2)
  })
})

test_that("the DVI screen shows the reader's and the screen's messages", {
  bad <- fam_write(replace(fam_write_lines(dvi = fam_dvi_data), 5L, fq("x")))
  refused <- tryCatch(read_fam(bad), error = conditionMessage)
  no_dvi <- fam_write(fam_write_lines())
  shiny::testServer(dvi_server, args = list(data = app_data(), threads = 1), {
    session$setInputs(source = "file", fam_file = list(datapath = bad, name = "dvi.fam"),
                      theta_file = TRUE, mutation_kind = "none", threshold = 1e4,
                      max_incompatible = 2, screen = 1)
    expect_identical(failed()$error, sub(basename(bad), "dvi.fam", refused, fixed = TRUE))
    expect_match(failed()$error, "line 5")
    session$setInputs(fam_file = list(datapath = no_dvi, name = "kinship.fam"), screen = 2)
    expect_match(failed()$error, "no DVI section")
    # a threshold dvi_screen() refuses, from the background process
    path <- fam_write(fam_write_lines(dvi = fam_dvi_data))
    session$setInputs(fam_file = list(datapath = path, name = "dvi.fam"), threshold = 1,
                      screen = 3)
    expect_identical(wait_job(session, jobs$status), "failed")
    expect_match(failed()$error, "'threshold' must be one number above 1")
  })
})
