# Plain-R transcriptions of the kinship indices, one pair and one locus at a
# time, with the order of operations of the native code.

# Kinship factor of x = (A, B) against y = (C, D), alleles present.
ki_factor_r <- function(A, B, C, D, qA, qB, k0, k1, k2, t) {
  S1 <- function(q) ((1 - t) * q + t) / ((t + t) + 1)
  S2 <- function(q) ((1 - t) * q + 2 * t) / ((t + t) + 1)
  S3 <- function(q) (3 * t + (1 - t) * q) / ((t + t) + 1)
  T1 <- function(q) ((1 - t) * q + t) / (1 + t)
  T2 <- function(q) ((1 - t) * q + 2 * t) / (1 + t)
  nA <- (C == A) + (D == A)
  nB <- (C == B) + (D == B)
  if (A == B) {
    if (C == A && D == A) return(k0 + (k1 / S3(qA) + k2 / (T2(qA) * S3(qA))))
    if (nA == 1) return(k0 + 0.5 * k1 / S2(qA))
    return(k0)
  }
  if (nA == 1 && nB == 0) return(k0 + 0.25 * k1 / S1(qA))
  if (nB == 1 && nA == 0) return(k0 + 0.25 * k1 / S1(qB))
  if (C == A && D == A) return(k0 + 0.5 * k1 / S2(qA))
  if (C == B && D == B) return(k0 + 0.5 * k1 / S2(qB))
  if ((C == A && D == B) || (C == B && D == A))
    return(k0 + (0.25 * k1 * (1 / S1(qA) + 1 / S1(qB)) + 0.5 * k2 * (1 / T1(qA)) / S1(qB)))
  k0
}

ki_r <- function(x, paired, y, x_loci, y_loci, freqs, k0, k1, k2, theta, per_locus) {
  npos <- length(x_loci)
  out <- matrix(1, nrow(y), if (per_locus * npos >= 1) per_locus * npos else 1)
  for (p in seq_len(npos)) {
    for (i in seq_len(nrow(y))) {
      xr <- if (paired != 0) i else 1
      A <- x[xr, 2 * x_loci[p] + 1]
      B <- x[xr, 2 * x_loci[p] + 2]
      C <- y[i, 2 * y_loci[p] + 1]
      D <- y[i, 2 * y_loci[p] + 2]
      if (anyNA(c(A, B, C, D))) next
      col <- (p - 1) * per_locus + 1
      f <- ki_factor_r(A, B, C, D, freqs[A, p], freqs[B, p], k0, k1, k2, theta)
      out[i, col] <- out[i, col] * f
    }
  }
  out
}

# Genotype index (from 0) of alleles a, b over 1..n.
genotype_r <- function(a, b, n) {
  lo <- min(a, b)
  hi <- max(a, b)
  hi + n * (lo - 1) - (lo * (lo - 1)) %/% 2 - 1
}

table_shape_r <- function(tab) {
  G <- floor(sqrt(length(tab)))
  list(G = G, n = floor((sqrt(8 * G + 1) - 1) * 0.5))
}

# Factor of a first profile (a1, b1) against a second (a2, b2) at a locus,
# or 1 when an allele is missing.
pair_factor_r <- function(tab, a1, b1, a2, b2) {
  if (anyNA(c(a1, b1, a2, b2))) return(NULL)
  s <- table_shape_r(tab)
  as.vector(tab)[genotype_r(a1, b1, s$n) * s$G + genotype_r(a2, b2, s$n) + 1]
}

pairs_r <- function(tables, x, y) {
  out <- rep(1, nrow(x))
  for (l in seq_len(ncol(x) %/% 2)) for (i in seq_len(nrow(x))) {
    f <- pair_factor_r(tables[[l]], x[i, 2 * l - 1], x[i, 2 * l], y[i, 2 * l - 1], y[i, 2 * l])
    if (!is.null(f)) out[i] <- out[i] * f
  }
  out
}

targetsdb_r <- function(tables, targets, db) {
  out <- matrix(1, nrow(db), nrow(targets))
  for (l in seq_len(ncol(targets) %/% 2)) for (i in seq_len(nrow(targets))) {
    for (j in seq_len(nrow(db))) {
      f <- pair_factor_r(tables[[l]], targets[i, 2 * l - 1], targets[i, 2 * l],
                         db[j, 2 * l - 1], db[j, 2 * l])
      if (!is.null(f)) out[j, i] <- out[j, i] * f
    }
  }
  out
}

allele_pairs_r <- function(tables, db) {
  out <- rep(1, nrow(db))
  for (l in seq_len(ncol(db) %/% 2)) for (i in seq_len(nrow(db))) {
    a <- db[i, 2 * l - 1]
    b <- db[i, 2 * l]
    if (!anyNA(c(a, b))) out[i] <- out[i] * tables[[l]][a, b]
  }
  out
}

# Random genotype-pair table over n alleles, double or integer.
random_genotype_table <- function(n, integer = FALSE) {
  G <- n * (n + 1) / 2
  if (integer) sample.int(20L, G * G, replace = TRUE) else stats::rexp(G * G)
}

# All genotypes over 1..n in genotype-index order, as a two-column matrix.
all_genotypes <- function(n) {
  g <- which(upper.tri(diag(n), diag = TRUE), arr.ind = TRUE)
  g <- g[order(g[, 1], g[, 2]), , drop = FALSE]
  matrix(as.integer(g), ncol = 2)
}
