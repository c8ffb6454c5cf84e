# The main job on example data: sets everything up (see setup.R), then walks
# through the work on the example database shipped with the package: match
# probabilities, the kinship index of a planted parent-child pair and how
# rare such an index is, and the comparison of the whole database with its
# hits, writing its plots under out/.
local({
  arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  here <- if (length(arg)) dirname(sub("^--file=", "", arg[1])) else "scripts"
  sys.source(file.path(here, "setup.R"), envir = environment())
  env <- tavrolin_setup()
  suppressPackageStartupMessages(library(Tavrolin))
  out <- file.path(env$root, "out")
  dir.create(out, showWarnings = FALSE)
  section <- function(title) cat("\n==", title, "==\n")

  section("Example data")
  cat(sprintf("%d profiles at %d loci; planted pairs:\n", nrow(str_db), length(str_freqs)))
  print(str_relatives, row.names = FALSE)

  section("Conditional match probabilities (theta = 0.01)")
  rmp <- match_prob(str_db[1:5, ], str_freqs, theta = 0.01)
  print(data.frame(rmp = signif(rmp, 3), one_in = signif(1 / rmp, 3)))
  cat("Per locus, first profile:\n")
  print(signif(match_prob(str_db[1, ], str_freqs, theta = 0.01, per_locus = TRUE)[1, 1:8], 3))

  section("Kinship index of a planted parent-child pair")
  pc <- str_relatives[str_relatives$relationship == "parent-child", ][1, ]
  parent <- str_db[pc$id1, ]
  child <- str_db[pc$id2, ]
  ki <- kinship_index(parent, child, str_freqs, "parent-child", theta = 0.01)
  cat(sprintf("KI(%s, %s) for parent-child, theta 0.01: %s\n", pc$id1, pc$id2, format(ki, digits = 4)))
  sib <- kinship_index(parent, child, str_freqs, "full-siblings", theta = 0.01)
  cat(sprintf("The same pair as full siblings: %s\n", format(sib, digits = 4)))
  others <- kinship_index(parent, str_db[rownames(str_db) != pc$id1, ], str_freqs, "parent-child",
                          theta = 0.01)
  cat(sprintf("Against the other %d profiles of the database: %d with an index above 1; the largest:\n",
              length(others), sum(others > 1)))
  print(signif(largest(others, 4), 4))
  cat("How rare is such an index among unrelated persons? Stepwise distribution over",
      length(str_freqs), "loci:\n")
  t0 <- proc.time()[["elapsed"]]
  fac <- kinship_factors(parent, str_freqs, "parent-child", theta = 0.01)
  dist <- product_dist_stepwise(fac, max_points = 10000)
  cat(sprintf("  %d points (pooling ratio %.3g) in %.2f s; P(KI >= %.4g | unrelated) = %.3g\n",
              length(dist$x), attr(dist, "ratio"), proc.time()[["elapsed"]] - t0, ki,
              tail_prob(dist, ki)))
  png_tail <- file.path(out, "kinship-tail.png")
  grDevices::png(png_tail, width = 800, height = 600)
  plot(dist, main = sprintf("KI of %s as parent of an unrelated person", pc$id1),
       xlab = "parent-child index")
  graphics::abline(v = ki, lty = 2)
  grDevices::dev.off()

  section("Comparison of every pair of the database")
  res <- compare_database(str_db, threshold = 7, progress = TRUE)
  print(res)
  cat("\nThe hits ranked by their full-sibling index (theta 0.01):\n")
  hits <- res$hits
  hits$ki_siblings <- kinship_index_pairs(str_db[hits$id1, ], str_db[hits$id2, ], str_freqs,
                                          "full-siblings", theta = 0.01)
  hits <- merge(hits, str_relatives, by.x = c("name1", "name2"), by.y = c("id1", "id2"), all.x = TRUE)
  hits <- hits[order(hits$ki_siblings, decreasing = TRUE), ]
  hits$ki_siblings <- signif(hits$ki_siblings, 3)
  print(utils::head(hits[, c("name1", "name2", "match", "partial", "ki_siblings", "relationship")], 5),
        row.names = FALSE)
  png_counts <- file.path(out, "comparison.png")
  grDevices::png(png_counts, width = 800, height = 700)
  plot(res)
  grDevices::dev.off()

  section("Plots written")
  cat(normalizePath(c(png_counts, png_tail)), sep = "\n")
})
