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

namespace monitor_detail {

// The dependency keeps its monitor slot accessor private, and this release
// of it replaces an active monitor instead of refusing a second one. An
// explicit instantiation may name a private member, which lets the guard
// below look at the slot itself.
using SlotAccessor = InterruptableProgressMonitor*& (*)();
SlotAccessor slot_accessor();
template <SlotAccessor Accessor>
struct SlotAccess {
  friend SlotAccessor slot_accessor() { return Accessor; }
};
template struct SlotAccess<&Progress::monitor_singleton>;

}  // namespace monitor_detail

// True while a progress monitor is active in this library.
inline bool monitor_active() { return monitor_detail::slot_accessor()() != nullptr; }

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
  }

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
