# Plain-R oracle of a pedigree likelihood at one locus, by enumeration of
# every unordered genotype of every person: the founders' genotypes by the
# sampling formula over all founder alleles (in person order, a heterozygote
# counted in both orders), every child's genotype from its parents' through
# both meioses (each parent passes either allele with probability 1/2, which
# then arrives as any allele by the row of the parent's sex's matrix), and
# the typed persons' genotypes as constraints (a partial genotype a/NA
# admits every genotype that carries a). Persons must come after their
# parents. Small pedigrees only: the grid is G^persons.

ped_genotypes <- function(n) {
  lo <- rep(seq_len(n), times = n:1)
  hi <- unlist(lapply(seq_len(n), function(a) a:n))
  cbind(lo, hi)
}

# P(child genotype | father genotype, mother genotype), as an array G x G x G.
ped_transmission <- function(male, female) {
  n <- nrow(male)
  g <- ped_genotypes(n)
  G <- nrow(g)
  out <- array(0, c(G, G, G))
  for (fa in seq_len(G)) for (mo in seq_len(G)) {
    tf <- 0.5 * (male[g[fa, 1], ] + male[g[fa, 2], ])
    tm <- 0.5 * (female[g[mo, 1], ] + female[g[mo, 2], ])
    for (c in seq_len(G)) {
      x <- g[c, 1]
      y <- g[c, 2]
      out[c, fa, mo] <- tf[x] * tm[y] + (x != y) * tf[y] * tm[x]
    }
  }
  out
}

# ped: data frame id/father/mother ("" for founders); typed: named list of
# allele-index pairs (NA for a dropped-out allele).
oracle_pedigree_likelihood <- function(ped, typed, f, male, female, theta) {
  n <- length(f)
  g <- ped_genotypes(n)
  G <- nrow(g)
  np <- nrow(ped)
  allowed <- lapply(ped$id, function(id) {
    a <- typed[[id]]
    if (is.null(a)) return(seq_len(G))
    if (anyNA(a)) {
      s <- a[!is.na(a)]
      return(which(g[, 1] == s | g[, 2] == s))
    }
    which(g[, 1] == min(a) & g[, 2] == max(a))
  })
  grid <- as.matrix(expand.grid(allowed))
  trans <- ped_transmission(male, female)
  prob <- rep(1, nrow(grid))
  founders <- which(ped$father == "")
  counts <- matrix(0, nrow(grid), n)
  drawn <- 0
  for (i in founders) {
    for (side in 1:2) {
      a <- g[grid[, i], side]
      k <- cbind(seq_len(nrow(grid)), a)
      prob <- prob * (theta * counts[k] + (1 - theta) * f[a]) / (1 + (drawn - 1) * theta)
      counts[k] <- counts[k] + 1
      drawn <- drawn + 1
    }
    prob <- prob * ifelse(g[grid[, i], 1] != g[grid[, i], 2], 2, 1)
  }
  for (i in setdiff(seq_len(np), founders)) {
    fa <- match(ped$father[i], ped$id)
    mo <- match(ped$mother[i], ped$id)
    prob <- prob * trans[cbind(grid[, i], grid[, fa], grid[, mo])]
  }
  sum(prob)
}

# A random transmission matrix over n alleles with a heavy diagonal.
random_mutation_matrix <- function(n, labels, rate) {
  m <- matrix(stats::runif(n * n), n)
  diag(m) <- 0
  m <- rate * m / rowSums(m)
  diag(m) <- 1 - rate
  dimnames(m) <- list(labels, labels)
  m
}

# Profiles of one locus from allele-index pairs, as a lab would write them.
pedigree_profiles <- function(typed, labels, locus = "TH01") {
  ids <- names(typed)
  a <- vapply(typed, function(x) if (is.na(x[1])) NA_character_ else labels[x[1]], "")
  b <- vapply(typed, function(x) if (is.na(x[2])) NA_character_ else labels[x[2]], "")
  out <- data.frame(id = ids, a = a, b = b, stringsAsFactors = FALSE)
  names(out)[2:3] <- paste0(locus, c(".1", ".2"))
  out
}

pedigree_frame <- function(id, father, mother, sex) {
  data.frame(id = id, father = father, mother = mother, sex = sex, stringsAsFactors = FALSE)
}

# Pedigrees used across the tests, persons after their parents.
test_pedigrees <- list(
  nuclear = pedigree_frame(c("F", "M", "A", "B"), c("", "", "F", "F"), c("", "", "M", "M"),
                           c("male", "female", "male", "female")),
  half_sibs = pedigree_frame(c("F", "M1", "M2", "A", "B"), c("", "", "", "F", "F"),
                             c("", "", "", "M1", "M2"),
                             c("male", "female", "female", "male", "female")),
  grandchild = pedigree_frame(c("GF", "GM", "S", "P", "C"), c("", "", "", "GF", "P"),
                              c("", "", "", "GM", "S"),
                              c("male", "female", "female", "male", "female")),
  # loops: a child of full siblings, and of half siblings
  sib_mating = pedigree_frame(c("F", "M", "A", "B", "C"), c("", "", "F", "F", "A"),
                              c("", "", "M", "M", "B"),
                              c("male", "female", "male", "female", "male")),
  half_sib_mating = pedigree_frame(c("F", "M1", "M2", "A", "B", "C"),
                                   c("", "", "", "F", "F", "A"), c("", "", "", "M1", "M2", "B"),
                                   c("male", "female", "female", "male", "female", "female"))
)

# A family (father and mother of the missing person MP, and a sister S) at
# `nloci` loci of six alleles under stepwise mutation of both sexes, the
# mother and sister typed; and `m` unrelated profiles after MP itself (row
# 1), whose alleles come one from each parent at every locus. Under the
# mutation model every genotype has an index of its own (21 a locus).
mutation_family_fixture <- function(nloci, m) {
  loci <- sprintf("L%02d", seq_len(nloci))
  freqs <- stats::setNames(lapply(loci, function(l) {
    f <- stats::rexp(6)
    stats::setNames(f / sum(f), 10:15)
  }), loci)
  draw <- function(k) {
    x <- matrix("", k, 2L * nloci,
                dimnames = list(NULL, paste0(rep(loci, each = 2L), c(".1", ".2"))))
    for (l in seq_along(loci))
      x[, 2L * l - 1:0] <- sample(names(freqs[[l]]), 2L * k, TRUE, freqs[[l]])
    x
  }
  ped <- data.frame(id = c("F", "M", "MP", "S"), father = c("", "", "F", "F"),
                    mother = c("", "", "M", "M"), sex = c("male", "female", "male", "female"))
  family <- draw(3L)
  rownames(family) <- c("F", "M", "S")
  mp <- family[1L, ]
  for (l in seq_along(loci)) {
    mp[2L * l - 1:0] <- c(sample(family["F", 2L * l - 1:0], 1L),
                          sample(family["M", 2L * l - 1:0], 1L))
  }
  mutation <- list(male = mutation_model("stepwise", 0.003, 0.1),
                   female = mutation_model("stepwise", 0.001, 0.1))
  list(table = missing_person_table(ped, "MP", family[c("M", "S"), ], freqs,
                                    mutation = mutation),
       db = rbind(mp, draw(m)))
}
