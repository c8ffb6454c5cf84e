// The all-pairs comparison shared by the four comparison routines: the
// argument checks, the count matrix, the hit arrays and the driver that
// walks a sequence of first profiles tile by tile.
//
// A pair (i, j), i < j, is classified locus by locus: a full match when the
// two unordered genotypes are equal, a partial match when they share a code
// without being equal. Codes are compared for equality only, so NA is an
// ordinary code; the general entry point can instead let a missing code
// match nothing.
#ifndef TAVROLIN_DBCOMPARE_H
#define TAVROLIN_DBCOMPARE_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "checks.h"
#include "dbcompare_kernel.h"

namespace tavrolin {
namespace dbcompare {

// Profile positions are 32-bit unsigned: a routine that numbers profiles so
// handles databases of fewer values.
constexpr long long kMaxPositions = 1LL << 32;

// Checks the arguments every comparison shares and returns the number of
// whole profiles in `db`. `max_values` is the number of values the routine
// can address.
inline std::uint32_t profile_count(const Rcpp::IntegerVector& db, int nloci, long long max_values) {
  if (nloci < 1) arg_error("nloci", "must be 1 or more, not %d", nloci);
  // The count matrix has nloci + 1 rows.
  if (nloci == INT_MAX) arg_error("nloci", "must be below %d", INT_MAX);
  const long long len = static_cast<long long>(db.size());
  if (len >= max_values)
    arg_error("db", "holds %lld values; the comparison handles fewer than %lld", len, max_values);
  return static_cast<std::uint32_t>(len / (2LL * nloci));
}

// Pair counts by (full matches m, partial matches q), kept as exact
// integers and turned into the (nloci + 1)^2 double matrix at the end.
class Counts {
 public:
  explicit Counts(int nloci) : nloci_(nloci), cells_(cells(nloci), 0) {}

  // Adds a tile histogram whose bin m * (nloci + 1) + s holds the pairs
  // with m full matches and s shared loci (s = m + q).
  void add_bins(const std::uint32_t* bins) {
    const std::size_t side = static_cast<std::size_t>(nloci_) + 1;
    for (std::size_t m = 0; m < side; ++m)
      for (std::size_t s = m; s < side; ++s) cells_[m + (s - m) * side] += bins[m * side + s];
  }

  // Adds the counts of another part of the same comparison.
  void merge(const Counts& other) {
    for (std::size_t c = 0; c < cells_.size(); ++c) cells_[c] += other.cells_[c];
  }

  Rcpp::NumericMatrix matrix() const {
    Rcpp::NumericMatrix out = alloc_numeric_matrix(nloci_ + 1, nloci_ + 1);
    std::transform(cells_.begin(), cells_.end(), out.begin(),
                   [](std::uint64_t c) { return static_cast<double>(c); });
    return out;
  }

  static std::size_t cells(int nloci) {
    const std::size_t side = static_cast<std::size_t>(nloci) + 1;
    return side * side;
  }

 private:
  int nloci_;
  std::vector<std::uint64_t> cells_;
};

// The hits table from its four columns (1-based profile positions).
inline Rcpp::DataFrame hits_table(const Rcpp::IntegerVector& id1, const Rcpp::IntegerVector& id2,
                                  const Rcpp::IntegerVector& match,
                                  const Rcpp::IntegerVector& partial) {
  return Rcpp::DataFrame::create(Rcpp::Named("id1") = id1, Rcpp::Named("id2") = id2,
                                 Rcpp::Named("match") = match, Rcpp::Named("partial") = partial);
}

// The hits table in four columns, appended in step.
class Hits {
 public:
  void append(std::uint32_t i, std::uint32_t j, int m, int q) {
    id1_.push_back(static_cast<int>(i) + 1);
    id2_.push_back(static_cast<int>(j) + 1);
    match_.push_back(m);
    partial_.push_back(q);
  }

  Rcpp::DataFrame frame() const {
    return hits_table(column(id1_), column(id2_), column(match_), column(partial_));
  }

 private:
  static Rcpp::IntegerVector column(const std::vector<int>& v) {
    Rcpp::IntegerVector out(alloc_vector(INTSXP, static_cast<R_xlen_t>(v.size())));
    std::copy(v.begin(), v.end(), out.begin());
    return out;
  }

  std::vector<int> id1_, id2_, match_, partial_;
};

inline Rcpp::List counts_and_hits(const Counts& counts, const Hits& hits) {
  Rcpp::NumericMatrix m = counts.matrix();
  Rcpp::DataFrame h = hits.frame();
  return Rcpp::List::create(Rcpp::Named("M") = m, Rcpp::Named("hits") = h);
}

// First profiles i = first, first + step, ... (0-based), taken while
// 0 <= i <= n - 2. A step of 0 is rejected by the callers.
class RowSequence {
 public:
  RowSequence(long long first, long long step, std::uint32_t n)
      : first_(first), next_(first), step_(step), last_(static_cast<long long>(n) - 2) {}
  bool next(std::uint32_t& row) {
    if (next_ < 0 || next_ > last_) return false;
    row = static_cast<std::uint32_t>(next_);
    next_ += step_;
    return true;
  }

  // The number of rows of the whole sequence, and row k of them, for
  // callers that deal the rows out rather than walk them.
  std::size_t size() const {
    if (first_ < 0 || first_ > last_) return 0;
    return static_cast<std::size_t>((step_ > 0 ? (last_ - first_) / step_ : first_ / -step_) + 1);
  }
  std::uint32_t at(std::size_t k) const {
    return static_cast<std::uint32_t>(first_ + static_cast<long long>(k) * step_);
  }

 private:
  long long first_, next_, step_, last_;
};

// The pairs whose first profile is in `rows`.
inline unsigned long long pairs_of_rows(RowSequence rows, std::uint32_t n) {
  unsigned long long pairs = 0;
  std::uint32_t row;
  while (rows.next(row)) pairs += n - 1 - row;
  return pairs;
}

// Compares every first profile of `rows` with all later profiles, adding
// the pairs to `counts` and, when `hits` is given, appending the pairs with
// at least `min_match` full matches (rows in sequence order, second
// profiles ascending). `missing_matches` says whether two missing codes are
// equal or a missing code equals nothing. `after_row(i)` runs once per first
// profile, in sequence order, once that profile's pairs are counted; when it
// returns false the walk stops and compare_rows returns false.
template <typename AfterRow>
bool compare_rows(const Rcpp::IntegerVector& db, int nloci, std::uint32_t n, RowSequence rows,
                  Counts& counts, Hits* hits, int min_match, bool missing_matches,
                  AfterRow after_row) {
  if (n < 2) return true;
  const ComparePlan plan(CodeView{db.begin(), n, nloci, false}, missing_matches);
  TileComparer comparer(plan, hits != nullptr, min_match);
  std::vector<std::uint32_t> tile;
  tile.reserve(comparer.tile_rows());
  std::uint32_t row;
  bool more = true;
  while (more) {
    tile.clear();
    while (tile.size() < comparer.tile_rows() && (more = rows.next(row))) tile.push_back(row);
    if (tile.empty()) break;
    comparer.run(tile);
    counts.add_bins(comparer.bins());
    if (hits) comparer.append_hits(*hits);
    for (std::uint32_t i : tile)
      if (!after_row(i)) return false;
  }
  return true;
}

}  // namespace dbcompare
}  // namespace tavrolin

#endif
