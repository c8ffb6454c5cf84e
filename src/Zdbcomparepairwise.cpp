// The single-pass all-pairs comparisons, with a progress bar and the user
// interrupt: the count matrix alone, or with the list of hits.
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

using tavrolin::dbcompare::kMaxPositions;

// These routines compare missing codes like any other code.
constexpr bool missing_matches = true;

// Compares every pair, reporting to `progress`. Returns false when the
// user interrupted the run.
bool compare_all(const IntegerVector& db, int nloci, std::uint32_t n, ProgressGuard& progress,
                 Counts& counts, Hits* hits, int min_match) {
  return tavrolin::dbcompare::compare_rows_polled(db, nloci, n, RowSequence(0, 1, n), progress,
                                                  counts, hits, min_match, missing_matches);
}

}  // namespace

NumericMatrix Zdbcomparepairwise(const IntegerVector& db, int nloci, bool showprogress) {
  const std::uint32_t n = tavrolin::dbcompare::profile_count(db, nloci, kMaxPositions);
  Counts counts(nloci);
  ProgressGuard progress(tavrolin::dbcompare::progress_total(RowSequence(0, 1, n), n),
                         showprogress);
  if (!compare_all(db, nloci, n, progress, counts, nullptr, 0))
    return tavrolin::alloc_numeric_matrix(0, 0);
  return counts.matrix();
}

List Zdbcomparepairwisetrackhits(const IntegerVector& db, int nloci, int threshold,
                                 bool showprogress) {
  const std::uint32_t n = tavrolin::dbcompare::profile_count(db, nloci, kMaxPositions);
  Counts counts(nloci);
  Hits hits;
  // A threshold of 0 or below lists no pair.
  Hits* track = threshold > 0 && threshold <= nloci ? &hits : nullptr;
  // The monitor stays active until the result list is built.
  ProgressGuard progress(tavrolin::dbcompare::progress_total(RowSequence(0, 1, n), n),
                         showprogress);
  if (!compare_all(db, nloci, n, progress, counts, track, threshold)) return List(0);
  return tavrolin::dbcompare::counts_and_hits(counts, hits);
}
