skip_without_app()

test_that("the kinship screen's index, tail and search equal the direct calls", {
  pc <- app_pc()
  sib <- str_relatives[str_relatives$relationship == "full-siblings", ][1, ]
  cases <- list(list(rel = "parent-child", k = NULL, mutation = 0.002, x = pc$id1, y = pc$id2),
                list(rel = "k", k = c(0.25, 0.5, 0.25), mutation = 0, x = sib$id1, y = sib$id2))
  # Six loci keep the exact tails quick.
  db <- str_db[, 1:12]
  kit <- str_freqs[1:6]
  for (cs in cases) {
    shiny::testServer(kinship_server, args = list(data = app_data(db, kit)), {
      session$setInputs(relationship = cs$rel, k0 = cs$k[1], k1 = cs$k[2], k2 = cs$k[3],
                        theta = 0.01, mutation = cs$mutation, x = cs$x, y = cs$y)
      session$setInputs(pair = 1)
      state <- wait_job(session, tail_jobs$status)
      rel <- if (is.null(cs$k)) cs$rel else cs$k
      ki <- kinship_index(db[cs$x, ], db[cs$y, ], kit, rel, theta = 0.01, mutation = cs$mutation)
      v <- pair()$value
      expect_identical(v$ki, unname(ki))
      if (cs$mutation == 0) expect_equal(prod(v$per_locus), v$ki, tolerance = 1e-12)
      csv <- utils::read.csv(output$pair_csv)
      expect_equal(csv$index[csv$locus == "combined"], v$ki, tolerance = 1e-14)
      tail <- tryCatch(tail_prob(kinship_factors(db[cs$x, ], kit, rel, theta = 0.01,
                                                 mutation = cs$mutation), ki, progress = FALSE),
                       error = conditionMessage)
      if (is.character(tail)) {
        expect_identical(state, "failed")
        expect_identical(tail_jobs$status()$error, tail)
      } else {
        expect_identical(state, "done")
        expect_identical(tail()$p, tail)
        expect_true(tail()$p > 0 && tail()$p <= 1)
      }
    })
  }
  shiny::testServer(kinship_server, args = list(data = app_data(db[1:600, ], kit), threads = 2), {
    session$setInputs(relationship = "full-siblings", theta = 0, mutation = 0,
                      targets = c("S0318", "S0590"), false_leads = 1)
    session$setInputs(search = 1)
    expect_identical(search()$value,
                     kinship_search(db[c("S0318", "S0590"), ], db[1:600, ], kit,
                                    "full-siblings", threshold = "auto", false_leads = 1,
                                    threads = 2, progress = FALSE))
    # under mutation at every locus the tails are bounded when asked
    session$setInputs(relationship = "parent-child", mutation = 0.002, targets = "S0590",
                      bound_tails = TRUE)
    session$setInputs(search = 2)
    expect_identical(search()$value,
                     kinship_search(db["S0590", ], db[1:600, ], kit, "parent-child",
                                    mutation = 0.002, threshold = "auto", false_leads = 1,
                                    threads = 2, progress = FALSE, tails = "bound"))
    expect_true(nrow(search()$value) >= 1L)
  })
})

test_that("the kinship screen shows the package's messages for bad settings", {
  shiny::testServer(kinship_server, args = list(data = app_data()), {
    session$setInputs(relationship = "full-siblings", theta = 0, mutation = 0.01,
                      x = "S0001", y = "S0002")
    session$setInputs(pair = 1)
    direct <- tryCatch(kinship_index(str_db["S0001", ], str_db["S0002", ], str_freqs,
                                     "full-siblings", mutation = 0.01), error = conditionMessage)
    expect_identical(pair()$error, direct)
    session$setInputs(relationship = "k", k0 = 0.1, k1 = 0.1, k2 = 0.1, mutation = 0)
    session$setInputs(pair = 2)
    expect_identical(pair()$error, tryCatch(ibd_probs(c(0.1, 0.1, 0.1)), error = conditionMessage))
  })
})

test_that("the power of a search runs in the background and equals search_power()", {
  kit <- str_freqs[1:6]
  shiny::testServer(kinship_server, args = list(data = app_data(freqs = kit), threads = 2), {
    session$setInputs(relationship = "full-siblings", theta = 0, db_size = 1e4, pairs = 200, n_exact = 10,
                      seed = 5)
    session$setInputs(power = 1)
    expect_identical(wait_job(session, jobs$status), "done")
    expect_identical(power()$value, search_power("full-siblings", kit, db_size = 1e4,
                                                 n = 200, n_exact = 10, seed = 5, threads = 2,
                                                 progress = FALSE))
  })
})
