# A DVI screen of every pair in plain R, as the screen's rules read: each
# pair's index a product over the loci of the missing person's table
# (missing_person_table()), every round on the dense matrices, the joint
# analysis by enumeration with pedigree_likelihood().
dense_dvi <- function(families, remains, freqs, theta = 0, mutation = 0, sex = NULL,
                      threshold = 1e4, max_incompatible = 2) {
  ids <- remains$id
  loci <- unique(sub("\\.[12]$", "", names(remains)[-1L]))
  persons <- do.call(rbind, lapply(names(families), function(f) {
    p <- families[[f]]$pedigree
    data.frame(family = f, missing = families[[f]]$missing,
               sex = p$sex[match(families[[f]]$missing, p$id)], stringsAsFactors = FALSE)
  }))
  persons$sex[!persons$sex %in% c("male", "female")] <- NA
  rsex <- if (is.null(sex)) rep(NA, length(ids)) else unname(sex[ids])
  np <- nrow(persons)
  placed <- lapply(families, function(f) character(0))
  refs_of <- function(f) {
    refs <- families[[f]]$references
    for (mp in names(placed[[f]]))
      refs <- rbind(refs, transform(remains[remains$id == placed[[f]][[mp]], ], id = mp))
    refs
  }
  # a remain's entries of a table, one per locus
  entries <- function(tab, r) {
    vapply(loci, function(l) {
      lab <- names(freqs[[l]])
      a <- sort(match(c(remains[r, paste0(l, ".1")], remains[r, paste0(l, ".2")]), lab))
      n <- length(lab)
      tab$index[[l]][(a[1] - 1) * n - (a[1] - 1) * (a[1] - 2) / 2 + a[2] - a[1] + 1]
    }, 0)
  }
  score <- function(i) {
    f <- persons$family[i]
    refs <- refs_of(f)
    table_of <- function(mut) {
      missing_person_table(families[[f]]$pedigree, persons$missing[i], refs, freqs,
                           theta = theta, mutation = mut, loci = loci)
    }
    tab <- table_of(mutation)
    plain <- table_of(0)
    v <- vapply(seq_along(ids), function(r) prod(entries(tab, r)), 0)
    inc <- vapply(seq_along(ids), function(r) sum(entries(plain, r) == 0), 0L)
    other <- !is.na(persons$sex[i]) & !is.na(rsex) & persons$sex[i] != rsex
    v[other] <- NA
    list(v = v, inc = inc)
  }
  index <- matrix(NA_real_, np, length(ids))
  inc <- matrix(0L, np, length(ids))
  for (i in seq_len(np)) {
    s <- score(i)
    index[i, ] <- s$v
    inc[i, ] <- s$inc
  }
  first <- index
  open_rows <- rep(TRUE, np)
  open_cols <- rep(TRUE, length(ids))
  identified <- data.frame(family = character(0), missing = character(0),
                           remain = character(0), index = numeric(0), rival = numeric(0),
                           round = integer(0), stringsAsFactors = FALSE)
  round <- 0L
  repeat {
    round <- round + 1L
    found <- NULL
    for (j in which(open_cols)) for (i in which(open_rows)) {
      v <- index[i, j]
      if (is.na(v) || v < threshold || inc[i, j] > max_incompatible) next
      rival <- max(0, index[i, setdiff(which(open_cols), j)],
                   index[setdiff(which(open_rows), i), j], na.rm = TRUE)
      if (v >= threshold * rival) found <- rbind(found, data.frame(i = i, j = j, v = v, rival = rival))
    }
    if (is.null(found)) break
    identified <- rbind(identified, data.frame(
      family = persons$family[found$i], missing = persons$missing[found$i],
      remain = ids[found$j], index = found$v, rival = found$rival, round = round,
      stringsAsFactors = FALSE))
    open_rows[found$i] <- FALSE
    open_cols[found$j] <- FALSE
    for (k in seq_len(nrow(found))) {
      f <- persons$family[found$i[k]]
      placed[[f]][[persons$missing[found$i[k]]]] <- ids[found$j[k]]
    }
    for (i in which(open_rows & persons$family %in% persons$family[found$i])) {
      s <- score(i)
      index[i, ] <- s$v
      inc[i, ] <- s$inc
    }
  }
  lone <- data.frame(id = "x", father = "", mother = "", sex = NA)
  alone <- function(r) pedigree_likelihood(lone, transform(remains[r, ], id = "x"), freqs,
                                           theta = theta, mutation = mutation, loci = loci)
  out <- data.frame(family = persons$family, missing = persons$missing, remain = NA_character_,
                    index = NA_real_, rival = NA_real_, conclusion = "inconclusive",
                    stringsAsFactors = FALSE)
  for (i in seq_len(np)) {
    done <- which(identified$family == persons$family[i] & identified$missing == persons$missing[i])
    if (length(done)) {
      out[i, c("remain", "index", "rival")] <- identified[done, c("remain", "index", "rival")]
      out$conclusion[i] <- "undisputed"
      next
    }
    usable <- open_cols & !is.na(index[i, ]) & inc[i, ] <= max_incompatible
    if (!any(usable)) {
      out$conclusion[i] <- "excluded"
      next
    }
    j <- which(usable)[which.max(index[i, usable])]
    out$remain[i] <- ids[j]
    out$index[i] <- index[i, j]
    out$rival[i] <- max(0, index[i, open_cols & seq_along(ids) != j], index[-i, j], na.rm = TRUE)
    mine <- which(persons$family == persons$family[i] & open_rows)
    if (length(mine) > 1L) {
      # every assignment of the family's open persons, each remain at most once
      f <- persons$family[i]
      cands <- lapply(mine, function(r) {
        c(NA, which(open_cols & !is.na(index[r, ]) & index[r, ] > 0 & inc[r, ] <= max_incompatible))
      })
      grid <- expand.grid(cands)
      grid <- grid[apply(grid, 1, function(a) !anyDuplicated(a[!is.na(a)])), , drop = FALSE]
      base <- refs_of(f)
      lik0 <- pedigree_likelihood(families[[f]]$pedigree, base, freqs, theta = theta,
                                  mutation = mutation, loci = loci)
      lr <- apply(grid, 1, function(a) {
        if (all(is.na(a))) return(1)
        refs <- base
        denom <- lik0
        for (t in which(!is.na(a))) {
          refs <- rbind(refs, transform(remains[a[t], ], id = persons$missing[mine[t]]))
          denom <- denom * alone(a[t])
        }
        pedigree_likelihood(families[[f]]$pedigree, refs, freqs, theta = theta,
                            mutation = mutation, loci = loci) / denom
      })
      o <- order(-lr)
      best <- unlist(grid[o[1], ])[match(i, mine)]
      out$remain[i] <- ids[best]
      out$index[i] <- if (is.na(best)) NA_real_ else index[i, best]
      nxt <- if (length(o) > 1) lr[o[2]] else 0
      if (!is.na(best) && lr[o[1]] >= threshold && lr[o[1]] >= threshold * nxt)
        out$conclusion[i] <- "probable"
    } else if (index[i, j] >= threshold) {
      out$conclusion[i] <- "probable"
    }
  }
  list(first = first, identified = identified, conclusions = out)
}
