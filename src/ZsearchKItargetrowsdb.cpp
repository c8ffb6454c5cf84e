// A block of a familial search in one pass: the kinship indices of every
// target against the block's database rows (as ZcompKItargetrowsdb() gives
// them, from each target's own factor rows) folded at once into every
// target's running best (see search_best.h), so that the indices of the
// block are never stored: each worker keeps the best of its own units per
// target, and these are merged by target at the end.
//
// A cell is the product of its factors in locus order starting from 1.0,
// and the best of a target is a selection by a total order (index, then
// row), so the result is the same for any number of threads.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks.h"
#include "dbcompare_progress.h"
#include "kinship_panel.h"
#include "kinship_tables.h"
#include "routines.h"
#include "search_best.h"
#include "target_rows.h"
#include "worker_threads.h"

namespace {

using tavrolin::panel::Panel;
using tavrolin::search_best::Entry;
using tavrolin::search_best::Fold;
using tavrolin::target_rows::TargetRows;

// What one worker keeps: per target a heap of its best entries so far, and
// the first cell (in column order of the block) that is not a finite number.
struct WorkerBest {
  tavrolin::search_best::WorkerHeaps best;
  long long bad = LLONG_MAX;
};

struct Search {
  const std::vector<TargetRows>& rows;
  const std::vector<Panel>& panels;
  const Fold& fold;
  const int* db;
  int nd, nt, unit;
  std::vector<WorkerBest>& best;
  std::vector<double> bounds;  // per target, from the old best
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};  // the bar counts database rows

  Search(const std::vector<TargetRows>& r, const std::vector<Panel>& p, const Fold& f,
         const int* d, int n, int t, int u, std::vector<WorkerBest>& b)
      : rows(r), panels(p), fold(f), db(d), nd(n), nt(t), unit(u), best(b) {
    bounds.resize(static_cast<std::size_t>(nt));
    for (int k = 0; k < nt; ++k) bounds[static_cast<std::size_t>(k)] = fold.bound(k);
  }
};

// Offers the cells of one panel's targets over rows j0 .. j0 + jb - 1 (`cells`,
// jb rows by the panel's targets) to the worker's heaps.
void offer(Search& s, WorkerBest& mine, const double* cells, int j0, int jb, int t0, int tb) {
  const Fold& f = s.fold;
  const std::size_t keep = static_cast<std::size_t>(f.keep);
  for (int c = 0; c < tb; ++c) {
    const int t = t0 + c;
    const double bound = s.bounds[static_cast<std::size_t>(t)];
    const double* v = cells + static_cast<std::ptrdiff_t>(jb) * c;
    for (int k = 0; k < jb; ++k) {
      const double x = v[k];
      const int j = j0 + k;
      if (!std::isfinite(x)) {
        const long long at = static_cast<long long>(t) * f.nb + j;
        if (at < mine.bad) mine.bad = at;
        continue;
      }
      if (!(x > bound)) continue;
      if (!mine.best.may_enter(t, keep, x)) continue;
      if (!f.eligible(j, t)) continue;
      mine.best.offer(t, keep, Entry{x, f.first_row + j});
    }
  }
}

void work(Search& s, int worker) {
  const int nloci = static_cast<int>(s.rows.size());
  WorkerBest& mine = s.best[static_cast<std::size_t>(worker)];
  mine.best.heaps.resize(static_cast<std::size_t>(s.nt));
  std::vector<std::ptrdiff_t> off(static_cast<std::size_t>(s.unit) * nloci);
  std::vector<int> used(static_cast<std::size_t>(s.unit));
  std::vector<double> cells(static_cast<std::size_t>(s.unit) * s.panels.front().width);
  for (;;) {
    if (s.stop.load()) return;
    const long long j0 = static_cast<long long>(s.next.fetch_add(1)) * s.unit;
    if (j0 >= s.nd) return;
    const int jb = static_cast<int>(std::min<long long>(s.unit, s.nd - j0));
    const int j = static_cast<int>(j0);
    tavrolin::target_rows::db_offsets(off.data(), used.data(), s.rows, s.panels.front(), s.db,
                                      s.nd, j, jb);
    for (std::size_t p = 0; p < s.panels.size(); ++p) {
      const int t0 = static_cast<int>(p) * s.panels[p].width;
      const int tb = std::min(s.panels[p].width, s.nt - t0);
      // the panel's cells land in the worker's buffer, jb rows per target
      tavrolin::panel::multiply_block(s.panels[p], off.data(), used.data(), nloci, 0, jb, 0, tb,
                                      cells.data(), jb);
      offer(s, mine, cells.data(), j, jb, t0, tb);
    }
    s.sync.report(static_cast<std::uint64_t>(jb));
  }
}

}  // namespace

List ZsearchKItargetrowsdb(const List& rows, int ntargets, const IntegerMatrix& db,
                           const IntegerVector& pattern, const IntegerMatrix& counts,
                           const IntegerVector& least, int first_row, bool self,
                           const NumericMatrix& value, const IntegerMatrix& row,
                           const IntegerVector& filled, int threads) {
  const std::vector<TargetRows> converted =
      tavrolin::target_rows::checked_rows(rows, ntargets, db, threads);
  const int nloci = static_cast<int>(rows.size());
  const int nd = db.nrow();
  tavrolin::search_best::Kept kept(value.nrow(), ntargets);
  const Fold fold = tavrolin::search_best::make_fold(nd, ntargets, pattern, counts, least,
                                                      first_row, self, value, row, filled, kept);
  const int keep = fold.keep;
  std::vector<WorkerBest> best;
  if (nd > 0 && ntargets > 0 && keep > 0) {
    const std::vector<Panel> panels = tavrolin::target_rows::build_panels(converted, ntargets);
    const int unit = tavrolin::target_rows::unit_rows(nloci, nd, threads);
    const int units = (nd + unit - 1) / unit;
    const int nthreads = tavrolin::search_best::fitting_workers(threads, units, ntargets, keep);
    best.resize(static_cast<std::size_t>(nthreads));
    Search s(converted, panels, fold, db.begin(), nd, ntargets, unit, best);
    tavrolin::dbcompare::ProgressGuard guard(static_cast<unsigned long>(nd), false);
    if (!tavrolin::run_workers(s.sync, nthreads, [&s](int k) { work(s, k); }, guard))
      throw Rcpp::internal::InterruptedException();
  }
  long long first_bad = LLONG_MAX;
  for (const WorkerBest& w : best) first_bad = std::min(first_bad, w.bad);
  tavrolin::search_best::merge_workers(
      fold, best, [](WorkerBest& w) -> tavrolin::search_best::WorkerHeaps& { return w.best; });
  return kept.result(first_bad == LLONG_MAX ? 0 : static_cast<double>(first_bad) + 1);
}
