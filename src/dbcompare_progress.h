// The progress bar and user-interrupt polling of the single-pass
// comparisons, on top of the dependency's process-wide progress monitor.
#ifndef TAVROLIN_DBCOMPARE_PROGRESS_H
#define TAVROLIN_DBCOMPARE_PROGRESS_H

#include <Rcpp.h>
#include <progress.hpp>

#include <cstdint>
#include <optional>

#include "dbcompare.h"

namespace tavrolin {
namespace dbcompare {

// The dependency is header-only, so its one monitor slot lives in this
// library's own copy, and only ProgressGuard below fills it. A monitor is
// therefore active in this library exactly while a guard is alive, which a
// flag of our own tracks without reaching into the dependency's private
// state. (Its current release replaces an active monitor instead of
// refusing a second one, so the guard has to refuse.) Only the R thread
// creates guards.
inline bool& monitor_flag() {
  static bool active = false;
  return active;
}

// True while a progress monitor is active in this library.
inline bool monitor_active() { return monitor_flag(); }

// Owns the monitor for one comparison: refuses to start while another
// monitor is active, and empties the slot when it goes out of scope, on
// every exit path.
class ProgressGuard {
 public:
  ProgressGuard(unsigned long total, bool display) {
    if (monitor_active())
      throw Rcpp::exception("ERROR: there is already an InterruptableProgressMonitor instance defined",
                            false);
    progress_.emplace(total, display);
    monitor_flag() = true;
  }

  ~ProgressGuard() {
    progress_.reset();
    monitor_flag() = false;
  }

  ProgressGuard(const ProgressGuard&) = delete;
  ProgressGuard& operator=(const ProgressGuard&) = delete;

  // Polls R for a user interrupt; true once the run is aborted.
  bool aborted() { return Progress::check_abort(); }

  // The bar shows the same ticks whether pairs arrive one by one or in
  // batches: its tick count depends only on the running total.
  void add(unsigned long pairs) { progress_->increment(pairs); }

 private:
  std::optional<Progress> progress_;
};

// The bar counts the pairs of `rows`; an empty comparison completes it at
// once.
inline unsigned long progress_total(RowSequence rows, std::uint32_t n) {
  const unsigned long long pairs = pairs_of_rows(rows, n);
  return pairs > 0 ? static_cast<unsigned long>(pairs) : 1UL;
}

// compare_rows with the bar and the user interrupt. Returns false when the
// user interrupted the run.
inline bool compare_rows_polled(const Rcpp::IntegerVector& db, int nloci, std::uint32_t n,
                                RowSequence rows, ProgressGuard& progress, Counts& counts,
                                Hits* hits, int min_match, bool missing_matches) {
  // Each first profile is polled before its pairs are reported, as if the
  // pairs were compared one row at a time after the poll.
  return compare_rows(db, nloci, n, rows, counts, hits, min_match, missing_matches,
                      [&](std::uint32_t i) {
                        if (progress.aborted()) return false;
                        progress.add(n - 1 - i);
                        return true;
                      });
}

}  // namespace dbcompare
}  // namespace tavrolin

#endif
