# Every row of the table of speed goals on this machine, in one run:
#
#   kernels    ns per pair of each kernel the CPU runs, one thread, 16, 18
#              and 24 loci (a child process per kernel, as the choice is
#              read once per process)
#   all-pairs  10^6 profiles at 18 loci, all pairs in one call on all threads
#   workers    compare_database(workers = 4) against one process, 5,000 and
#              20,000 profiles
#   familial   100 targets against 10^6 profiles at 20 loci, kinship_search()
#              on one thread and on all
#   paternity  a child and its mother against 10^6 men at 20 loci,
#              paternity_search()
#   trios      10^4 trios, through a batch function of row-aligned trios if
#              the package has one, else 1,000 one by one, extrapolated
#   search     10^4 queries against 10^6 profiles, search_database()
#
# Smaller sizes by arguments, the figures then projected to the full size
# in proportion to the pairs (or profiles) compared:
#
#   Rscript bench/hardware.R [db=1e6] [pairs=1e6] [kernel=60000] [targets=100]
#                            [queries=1e4] [trios=1e4] [threads=all] [only=row,row]
#
# e.g. `Rscript bench/hardware.R db=1e5 pairs=2e5 queries=1000` for a quick
# run. The functions are called through their documented arguments only, so
# that the script runs on every version of them; a row whose function fails
# prints the failure and the run goes on. The load average of the machine is
# printed with each row: other processes skew the figures.
#
# 2027-01-04, familial and paternity with the database read once (load
# average 4-5): familial 1.12 s on 1 thread, 0.19 s on 15; paternity 0.18 s
# on 1 thread, 0.05 s on 15 (the blocked search of the same read set, before
# the native pass over its codes: 1.45 s / 0.44 s and 0.76 s / 0.24 s at a
# load average of 2). The familial and
# paternity rows search a database read once by as_profiles() (outside the
# timing), as a search service holds it. The package is loaded from .Rlib,
# or from the library named by TAVROLIN_LIB.
.libPaths(c(Sys.getenv("TAVROLIN_LIB", file.path(getwd(), ".Rlib")), .libPaths()))
suppressPackageStartupMessages(library(Tavrolin))

args <- commandArgs(trailingOnly = TRUE)
setting <- function(name, default) {
  hit <- grep(paste0("^", name, "="), args, value = TRUE)
  if (!length(hit)) return(default)
  value <- sub("^[^=]*=", "", hit[1])
  if (is.character(default)) value else as.numeric(value)
}
cores <- parallel::detectCores()
sizes <- list(db = setting("db", 1e6), pairs = setting("pairs", 1e6),
              kernel = setting("kernel", 60000), targets = setting("targets", 100),
              queries = setting("queries", 1e4), trios = setting("trios", 1e4))
threads <- as.integer(setting("threads", cores))
only <- strsplit(setting("only", ""), ",")[[1]]
wanted <- function(row) !length(only) || row %in% only

load_average <- function() {
  if (!file.exists("/proc/loadavg")) return("unknown")
  paste(utils::head(strsplit(readLines("/proc/loadavg"), " ")[[1]], 3), collapse = " ")
}
cpu_name <- function() {
  if (!file.exists("/proc/cpuinfo")) return("unknown CPU")
  info <- readLines("/proc/cpuinfo")
  name <- sub(".*: ", "", grep("^model name", info, value = TRUE)[1])
  flags <- strsplit(sub(".*: ", "", grep("^flags", info, value = TRUE)[1]), " ")[[1]]
  sprintf("%s, %s", name, if (all(c("avx512f", "avx512bw", "avx512_vpopcntdq") %in% flags))
    "AVX-512 (F, BW, VPOPCNTDQ)" else if ("avx2" %in% flags) "AVX2, no AVX-512" else "no AVX2")
}
elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}
row <- function(name, fun) {
  if (!wanted(name)) return(invisible())
  out <- tryCatch(fun(), error = function(e) sprintf("failed: %s", conditionMessage(e)))
  cat(sprintf("%-10s %s  [load %s]\n", name, paste(out, collapse = "\n           "),
              load_average()))
}
# Projected to the full size when run smaller.
scaled <- function(time, factor) {
  if (isTRUE(all.equal(factor, 1))) sprintf("%.2f s", time)
  else sprintf("%.2f s (projected %.1f s at full size)", time, time * factor)
}
has_arg <- function(fun, arg) arg %in% names(formals(fun))
# A database read once, where the package reads profiles ahead of a search.
read_once <- function(db) if (exists("as_profiles")) as_profiles(db) else db

# Profiles at `nloci` loci as integer labels, with skewed frequencies of 8
# to 20 alleles per locus; `freqs` are the frequencies they are drawn from.
synthetic <- function(nloci, seed = 1) {
  set.seed(seed)
  loci <- sprintf("L%02d", seq_len(nloci))
  freqs <- lapply(seq_len(nloci), function(l) {
    k <- sample(8:20, 1)
    f <- stats::rexp(k)^1.5
    stats::setNames(f / sum(f), 5L + seq_len(k))
  })
  names(freqs) <- loci
  draw <- function(m) {
    x <- matrix(0L, m, 2L * nloci,
                dimnames = list(NULL, paste0(rep(loci, each = 2L), c(".1", ".2"))))
    for (l in seq_len(nloci)) {
      f <- freqs[[l]]
      x[, 2L * l - 1:0] <- as.integer(names(f))[sample.int(length(f), 2L * m, TRUE, prob = f)]
    }
    x
  }
  list(freqs = freqs, draw = draw)
}

cat(sprintf("%s; %d logical cores, %d threads; load average %s at the start\n", cpu_name(),
            cores, threads, load_average()))
cat(sprintf("sizes: %s\n", paste(names(sizes), format(unlist(sizes), scientific = FALSE,
                                                              trim = TRUE), sep = "=",
                                 collapse = ", ")))

row("kernels", function() {
  kernels <- .Call("Tavrolin_Zsimdkernels", PACKAGE = "Tavrolin")$available
  n <- sizes$kernel
  unlist(lapply(c(16L, 18L, 24L), function(nloci) {
    vapply(kernels, function(k) {
      out <- tempfile(fileext = ".rds")
      on.exit(unlink(out))
      status <- system2(file.path(R.home("bin"), "Rscript"),
                        c("bench/threads.R", "kernel-child", nloci, n, shQuote(out)),
                        env = paste0("TAVROLIN_SIMD=", k))
      if (status != 0) return(sprintf("%2d loci %-8s failed", nloci, k))
      got <- readRDS(out)
      sprintf("%2d loci %-8s %.3f ns/pair", nloci, k, 1e9 * got$time / (n * (n - 1) / 2))
    }, character(1))
  }))
})

row("all-pairs", function() {
  n <- sizes$pairs
  d <- synthetic(18L, seed = 7)
  db <- d$draw(n)
  time <- elapsed(res <- compare_database(db, threshold = 12, progress = FALSE,
                                          threads = threads))
  pairs <- n * (n - 1) / 2
  factor <- 1e6 * (1e6 - 1) / 2 / pairs
  # The comparison alone, from the code matrix, as the goal counts it (the
  # reading of the labels runs once, on one thread, before it).
  native <- tryCatch({
    codes <- Tavrolin:::index_by_labels(Tavrolin:::profile_set(db, "db"))$index
    elapsed(.Call("Tavrolin_Zdbcomparethreads", codes, 12L, 1L, 1L, FALSE, FALSE, threads, 1e7,
                  PACKAGE = "Tavrolin"))
  }, error = function(e) NA)
  c(sprintf("%s x 18 loci all pairs, %d threads, from the labels: %s, %d hits",
            format(n, big.mark = ","), threads, scaled(time, factor), nrow(res$hits)),
    if (!is.na(native))
      sprintf("the comparison alone: %s, %.3f ns/pair/thread", scaled(native, factor),
              1e9 * native * threads / pairs))
})

row("workers", function() {
  vapply(c(5000, 20000), function(n) {
    db <- synthetic(18L, seed = 3)$draw(n)
    time_of <- function(workers) {
      stats::median(vapply(1:3, function(r) {
        elapsed(compare_database(db, threshold = 12, progress = FALSE, workers = workers,
                                 threads = 1L))
      }, 0))
    }
    one <- time_of(1L)
    four <- time_of(4L)
    sprintf("%s profiles: one process %.3f s, workers = 4 %.3f s: %.2f x",
            format(n, big.mark = ","), one, four, one / four)
  }, character(1))
})

row("familial", function() {
  n <- sizes$db
  d <- synthetic(20L, seed = 11)
  db <- read_once(d$draw(n))
  targets <- d$draw(sizes$targets)
  run <- function(k) {
    elapsed(if (has_arg(kinship_search, "threads")) {
      kinship_search(targets, db, d$freqs, progress = FALSE, threads = k)
    } else {
      kinship_search(targets, db, d$freqs, progress = FALSE)
    })
  }
  factor <- 1e6 / n * 100 / sizes$targets
  c(sprintf("%d targets vs %s at 20 loci, 1 thread: %s", sizes$targets,
            format(n, big.mark = ","), scaled(run(1L), factor)),
    sprintf("%d targets vs %s at 20 loci, %d threads: %s", sizes$targets,
            format(n, big.mark = ","), threads, scaled(run(threads), factor)))
})

row("paternity", function() {
  n <- sizes$db
  d <- synthetic(20L, seed = 13)
  men <- d$draw(n)
  mother <- d$draw(1L)
  child <- mother
  # One allele from the mother and one from the first man at every locus.
  child[1L, seq(2L, ncol(child), by = 2L)] <- men[1L, seq(1L, ncol(men), by = 2L)]
  men <- read_once(men)
  run <- function(k) {
    extra <- if (has_arg(paternity_search, "threads")) list(threads = k) else list()
    elapsed(do.call(paternity_search, c(list(child[1L, ], men, mother[1L, ], d$freqs,
                                             progress = FALSE), extra)))
  }
  threaded <- has_arg(paternity_search, "threads")
  vapply(unique(c(if (threaded) 1L, threads)), function(k) {
    sprintf("a child and its mother vs %s men at 20 loci%s: %s", format(n, big.mark = ","),
            if (threaded) sprintf(", %d thread%s", k, if (k > 1L) "s" else "") else "",
            scaled(run(k), 1e6 / n))
  }, character(1))
})

row("trios", function() {
  d <- synthetic(20L, seed = 17)
  want <- sizes$trios
  batch <- grep("^paternity_index.*trio|^trio.*paternity", ls("package:Tavrolin"), value = TRUE)
  make <- function(m) {
    mothers <- d$draw(m)
    fathers <- d$draw(m)
    children <- mothers
    cols <- seq(2L, ncol(children), by = 2L)
    children[, cols] <- fathers[, cols - 1L]
    list(c = children, f = fathers, m = mothers)
  }
  # A batch function of row-aligned trios, or paternity_index() itself if it
  # takes one trio per row.
  batched <- function(fun, t) fun(t$c, t$f, t$m, d$freqs)
  t <- make(want)
  if (length(batch)) {
    fun <- get(batch[1], envir = asNamespace("Tavrolin"))
    time <- elapsed(batched(fun, t))
    return(sprintf("%s trios through %s(): %.2f s", format(want, big.mark = ","), batch[1],
                   time))
  }
  two <- tryCatch(paternity_index(t$c[1:2, ], t$f[1:2, ], t$m[1:2, ], d$freqs),
                  error = function(e) NULL)
  if (length(two) == 2L || (is.data.frame(two) && nrow(two) == 2L)) {
    time <- elapsed(batched(paternity_index, t))
    return(sprintf("%s trios through paternity_index() by rows: %.2f s",
                   format(want, big.mark = ","), time))
  }
  m <- min(want, 1000)
  freqs <- as_freqs(d$freqs)
  time <- elapsed(for (i in seq_len(m)) paternity_index(t$c[i, ], t$f[i, ], t$m[i, ], freqs))
  sprintf("%s trios one by one: %.2f s, %.2f ms each: %s trios %.1f s", format(m, big.mark = ","),
          time, 1000 * time / m, format(want, big.mark = ","), time * want / m)
})

row("search", function() {
  n <- sizes$db
  d <- synthetic(20L, seed = 19)
  db <- d$draw(n)
  queries <- db[sample.int(n, sizes$queries), , drop = FALSE]
  extra <- if (has_arg(search_database, "threads")) list(threads = threads) else list()
  time <- elapsed(do.call(search_database, c(list(queries, db, min_loci = 8, progress = FALSE),
                                            extra)))
  sprintf("%s queries vs %s at 20 loci: %s", format(sizes$queries, big.mark = ","),
          format(n, big.mark = ","), scaled(time, 1e6 / n * 1e4 / sizes$queries))
})

cat(sprintf("load average %s at the end\n", load_average()))
