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
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "checks.h"
#include "productdist.h"
#include "routines.h"
#include "tail_tables.h"
#include "tail_tasks.h"

namespace {

using namespace tavrolin::tails;

// The fixed work of the walk, shared read-only by the threads. The
// combinations are those of a lead row, an outer row and an inner row; the
// walk is cut into units, a lead row and a block of outer rows, which
// tail_tasks.h deals out as tasks.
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

}  // namespace

NumericVector tail_meet(const NumericVector& thresholds, const NumericMatrix& values,
                        const NumericMatrix& probs, const IntegerVector& first_row,
                        const IntegerVector& end_row, int lead, int split, int threads,
                        bool progress) {
  const std::vector<long double> t = tavrolin::checked_thresholds(thresholds);
  const int k = static_cast<int>(t.size());
  const tavrolin::outcome_layout lay =
      checked_walk_layout(values, probs, first_row, end_row, lead, split);
  tavrolin::check_threads(threads);
  // Each range named by the argument that sets its size; with no lead
  // loci the first half starts at 0 and is still the split's.
  check_table_size(lay, 0, lead, "lead");
  check_table_size(lay, lead, split, "split");
  check_table_size(lay, split, lay.nloci, "split");

  NumericVector out = tavrolin::alloc_numeric(k);
  if (k == 0) return out;

  // The bar counts the loci multiplied out, then the tasks of the walk,
  // whose number is known only once the tables are pooled; it is sized for
  // the most tasks the walk can have.
  const double lead_bound = half_entries(lay, 0, lead);
  const double blocks_bound = std::ceil(half_entries(lay, lead, split) / block_rows);
  const std::size_t tasks_bound = tasks_bound_for(lead_bound * blocks_bound, k);
  ProgressGuard guard(static_cast<unsigned long>(lay.nloci + tasks_bound), progress);
  auto poll = [&guard]() { return !guard.aborted(); };

  points leads;
  points outer;
  points inner;
  if (!multiply_out(lay, 0, lead, leads, poll) ||
      !build_halves(lay, lead, split, threads, outer, inner, guard))
    throw Rcpp::internal::InterruptedException();

  walk_plan plan{leads.data(), leads.size(), outer.data(), outer.size(), inner.data(),
                 inner.size(), t.data(),     k,            0};
  plan.outer_blocks = (plan.n_outer + block_rows - 1) / block_rows;

  task_run run(plan.n_lead * plan.outer_blocks, k);
  auto walk = [&plan](std::size_t u0, std::size_t u1, compensated_sum* acc) {
    walk_units(plan, u0, u1, acc);
  };
  if (!run_tasks(run, threads, walk, guard)) throw Rcpp::internal::InterruptedException();
  // Pooling leaves fewer tasks than the bar was sized for.
  guard.add(static_cast<unsigned long>(tasks_bound - std::min(tasks_bound, run.tasks)));
  add_tasks(run, out.begin());
  return out;
}
