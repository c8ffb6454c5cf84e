// The split all-pairs comparisons: the pairs whose first profile lies in
// one interleaved share (start, start + stride, ...), without progress bar
// or interrupt, so that separate processes can compute the shares.
#include <cstdint>

#include "checks.h"
#include "dbcompare.h"
#include "routines.h"

namespace {

using tavrolin::dbcompare::Counts;
using tavrolin::dbcompare::Hits;
using tavrolin::dbcompare::RowSequence;

// Profile starts are addressed as 32-bit signed offsets.
constexpr long long max_values = 1LL << 31;

std::uint32_t checked_share(const IntegerVector& db, int nloci, int stride) {
  const std::uint32_t n = tavrolin::dbcompare::profile_count(db, nloci, max_values);
  if (stride == 0) tavrolin::arg_error("stride", "must not be 0");
  return n;
}

// The share's 1-based positions start, start + stride, ... are the rows
// start - 1, start - 1 + stride, ... counted from 0.
RowSequence share_rows(int stride, int start, std::uint32_t n) {
  return RowSequence(static_cast<long long>(start) - 1, stride, n);
}

bool every_row(std::uint32_t) { return true; }

// These routines compare missing codes like any other code.
constexpr bool missing_matches = true;

}  // namespace

NumericMatrix Zdbcomparepairwisemc(const IntegerVector& db, int nloci, int stride, int start) {
  const std::uint32_t n = checked_share(db, nloci, stride);
  Counts counts(nloci);
  tavrolin::dbcompare::compare_rows(db, nloci, n, share_rows(stride, start, n), counts, nullptr,
                                    0, missing_matches, every_row);
  return counts.matrix();
}

List Zdbcomparepairwisemctrackhits(const IntegerVector& db, int nloci, int threshold, int stride,
                                   int start) {
  const std::uint32_t n = checked_share(db, nloci, stride);
  Counts counts(nloci);
  Hits hits;
  // Unlike the single pass, a threshold of 0 or below lists every pair.
  Hits* track = threshold <= nloci ? &hits : nullptr;
  tavrolin::dbcompare::compare_rows(db, nloci, n, share_rows(stride, start, n), counts, track,
                                    threshold, missing_matches, every_row);
  return tavrolin::dbcompare::counts_and_hits(counts, hits);
}
