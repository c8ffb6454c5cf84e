// The running best of every target of a search of a database: for each
// target the `keep` largest scores so far, largest first, equal scores in
// row order, and the fold of one block of database rows into it. A block row
// enters only above the target's current last kept score, so that a later
// row never displaces an equal earlier one; a profile's own row (a database
// searched against itself) and a profile compared at fewer loci than its
// target asks never enter.
#ifndef TAVROLIN_SEARCH_BEST_H
#define TAVROLIN_SEARCH_BEST_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include "checks.h"

namespace tavrolin {
namespace search_best {

struct Entry {
  double value;
  int row;
};

// The order of the result: the larger score first, then the earlier row.
inline bool better(const Entry& a, const Entry& b) {
  return a.value > b.value || (a.value == b.value && a.row < b.row);
}

// The best so far (read) and after the block (written), `keep` rows by one
// column per target, and which block rows may enter for which target.
struct Fold {
  const double* old_value = nullptr;
  const int* old_row = nullptr;
  const int* old_filled = nullptr;
  double* new_value = nullptr;
  int* new_row = nullptr;
  int* new_filled = nullptr;
  const int* pattern = nullptr;  // of every block row, 1-based
  const int* counts = nullptr;   // loci compared, patterns x targets
  const int* least = nullptr;    // per target
  int nb = 0, nt = 0, npatterns = 0, keep = 0, first_row = 1;
  bool self = false;

  // The score a block row must exceed to enter target t's best.
  double bound(int t) const {
    if (keep == 0) return INFINITY;
    if (old_filled[t] < keep) return -INFINITY;
    return old_value[static_cast<std::ptrdiff_t>(keep) * t + keep - 1];
  }

  // Whether block row j may enter target t's best at all.
  bool eligible(int j, int t) const {
    if (self && first_row + j == t + 1) return false;
    return counts[static_cast<std::ptrdiff_t>(npatterns) * t + pattern[j] - 1] >= least[t];
  }

  // Target t's new best: its old entries and `found` (block rows), at most
  // `keep` of them, the rest NA. `found` is reordered.
  void merge(int t, std::vector<Entry>& found) const {
    if (keep == 0) {
      new_filled[t] = 0;
      return;
    }
    if (found.size() > static_cast<std::size_t>(keep)) {
      std::nth_element(found.begin(), found.begin() + (keep - 1), found.end(), better);
      found.resize(static_cast<std::size_t>(keep));
    }
    std::sort(found.begin(), found.end(), better);
    const std::ptrdiff_t col = static_cast<std::ptrdiff_t>(keep) * t;
    const int filled = old_filled[t];
    const int nfound = static_cast<int>(found.size());
    int a = 0, b = 0, n = 0;
    // The old entries are of earlier rows, so on a tie they stay ahead.
    while (n < keep && (a < filled || b < nfound)) {
      const bool take_old =
          b >= nfound ||
          (a < filled && !better(found[b], Entry{old_value[col + a], old_row[col + a]}));
      if (take_old) {
        new_value[col + n] = old_value[col + a];
        new_row[col + n] = old_row[col + a];
        ++a;
      } else {
        new_value[col + n] = found[b].value;
        new_row[col + n] = found[b].row;
        ++b;
      }
      ++n;
    }
    for (int k = n; k < keep; ++k) {
      new_value[col + k] = NA_REAL;
      new_row[col + k] = NA_INTEGER;
    }
    new_filled[t] = n;
  }
};

// Entries the workers' own best may hold together (16 bytes each): with
// more targets times `keep`, fewer workers run.
constexpr double kWorkerEntries = 1 << 22;

// Workers of a search that keeps `keep` entries for each of `nt` targets
// per worker, at most `threads` and one per unit of work.
inline int fitting_workers(int threads, int units, int nt, int keep) {
  const double per_worker = static_cast<double>(nt) * keep;
  const int fit = static_cast<int>(std::max(1.0, std::min(1e9, kWorkerEntries / per_worker)));
  return std::max(1, std::min({threads, units, fit}));
}

// What one worker keeps of the rows it scored: per target a heap of its best
// entries so far, the worst on top.
struct WorkerHeaps {
  std::vector<std::vector<Entry>> heaps;

  // Offers entry e to target t's heap of at most `keep` entries.
  void offer(int t, std::size_t keep, const Entry& e) {
    std::vector<Entry>& heap = heaps[static_cast<std::size_t>(t)];
    if (heap.size() < keep) {
      heap.push_back(e);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (better(e, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = e;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }

  // Whether a score can still enter target t's full heap of `keep`.
  bool may_enter(int t, std::size_t keep, double x) const {
    const std::vector<Entry>& heap = heaps[static_cast<std::size_t>(t)];
    return heap.size() < keep || !(x < heap.front().value);
  }
};

// Every target's new best from the old one and the union of the workers'
// heaps (the heaps of `workers` that ran at all).
template <class Workers, class HeapsOf>
void merge_workers(const Fold& fold, Workers& workers, HeapsOf heaps_of) {
  std::vector<Entry> found;
  for (int t = 0; t < fold.nt; ++t) {
    found.clear();
    for (auto& w : workers) {
      WorkerHeaps& mine = heaps_of(w);
      if (mine.heaps.empty()) continue;
      std::vector<Entry>& h = mine.heaps[static_cast<std::size_t>(t)];
      found.insert(found.end(), h.begin(), h.end());
    }
    fold.merge(t, found);
  }
}

// The new best as R objects, and the checks of the arguments that describe
// the block and the old best.
struct Kept {
  Rcpp::NumericMatrix value;
  Rcpp::IntegerMatrix row;
  Rcpp::IntegerVector filled;

  Kept(int keep, int nt)
      : value(tavrolin::alloc_numeric_matrix(keep, nt)),
        row(int_matrix(keep, nt)),
        filled(tavrolin::alloc_vector(INTSXP, nt)) {}

  static Rcpp::IntegerMatrix int_matrix(int nrow, int ncol) {
    Rcpp::IntegerVector v(tavrolin::alloc_vector(INTSXP, static_cast<R_xlen_t>(nrow) * ncol));
    v.attr("dim") = Rcpp::Dimension(nrow, ncol);
    return Rcpp::IntegerMatrix(v);
  }

  // The list handed back: the new best and the first score, in column order
  // of the block by targets, that is not a finite number (1-based, 0 if
  // none), for the caller to name.
  Rcpp::List result(double first_bad) const {
    return Rcpp::List::create(Rcpp::Named("value") = value, Rcpp::Named("row") = row,
                              Rcpp::Named("filled") = filled,
                              Rcpp::Named("bad") = first_bad);
  }
};

inline Fold make_fold(int nb, int nt, const Rcpp::IntegerVector& pattern,
                      const Rcpp::IntegerMatrix& counts, const Rcpp::IntegerVector& least,
                      int first_row, bool self, const Rcpp::NumericMatrix& value,
                      const Rcpp::IntegerMatrix& row, const Rcpp::IntegerVector& filled,
                      Kept& kept) {
  const int keep = value.nrow();
  const int npatterns = counts.nrow();
  if (pattern.size() != nb)
    tavrolin::arg_error("pattern", "must have one element per database row (%d); got %d", nb,
                        static_cast<int>(pattern.size()));
  if (counts.ncol() != nt || least.size() != nt || value.ncol() != nt || row.ncol() != nt ||
      row.nrow() != keep || filled.size() != nt)
    tavrolin::arg_error("counts", "and 'least', 'value', 'row', 'filled' must have one column "
                        "or element per target (%d), and 'row' the rows of 'value'", nt);
  for (int j = 0; j < nb; ++j)
    if (pattern[j] < 1 || pattern[j] > npatterns)
      tavrolin::arg_error("pattern", "holds %d in row %d; patterns are 1..%d", pattern[j], j + 1,
                          npatterns);
  for (int t = 0; t < nt; ++t)
    if (filled[t] < 0 || filled[t] > keep)
      tavrolin::arg_error("filled", "holds %d for target %d; it must lie in 0..%d", filled[t],
                          t + 1, keep);
  if (first_row < 1 || first_row > INT_MAX - nb)
    tavrolin::arg_error("first_row", "must be at least 1 and leave room for %d rows; got %d", nb,
                        first_row);
  Fold f;
  f.old_value = value.begin();
  f.old_row = row.begin();
  f.old_filled = filled.begin();
  f.new_value = kept.value.begin();
  f.new_row = kept.row.begin();
  f.new_filled = kept.filled.begin();
  f.pattern = pattern.begin();
  f.counts = counts.begin();
  f.least = least.begin();
  f.nb = nb;
  f.nt = nt;
  f.npatterns = npatterns;
  f.keep = keep;
  f.first_row = first_row;
  f.self = self;
  return f;
}

}  // namespace search_best
}  // namespace tavrolin

#endif
