# Plain-R oracle of the parent-child factor with one-step mutation, built
# event by event: the parent passes one of its alleles, the allele stays or
# steps one repeat (found here by the numeric value of the labels, not by
# building the neighbour's label), the child's other allele is drawn from the
# population given the parent's alleles, and the probabilities of the events
# that give the child's unordered genotype are added up.

mut_value <- function(label) suppressWarnings(as.numeric(label))

# Where a passed allele arrives, with what probability: a list of
# (allele, prob) over the labels of f.
mut_arrivals <- function(allele, labels, mu) {
  v <- mut_value(allele)
  values <- mut_value(labels)
  near <- if (is.na(v)) character(0) else
    labels[!is.na(values) & abs(abs(values - v) - 1) < 1e-9]
  if (length(near) == 0L) return(list(list(allele = allele, prob = 1)))
  c(list(list(allele = allele, prob = 1 - mu)),
    lapply(near, function(x) list(allele = x, prob = mu / length(near))))
}

mut_draw <- function(allele, seen, f, t) {
  (sum(seen == allele) * t + (1 - t) * f[[allele]]) / (1 + (length(seen) - 1) * t)
}

mut_unrelated <- function(c, d, a, b, f, t) {
  p <- mut_draw(c, c(a, b), f, t) * mut_draw(d, c(a, b, c), f, t)
  if (c == d) p else 2 * p
}

mut_related <- function(c, d, a, b, f, mu, t) {
  total <- 0
  for (passed in c(a, b)) {
    for (arrival in mut_arrivals(passed, names(f), mu)) {
      for (other in names(f)) {
        if (setequal(c(arrival$allele, other), c(c, d)))
          total <- total + 0.5 * arrival$prob * mut_draw(other, c(a, b), f, t)
      }
    }
  }
  total
}

mut_lr <- function(a, b, c, d, f, mu, t = 0) {
  mut_related(c, d, a, b, f, mu, t) / mut_unrelated(c, d, a, b, f, t)
}

# The whole genotype-pair table of a locus, in the order of the lookup
# tables: parent genotype slowest, each genotype's alleles by position.
mut_table_r <- function(f, mu, t = 0) {
  labels <- names(f)
  n <- length(labels)
  geno <- do.call(rbind, lapply(seq_len(n), function(i) cbind(i, i:n)))
  out <- numeric(0)
  for (p in seq_len(nrow(geno))) for (q in seq_len(nrow(geno)))
    out <- c(out, mut_lr(labels[geno[p, 1]], labels[geno[p, 2]],
                         labels[geno[q, 1]], labels[geno[q, 2]], f, mu, t))
  out
}

# The cell of a locus table for parent a/b and child c/d, given as labels.
mut_cell <- function(tables, locus, a, b, c, d) {
  labels <- names(tables$freqs[[locus]])
  n <- length(labels)
  ng <- n * (n + 1) / 2
  index <- function(x, y) {
    i <- sort(match(c(x, y), labels))
    i[2] + n * (i[1] - 1) - i[1] * (i[1] - 1) / 2 - 1
  }
  tables$tables[[locus]][index(a, b) * ng + index(c, d) + 1]
}
