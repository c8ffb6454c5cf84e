% Written by hand, in step with the roxygen comments of
% R/expected-counts.R
\name{expected_counts}
\alias{expected_counts}
\title{Expected counts of matching and partially matching loci}
\usage{
expected_counts(x, freqs, theta = 0, loci = NULL, progress = tavrolin_progress())
}
\arguments{
\item{x}{The number of profiles (all typed at every locus), or profiles
in any form \code{\link{as_profiles}()} takes.}
\item{freqs}{Allele frequencies of the loci, in any form \code{\link{as_freqs}()}
takes.}
\item{theta}{The population-structure correction \eqn{\theta}, in [0, 1).}
\item{loci}{\code{NULL} for every locus (of \code{x}, or of \code{freqs} when \code{x} is a
number), or the loci to use.}
\item{progress}{Whether to show a progress bar; see \code{\link{tavrolin_progress}()}.}
}
\description{
The expected number of pairs with \eqn{m} fully and \eqn{p} partially
matching loci among the pairs of a database of unrelated people from one
population (Weir 2004), in the layout of \code{compare_database()$counts}
(the same dimnames), so that \code{observed - expected} is one subtraction.

Per locus, two people match fully, partially or not at all with
probabilities summed over their joint genotypes under the Balding-Nichols
model of one subpopulation: the four alleles of the two people drawn in
turn, an allele seen \eqn{k} times among the \eqn{n} drawn before coming
with probability \eqn{[k\theta + (1-\theta)p]/[1 + (n-1)\theta]}, so that
both are \eqn{aa} with probability \eqn{p[\theta + (1-\theta)p][2\theta +
(1-\theta)p][3\theta + (1-\theta)p] / [(1+\theta)(1+2\theta)]}. The loci
are combined by exact convolution. The frequencies of each locus are
taken relative to their sum.

With a profile set, each pair counts only the loci typed in both (a locus
with an allele missing counts as not typed), summed over the pairs of
typing patterns (kits) that occur, as \code{\link{compare_database}()} counts them
with \code{missing = "nothing"}.

}
\value{
An object of class \code{expected_counts}: the matrix of expected
counts (rows \code{match}, columns \code{partial}, 0 to the number of loci) with
attributes \code{se} (the standard errors, same layout), \code{loci}, \code{profiles},
\code{pairs} and \code{theta}. After a user interrupt the function returns \code{NULL}.
}
\section{Standard errors}{
Pairs that share a profile are correlated, so
the variance of a cell's count is not that of a binomial or Poisson
count: with \eqn{P} pairs, cell probability \eqn{q} and \eqn{n}
profiles, \deqn{var = Pq(1-q) + n(n-1)(n-2)V,} where \eqn{V} is the
variance over profiles \eqn{g} of \eqn{r(g)}, the chance that a random
other person falls in the cell with \eqn{g}. \eqn{E[r(g)^2]} is
computed exactly by a convolution over the loci of the joint outcomes of
two other people with one shared profile, and likewise for each triple
of typing patterns with a profile set. For \eqn{\theta > 0} the two
others are drawn given the shared profile's alleles but independently of
each other. Poisson errors understate the common cells many times over.
Triples of typing patterns that compare the shared profile at the same
loci share one convolution; the work grows with the cube of the number
of typing patterns (the 11 of the shipped \code{str_db} take well under a
second). The standard errors take at most 100 loci.

}
\section{Reading observed against expected}{
Duplicates and relatives show
in the cells of many fully matching loci, where the expectation is
small; rank cells by their standardised excess (observed minus
expected, over the standard error), not by the raw difference, which the
noise of the large cells tops. \code{summary()} and \code{plot()} of a
comparison with \code{expected} do so; see \code{\link[=summary.db_comparison]{summary.db_comparison()}}.

}
\references{
Weir, B. S. (2004). Matching and partially-matching DNA
profiles. \emph{Journal of Forensic Sciences} 49(5).

Balding, D. J. and Nichols, R. A. (1994). DNA profile match probability
calculation: how to allow for population stratification, relatedness,
database selection and single bands. \emph{Forensic Science International}
64, 125--140.
}
\examples{
data(str_freqs)
e <- expected_counts(1000, str_freqs, theta = 0.01)
round(e[11:19, 1:5], 3)
}
