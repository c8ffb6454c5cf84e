// The tables of the exact upper tails by meeting in the middle (tail_meet.cpp,
// tail_prune.cpp): loci multiplied out into sorted, pooled tables of
// extended-precision points, the compensated sums the walks add with, the
// checks of their outcomes and the building of the two halves, on a thread
// of their own where the call may take more than one.
#ifndef TAVROLIN_TAIL_TABLES_H
#define TAVROLIN_TAIL_TABLES_H

#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "checks.h"
#include "dbcompare_progress.h"
#include "packed_sort.h"
#include "productdist.h"

namespace tavrolin {
namespace tails {

using tavrolin::dbcompare::ProgressGuard;

// Outer rows per block: large enough that a block's binary searches are
// negligible beside its walk, small enough that threads share the work
// evenly and an interrupt is answered within milliseconds.
constexpr std::size_t block_rows = std::size_t{1} << 14;
// The most entries one table may have before pooling (8 GB of points while
// it is built): a table beyond it would exhaust the memory of most
// machines before any of it could be used. The R layer keeps halves far
// smaller unless asked for more.
constexpr double max_half_entries = 268435456;  // 2^28
// How often the R thread looks for an interrupt while the workers run.
constexpr std::chrono::milliseconds poll_interval(20);

struct point {
  long double value;
  long double prob;
};

inline bool value_less(const point& a, const point& b) { return a.value < b.value; }

// Tables of hundreds of megabytes are written in full before they are read,
// so they are not zero-filled first.
template <typename T>
using table = std::vector<T, tavrolin::packed::uninitialised_allocator<T>>;
using points = table<point>;

// Neumaier's compensated sum, in extended precision: the walk adds up to
// hundreds of millions of terms, whose rounding errors would otherwise add
// up past the precision the results promise.
struct compensated_sum {
  long double sum = 0;
  long double comp = 0;
  void add(long double x) {
    const long double t = sum + x;
    comp += std::fabs(sum) >= std::fabs(x) ? (sum - t) + x : (x - t) + sum;
    sum = t;
  }
  long double value() const { return sum + comp; }
};

// The outcomes of locus j in ascending order of value.
inline std::vector<point> locus_outcomes(const tavrolin::outcome_layout& lay, int j) {
  const double* v = lay.value_column(j);
  const double* p = lay.prob_column(j);
  std::vector<point> out;
  for (int i = lay.first[j]; i < lay.end[j]; ++i) out.push_back({v[i], p[i]});
  std::sort(out.begin(), out.end(), value_less);
  return out;
}

// Outputs of a merge between two looks for an interrupt.
constexpr std::size_t merge_poll_rows = std::size_t{1} << 20;

// The products of the sorted, pooled table `cur` with the outcomes `loc`,
// sorted and pooled, into `next`. Multiplying a sorted table by a positive
// value leaves it sorted, so the table times each outcome is a sorted run,
// and the runs are merged as they are formed: the smallest head is taken
// each time. `poll` is called now and then and returns false to stop.
template <typename Poll>
inline bool merge_products(const points& cur, const std::vector<point>& loc, points& next,
                    Poll& poll) {
  const std::size_t r = loc.size();
  const std::size_t n = cur.size();
  const long double none = std::numeric_limits<long double>::infinity();
  std::vector<std::size_t> pos(r, 0);
  std::vector<long double> head(r);
  for (std::size_t i = 0; i < r; ++i) head[i] = loc[i].value * cur[0].value;
  next.resize(n * r);
  point* out = next.data();
  std::size_t k = 0;  // pooled entries written
  std::size_t left = n * r;
  while (left > 0) {
    const std::size_t stop = left > merge_poll_rows ? left - merge_poll_rows : 0;
    for (; left > stop; --left) {
      std::size_t m = 0;
      for (std::size_t i = 1; i < r; ++i)
        if (head[i] < head[m]) m = i;
      const long double v = head[m];
      const long double pr = loc[m].prob * cur[pos[m]].prob;
      if (k > 0 && out[k - 1].value == v) {
        out[k - 1].prob += pr;
      } else {
        out[k++] = {v, pr};
      }
      head[m] = ++pos[m] < n ? loc[m].value * cur[pos[m]].value : none;
    }
    if (!poll()) return false;
  }
  next.resize(k);
  return true;
}

// Multiplies out loci [from, to) into `out`: their distinct products in
// ascending order with their probabilities.
template <typename Poll>
inline bool multiply_out(const tavrolin::outcome_layout& lay, int from, int to, points& out,
                  Poll& poll) {
  points next;
  out.assign(1, point{1.0L, 1.0L});
  for (int j = from; j < to; ++j) {
    if (!merge_products(out, locus_outcomes(lay, j), next, poll)) return false;
    out.swap(next);
  }
  return true;
}

// Turns the probabilities of a table into the probability of each row and
// those after it.
inline void to_suffix_sums(points& tab) {
  compensated_sum s;
  for (std::size_t j = tab.size(); j-- > 0;) {
    s.add(tab[j].prob);
    tab[j].prob = s.value();
  }
}

// Every value must be finite and positive (so that multiplying a sorted
// table by it keeps it sorted) and every probability finite and not
// negative.
inline void check_outcomes(const tavrolin::outcome_layout& lay) {
  for (int j = 0; j < lay.nloci; ++j) {
    const double* v = lay.value_column(j);
    const double* p = lay.prob_column(j);
    for (int i = lay.first[j]; i < lay.end[j]; ++i) {
      if (!std::isfinite(v[i]) || v[i] <= 0)
        tavrolin::arg_error("values", "holds %s in row %d, column %d; values must be finite and "
                            "above 0", tavrolin::r_number(v[i]), i + 1, j + 1);
      if (!std::isfinite(p[i]) || p[i] < 0)
        tavrolin::arg_error("probs", "holds %s in row %d, column %d; probabilities must be finite "
                            "and not negative", tavrolin::r_number(p[i]), i + 1, j + 1);
    }
  }
}

// The loci as a walk takes them: `lead` loci in front, then the halves
// [lead, split) and [split, nloci).
inline void check_split(const tavrolin::outcome_layout& lay, int lead, int split) {
  if (split == NA_INTEGER || split < 0 || split > lay.nloci)
    tavrolin::arg_error("split", "must be a whole number from 0 to the %d loci", lay.nloci);
  if (lead == NA_INTEGER || lead < 0 || lead > split)
    tavrolin::arg_error("lead", "must be a whole number from 0 to 'split' (%d)", split);
}

// The loci of a walk as both routines take them: their layout, their
// outcomes and the split into lead and halves, checked in that order.
inline tavrolin::outcome_layout checked_walk_layout(const Rcpp::NumericMatrix& values,
                                                    const Rcpp::NumericMatrix& probs,
                                                    const Rcpp::IntegerVector& first_row,
                                                    const Rcpp::IntegerVector& end_row, int lead,
                                                    int split) {
  tavrolin::outcome_layout lay = tavrolin::checked_layout(values, probs, first_row, end_row,
                                                          values.ncol(), "values", false);
  check_outcomes(lay);
  check_split(lay, lead, split);
  return lay;
}

// The number of entries of loci [from, to) before pooling, as a double.
inline double half_entries(const tavrolin::outcome_layout& lay, int from, int to) {
  double n = 1;
  for (int j = from; j < to; ++j) n *= lay.end[j] - lay.first[j];
  return n;
}

// Loci [from, to), placed by the argument `arg`, within the most entries
// one table may have.
inline void check_table_size(const tavrolin::outcome_layout& lay, int from, int to,
                             const char* arg) {
  if (half_entries(lay, from, to) > max_half_entries)
    tavrolin::arg_error(arg, "leaves loci %d to %d with more than %.0f (2^28) combinations",
                        from + 1, to, max_half_entries);
}

// The inner half built on a thread of its own while the R thread builds the
// outer one and answers interrupts. However the R thread leaves, the
// builder is stopped and joined first.
class inner_builder {
 public:
  inner_builder(const tavrolin::outcome_layout& lay, int split, points& inner)
      : thread_([this, &lay, split, &inner] {
          auto go_on = [this] { return !stop_.load(); };
          try {
            multiply_out(lay, split, lay.nloci, inner, go_on);
          } catch (...) {
            failure_ = std::current_exception();
          }
          done_.store(true);
        }) {}
  inner_builder(const inner_builder&) = delete;
  inner_builder& operator=(const inner_builder&) = delete;
  ~inner_builder() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  void stop() { stop_.store(true); }
  bool done() const { return done_.load(); }
  // Joins the builder; rethrows its failure.
  void finish() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the flags exist
};

// Both halves at once; false after an interrupt.
inline bool build_halves_together(const tavrolin::outcome_layout& lay, int lead, int split,
                           points& outer, points& inner, ProgressGuard& guard) {
  inner_builder builder(lay, split, inner);
  auto poll = [&guard]() { return !guard.aborted(); };
  bool complete = multiply_out(lay, lead, split, outer, poll);
  while (complete && !builder.done()) {
    std::this_thread::sleep_for(poll_interval);
    complete = !guard.aborted();
  }
  if (!complete) builder.stop();
  builder.finish();
  return complete;
}

// The outer table of loci [lead, split) and the inner one of [split,
// nloci), the inner probabilities turned into suffix sums; the two at once
// where the call may take more than one thread. The bar then counts every
// locus as multiplied out. False after an interrupt.
inline bool build_halves(const tavrolin::outcome_layout& lay, int lead, int split, int threads,
                         points& outer, points& inner, ProgressGuard& guard) {
  if (threads > 1) {
    if (!build_halves_together(lay, lead, split, outer, inner, guard)) return false;
  } else {
    auto poll = [&guard]() { return !guard.aborted(); };
    if (!multiply_out(lay, lead, split, outer, poll)) return false;
    if (!multiply_out(lay, split, lay.nloci, inner, poll)) return false;
  }
  guard.add(static_cast<unsigned long>(lay.nloci));
  to_suffix_sums(inner);
  return true;
}

}  // namespace tails
}  // namespace tavrolin

#endif
