# Reading and indexing a database of 10^6 profiles at 18 loci, for each
# input type: the profile reader (profile_set), the index against the
# frequencies (index_profiles, first call and cached call) and the peak
# resident memory of the process. Each input type runs in a child R process
# of its own, so that its peak (VmHWM from /proc/self/status) is its own.
# Run by hand: Rscript bench/prepare.R [profiles] (after scripts/test.R or
# scripts/demo.R has installed the package into .Rlib). One core.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6
lib <- file.path(getwd(), ".Rlib")

child <- function(type, n, lib) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(Tavrolin))
  peak_mb <- function() {
    s <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", grep("^VmHWM", s, value = TRUE))) / 1024
  }
  data(str_freqs, envir = environment())
  f <- unclass(str_freqs)
  set.seed(1)
  labels <- do.call(cbind, lapply(f, function(p) matrix(sample(names(p), 2 * n, TRUE, prob = p), n, 2)))
  colnames(labels) <- paste0(rep(names(f), each = 2), c(".1", ".2"))
  labels[sample(length(labels), length(labels) / 1000)] <- NA
  x <- switch(type,
    character = labels,
    numeric = { m <- suppressWarnings(as.numeric(labels)); dim(m) <- dim(labels); dimnames(m) <- dimnames(labels); m },
    integer = { m <- suppressWarnings(as.integer(round(as.numeric(labels)))); dim(m) <- dim(labels); dimnames(m) <- dimnames(labels); m },
    factor = data.frame(lapply(as.data.frame(labels, stringsAsFactors = FALSE), factor)),
    `data frame` = data.frame(id = sprintf("P%07d", seq_len(n)), as.data.frame(labels, stringsAsFactors = FALSE)),
    `read.csv frame` = {
      df <- as.data.frame(labels, stringsAsFactors = FALSE)
      numeric_cols <- vapply(df, function(col) !anyNA(suppressWarnings(as.numeric(col[!is.na(col)]))), NA)
      df[numeric_cols] <- lapply(df[numeric_cols], as.numeric)
      df
    })
  freqs <- if (type == "integer") {
    as_freqs(lapply(f, function(p) {
      lab <- unique(round(as.numeric(names(p))))
      stats::setNames(rep(1 / length(lab), length(lab)), lab)
    }))
  } else as_freqs(str_freqs)
  rm(labels)
  invisible(gc())
  before <- peak_mb()
  read <- system.time(p <- Tavrolin:::profile_set(x, "db", one_allele = "homozygote"))[["elapsed"]]
  first <- system.time(Tavrolin:::index_profiles(p, freqs, p$loci, "db"))[["elapsed"]]
  again <- system.time(Tavrolin:::index_profiles(p, freqs, p$loci, "db"))[["elapsed"]]
  list(type = type, read = read, index = first, cached = again, input_mb = as.numeric(object.size(x)) / 2^20,
       before_mb = before, peak_mb = peak_mb())
}

types <- c("character", "numeric", "integer", "factor", "data frame", "read.csv frame")
if (length(args) >= 3 && args[2] == "--child") {
  saveRDS(child(args[3], n, lib), args[4])
  quit(save = "no")
}
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
cat(sprintf("%s profiles x 18 loci\n", format(n, big.mark = ",")))
cat(sprintf("%-15s %9s %9s %9s %10s %11s %10s\n", "input", "read s", "index s", "cached s",
            "input MB", "before MB", "peak MB"))
for (type in types) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(self), format(n, scientific = FALSE), "--child", shQuote(type), out))
  if (status != 0 || !file.exists(out)) {
    cat(sprintf("%-15s failed\n", type))
    next
  }
  r <- readRDS(out)
  cat(sprintf("%-15s %9.3f %9.3f %9.4f %10.0f %11.0f %10.0f\n", r$type, r$read, r$index, r$cached,
              r$input_mb, r$before_mb, r$peak_mb))
}
