dvi_labels <- c("9", "10", "11", "12")
dvi_f <- list(TH01 = c(0.1, 0.4, 0.3, 0.2), TPOX = c(0.25, 0.25, 0.35, 0.15),
              vWA = c(0.3, 0.3, 0.2, 0.2))
dvi_freqs <- lapply(dvi_f, function(f) stats::setNames(f, dvi_labels))
dvi_profiles <- function(ids, g) {
  out <- data.frame(id = ids, stringsAsFactors = FALSE)
  for (l in names(dvi_f)) {
    out[[paste0(l, ".1")]] <- dvi_labels[g[[l]][, 1]]
    out[[paste0(l, ".2")]] <- dvi_labels[g[[l]][, 2]]
  }
  out
}
# two families: the Smiths lost a son (father and mother typed), the Joneses
# two brothers (their mother typed, and B1's wife and child)
dvi_case <- function() {
  smith <- pedigree_frame(c("F", "M", "S"), c("", "", "F"), c("", "", "M"),
                          c("male", "female", "male"))
  jones <- pedigree_frame(c("F", "M", "B1", "B2", "W", "K"), c("", "", "F", "F", "", "B1"),
                          c("", "", "M", "M", "", "W"),
                          c("male", "female", "male", "male", "female", "female"))
  g <- function(...) matrix(c(...), ncol = 2, byrow = TRUE)
  all3 <- function(...) list(TH01 = g(...), TPOX = g(...), vWA = g(...))
  smith_refs <- dvi_profiles(c("F", "M"), list(TH01 = g(1, 2, 3, 4), TPOX = g(1, 1, 2, 3),
                                               vWA = g(1, 2, 3, 3)))
  # mother 10/10, wife 11/11 and child 9/11: B1 is 9/10 at every locus
  jones_refs <- dvi_profiles(c("M", "W", "K"), all3(2, 2, 3, 3, 1, 3))
  remains <- dvi_profiles(c("R1", "R2", "R3", "R4"),
                          list(TH01 = g(1, 3, 1, 2, 2, 4, 3, 3),
                               TPOX = g(1, 2, 1, 2, 2, 4, 3, 3),
                               vWA = g(1, 3, 1, 2, 2, 4, 3, 3)))
  list(families = list(smith = list(pedigree = smith, missing = "S", references = smith_refs),
                       jones = list(pedigree = jones, missing = c("B1", "B2"),
                                    references = jones_refs)),
       remains = remains)
}

test_that("the screen's indices are the pairwise pedigree likelihood ratios", {
  case <- dvi_case()
  mutation <- list(male = mutation_model("stepwise", 0.01, 0.5),
                   female = mutation_model("equal", 0.005))
  sex <- c(R1 = "male", R2 = NA, R3 = "male", R4 = "female")
  screen <- dvi_screen(case$families, case$remains, dvi_freqs, theta = 0.01,
                       mutation = mutation, sex = sex, threshold = 1e6, threads = 2)
  lone <- pedigree_frame("x", "", "", "male")
  dense <- as.matrix(screen)
  for (fam in names(case$families)) for (mp in case$families[[fam]]$missing) {
    f <- case$families[[fam]]
    for (r in case$remains$id) {
      got <- dense[paste(fam, mp, sep = ": "), r]
      if (identical(unname(sex[r]), "female")) {
        expect_true(is.na(got))
        next
      }
      rem <- case$remains[case$remains$id == r, ]
      placed <- rbind(f$references, transform(rem, id = mp))
      want <- pedigree_likelihood(f$pedigree, placed, dvi_freqs, theta = 0.01,
                                  mutation = mutation) /
        (pedigree_likelihood(f$pedigree, f$references, dvi_freqs, theta = 0.01,
                             mutation = mutation) *
           pedigree_likelihood(lone, transform(rem, id = "x"), dvi_freqs, theta = 0.01))
      # a pair below 1 is kept only where the joint analysis may assign it
      if (want < 1 && fam == "smith") expect_true(is.na(got), info = paste(fam, mp, r))
      if (!is.na(got) || want >= 1)
        expect_equal(got, want, tolerance = 1e-12, info = paste(fam, mp, r))
    }
  }
})

test_that("undisputed identifications move into their families and the rest is re-screened", {
  case <- dvi_case()
  screen <- dvi_screen(case$families, case$remains, dvi_freqs, threshold = 2)
  id <- screen$identified
  # the Smiths' son is R1 and the Jones brother B1 (father of K) is R2
  expect_identical(paste(id$missing, id$remain), c("S R1", "B1 R2"))
  expect_identical(id$round, c(1L, 1L))
  for (k in seq_len(nrow(id))) expect_gte(id$index[k], 2 * max(1, id$rival[k]))
  # B2 screened again with R2 placed as his brother
  refs <- rbind(case$families$jones$references,
                transform(case$remains[case$remains$id == "R2", ], id = "B1"))
  tab <- missing_person_table(case$families$jones$pedigree, "B2", refs, dvi_freqs)
  hits <- missing_person_search(tab, case$remains, top = 4, threshold = NULL)
  final <- unname(as.matrix(screen, "final")["jones: B2", hits$profile_name])
  kept <- !is.na(final)
  expect_equal(final[kept], hits$index[kept], tolerance = 1e-12)
  expect_true(all(hits$index[!kept] < 1))
  expect_identical(screen$persons$round, c(0L, 0L, 1L))
  d <- as.data.frame(screen)
  expect_identical(d$conclusion, c("undisputed", "undisputed", "inconclusive"))
  expect_identical(d$remain, c("R1", "R2", "R3"))
  expect_output(print(screen), "DVI screen of 3 missing persons in 2 families")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(screen))
})

test_that("exclusions count the loci incompatible without mutation", {
  case <- dvi_case()
  screen <- dvi_screen(case$families, case$remains, dvi_freqs, max_incompatible = 0,
                       mutation = 0.01)
  # the Smiths' son must carry one of 9/10 from his father and 11/12 from his
  # mother at TH01, 9 and 10/11 at TPOX, 9/10 and 11 at vWA: R1 fits, R2
  # (9/10) fails at TH01 and vWA, R3 (10/12) at TPOX and vWA, R4 (11/11) at
  # all three
  son <- screen$persons[screen$persons$missing == "S", ]
  expect_identical(son$excluded, 3L)
  two <- dvi_screen(case$families, case$remains, dvi_freqs, max_incompatible = 2,
                    mutation = 0.01)
  expect_identical(two$persons$excluded[1L], 1L)
  kept <- two$pairs[two$pairs$person == 1L, ]
  expect_identical(kept$incompatible[kept$remain == 1L], 0L)
  d <- as.data.frame(screen)
  expect_identical(d$remain[d$missing == "S"], "R1")
  one <- dvi_screen(case$families["smith"], case$remains[2:4, ], dvi_freqs, max_incompatible = 1,
                    mutation = 0.01)
  expect_identical(as.data.frame(one)$conclusion, "excluded")
})

test_that("the joint analysis is the best assignment by enumeration, within a bound", {
  case <- dvi_case()
  screen <- dvi_screen(case$families["jones"], case$remains, dvi_freqs, threshold = 1e9)
  expect_identical(nrow(screen$identified), 0L)
  j <- screen$joint
  expect_identical(j$missing, c("B1", "B2"))
  # by enumeration of every assignment of the two brothers
  f <- case$families$jones
  lone <- pedigree_frame("x", "", "", "male")
  alone <- function(r) pedigree_likelihood(lone, transform(case$remains[case$remains$id == r, ],
                                                           id = "x"), dvi_freqs)
  base <- pedigree_likelihood(f$pedigree, f$references, dvi_freqs)
  choices <- c(NA, case$remains$id)
  lrs <- c()
  for (a in choices) for (b in choices) {
    if (!is.na(a) && !is.na(b) && a == b) next
    placed <- f$references
    denom <- base
    for (pair in list(c("B1", a), c("B2", b))) if (!is.na(pair[2])) {
      placed <- rbind(placed, transform(case$remains[case$remains$id == pair[2], ], id = pair[1]))
      denom <- denom * alone(pair[2])
    }
    lr <- if (identical(placed, f$references)) 1 else
      pedigree_likelihood(f$pedigree, placed, dvi_freqs) / denom
    lrs[paste(a, b)] <- lr
  }
  best <- names(which.max(lrs))
  expect_identical(paste(ifelse(is.na(j$remain), "NA", j$remain), collapse = " "), best)
  expect_equal(j$lr[1], max(lrs), tolerance = 1e-12)
  expect_error(dvi_screen(case$families["jones"], case$remains, dvi_freqs, threshold = 1e9,
                          max_assignments = 3), "max_assignments",
               class = "tavrolin_error_limit")
})

test_that("the screen is the same however the references are given and for any thread count", {
  case <- dvi_case()
  mutation <- list(male = mutation_model("stepwise", 0.01, 0.5),
                   female = mutation_model("equal", 0.005))
  as_matrix <- function(refs) {
    m <- as.matrix(refs[-1L])
    rownames(m) <- refs$id
    m
  }
  with_refs <- function(convert) {
    fams <- case$families
    for (k in seq_along(fams)) fams[[k]]$references <- convert[[k]](fams[[k]]$references)
    fams
  }
  # frames read in one pass, matrices in one pass, and a mixture read family by family
  forms <- list(frames = with_refs(list(identity, identity)),
                matrices = with_refs(list(as_matrix, as_matrix)),
                mixed = with_refs(list(as_matrix, identity)))
  keep <- c("pairs", "persons", "remains", "identified", "joint", "conclusions")
  for (mut in list(0, mutation)) {
    want <- dvi_screen(forms$mixed, case$remains, dvi_freqs, theta = 0.01, mutation = mut,
                       threads = 1)[keep]
    for (form in names(forms)) for (th in c(1L, 3L)) {
      got <- dvi_screen(forms[[form]], case$remains, dvi_freqs, theta = 0.01, mutation = mut,
                        threads = th)[keep]
      expect_identical(got, want, info = paste(form, th))
    }
  }
  # a progress bar, on standard error, changes nothing
  bar <- capture.output(
    shown <- dvi_screen(forms$mixed, case$remains, dvi_freqs, theta = 0.01, mutation = mutation,
                        threads = 1, progress = TRUE)[keep],
    type = "message"
  )
  expect_identical(shown, want)
  expect_match(paste(bar, collapse = ""), "100%")
  # an unreadable reference is reported for its own family's profiles
  bad <- forms$frames
  bad$jones$references$TH01.1[1] <- "99"
  expect_error(dvi_screen(bad, case$remains, dvi_freqs), class = "tavrolin_error")
})

# Four families, each of whose two missing brothers A and B is among the
# remains: A, typed through his wife and child, is identified first, and B,
# screened again with A placed, in the second round.
dvi_brothers <- function() {
  set.seed(1)
  loci <- names(str_freqs)[1:6]
  cols <- paste0(rep(loci, each = 2), c(".1", ".2"))
  p <- pedigree_frame(c("F", "M", "A", "B", "W", "C"), c("", "", "F", "F", "", "A"),
                      c("", "", "M", "M", "", "W"),
                      c("male", "female", "male", "male", "female", "female"))
  kid <- function(x, y) {
    k <- x
    for (l in seq_along(loci)) {
      k[2 * l - 1] <- x[2 * l - sample(0:1, 1)]
      k[2 * l] <- y[2 * l - sample(0:1, 1)]
    }
    k
  }
  fams <- list()
  rem <- NULL
  for (k in 1:4) {
    g <- str_db[sample(nrow(str_db), 3), cols]
    a <- kid(g[1, ], g[2, ])
    b <- kid(g[1, ], g[2, ])
    cc <- kid(a, g[3, ])
    refs <- data.frame(id = c("M", "W", "C"), rbind(g[2, ], g[3, ], cc), row.names = NULL)
    fams[[sprintf("f%d", k)]] <- list(pedigree = p, missing = c("A", "B"), references = refs)
    rownames(a) <- sprintf("R%dA", k)
    rownames(b) <- sprintf("R%dB", k)
    rem <- rbind(rem, a, b)
  }
  x <- str_db[sample(nrow(str_db), 4), cols]
  rownames(x) <- sprintf("X%d", 1:4)
  rem <- rbind(rem, x)
  list(families = fams,
       remains = data.frame(id = rownames(rem), rem, row.names = NULL, stringsAsFactors = FALSE))
}

test_that("the screen's conclusions are those of a dense screen of every pair", {
  bro <- dvi_brothers()
  case <- dvi_case()
  mutation <- list(male = mutation_model("stepwise", 0.01, 0.5),
                   female = mutation_model("equal", 0.005))
  sex <- stats::setNames(c("male", "male", NA, "male", "male", "female", "male", NA, NA, "female",
                           "male", NA), bro$remains$id)
  # second-round identifications whose rivals lie below 1; identifications
  # left to the joint analysis, with sexes and exclusions; one family of two
  # with the other's son closed
  runs <- list(
    rounds = list(bro$families, bro$remains, str_freqs, mutation = 0.005, threshold = 5),
    joint = list(bro$families, bro$remains, str_freqs, mutation = 0.005, threshold = 5e4,
                 sex = sex, max_incompatible = 1),
    mixed = list(case$families, case$remains, dvi_freqs, theta = 0.01, mutation = mutation,
                 sex = c(R1 = "male", R2 = NA, R3 = "male", R4 = "female"), threshold = 2)
  )
  tiny <- list(pairs = 3, person = 1L, peel = 1L)
  screens <- list()
  for (run in names(runs)) {
    a <- runs[[run]]
    screen <- do.call(dvi_screen, a)
    want <- do.call(dense_dvi, a)
    expect_equal(screen$identified, want$identified, tolerance = 1e-12, info = run)
    expect_equal(as.data.frame(screen), want$conclusions, tolerance = 1e-12, info = run)
    # every index of at least 1 is kept, and what is kept is the index
    first <- as.matrix(screen)
    big <- !is.na(want$first) & want$first >= 1
    expect_false(anyNA(first[big]), info = run)
    expect_equal(unname(first[!is.na(first)]), want$first[!is.na(first)], tolerance = 1e-12,
                 info = run)
    # the summaries as first screened: each remain's best index over every
    # pair, each person's remains of another sex
    best <- apply(want$first, 2L, function(v) if (all(is.na(v))) NA else max(v, na.rm = TRUE))
    expect_equal(screen$remains$best, best, tolerance = 1e-12, info = run)
    never <- screen$persons$round == 0L
    expect_identical(screen$persons$other_sex[never],
                     as.integer(rowSums(is.na(want$first)))[never], info = run)
    # blocks of one person and three pairs, one family a native call
    set <- utils::modifyList(list(theta = 0, mutation = 0, max_incompatible = 2), a[-(1:3)])
    small <- Tavrolin:::screen_dvi(a[[1]], a[[2]], a[[3]], set$theta, set$mutation, set$sex,
                                   set$threshold, set$max_incompatible, 1e5, "homozygote", 1e7,
                                   2L, tiny)
    expect_identical(unclass(small), unclass(screen), info = run)
    screens[[run]] <- screen
  }
  second <- screens$rounds$identified$round == 2L
  expect_true(any(second & screens$rounds$identified$rival < 1))
  expect_true(all(as.data.frame(screens$joint)$conclusion == "inconclusive"))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(screens$joint))
})

test_that("the plot's labels fit its margins, and lie flat where they fit their columns", {
  # device width and height (inches), persons' and remains' labels, whether
  # the remains' labels lie flat, and their sizes where the room decides them
  cases <- list(
    small = list(c(7, 5), c("smith: S", "jones: B1", "jones: B2"), paste0("R", 1:4), TRUE,
                 c(x = 0.9, y = 0.9)),
    app = list(c(10.5, 5.8), sprintf("family-%02d: daughter", 1:18), sprintf("BODY-%03d", 1:34),
               FALSE, NULL),
    crowded = list(c(10.5, 5.8), sprintf("a long family name %02d: child", 1:60),
                   sprintf("R%04d", 1:300), FALSE, c(x = 0.6, y = 0.6)),
    tiny = list(c(2, 1.6), sprintf("a long family name %02d: child", 1:9), paste0("R", 1:3),
                TRUE, NULL))
  for (name in names(cases)) {
    case <- stats::setNames(cases[[name]], c("size", "rows", "cols", "flat", "cex"))
    grDevices::pdf(NULL, case$size[1], case$size[2])
    lay <- Tavrolin:::dvi_plot_layout(case$rows, case$cols)
    fin <- graphics::par("fin")
    widest <- function(labels, k) max(graphics::strwidth(labels, "inches", cex = k))
    rows_label <- widest(case$rows, lay$y_cex)
    cols_label <- widest(case$cols, lay$x_cex)
    grDevices::dev.off()
    expect_identical(lay$x_las == 1L, case$flat, info = name)
    # the colour key beside the plot, but not on a device too small for it
    expect_identical(lay$key, name != "tiny", info = name)
    if (!is.null(case$cex)) expect_equal(c(x = lay$x_cex, y = lay$y_cex), case$cex, info = name)
    expect_true(all(c(lay$x_cex, lay$y_cex) >= 0.6 & c(lay$x_cex, lay$y_cex) <= 0.9), info = name)
    # the margins hold the labels unless they would crowd out the plot
    bottom_room <- if (case$flat) 0 else cols_label
    expect_true(lay$mai[2] > rows_label || lay$mai[2] == 0.4 * fin[1], info = name)
    expect_true(lay$mai[1] > bottom_room || lay$mai[1] == 0.4 * fin[2], info = name)
    expect_true(all(lay$mai[1:2] <= 0.4 * fin[2:1]), info = name)
    # flat labels each fit their column
    if (case$flat)
      expect_lt(cols_label, (fin[1] - lay$mai[2] - lay$mai[4]) / length(case$cols))
  }
  # the tiny device's persons are too long for its margin, which stops at 40 %
  expect_equal(lay$mai[2], 0.4 * 2)
  # the plot leaves the device's margins as it found them
  case <- dvi_case()
  screen <- dvi_screen(case$families, case$remains, dvi_freqs, threshold = 2)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  before <- graphics::par("mai")
  plot(screen)
  expect_identical(graphics::par("mai"), before)
})

test_that("families peeled together on threads are peeled as one at a time", {
  bro <- dvi_brothers()
  mut <- Tavrolin:::resolve_mutation(0.005, str_freqs, names(str_freqs)[1:6])
  loci <- names(mut)
  f <- bro$families$f1
  tree <- Tavrolin:::pedigree_structure(Tavrolin:::as_pedigree(f$pedigree))
  typed <- Tavrolin:::typed_persons(f$references, str_freqs, loci, "homozygote")
  rows <- match(typed$ids, tree$id)
  obs <- matrix(NA_integer_, tree$n, 2L * length(loci))
  obs[rows, ] <- typed$index
  models <- lapply(loci, function(l) list(unname(typed$freqs[[l]]), mut[[l]]$male, mut[[l]]$female))
  jobs <- lapply(c("A", "B", "F"), function(id) {
    list(as.integer(tree$father), as.integer(tree$mother), obs, match(id, tree$id))
  })
  many <- .Call(Tavrolin:::Tavrolin_Zpedigreefamilies, jobs, models, seq_along(loci), 0.01,
                1e7, 3L)
  for (k in seq_along(jobs)) {
    inputs <- lapply(seq_along(loci), function(l) {
      c(list(obs[, 2L * l - 1:0]), models[[l]])
    })
    one <- .Call(Tavrolin:::Tavrolin_Zpedigreeloci, as.integer(tree$father),
                 as.integer(tree$mother), inputs, 0.01,
                 jobs[[k]][[4]], 1e7, 1L)
    expect_identical(many$values[[k]], one$values)
  }
  # a sum over too many states names the family, as do references
  # impossible in their pedigree (the child carries neither of its mother's
  # alleles)
  expect_error(dvi_screen(bro$families, bro$remains, str_freqs, theta = 0.05, max_states = 50),
               "family 'f1'", class = "tavrolin_error_limit")
  bad <- bro$families
  at <- paste0(names(str_freqs)[1], c(".1", ".2"))
  refs <- bad$f2$references
  other <- setdiff(names(str_freqs[[1]]), as.character(unlist(refs[2, at])))[1:2]
  refs[3, at] <- utils::type.convert(other, as.is = TRUE)
  bad$f2$references <- refs
  expect_error(dvi_screen(bad, bro$remains, str_freqs), "family 'f2' at locus",
               class = "tavrolin_error")
})
