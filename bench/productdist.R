# Speed and peak memory of the product distribution and its upper tail
# against straightforward versions compiled here (bench/productdist-plain.cpp:
# std::vector of extended-precision records, std::sort, the odometer stepped
# one combination at a time).
# Run by hand from the checkout's root after scripts/test.R has installed the
# package into .Rlib:  Rscript bench/productdist.R
# The last part measures tail_prob() from factors (many thresholds, many
# loci, threads, peak memory, the tails of search hits under a mutation
# model, and how soon an interrupt ends it); run only it with
# PRODUCTDIST_BENCH_ONLY=tail (only the hits under mutation with
# PRODUCTDIST_BENCH_ONLY=mutation).
# Every measurement runs in a fresh R process so that its peak resident set
# (VmHWM, reset just before the call) belongs to that call alone.
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
suppressPackageStartupMessages(library(Tavrolin))
cache <- file.path(tempdir(), "productdist-plain")
if (nzchar(Sys.getenv("PRODUCTDIST_BENCH_CACHE"))) cache <- Sys.getenv("PRODUCTDIST_BENCH_CACHE")

load_plain <- function() {
  Rcpp::sourceCpp(file.path("bench", "productdist-plain.cpp"), cacheDir = cache,
                  env = globalenv())
}

# `nloci` loci of `nout` outcomes. "distinct": continuous values, so nearly
# every product is its own value; "ties": values from a few powers of two,
# so many products pool.
layout <- function(nloci, nout, kind) {
  set.seed(7)
  values <- if (kind == "ties") {
    matrix(2^sample(-4:4, nout * nloci, replace = TRUE), nout, nloci)
  } else {
    matrix(exp(rnorm(nout * nloci, sd = 2)), nout, nloci)
  }
  probs <- matrix(runif(nout * nloci), nout, nloci)
  probs <- sweep(probs, 2, colSums(probs), "/")
  list(values = values, probs = probs, first = integer(nloci), end = rep(as.integer(nout), nloci),
       count = as.integer(nout^nloci))
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

productdist_call <- function(impl, lay, cumulative) {
  if (impl == "package") {
    .Call("Tavrolin_Zproductdist", lay$values, lay$probs, lay$first, lay$end, lay$count,
          0.001, 0.002, cumulative, PACKAGE = "Tavrolin")
  } else {
    plain_productdist(lay$values, lay$probs, lay$first, lay$end, lay$count, 0.001, 0.002,
                      cumulative)
  }
}

# Child: one call, printing seconds and the peak growth of the resident set
# in MB over the resident set just before the call.
child <- function(impl, nloci, kind, cumulative) {
  if (impl == "plain") load_plain()
  lay <- layout(nloci, 10, kind)
  lay$count <- lay$count + 2L
  invisible(gc())
  base <- status_kb("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  t <- system.time(res <- productdist_call(impl, lay, cumulative))[["elapsed"]]
  peak <- status_kb("VmHWM")
  cat(sprintf("%.4f %.1f %d\n", t, (peak - base) / 1024, length(res$x)))
}

run_child <- function(...) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/productdist.R", "child", ...), stdout = TRUE,
                 env = paste0("PRODUCTDIST_BENCH_CACHE=", cache))
  as.numeric(strsplit(out[length(out)], " ")[[1]])
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1] == "child") {
  child(args[2], as.integer(args[3]), args[4], as.logical(args[5]))
  quit(save = "no")
}

reps <- as.integer(Sys.getenv("PRODUCTDIST_BENCH_REPS", "3"))

# Tails of hits under a mutation model: the missing person's index over a
# random person (a family with the mother and a sibling typed, 12 alleles,
# stepwise mutation: 78 genotypes of an index each per locus) at the index
# of the missing person himself and at indices an unrelated person reaches
# with probability 1e-4 and 1e-6, as a search prices its hits.
mutation_case <- function(nloci) {
  set.seed(11)
  loci <- sprintf("L%02d", seq_len(nloci))
  freqs <- stats::setNames(lapply(loci, function(l) {
    f <- stats::rexp(12)
    stats::setNames(f / sum(f), 8:19)
  }), loci)
  pick <- function(l, m) sample(names(freqs[[l]]), m, TRUE, freqs[[l]])
  geno <- function(a, b) c(sample(a, 1L), sample(b, 1L))
  g <- list(F = list(), M = list(), MP = list(), S = list())
  for (l in loci) {
    g$F[[l]] <- pick(l, 2L)
    g$M[[l]] <- pick(l, 2L)
    g$MP[[l]] <- geno(g$F[[l]], g$M[[l]])
    g$S[[l]] <- geno(g$F[[l]], g$M[[l]])
  }
  row <- function(x) matrix(unlist(x), 1L, dimnames = list(NULL, paste0(rep(loci, each = 2L),
                                                                         c(".1", ".2"))))
  refs <- rbind(row(g$M), row(g$S))
  rownames(refs) <- c("M", "S")
  ped <- data.frame(id = c("F", "M", "MP", "S"), father = c("", "", "F", "F"),
                    mother = c("", "", "M", "M"), sex = c("male", "female", "male", "female"))
  mutation <- list(male = mutation_model("stepwise", 0.003, 0.1),
                   female = mutation_model("stepwise", 0.001, 0.1))
  tab <- missing_person_table(ped, "MP", refs, freqs, mutation = mutation)
  f <- Tavrolin:::family_factors(tab)
  mp_index <- prod(vapply(seq_len(nloci), function(l) {
    ix <- match(g$MP[[loci[l]]], names(freqs[[l]]))
    tab$index[[l]][Tavrolin:::genotype_index(ix[1L], ix[2L], 12L) + 1L]
  }, 0))
  list(f = f, mp = mp_index)
}

mutation_bench <- function() {
  cat("\ntail_prob for hits under a mutation model (78 genotypes per locus; 15 threads;",
      "time = range of", reps, "runs):\n")
  for (nloci in c(10L, 20L)) {
    mc <- mutation_case(nloci)
    # indices an unrelated person reaches with probability about 1e-4 and 1e-6
    d <- product_dist_stepwise(mc$f, max_points = 2000, method = "first")
    at <- function(p) d$x[max(which(rev(cumsum(rev(d$fx))) > p))]
    q <- c(at(1e-4), at(1e-6), mc$mp)
    for (me in c(2e7, 2^28)) {
      for (j in seq_along(q)) {
        times <- numeric(reps)
        res <- NULL
        for (r in seq_len(reps)) {
          times[r] <- system.time(res <- tryCatch(
            tail_prob(mc$f, q[j], max_events = me, progress = FALSE, threads = 15),
            tavrolin_error_limit = function(e) e))[["elapsed"]]
        }
        shown <- if (inherits(res, "error")) "refused (tavrolin_error_limit)" else
          sprintf("P = %.4g", res)
        cat(sprintf("  %2d loci, max_events %-9s q = %-9.3g (%s): %.2f-%.2f s, %s; load %s\n",
                    nloci, format(me, scientific = TRUE), q[j],
                    c("unrelated 1e-4", "unrelated 1e-6", "missing person")[j], min(times),
                    max(times), shown, strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
      }
    }
  }
}

# PRODUCTDIST_BENCH_ONLY=mutation runs only the tails of hits under mutation.
if (Sys.getenv("PRODUCTDIST_BENCH_ONLY") == "mutation") {
  mutation_bench()
  quit(save = "no")
}

# PRODUCTDIST_BENCH_ONLY=tail runs only the tail probabilities at the end.
# A child of the tail part skips the rest.
tail_child_run <- length(args) > 0 && args[1] == "tailchild"
if (Sys.getenv("PRODUCTDIST_BENCH_ONLY") != "tail" && !tail_child_run) {
  load_plain()

  cat("Zproductdist (10 outcomes per locus, zero and infinite mass; time = median of",
      reps, "fresh processes;\n  peak = growth of the resident set during the call)\n")
  for (kind in c("distinct", "ties")) {
    for (nloci in 6:7) {
      n <- 10^nloci + 2
      for (cumulative in c(FALSE, TRUE)) {
        res <- lapply(c("package", "plain"), function(impl) {
          runs <- vapply(seq_len(reps), function(i) run_child(impl, nloci, kind, cumulative),
                         numeric(3))
          c(time = median(runs[1, ]), peak = max(runs[2, ]), k = runs[3, 1])
        })
        list_mb <- n * 32 / 2^20
        cat(sprintf(paste("  %-8s n = %-9.0f cumulative = %-5s: package %.3f s, plain %.3f s,",
                          "speed-up %.2f; peak MB package %.0f, plain %.0f (event list %.0f MB,",
                          "package peak = %.0f%% of it); %d distinct values\n"),
                    kind, n, cumulative, res[[1]][["time"]], res[[2]][["time"]],
                    res[[2]][["time"]] / res[[1]][["time"]], res[[1]][["peak"]],
                    res[[2]][["peak"]], list_mb, 100 * res[[1]][["peak"]] / list_mb,
                    as.integer(res[[1]][["k"]])))
      }
    }
  }

  cat("\nResults against the straightforward version (in this process):\n")
  for (kind in c("distinct", "ties")) {
    for (nloci in 6:7) {
      lay <- layout(nloci, 10, kind)
      lay$count <- lay$count + 2L
      for (cumulative in c(FALSE, TRUE)) {
        a <- productdist_call("package", lay, cumulative)
        b <- productdist_call("plain", lay, cumulative)
        second <- if (cumulative) "Fx" else "fx"
        same_x <- identical(a$x, b$x)
        diff_f <- sum(a[[second]] != b[[second]])
        rel_f <- max(abs(a[[second]] - b[[second]]) / pmax(abs(b[[second]]), .Machine$double.xmin))
        tail_diff <- if (cumulative) sum(a$Fxbar != b$Fxbar) else 0
        cat(sprintf(paste("  %-8s n = %-9.0f cumulative = %-5s: x identical %s; %s differs in %d",
                          "of %d entries (largest relative difference %.2g)%s\n"),
                    kind, 10^nloci + 2, cumulative, same_x, second, diff_f, length(b$x), rel_f,
                    if (cumulative) sprintf("; Fxbar differs in %d", tail_diff) else ""))
      }
    }
  }

  cat("\nZexactq, 10^8 combinations (8 loci of 10 outcomes; median of", reps, "calls):\n")
  for (kind in c("distinct", "ties")) {
    lay <- layout(8, 10, kind)
    for (q in c(1e-3, 1, 1e3)) {
      a <- .Call("Tavrolin_Zexactq", q, lay$values, lay$probs, lay$first, lay$end, 0.001,
                 PACKAGE = "Tavrolin")
      b <- plain_exactq(q, lay$values, lay$probs, lay$first, lay$end, 0.001)
      times <- replicate(reps, c(
        system.time(.Call("Tavrolin_Zexactq", q, lay$values, lay$probs, lay$first, lay$end, 0.001,
                          PACKAGE = "Tavrolin"))[["elapsed"]],
        system.time(plain_exactq(q, lay$values, lay$probs, lay$first, lay$end, 0.001))[["elapsed"]]))
      tp <- median(times[1, ])
      tq <- median(times[2, ])
      cat(sprintf("  %-8s q = %-6g: package %.3f s, plain %.3f s, ratio %.2f; tail %.17g, identical %s\n",
                  kind, q, tp, tq, tq / tp, a, identical(a, b)))
    }
  }
}

# ---- tail probabilities from factors ----------------------------------------

# Kinship factors of the first profile over its first `nloci` loci (beyond
# the 18 of the data, the loci of the second profile follow, as if typed at
# more loci), and the index of a second profile against it.
kinship_case <- function(nloci, relationship = "full-siblings") {
  data(str_db, package = "Tavrolin", envir = environment())
  data(str_freqs, package = "Tavrolin", envir = environment())
  one <- function(target, other, cols) {
    list(f = kinship_factors(str_db[target, cols], str_freqs, relationship),
         ki = unname(kinship_index(str_db[target, cols], str_db[other, cols], str_freqs,
                                   relationship)))
  }
  a <- one(1, 3, seq_len(2 * min(nloci, 18)))
  if (nloci <= 18) return(a)
  b <- one(2, 4, seq_len(2 * (nloci - 18)))
  names(b$f) <- paste0(names(b$f), ".2")
  list(f = c(a$f, b$f), ki = a$ki * b$ki)
}

# Child: one tail_prob() call, printing seconds, peak growth of the
# resident set in MB and the first tail.
tail_child <- function(nloci, threads, k, max_events) {
  kc <- kinship_case(nloci)
  q <- if (k == 1) kc$ki else exp(seq(-3, 12, length.out = k))
  invisible(gc())
  base <- status_kb("VmRSS")
  cat("5", file = "/proc/self/clear_refs")
  t <- system.time(p <- tail_prob(kc$f, q, max_events = max_events, progress = FALSE,
                                  threads = threads))[["elapsed"]]
  peak <- status_kb("VmHWM")
  cat(sprintf("%.4f %.1f %.17g\n", t, (peak - base) / 1024, p[1]))
}

if (tail_child_run) {
  tail_child(as.integer(args[2]), as.integer(args[3]), as.integer(args[4]), as.numeric(args[5]))
  quit(save = "no")
}

run_tail_child <- function(nloci, threads, k, max_events = 2e7) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/productdist.R", "tailchild", nloci, threads, k, max_events),
                 stdout = TRUE)
  as.numeric(strsplit(out[length(out)], " ")[[1]])
}

half_sizes <- function(f) {
  n <- vapply(Tavrolin:::read_factors(f), function(l) length(l$value), 0)
  Tavrolin:::meet_plan(n, 2e7)$sizes
}

cat("\ntail_prob from factors against the full walk (Zexactq at q (1 - 1e-12)), one threshold:\n")
for (nloci in c(9, 11)) {
  kc <- kinship_case(nloci)
  lay <- Tavrolin:::outcome_layout(Tavrolin:::read_factors(kc$f))
  t_full <- system.time(full <- .Call("Tavrolin_Zexactq", kc$ki * (1 - 1e-12), lay$values,
                                      lay$probs, lay$first, lay$end, 0,
                                      PACKAGE = "Tavrolin"))[["elapsed"]]
  p <- tail_prob(kc$f, kc$ki, progress = FALSE, threads = 1)
  t_split <- median(replicate(reps, system.time(
    tail_prob(kc$f, kc$ki, progress = FALSE, threads = 1))[["elapsed"]]))
  cat(sprintf("  %2d loci, %.3g combinations: full walk %.3f s, split walk %.3f s; relative difference %.2g\n",
              nloci, lay$combinations, t_full, t_split, abs(p / full - 1)))
}

cat("\ntail_prob from factors, full siblings (fresh process each; time = median of", reps,
    "runs, peak = growth of the resident set):\n")
for (nloci in c(14, 16, 18)) {
  kc <- kinship_case(nloci)
  n <- prod(vapply(Tavrolin:::read_factors(kc$f), function(l) length(l$value), 0))
  hs <- half_sizes(kc$f)
  for (threads in c(1, 15)) {
    for (k in c(1, 100)) {
      runs <- vapply(seq_len(reps), function(i) run_tail_child(nloci, threads, k), numeric(3))
      cat(sprintf(paste("  %2d loci, %.3g combinations (halves %.3g, %.3g), %2d threads,",
                        "%3d thresholds: %.3f s, peak %.0f MB, P = %.6g\n"),
                  nloci, n, hs[1], hs[2], threads, k, median(runs[1, ]), max(runs[2, ]),
                  runs[3, 1]))
    }
  }
}

cat("\nMore loci (the second profile's loci appended; one run each, 15 threads, default",
    "max_events: beyond it, loci are walked in front):\n")
for (nloci in c(20, 22, 24)) {
  kc <- kinship_case(nloci)
  n <- vapply(Tavrolin:::read_factors(kc$f), function(l) length(l$value), 0)
  plan <- Tavrolin:::meet_plan(n, 2e7)
  r <- run_tail_child(nloci, 15, 1)
  cat(sprintf(paste("  %2d loci, %.3g combinations: %d loci in front (%.0f combinations),",
                    "halves %.3g, %.3g: %.2f s, peak %.0f MB, P = %.6g\n"),
              nloci, prod(n), length(plan$lead), prod(n[plan$lead]), plan$sizes[1],
              plan$sizes[2], r[1], r[2], r[3]))
}

mutation_bench()

# Seconds from SIGINT to the end of a child R process that is computing a
# tail over 20 loci (several seconds of work), the signal sent 1.5 s after
# it started.
cat("\nInterrupt of tail_prob over 20 loci (SIGINT 1.5 s after the start):\n")
child_code <- paste(
  sprintf(".libPaths(c('%s', .libPaths()))", file.path(getwd(), ".Rlib")),
  "suppressPackageStartupMessages(library(Tavrolin))",
  "data(str_db); data(str_freqs)",
  "f <- kinship_factors(str_db[1, ], str_freqs, 'full-siblings')",
  "g <- kinship_factors(str_db[2, 1:4], str_freqs, 'full-siblings')",
  "names(g) <- paste0(names(g), '.2')",
  "cat('start\\n'); tail_prob(c(f, g), 100, max_events = 1e9, threads = 15)", sep = "; ")
script <- tempfile(fileext = ".R")
writeLines(child_code, script)
for (i in seq_len(reps)) {
  out <- system2("bash", c("-c", shQuote(sprintf(paste(
    "'%s' '%s' >/dev/null 2>&1 & pid=$!; sleep 1.5; s=$(date +%%s.%%N); kill -INT $pid;",
    "wait $pid; e=$(date +%%s.%%N); echo \"$e - $s\" | bc"),
    file.path(R.home("bin"), "Rscript"), script))), stdout = TRUE)
  cat(sprintf("  run %d: ended %.3f s after the signal\n", i, as.numeric(out)))
}
