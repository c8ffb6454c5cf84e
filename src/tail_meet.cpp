// Upper-tail probabilities of a product of independent per-locus factors by
// meeting in the middle: the loci are split into two halves, each half is
// multiplied out into a sorted, pooled table, and the mass above a
// threshold t is the sum over the outer table of P(outer) times the inner
// mass above t / outer. Time and memory grow with the size of a half, the
// square root of the number of combinations, instead of with the product.
// Where the halves would not fit, the caller puts some loci in front (the
// lead): their combinations are multiplied out too, and the two halves are
// walked against each other once per lead combination, the outer values
// scaled by it, so that memory stays bounded and time grows with the lead.
//
// Ties. A combination counts as above t when (lead * outer) * inner > t,
// the products multiplied in extended precision. Rounding is monotone, so
// for a fixed outer value the rows of the sorted inner table that pass form
// a suffix, and the first of them moves down as the outer value grows: a
// two-pointer walk finds every boundary exactly with respect to that one
// product. It differs from the product of the full odometer walk only in
// the order of the multiplications (a few units in the last place of the
// extended format), far inside the tie tolerance the R layer applies.
//
// The walk is cut into tasks of fixed extent, whatever the number of
// threads, and the task sums are added in task order, so the result does
// not depend on how many threads computed it.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "checks.h"
#include "productdist.h"
#include "routines.h"
#include "tail_tables.h"
#include "worker_threads.h"

namespace {

using tavrolin::tails::block_rows;
using tavrolin::tails::build_halves_together;
using tavrolin::tails::check_outcomes;
using tavrolin::tails::check_split;
using tavrolin::tails::compensated_sum;
using tavrolin::tails::half_entries;
using tavrolin::tails::max_half_entries;
using tavrolin::tails::multiply_out;
using tavrolin::tails::point;
using tavrolin::tails::points;
using tavrolin::tails::poll_interval;
using tavrolin::tails::ProgressGuard;
using tavrolin::tails::tasks_for;
using tavrolin::tails::to_suffix_sums;

// The fixed work of the walk, shared read-only by the threads. The
// combinations are those of a lead row, an outer row and an inner row; the
// walk is cut into units (a lead row and a block of outer rows) and the
// units into a fixed number of tasks, each summed on its own, so that the
// sums do not depend on which thread took which task.
struct walk_plan {
  const point* lead;   // values and probabilities
  std::size_t n_lead;
  const point* outer;  // values and probabilities
  std::size_t n_outer;
  const point* inner;  // values and the probability of each row and those after it
  std::size_t n_inner;
  const long double* t;  // ascending thresholds
  int k;
  std::size_t outer_blocks;  // blocks of block_rows outer rows
  std::size_t units;         // n_lead * outer_blocks
  std::size_t tasks;
};

// Adds to acc[0 .. k) the mass above each threshold of the combinations of
// lead row p and outer rows [i0, i1).
void walk_block(const walk_plan& w, std::size_t p, std::size_t i0, std::size_t i1,
                compensated_sum* acc) {
  const long double lv = w.lead[p].value;
  const long double lp = w.lead[p].prob;
  const point* a = w.outer;
  const point* b = w.inner;
  const std::size_t nb = w.n_inner;
  std::size_t from = 0;  // thresholds ascend, so each boundary lies at or after the last
  for (int m = 0; m < w.k; ++m) {
    const long double tm = w.t[m];
    const long double a0 = lv * a[i0].value;
    // j: the first inner row whose product with the current outer value is
    // above tm (nb if none); it only moves down as the outer value grows.
    std::size_t j = static_cast<std::size_t>(
        std::partition_point(b + from, b + nb,
                             [a0, tm](const point& x) { return !(a0 * x.value > tm); }) -
        b);
    from = j;
    // A block's few thousand terms are added plainly (their rounding stays
    // far below the precision promised) and the block's sum compensated.
    long double s = 0;
    for (std::size_t i = i0; i < i1; ++i) {
      const long double ai = lv * a[i].value;
      while (j > 0 && ai * b[j - 1].value > tm) --j;
      if (j < nb) s += a[i].prob * b[j].prob;
    }
    acc[m].add(lp * s);
  }
}

// Units [u0, u1) of the walk into acc.
void walk_units(const walk_plan& w, std::size_t u0, std::size_t u1, compensated_sum* acc) {
  for (std::size_t u = u0; u < u1; ++u) {
    const std::size_t p = u / w.outer_blocks;
    const std::size_t i0 = (u % w.outer_blocks) * block_rows;
    walk_block(w, p, i0, std::min(i0 + block_rows, w.n_outer), acc);
  }
}

// The state the threads share: the next task to take, and the tasks' sums.
struct walk_run {
  explicit walk_run(const walk_plan& p) : plan(p) {}
  const walk_plan& plan;
  std::vector<long double> partial;  // tasks x k, task-major
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};  // the bar counts tasks
};

// A worker's loop over tasks (run by run_worker(), which keeps its failures
// for the R thread).
void work(walk_run& run) {
  const walk_plan& w = run.plan;
  std::vector<compensated_sum> acc(static_cast<std::size_t>(w.k));
  for (;;) {
    if (run.stop.load()) break;
    const std::size_t task = run.next.fetch_add(1);
    if (task >= w.tasks) break;
    std::fill(acc.begin(), acc.end(), compensated_sum());
    // The units of a task are consecutive and of fixed extent.
    const std::size_t u0 = task * w.units / w.tasks;
    const std::size_t u1 = (task + 1) * w.units / w.tasks;
    walk_units(w, u0, u1, acc.data());
    long double* out = run.partial.data() + task * static_cast<std::size_t>(w.k);
    for (int m = 0; m < w.k; ++m) out[m] = acc[static_cast<std::size_t>(m)].value();
    run.sync.report(1);
  }
}

}  // namespace

NumericVector tail_meet(const NumericVector& thresholds, const NumericMatrix& values,
                        const NumericMatrix& probs, const IntegerVector& first_row,
                        const IntegerVector& end_row, int lead, int split, int threads,
                        bool progress) {
  const std::vector<long double> t = tavrolin::checked_thresholds(thresholds);
  const int k = static_cast<int>(t.size());
  const tavrolin::outcome_layout lay = tavrolin::checked_layout(
      values, probs, first_row, end_row, values.ncol(), "values", false);
  check_outcomes(lay);
  check_split(lay, lead, split);
  tavrolin::check_threads(threads);
  for (const auto& [from, to] :
       {std::pair<int, int>{0, lead}, {lead, split}, {split, lay.nloci}})
    if (half_entries(lay, from, to) > max_half_entries)
      tavrolin::arg_error(from == 0 ? "lead" : "split",
                          "leaves loci %d to %d with more than %.0f (2^28) combinations",
                          from + 1, to, max_half_entries);

  NumericVector out = tavrolin::alloc_numeric(k);
  if (k == 0) return out;

  // The bar counts the loci multiplied out, then the tasks of the walk,
  // whose number is known only once the tables are pooled; it is sized for
  // the most tasks the walk can have.
  const double lead_bound = half_entries(lay, 0, lead);
  const double blocks_bound = std::ceil(half_entries(lay, lead, split) / block_rows);
  const std::size_t tasks_bound =
      tasks_for(static_cast<std::size_t>(std::min(lead_bound * blocks_bound, max_half_entries)), k);
  ProgressGuard guard(static_cast<unsigned long>(lay.nloci + tasks_bound), progress);
  auto poll = [&guard]() { return !guard.aborted(); };

  points leads;
  points outer;
  points inner;
  if (!multiply_out(lay, 0, lead, leads, poll)) throw Rcpp::internal::InterruptedException();
  if (threads > 1) {
    if (!build_halves_together(lay, lead, split, outer, inner, guard))
      throw Rcpp::internal::InterruptedException();
  } else {
    if (!multiply_out(lay, lead, split, outer, poll))
      throw Rcpp::internal::InterruptedException();
    if (!multiply_out(lay, split, lay.nloci, inner, poll))
      throw Rcpp::internal::InterruptedException();
  }
  guard.add(static_cast<unsigned long>(lay.nloci));
  to_suffix_sums(inner);

  walk_plan plan{leads.data(), leads.size(), outer.data(), outer.size(), inner.data(),
                 inner.size(), t.data(),     k,            0,            0,
                 0};
  plan.outer_blocks = (plan.n_outer + block_rows - 1) / block_rows;
  plan.units = plan.n_lead * plan.outer_blocks;
  plan.tasks = tasks_for(plan.units, k);

  walk_run run(plan);
  run.partial.assign(plan.tasks * static_cast<std::size_t>(k), 0.0L);
  const int nthreads =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), plan.tasks));
  if (!tavrolin::run_workers(run.sync, nthreads, [&run](int) { work(run); }, guard, poll_interval))
    throw Rcpp::internal::InterruptedException();
  // Pooling leaves fewer tasks than the bar was sized for.
  guard.add(static_cast<unsigned long>(tasks_bound - std::min(tasks_bound, plan.tasks)));

  for (int m = 0; m < k; ++m) {
    compensated_sum s;
    for (std::size_t task = 0; task < plan.tasks; ++task)
      s.add(run.partial[task * static_cast<std::size_t>(k) + m]);
    out[m] = static_cast<double>(s.value());
  }
  return out;
}
