# Generates the example data shipped in data/: synthetic allele frequencies
# of 18 STR-like loci, a database of 3000 profiles drawn from them, and a few
# related pairs and a duplicate planted in the database.
#
# Run from the top of a checkout: Rscript data-raw/make-data.R
set.seed(20261222)

loci <- list(
  D3S1358  = list(range = 11:20, variants = c("15.2")),
  vWA      = list(range = 11:21, variants = c("15.2")),
  D16S539  = list(range = 8:15,  variants = character(0)),
  CSF1PO   = list(range = 7:15,  variants = c("10.3")),
  TPOX     = list(range = 6:13,  variants = character(0)),
  D8S1179  = list(range = 8:18,  variants = character(0)),
  D21S11   = list(range = 26:35, variants = c("29.2", "30.2", "31.2", "32.2", "33.2")),
  D18S51   = list(range = 10:24, variants = c("13.2", "14.2")),
  D2S441   = list(range = 9:16,  variants = c("9.1", "11.3", "14.3")),
  D19S433  = list(range = 10:17, variants = c("12.2", "13.2", "14.2", "15.2")),
  TH01     = list(range = 5:10,  variants = c("9.3")),
  FGA      = list(range = 18:28, variants = c("21.2", "22.2", "23.2")),
  D22S1045 = list(range = 10:18, variants = character(0)),
  D5S818   = list(range = 7:15,  variants = character(0)),
  D13S317  = list(range = 8:15,  variants = character(0)),
  D7S820   = list(range = 7:14,  variants = c("10.1")),
  D10S1248 = list(range = 11:17, variants = character(0)),
  D1S1656  = list(range = 11:19, variants = c("14.3", "15.3", "16.3", "17.3", "18.3"))
)

# Bell-shaped frequencies over the repeat numbers with random jitter; the
# microvariants are rarer. Rounded to five decimals, as tables are printed.
make_freqs <- function(locus) {
  r <- locus$range
  mid <- stats::runif(1, stats::quantile(r, 0.3), stats::quantile(r, 0.7))
  sd <- length(r) / stats::runif(1, 3, 5)
  w <- exp(-(r - mid)^2 / (2 * sd^2)) * stats::rgamma(length(r), shape = 4, rate = 4)
  v <- stats::rgamma(length(locus$variants), shape = 1, rate = 1) * 0.03
  f <- c(w / sum(w) * (1 - sum(v)), v)
  labels <- c(as.character(r), locus$variants)
  f <- round(f / sum(f), 5)
  f[which.max(f)] <- f[which.max(f)] + (1 - sum(f))
  o <- order(as.numeric(labels))
  stats::setNames(f[o], labels[o])
}

str_freqs <- lapply(loci, make_freqs)

n <- 3000L
draw <- function(f, k) sample(names(f), k, replace = TRUE, prob = f)
# A person: one allele pair per locus, as a character vector of 2L labels.
person <- function() unlist(lapply(str_freqs, function(f) draw(f, 2)), use.names = FALSE)
child_of <- function(mother, father) {
  out <- character(length(mother))
  for (l in seq_along(str_freqs)) {
    i <- 2L * l - 1L
    out[i] <- mother[i - 1L + sample.int(2L, 1L)]
    out[i + 1L] <- father[i - 1L + sample.int(2L, 1L)]
  }
  out
}

db <- t(vapply(seq_len(n), function(i) person(), character(2L * length(loci))))
ids <- sprintf("S%04d", seq_len(n))

# Planted relatives: parent-child pairs (the other parent random), full
# siblings (both parents random) and one duplicate with a locus that failed.
rows <- sample.int(n, 13L)
pairs <- data.frame(id1 = character(0), id2 = character(0), relationship = character(0))
plant <- function(r1, r2, p1, p2, what) {
  db[r1, ] <<- p1
  db[r2, ] <<- p2
  pairs[nrow(pairs) + 1L, ] <<- list(ids[min(r1, r2)], ids[max(r1, r2)], what)
}
for (k in 1:3) {
  parent <- person()
  plant(rows[2 * k - 1], rows[2 * k], parent, child_of(parent, person()), "parent-child")
}
for (k in 4:6) {
  mother <- person()
  father <- person()
  plant(rows[2 * k - 1], rows[2 * k], child_of(mother, father), child_of(mother, father),
        "full-siblings")
}
copy <- db[rows[13], ]
failed <- sample.int(length(loci), 1L)
copy[2L * failed - 1:0] <- NA
dup_row <- setdiff(sample.int(n, 20L), rows)[1L]
db[dup_row, ] <- copy
pairs[nrow(pairs) + 1L, ] <- list(ids[min(rows[13], dup_row)], ids[max(rows[13], dup_row)],
                                  "duplicate")

# A few profiles with one locus that did not type.
others <- setdiff(seq_len(n), c(rows, dup_row))
for (r in sample(others, 15L)) {
  l <- sample.int(length(loci), 1L)
  db[r, 2L * l - 1:0] <- NA
}

colnames(db) <- paste0(rep(names(loci), each = 2L), c(".1", ".2"))
str_db <- as.data.frame(db, stringsAsFactors = FALSE)
rownames(str_db) <- ids
str_relatives <- pairs[order(pairs$id1), ]
rownames(str_relatives) <- NULL

save(str_db, file = "data/str_db.rda", compress = "xz")
save(str_freqs, file = "data/str_freqs.rda", compress = "xz")
save(str_relatives, file = "data/str_relatives.rda", compress = "xz")
print(str_relatives)
print(file.size(file.path("data", c("str_db.rda", "str_freqs.rda", "str_relatives.rda"))))
