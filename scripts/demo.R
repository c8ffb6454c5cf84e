# The main job on example data: sets everything up (see setup.R), then
# computes match probabilities for a few profiles.
local({
  arg <- grep("^--file=", commandArgs(trailingOnly = FALSE), value = TRUE)
  here <- if (length(arg)) dirname(sub("^--file=", "", arg[1])) else "scripts"
  sys.source(file.path(here, "setup.R"), envir = environment())
  tavrolin_setup()
  call_routine <- function(name, ...) .Call(paste0("Tavrolin_", name), ..., PACKAGE = "Tavrolin")
  library(Tavrolin)

  # Three loci with their allele frequencies (allele indices 1..4).
  loci <- c("D3S1358", "vWA", "FGA")
  freqs <- cbind(D3S1358 = c(0.12, 0.26, 0.31, 0.31),
                 vWA     = c(0.08, 0.22, 0.40, 0.30),
                 FGA     = c(0.18, 0.19, 0.25, 0.38))
  profiles <- rbind(suspect = c(1, 2, 3, 3, 2, 4),
                    victim  = c(4, 4, 1, 2, 1, 3),
                    partial = c(2, NA, 3, 4, 4, 4))
  storage.mode(profiles) <- "integer"
  theta <- 0.01
  per_locus <- call_routine("Zrmp", profiles, freqs, theta, 1L)
  dimnames(per_locus) <- list(rownames(profiles), loci)
  rmp <- call_routine("Zrmpcpp", profiles, freqs, theta)
  names(rmp) <- rownames(profiles)

  cat("\nGenotype probabilities per locus (theta = ", theta, "):\n", sep = "")
  print(signif(per_locus, 4))
  cat("\nRandom match probability over all loci:\n")
  print(signif(rmp, 4))
  cat("\nThat is, about 1 in", paste(trimws(format(round(1 / rmp), big.mark = ",")), collapse = ", "), "\n")
})
