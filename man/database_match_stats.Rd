% Written by hand, in step with the roxygen comments of
% R/search-database.R
\name{database_match_stats}
\alias{database_match_stats}
\title{Database match statistics}
\usage{
database_match_stats(p, N)
}
\arguments{
\item{p}{Match probabilities, in [0, 1\].}
\item{N}{Database sizes (whole numbers, 0 or more), recycled against \code{p}.}
}
\description{
For a match probability \eqn{p} and a database of \eqn{N} unrelated
profiles, the expected number of profiles that match by chance,
\eqn{Np}, and the probability that at least one does, \eqn{1 - (1 -
p)^N} (NRC II, recommendation 5.1: a match found by a database search is
reported with the database's size in view). The latter is computed as
\code{-expm1(N * log1p(-p))}, which keeps its digits when \eqn{p} is as small
as a full profile's (\eqn{10^{-20}}), where \eqn{1 - (1 - p)^N} would be
0.

}
\value{
A data frame with \code{p}, \code{N}, \code{expected} (\eqn{Np}) and
\code{p_any} (the probability of at least one adventitious match).
}
\references{
National Research Council (1996). *The Evaluation of Forensic
DNA Evidence* (NRC II), recommendation 5.1. National Academy Press,
Washington, DC.
}
\examples{
database_match_stats(c(1e-20, 1e-9, 1e-3), 1e7)
}
