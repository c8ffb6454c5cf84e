% Written by hand, in step with the roxygen comments of
% R/search-database.R
\name{search_database}
\alias{search_database}
\title{Search a database under a matching rule}
\usage{
search_database(query, db, stringency = c("high", "moderate", "low"), mismatches = 0,
  min_loci = 6, wildcards = c("star", "prum"), freqs = NULL, theta = 0,
  one_allele = c("homozygote", "missing"), loci = NULL, progress = tavrolin_progress(),
  threads = tavrolin_threads(), max_hits = 1e7)
}
\arguments{
\item{query}{The query profiles: a data frame or matrix with one row per
query, and per locus either one column of cells such as \code{"15/16/17"}
(alleles separated by \code{/}, \code{,}, \code{;} or spaces) or several columns of
one allele each (\code{D3S1358.1}, \code{D3S1358.2}, \code{D3S1358.3}); a first
column \code{id} (or \code{Sample Name}, ...) names them. One query may also be a
named list of allele vectors per locus, such as \code{list(D3S1358 = c(15,
16, 17), vWA = c("17", "*"))}, or a profile set. A query may hold more
than two alleles at a locus (a mixture). A one-cell column is a locus
when \code{\link{locus_names}()} knows its name or \code{db} has a locus of that name;
other columns are left out with a message.}
\item{db}{The database: profiles in any form \code{\link{as_profiles}()} takes.}
\item{stringency}{\code{"high"}, \code{"moderate"} or \code{"low"}; see the section.}
\item{mismatches}{The most compared loci that may fail the rule (a whole
number, 0 or more).}
\item{min_loci}{The least number of loci compared without wildcards (a
whole number, at least 1).}
\item{wildcards}{\code{"star"} (only \code{"*"} is a wildcard) or \code{"prum"}; see
the section on wildcards.}
\item{freqs}{\code{NULL}, or allele frequencies (any form \code{\link{as_freqs}()} takes)
for the match probability of each candidate.}
\item{theta}{The \eqn{\theta} of the match probability, in [0, 1).}
\item{one_allele}{How a locus typed with one allele and one blank is
read, in the queries and the database: \code{"homozygote"} (the default) or
\code{"missing"} (the blank is one unknown allele, a wildcard).}
\item{loci}{\code{NULL} for every locus of \code{db}, or the loci to compare.}
\item{progress}{Show a progress bar; the default is \code{\link{tavrolin_progress}()}.}
\item{threads}{The number of threads; the default is \code{\link{tavrolin_threads}()}.}
\item{max_hits}{The most candidates that may be listed; more is an error
of class \code{tavrolin_error_limit}.}
}
\description{
Lists the database profiles that match each query profile under the
matching rule of a database search: a stringency that says when a locus
typed in both matches, wildcards, near matches (up to \code{mismatches} loci
failing) and a least number of loci compared.

}
\value{
A data frame with one row per query and candidate, ordered by
query, then \code{failed}, then \code{compared} (most first), then \code{row}:
\code{query} (the row of the query), \code{row} (the row of \code{db}), \code{id} (the
database profile's name, \code{NA} without names), \code{compared} (loci compared,
wildcard loci included), \code{failed} (loci failing the rule), \code{failed_loci}
(their names, separated by \code{", "}) and, with \code{freqs}, \code{match_prob}.
After a user interrupt the function returns \code{NULL}.
}
\section{Stringencies}{
Each locus typed in both the query and the
database profile is compared under the rule of \code{stringency}, as the US
national DNA index system defines its search stringencies (FBI, CODIS
search rules):

\itemize{
\item \code{"high"}: the allele sets are identical. A homozygote \eqn{a/a} is the
set \eqn{\{a\}}, so that \code{15} read as a homozygote matches \code{15/15}.
\item \code{"moderate"}: all alleles of one are among the other's: a database
profile whose alleles all lie within a mixture query's, or a partial
query whose alleles all lie within the profile's.
\item \code{"low"}: at least one allele in common.
}

Each rule admits what the one before it admits.

}
\section{Wildcards}{
An allele \code{"*"} stands for exactly one allele, which
may be any allele, one the other profile holds included. A set with
wildcards matches when some choice of alleles for its wildcards makes
the rule hold: at \code{"high"} stringency \code{15/*} matches \code{15/x} for every
\eqn{x} (\code{15/15} included) and fails against \code{16/17}; at \code{"moderate"}
the database profile's alleles must lie within the query's, a wildcard
covering one allele outside it (or the query's within the profile's,
a wildcard of the profile covering one); at \code{"low"} a wildcard on
either side matches anything. With \code{wildcards = "prum"} the
designations 0, 1 and 99 and every designation that is not a repeat
number (such as \code{"OL"}) are read as \code{"*"}, in the query and in the
database, as the European exchange rules do (Council Decision
2008/616/JHA, chapter 1 of its annex). A blank beside a typed allele of
a database profile read with \code{one_allele = "missing"} is one unknown
allele, that is a wildcard; so is the blank of a query locus with one
allele read that way.

A locus where either side holds a wildcard is compared (it can fail) but
is not fully designated, and does not count towards \code{min_loci}.

}
\section{Near matches and the least number of loci}{
A candidate is
reported when at most \code{mismatches} compared loci fail the rule (one with
\code{"high"} is the usual near match) and at least \code{min_loci} loci are
compared without a wildcard on either side. Loci typed in one profile
only are not compared.

}
\section{Database match statistics}{
With \code{freqs}, each candidate gets the
conditional match probability (NRC II 4.10, as \code{\link{match_prob}()} gives it
with \eqn{\theta}) of its genotypes at the loci compared, wildcard
alleles read as missing (the 2p rule). \code{\link{database_match_stats}()} turns a
match probability and the size of the database into the expected
number of adventitious matches and the chance of at least one.

}
\references{
Federal Bureau of Investigation, CODIS: search stringencies
of the National DNA Index System.

Council Decision 2008/616/JHA, annex, chapter 1 (rules of the automated
searching and comparison of DNA profiles).

National Research Council (1996). *The Evaluation of Forensic DNA
Evidence* (NRC II). National Academy Press, Washington, DC.
}
\examples{
data(str_db)
q <- str_db["S0007", ]
search_database(q, str_db, min_loci = 10, threads = 2, progress = FALSE)
# a near match and a mixture query under moderate stringency
search_database(q, str_db, mismatches = 1, threads = 2, progress = FALSE)
mix <- list(D3S1358 = c(14, 15, 16, 17), vWA = c(15, 16, 17, 18), TH01 = c(6, 7, 8, 9.3))
head(search_database(mix, str_db, "moderate", min_loci = 3, threads = 2, progress = FALSE))
}
