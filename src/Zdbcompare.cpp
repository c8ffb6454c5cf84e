// The general all-pairs comparison behind the R layer: the pairs of one
// interleaved share of first profiles (all of them with stride 1 from 1),
// the count matrix with or without the hits, missing codes equal to each
// other or to nothing, with the progress bar and the user interrupt.
//
// Result: list(M = count matrix, hits = hits table, or NULL when
// `threshold` is NA); NULL after a user interrupt.
#include <cstdint>

#include "checks.h"
#include "dbcompare.h"
#include "dbcompare_progress.h"
#include "routines.h"

namespace {

using tavrolin::dbcompare::Counts;
using tavrolin::dbcompare::Hits;
using tavrolin::dbcompare::ProgressGuard;
using tavrolin::dbcompare::RowSequence;

}  // namespace

Rcpp::RObject Zdbcompare(const IntegerVector& db, int nloci, int threshold, int stride, int start,
                         bool progress, bool missing_matches) {
  const std::uint32_t n =
      tavrolin::dbcompare::profile_count(db, nloci, tavrolin::dbcompare::kMaxPositions);
  if (stride == 0) tavrolin::arg_error("stride", "must not be 0");
  // The share's 1-based positions start, start + stride, ... are the rows
  // start - 1, start - 1 + stride, ... counted from 0.
  const RowSequence rows(static_cast<long long>(start) - 1, stride, n);
  const bool listing = threshold != NA_INTEGER;
  Counts counts(nloci);
  Hits hits;
  // Every pair reaching the threshold is listed, whatever its sign; none
  // can reach one above the number of loci.
  Hits* track = listing && threshold <= nloci ? &hits : nullptr;
  // The monitor stays active until the result list is built.
  ProgressGuard guard(tavrolin::dbcompare::progress_total(rows, n), progress);
  if (!tavrolin::dbcompare::compare_rows_polled(db, nloci, n, rows, guard, counts, track, threshold,
                                                missing_matches))
    return Rcpp::RObject(R_NilValue);
  if (listing) return tavrolin::dbcompare::counts_and_hits(counts, hits);
  Rcpp::NumericMatrix m = counts.matrix();
  return Rcpp::List::create(Rcpp::Named("M") = m, Rcpp::Named("hits") = R_NilValue);
}
