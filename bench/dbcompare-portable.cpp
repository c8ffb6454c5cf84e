// The comparison with the portable 128-bit masks only, whatever the CPU,
// for checking it against the package's routine (which uses AVX2 where the
// CPU has it). Compiled by bench/dbcompare-portable.R.
#define TAVROLIN_DBCOMPARE_PORTABLE 1
#include <Rcpp.h>

#include "dbcompare.h"

// [[Rcpp::export]]
Rcpp::List portable_dbcompare(const Rcpp::IntegerVector& db, int nloci, int threshold,
                              bool missing_matches) {
  using namespace tavrolin::dbcompare;
  const std::uint32_t n = profile_count(db, nloci, 1LL << 32);
  Counts counts(nloci);
  Hits hits;
  compare_rows(db, nloci, n, RowSequence(0, 1, n), counts, &hits, threshold, missing_matches,
               [](std::uint32_t) { return true; });
  return counts_and_hits(counts, hits);
}
