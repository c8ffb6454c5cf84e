// The progress bar and user-interrupt polling of the single-pass
// comparisons, on top of the dependency's process-wide progress monitor.
#ifndef TAVROLIN_DBCOMPARE_PROGRESS_H
#define TAVROLIN_DBCOMPARE_PROGRESS_H

#include <Rcpp.h>
#include <progress.hpp>

#include <optional>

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

}  // namespace dbcompare
}  // namespace tavrolin

#endif
