# Pedigree likelihoods, missing-person tables and searches, timed once each:
#   deficiency  a deficiency paternity case (the alleged father dead, his
#               mother and brother typed, the child and its mother typed)
#               against an unrelated father, 20 loci, stepwise mutation of
#               both sexes, theta 0.01 (pedigree_lr());
#   tables      missing-person tables of 30 families (one missing person,
#               1-3 typed references, 20 loci, stepwise mutation of both
#               sexes), the time per family;
#   search      one family's table against 10^5 and 10^6 simulated profiles
#               on 1 and 15 threads (threshold = NULL, no tails: the lookups
#               alone), from the label matrix and from a database read once
#               by as_profiles() (outside the timing, as a search service
#               holds it), then 10^7 profiles read once (0.4 GB of byte
#               codes) with the peak resident memory over the searches
#               (VmHWM) beside the memory before them, and with
#               threshold = "auto" on 10 loci (the mother
#               alone, without mutation: under a mutation model every genotype has
#               an index of its own, and the exact tail of 10 loci is beyond
#               the default max_events) and on 8 loci under mutation; and
#               on 10 and 20 loci under mutation, 10^4 and 10^5 profiles with
#               the simulated missing person planted among them (the exact
#               tails of the hits walked with pruning, and their upper
#               bounds with tails = "bound");
#   dvi         dvi_screen() of 1000 remains against 300 families (one missing
#               person each, 1-3 typed references, 20 loci, stepwise mutation
#               of both sexes) on 15 threads, the missing persons planted
#               among the remains; dvi-large the same for 10^4 remains
#               against 10^3 families.
# search, 2027-01-05 (load average 7-8 from other work on the 15 cores): a
# read database of 10^6 profiles 0.165 s on 1 thread, 0.031 s on 15; of 10^7
# 1.54 s on 1 thread, 0.24-0.26 s on 15, with no memory above the read set
# (741 MB). The blocked search of the same read sets, before the native
# pass over their codes (load average 2-4): 0.73 s and 0.28 s for 10^6;
# 9.3 s and 2.3-3.0 s for 10^7, with a peak of 4,226 MB (the set's codes
# worked out whole as integers, 1.6 GB, and the blocks' indices).
# Run by hand: Rscript bench/pedigree.R [deficiency|tables|search|dvi|dvi-large ...]
# (after the package is installed into .Rlib, or the library named by
# TAVROLIN_LIB).

args <- commandArgs(trailingOnly = TRUE)
if (!length(args)) args <- c("deficiency", "tables", "search", "dvi")
suppressPackageStartupMessages(library(Tavrolin, lib.loc = c(Sys.getenv("TAVROLIN_LIB", ".Rlib"),
                                                             .libPaths())))
options(Tavrolin.progress = FALSE)

nloci <- 20L
make_freqs <- function(nalleles = 12L) {
  set.seed(1)
  loci <- sprintf("L%02d", seq_len(nloci))
  freqs <- lapply(seq_len(nloci), function(l) {
    f <- stats::rexp(nalleles)
    stats::setNames(f / sum(f), seq(8, length.out = nalleles))
  })
  stats::setNames(freqs, loci)
}
freqs <- make_freqs()
loci <- names(freqs)
draw <- function(m, ids = NULL) {
  cols <- paste0(rep(loci, each = 2L), c(".1", ".2"))
  x <- matrix("", m, 2L * nloci, dimnames = list(ids, cols))
  for (l in seq_len(nloci))
    x[, 2L * l - 1:0] <- sample(names(freqs[[l]]), 2L * m, replace = TRUE, prob = freqs[[l]])
  x
}
ped <- function(id, father, mother, sex) {
  data.frame(id = id, father = father, mother = mother, sex = sex, stringsAsFactors = FALSE)
}
mutation <- list(male = mutation_model("stepwise", 0.003, 0.1),
                 female = mutation_model("stepwise", 0.001, 0.1))
# The same profiles as a data frame of integer labels, one column at a
# time: a character matrix of 10^7 profiles would take 3.2 GB before it is
# read.
draw_frame <- function(m) {
  cols <- lapply(seq_len(nloci), function(l) {
    f <- freqs[[l]]
    alleles <- as.integer(names(f))
    list(alleles[sample.int(length(f), m, TRUE, f)], alleles[sample.int(length(f), m, TRUE, f)])
  })
  out <- unlist(cols, recursive = FALSE)
  names(out) <- paste0(rep(loci, each = 2L), c(".1", ".2"))
  as.data.frame(out)
}
# Resident memory now (VmRSS) and at its peak (VmHWM), in MB; the peak is
# reset by writing 5 to clear_refs (Linux), so that it can be read for the
# searches alone.
vm_mb <- function(field) {
  status <- readLines("/proc/self/status")
  line <- grep(paste0("^", field, ":"), status, value = TRUE)
  as.numeric(sub(paste0("^", field, ":\\s*([0-9]+) kB$"), "\\1", line)) / 1024
}
reset_peak <- function() try(writeLines("5", "/proc/self/clear_refs"), silent = TRUE)
timed <- function(label, expr) {
  t <- system.time(expr)[["elapsed"]]
  cat(sprintf("%-58s %8.3f s\n", label, t))
  invisible(t)
}
cat(sprintf("load average: %s\n", paste(readLines("/proc/loadavg"), collapse = " ")))

# The genotypes of a whole family without mutation, persons after parents.
simulate_family <- function(p) {
  out <- list()
  for (i in seq_len(nrow(p))) {
    out[[p$id[i]]] <- vapply(loci, function(l) {
      if (p$father[i] == "") return(sample(names(freqs[[l]]), 2L, TRUE, freqs[[l]]))
      c(sample(out[[p$father[i]]][, l], 1L), sample(out[[p$mother[i]]][, l], 1L))
    }, character(2))
  }
  lapply(out, function(g) {
    x <- matrix(as.vector(g), 1L, dimnames = list(NULL, paste0(rep(loci, each = 2L),
                                                               c(".1", ".2"))))
    x
  })
}

if ("deficiency" %in% args) {
  h1 <- ped(c("GF", "GM", "AF", "U", "M", "C"), c("", "", "GF", "GF", "", "AF"),
            c("", "", "GM", "GM", "", "M"), c("male", "female", "male", "male", "female", "male"))
  h2 <- ped(c("GF", "GM", "AF", "U", "M", "X", "C"), c("", "", "GF", "GF", "", "", "X"),
            c("", "", "GM", "GM", "", "", "M"),
            c("male", "female", "male", "male", "female", "male", "male"))
  prof <- draw(4L, c("GM", "U", "M", "C"))
  timed("deficiency case, 20 loci, mutation, theta 0.01",
        pedigree_lr(list(h1 = h1, h2 = h2), prof, freqs, theta = 0.01, mutation = mutation))
}

# A family with the missing person MP and k typed references among parents,
# a sibling and a child (with its untyped mother's place taken by the typed
# spouse W).
family <- function(k) {
  p <- ped(c("F", "M", "MP", "S", "W", "C"), c("", "", "F", "F", "", "MP"),
           c("", "", "M", "M", "", "W"), c("male", "female", "male", "female", "female", "male"))
  refs <- list(c("M"), c("M", "S"), c("F", "S", "C"))[[k]]
  list(pedigree = p, refs = draw(length(refs), refs))
}

if ("tables" %in% args) {
  set.seed(2)
  fams <- lapply(rep_len(1:3, 30L), family)
  t <- timed("30 missing-person tables, 20 loci, mutation", {
    for (f in fams) missing_person_table(f$pedigree, "MP", f$refs, freqs, mutation = mutation)
  })
  cat(sprintf("  %.1f ms per family\n", 1000 * t / 30))
}

if ("search" %in% args) {
  set.seed(3)
  f <- family(2L)
  tab <- missing_person_table(f$pedigree, "MP", f$refs, freqs, mutation = mutation)
  search_of <- function(db, th) {
    missing_person_search(tab, db, top = 10, threshold = NULL, p_unrelated = FALSE,
                          threads = th)
  }
  for (n in c(1e5, 1e6)) {
    db <- draw(n)
    read <- as_profiles(db)
    for (th in c(1L, 15L)) {
      timed(sprintf("search of %s profiles, %d thread%s", format(n, big.mark = ","), th,
                    if (th > 1L) "s" else ""), search_of(db, th))
      timed(sprintf("  the same read once by as_profiles(), %d thread%s", th,
                    if (th > 1L) "s" else ""), search_of(read, th))
    }
  }
  rm(db, read)
  big <- as_profiles(draw_frame(1e7))
  invisible(gc())
  reset_peak()
  data_mb <- vm_mb("VmRSS")
  for (th in c(1L, 15L))
    for (rep in seq_len(if (th > 1L) 3L else 1L))
      timed(sprintf("search of 10,000,000 profiles read once, %d thread%s (run %d)", th,
                    if (th > 1L) "s" else "", rep), search_of(big, th))
  invisible(gc())
  cat(sprintf(paste0("  peak resident %.0f MB over the searches, %.0f MB before them (the ",
                     "read set); load average %s\n"),
              vm_mb("VmHWM"), data_mb, paste(readLines("/proc/loadavg"), collapse = " ")))
  rm(big)
  ten <- loci[1:10]
  cols <- paste0(rep(ten, each = 2), c(".1", ".2"))
  # one reference, the mother: random profiles of two relatives need not
  # be consistent without mutation
  f1 <- family(1L)
  tab10 <- missing_person_table(f1$pedigree, "MP", f1$refs[, cols, drop = FALSE], freqs)
  db <- draw(1e5)
  timed("threshold = \"auto\", 10 loci, 10^5 profiles",
        missing_person_search(tab10, db, threads = 15))
  # under mutation every genotype has its own index: the exact tails of the
  # hits set the time (8 loci here; 10 are beyond the default max_events)
  eight <- loci[1:8]
  cols8 <- paste0(rep(eight, each = 2), c(".1", ".2"))
  tab8 <- missing_person_table(f$pedigree, "MP", f$refs[, cols8, drop = FALSE], freqs,
                               mutation = mutation)
  db8 <- draw(1e4)
  db8[1L, cols8] <- f$refs["S", cols8]
  timed("threshold = \"auto\", 8 loci, mutation, 10^4 profiles",
        missing_person_search(tab8, db8, threads = 15))
  # 10 and 20 loci under mutation: a simulated family (mother and sibling
  # typed), its missing person planted at row 1 of the profiles
  set.seed(5)
  g <- simulate_family(family(2L)$pedigree)
  for (k in c(10L, 20L)) {
    cols_k <- paste0(rep(loci[seq_len(k)], each = 2), c(".1", ".2"))
    refs <- rbind(M = g$M[1L, cols_k], S = g$S[1L, cols_k])
    tab_k <- missing_person_table(f$pedigree, "MP", refs, freqs, mutation = mutation)
    for (n in c(1e4, 1e5)) {
      db_k <- draw(n)[, cols_k]
      db_k[1L, ] <- g$MP[1L, cols_k]
      label <- sprintf("threshold = \"auto\", %d loci, mutation, 10^%d profiles", k, log10(n))
      hits <- NULL
      timed(label, hits <- tryCatch(missing_person_search(tab_k, db_k, threads = 15),
                                    tavrolin_error_limit = function(e) e))
      if (inherits(hits, "error")) {
        cat(sprintf("  refused: %s\n", conditionMessage(hits)))
      } else {
        cat(sprintf("  %d hits; the missing person %s, index %.3g, p_unrelated %.3g\n",
                    nrow(hits), if (1L %in% hits$row) "among them" else "not among them",
                    hits$index[hits$row == 1L][1], hits$p_unrelated[hits$row == 1L][1]))
      }
      timed(paste(label, "tails = \"bound\""),
            hits <- missing_person_search(tab_k, db_k, threads = 15, tails = "bound"))
      cat(sprintf("  %d hits; the missing person %s, index %.3g, p_unrelated at most %.3g\n",
                  nrow(hits), if (1L %in% hits$row) "among them" else "not among them",
                  hits$index[hits$row == 1L][1], hits$p_unrelated[hits$row == 1L][1]))
    }
  }
}

dvi_bench <- function(nfam, nrem) {
  set.seed(4)
  p <- family(1L)$pedigree
  families <- vector("list", nfam)
  planted <- vector("list", nfam)
  for (k in seq_len(nfam)) {
    g <- simulate_family(p)
    refs <- list(c("M"), c("M", "S"), c("F", "S", "C"))[[(k - 1L) %% 3L + 1L]]
    r <- do.call(rbind, g[refs])
    rownames(r) <- refs
    families[[k]] <- list(pedigree = p, missing = "MP", references = r)
    planted[[k]] <- g$MP
  }
  names(families) <- sprintf("family%04d", seq_len(nfam))
  remains <- rbind(do.call(rbind, planted), draw(nrem - nfam))
  rownames(remains) <- sprintf("R%05d", seq_len(nrem))
  before <- sum(gc(reset = TRUE)[, 2L])
  timed(sprintf("dvi_screen, %d remains x %d families, 20 loci, 15 threads", nrem, nfam), {
    screen <- dvi_screen(families, remains, freqs, mutation = mutation, threads = 15)
  })
  # the R heap's peak during the screen (Ncells and Vcells, as gc() counts
  # them), the result's own size and the process' peak resident memory
  peak <- sum(gc()[, 6L])
  status <- readLines("/proc/self/status")
  cat(sprintf("  R heap %.0f MB before, peak %.0f MB, result %.0f MB, %s\n", before, peak,
              as.numeric(utils::object.size(screen)) / 2^20,
              gsub("\\s+", " ", grep("^VmHWM", status, value = TRUE))))
  d <- as.data.frame(screen)
  cat(sprintf("  %d undisputed, %d of them right\n", sum(d$conclusion == "undisputed"),
              sum(d$conclusion == "undisputed" &
                    d$remain == sprintf("R%05d", seq_len(nfam)))))
}

if ("dvi" %in% args) dvi_bench(300L, 1000L)
if ("dvi-large" %in% args) dvi_bench(1000L, 10000L)
