# Checks the portable (128-bit mask) comparison against the package's
# routine on random databases, including sizes around the block widths and
# many full matches. Run by hand from the checkout root after install:
# Rscript bench/dbcompare-portable.R
.libPaths(c(file.path(getwd(), ".Rlib"), .libPaths()))
library(Tavrolin)
Sys.setenv(PKG_CPPFLAGS = paste0("-I", normalizePath("src")))
env <- new.env()
Rcpp::sourceCpp(file.path("bench", "dbcompare-portable.cpp"), env = env)

set.seed(11)
cases <- expand.grid(n = c(0, 1, 2, 63, 64, 65, 129, 255, 256, 257, 700, 2100),
                     nloci = c(1, 3, 7, 8, 15, 16, 24, 31, 32, 40))
cases <- cases[sample(nrow(cases), 60), ]
for (k in seq_len(nrow(cases))) {
  n <- cases$n[k]
  nloci <- as.integer(cases$nloci[k])
  codes <- list(1:2, c(1:3, NA), c(-5L, 7L, NA, .Machine$integer.max), 1:20)[[k %% 4 + 1]]
  db <- sample(codes, 2 * nloci * n + sample(0:(2 * nloci - 1), 1), replace = TRUE)
  threshold <- max(1L, nloci - 2L)
  if (nzchar(Sys.getenv("VERBOSE"))) cat(n, nloci, length(db), "\n")
  got <- env$portable_dbcompare(db, nloci, threshold, TRUE)
  want <- .Call("Tavrolin_Zdbcomparepairwisetrackhits", db, nloci, threshold, FALSE,
                PACKAGE = "Tavrolin")
  stopifnot(identical(got, want), sum(got$M) == n * (n - 1) / 2)
  # Missing codes matching nothing.
  got <- env$portable_dbcompare(db, nloci, threshold, FALSE)
  want <- .Call("Tavrolin_Zdbcompare", db, nloci, threshold, 1L, 1L, FALSE, FALSE,
                PACKAGE = "Tavrolin")
  stopifnot(identical(got, want))
}
cat("portable comparison: identical to the package routine on", nrow(cases), "databases\n")
