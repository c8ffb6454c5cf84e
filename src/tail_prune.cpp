// Upper-tail probabilities of a product of independent per-locus factors by
// meeting in the middle, with the lead loci walked as a branch and bound.
//
// The loci are in three groups: the lead [0, lead), walked one combination
// at a time depth first, and the two halves [lead, split) (outer) and
// [split, G) (inner), multiplied out into sorted, pooled tables as
// tail_meet() does. A high threshold is out of reach of almost every
// combination, so the walk carries, for each depth, the largest and the
// smallest product of the loci still to come (over their outcomes of
// positive probability) and their total probability. A partial product c
// whose c * largest is not above a threshold adds exactly nothing to its
// tail, and one whose c * smallest is above it adds its whole mass (its
// probability times that total, a product of per-locus sums rather than a
// walk); either way its subtree is not entered. The outcomes of each lead
// locus are taken largest first, so once a child adds nothing to any
// threshold still open neither does any later one.
//
// At a full lead combination (a leaf) the same holds row by row: the outer
// rows whose product with the largest inner value is not above a threshold
// form a prefix of the table and are skipped by a binary search, those
// whose product with the smallest inner value is above it form a suffix
// whose mass comes from sums kept per granule of rows, and only the rows
// between are walked against the inner table, the inner pointer moving
// by galloping steps so that a short band of outer rows costs little even
// where the inner rows it crosses are many.
//
// Ties. Products are formed as in tail_meet(): c * outer * inner in
// extended precision, c the running product of the lead in walk order. At a
// leaf every decision is that of the walk itself. Above the leaves the
// bounds are widened by a margin that exceeds the rounding of any product
// of the loci, so a subtree is only cut where the walk would have counted
// none (or all) of it. The result differs from tail_meet() only in the
// order of multiplications and additions (tail_meet() pools equal lead
// products, this walk does not), far inside the tie tolerance of the R
// layer.
//
// Work. Each node entered, each threshold decided at a leaf, each outer row
// walked and each step of the inner pointer counts as a row. The count is
// kept as the walk goes, and the walk stops once it passes `max_rows`.
// Before any table is built, the leaves that no bound can cut (counted on
// a coarse grid of the logarithms of the lead outcomes) give a lower bound
// of the count, so a walk far beyond the bound is refused at once.
//
// Threads. The walk is cut into units (combinations of the first lead loci
// or, where the lead has few combinations, a lead combination and a block
// of outer rows) and the units into a fixed number of tasks, summed on
// their own and added in task order: the result does not depend on the
// number of threads.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "checks.h"
#include "productdist.h"
#include "routines.h"
#include "tail_tables.h"
#include "tail_tasks.h"

namespace {

using namespace tavrolin::tails;

// Units wanted before the lead loci in front are split no further: enough
// for threads to share uneven subtrees, few enough that the partial
// products of each unit, formed anew, cost nothing beside its subtree.
constexpr std::size_t unit_target = 4096;
// Outer rows per granule of the sums of the outer table's mass: a granule
// is walked row by row at most once per leaf and threshold, and the sums
// take 1/granule_rows of the table's memory twice over.
constexpr std::size_t granule_rows = 64;
static_assert(block_rows % granule_rows == 0, "blocks end at granule boundaries");
// A worker adds its count of rows to the shared count once it holds this
// many, so that the threads seldom meet on it.
constexpr std::uint64_t flush_rows = std::uint64_t{1} << 16;
// Cells of the grid of logarithms on which the uncuttable leaves are
// counted: fine enough that the count is close, coarse enough to cost
// nothing beside the walk (lead loci x cells x outcomes).
constexpr int bound_cells = 2048;
// Roundings of one product or bound, per locus, that the margin covers: a
// factor multiplied in on each side, and as many again for the pooled
// tables' own products.
constexpr int roundings_per_locus = 4;

// The outcomes of positive probability of the lead loci, largest value
// first, one locus after another (an outcome of probability 0 adds
// nothing to any tail).
struct lead_outcomes {
  std::vector<long double> value;
  std::vector<long double> prob;
  std::vector<std::size_t> first;  // per locus, and the end of the last
  std::size_t count(int d) const { return first[d + 1] - first[d]; }
};

lead_outcomes lead_of(const tavrolin::outcome_layout& lay, int lead) {
  lead_outcomes out;
  out.first.push_back(0);
  for (int d = 0; d < lead; ++d) {
    std::vector<point> o = tavrolin::tails::locus_outcomes(lay, d);
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
      if (!(it->prob > 0)) continue;
      out.value.push_back(it->value);
      out.prob.push_back(it->prob);
    }
    out.first.push_back(out.value.size());
  }
  return out;
}

// The largest and smallest value over the outcomes of positive
// probability of a locus (over all its outcomes where none has any), and
// its total probability.
struct locus_span {
  long double high;
  long double low;
  long double mass;
};

locus_span span_of(const tavrolin::outcome_layout& lay, int j) {
  const double* v = lay.value_column(j);
  const double* p = lay.prob_column(j);
  locus_span s{0, std::numeric_limits<long double>::infinity(), 0};
  compensated_sum mass;
  for (int pass = 0; pass < 2 && s.high == 0; ++pass) {
    for (int i = lay.first[j]; i < lay.end[j]; ++i) {
      if (pass == 0 && !(p[i] > 0)) continue;
      s.high = std::max<long double>(s.high, v[i]);
      s.low = std::min<long double>(s.low, v[i]);
    }
  }
  for (int i = lay.first[j]; i < lay.end[j]; ++i) mass.add(p[i]);
  s.mass = mass.value();
  return s;
}

// For each depth d of the lead (0 .. lead), the bounds of the loci from d
// on: the product of their largest values, of their smallest, and of their
// masses.
struct rest_bounds {
  std::vector<long double> high;
  std::vector<long double> low;
  std::vector<long double> mass;
};

rest_bounds bounds_of(const tavrolin::outcome_layout& lay, int lead) {
  const int g = lay.nloci;
  std::vector<long double> high(g + 1, 1), low(g + 1, 1), mass(g + 1, 1);
  for (int j = g - 1; j >= 0; --j) {
    const locus_span s = span_of(lay, j);
    high[j] = high[j + 1] * s.high;
    low[j] = low[j + 1] * s.low;
    mass[j] = mass[j + 1] * s.mass;
  }
  rest_bounds b;
  b.high.assign(high.begin(), high.begin() + lead + 1);
  b.low.assign(low.begin(), low.begin() + lead + 1);
  b.mass.assign(mass.begin(), mass.begin() + lead + 1);
  return b;
}

// The masses of the outer table by granule of rows, and from each granule
// to the end, so that the mass of any run of rows that ends at a block
// boundary or at the end costs a granule's rows at most.
struct granule_sums {
  std::vector<long double> mass;  // rows [g * granule_rows, (g + 1) * granule_rows)
  std::vector<long double> from;  // rows [g * granule_rows, n); one more entry, 0
};

granule_sums granules_of(const points& outer) {
  const std::size_t n = outer.size();
  const std::size_t ng = (n + granule_rows - 1) / granule_rows;
  granule_sums g;
  g.mass.assign(ng, 0);
  g.from.assign(ng + 1, 0);
  for (std::size_t q = 0; q < ng; ++q) {
    compensated_sum s;
    for (std::size_t i = q * granule_rows; i < std::min(n, (q + 1) * granule_rows); ++i)
      s.add(outer[i].prob);
    g.mass[q] = s.value();
  }
  compensated_sum s;
  for (std::size_t q = ng; q-- > 0;) {
    s.add(g.mass[q]);
    g.from[q] = s.value();
  }
  return g;
}

// The fixed work of the walk, shared read-only by the threads.
struct prune_plan {
  const lead_outcomes* lead;
  int depth;                  // lead loci
  const rest_bounds* rest;
  long double up;             // 1 + margin: a bound times it is above any product it bounds
  long double down;           // 1 - margin
  const point* outer;         // values and probabilities
  std::size_t n_outer;
  const granule_sums* granules;
  const point* inner;         // values and the probability of each row and those after it
  std::size_t n_inner;
  const long double* t;       // ascending thresholds
  int k;
  int prefix;                 // lead loci whose combinations make the units
  std::size_t prefix_units;   // their combinations
  std::size_t blocks;         // outer blocks per unit: 1, or all of them where prefix = lead
};

// What the threads share: the tasks and the count of rows walked.
struct prune_run : task_run {
  prune_run(const prune_plan& p, std::size_t units, double limit)
      : task_run(units, p.k), plan(p), max_rows(limit), rows(static_cast<std::size_t>(p.k)) {}
  const prune_plan& plan;
  const double max_rows;
  std::vector<std::atomic<std::uint64_t>> rows;  // per threshold
  std::atomic<bool> over{false};     // some threshold's count passed max_rows
};

// One worker's walk of one task.
class walker {
 public:
  walker(prune_run& run, compensated_sum* acc)
      : run_(run),
        w_(run.plan),
        acc_(acc),
        pick_(static_cast<std::size_t>(run.plan.prefix)),
        rows_(static_cast<std::size_t>(run.plan.k) + 1, 0) {}
  ~walker() { flush(); }
  walker(const walker&) = delete;
  walker& operator=(const walker&) = delete;

  void unit(std::size_t u) {
    std::size_t p = u / w_.blocks;
    const std::size_t block = u % w_.blocks;
    const lead_outcomes& lo = *w_.lead;
    // the unit's lead outcomes, the last locus of the prefix turning fastest
    std::size_t* pick = pick_.data();
    for (int d = w_.prefix; d-- > 0;) {
      pick[d] = lo.first[d] + p % lo.count(d);
      p /= lo.count(d);
    }
    long double c = 1;
    long double pr = 1;
    for (int d = 0; d < w_.prefix; ++d) {
      c *= lo.value[pick[d]];
      pr *= lo.prob[pick[d]];
    }
    std::size_t r0 = 0;
    std::size_t r1 = w_.n_outer;
    if (w_.blocks > 1) {
      r0 = block * block_rows;
      r1 = std::min(r0 + block_rows, w_.n_outer);
    }
    node(w_.prefix, c, pr, 0, w_.k, r0, r1);
  }

  // Adds the rows counted here to the shared counts, and stops the walk
  // once one of them has passed the bound.
  void flush() {
    if (pending_ == 0) return;
    std::int64_t r = 0;
    for (std::size_t m = 0; m + 1 < rows_.size(); ++m) {
      r += rows_[m];
      rows_[m] = 0;
      if (r == 0) continue;
      const std::uint64_t add = static_cast<std::uint64_t>(r);
      const std::uint64_t total = run_.rows[m].fetch_add(add) + add;
      if (static_cast<double>(total) > run_.max_rows) {
        run_.over.store(true);
        run_.stop.store(true);
      }
    }
    rows_.back() = 0;
    pending_ = 0;
  }

 private:
  // The node at depth d with partial product c and probability pr, for the
  // thresholds [lo, hi) still open; false when it adds nothing to any of
  // them (nor, then, does a later sibling of smaller value).
  bool node(int d, long double c, long double pr, int lo, int hi, std::size_t r0,
            std::size_t r1) {
    count(lo, hi, 1);
    const long double* t = w_.t;
    const long double top = c * w_.rest->high[d] * w_.up;
    // thresholds at or above every product of the subtree: a suffix
    const int z = static_cast<int>(
        std::partition_point(t + lo, t + hi, [top](long double x) { return x < top; }) - t);
    if (z == lo) return false;
    int f = lo;
    if (w_.blocks == 1) {
      // thresholds below every product of the subtree: a prefix
      const long double bottom = c * w_.rest->low[d] * w_.down;
      f = static_cast<int>(
          std::partition_point(t + lo, t + z, [bottom](long double x) { return x < bottom; }) -
          t);
      const long double whole = pr * w_.rest->mass[d];
      for (int m = lo; m < f; ++m) acc_[m].add(whole);
    }
    if (f == z || run_.stop.load(std::memory_order_relaxed)) return true;
    if (d == w_.depth) {
      leaf(c, pr, f, z, r0, r1);
      if (pending_ >= flush_rows) flush();
      return true;
    }
    const lead_outcomes& l = *w_.lead;
    for (std::size_t i = l.first[d]; i < l.first[d + 1]; ++i)
      if (!node(d + 1, c * l.value[i], pr * l.prob[i], f, z, r0, r1)) break;
    return true;
  }

  // A full lead combination against outer rows [r0, r1) and the inner table.
  void leaf(long double c, long double pr, int lo, int hi, std::size_t r0, std::size_t r1) {
    const point* a = w_.outer;
    const point* b = w_.inner;
    const std::size_t nb = w_.n_inner;
    const long double b_high = b[nb - 1].value;
    const long double b_low = b[0].value;
    const long double b_mass = b[0].prob;
    for (int m = lo; m < hi; ++m) {
      const long double tm = w_.t[m];
      std::uint64_t walked = 1;
      // rows [r0, i_lo) meet no inner row above tm; rows [i_hi, r1) meet only such rows
      const std::size_t i_lo = static_cast<std::size_t>(
          std::partition_point(a + r0, a + r1,
                               [=](const point& x) { return !((c * x.value) * b_high > tm); }) -
          a);
      if (i_lo == r1) {
        count(m, m + 1, walked);
        continue;
      }
      const std::size_t i_hi = static_cast<std::size_t>(
          std::partition_point(a + i_lo, a + r1,
                               [=](const point& x) { return !((c * x.value) * b_low > tm); }) -
          a);
      compensated_sum sum;
      if (i_lo < i_hi) band(c, tm, i_lo, i_hi, sum, walked);
      if (i_hi < r1) sum.add(b_mass * outer_mass(i_hi, r1, walked));
      acc_[m].add(pr * sum.value());
      count(m, m + 1, walked);
    }
  }

  // Outer rows [i0, i1) against the inner table, each meeting some inner row
  // above tm and not all of them: the mass of the inner rows above tm times
  // that of the outer row. A block's terms are added plainly, as tail_meet()
  // does, and the blocks' sums compensated.
  void band(long double c, long double tm, std::size_t i0, std::size_t i1, compensated_sum& sum,
            std::uint64_t& walked) {
    const point* a = w_.outer;
    const point* b = w_.inner;
    const std::size_t nb = w_.n_inner;
    const long double a0 = c * a[i0].value;
    // the first inner row above tm for the current outer row; it only moves
    // down as the outer value grows
    std::size_t j = static_cast<std::size_t>(
        std::partition_point(b, b + nb, [=](const point& x) { return !(a0 * x.value > tm); }) - b);
    for (std::size_t s0 = i0; s0 < i1; s0 += block_rows) {
      const std::size_t s1 = std::min(i1, s0 + block_rows);
      long double s = 0;
      for (std::size_t i = s0; i < s1; ++i) {
        const long double ai = c * a[i].value;
        j = first_above(ai, tm, j, walked);
        s += a[i].prob * b[j].prob;
      }
      sum.add(s);
      walked += s1 - s0;
    }
  }

  // The first inner row at or before j whose product with ai is above tm,
  // given that row j's is: steps of 1, 2, 4, ... down, then a binary search
  // between the last two.
  std::size_t first_above(long double ai, long double tm, std::size_t j, std::uint64_t& walked) {
    const point* b = w_.inner;
    auto above = [=](std::size_t r) { return ai * b[r].value > tm; };
    std::size_t hi = j;
    std::size_t step = 1;
    std::size_t lo = 0;
    for (;;) {
      ++walked;
      if (hi < step) break;
      if (!above(hi - step)) {
        lo = hi - step + 1;
        break;
      }
      hi -= step;
      step <<= 1;
    }
    if (lo == hi) return hi;
    return static_cast<std::size_t>(
        std::partition_point(b + lo, b + hi, [=](const point& x) { return !(ai * x.value > tm); }) -
        b);
  }

  // The mass of outer rows [i, r1), r1 the end of the table or of a block.
  long double outer_mass(std::size_t i, std::size_t r1, std::uint64_t& walked) {
    const point* a = w_.outer;
    const granule_sums& g = *w_.granules;
    compensated_sum s;
    const std::size_t edge = std::min(r1, (i + granule_rows - 1) / granule_rows * granule_rows);
    long double head = 0;
    for (std::size_t r = i; r < edge; ++r) head += a[r].prob;
    walked += edge - i;
    s.add(head);
    if (edge < r1) {
      const std::size_t q = edge / granule_rows;
      if (r1 == w_.n_outer) {
        s.add(g.from[q]);
      } else {
        for (std::size_t e = q; e < r1 / granule_rows; ++e) s.add(g.mass[e]);
        walked += r1 / granule_rows - q;
      }
    }
    return s.value();
  }

  // Counts `n` rows for each of thresholds [lo, hi).
  void count(int lo, int hi, std::uint64_t n) {
    rows_[static_cast<std::size_t>(lo)] += static_cast<std::int64_t>(n);
    rows_[static_cast<std::size_t>(hi)] -= static_cast<std::int64_t>(n);
    pending_ += n;
  }

  prune_run& run_;
  const prune_plan& w_;
  compensated_sum* acc_;
  std::vector<std::size_t> pick_;  // the outcome of each prefix locus in the current unit
  // The rows counted here and not yet added to the shared counts, as
  // differences: threshold m's count is the sum of the first m + 1.
  std::vector<std::int64_t> rows_;
  std::uint64_t pending_ = 0;
};

// The units [u0, u1) of one task into acc, walked by one worker.
void prune_units(prune_run& run, std::size_t u0, std::size_t u1, compensated_sum* acc) {
  walker walk(run, acc);
  for (std::size_t u = u0; u < u1 && !run.stop.load(std::memory_order_relaxed); ++u) walk.unit(u);
}

// The number of combinations of the lead whose sum of per-locus cells (one
// cell per locus, from `cell`) is at most each total 0 .. top, cumulated.
template <typename Cell>
std::vector<double> combinations_within(const lead_outcomes& l, int depth, int top, Cell cell) {
  std::vector<double> n(static_cast<std::size_t>(top) + 1, 0.0);
  std::vector<double> next(n.size());
  n[0] = 1;
  for (int d = 0; d < depth; ++d) {
    std::vector<double> at(n.size(), 0.0);
    for (std::size_t i = l.first[d]; i < l.first[d + 1]; ++i) {
      const double x = cell(d, i);
      if (x <= top) at[static_cast<std::size_t>(x)] += 1;
    }
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t h = 0; h < at.size(); ++h) {
      if (at[h] == 0) continue;
      for (std::size_t s = h; s < n.size(); ++s) next[s] += at[h] * n[s - h];
    }
    n.swap(next);
  }
  for (std::size_t s = 1; s < n.size(); ++s) n[s] += n[s - 1];
  return n;
}

// A lower bound of the rows the walk counts for each threshold: the leaves
// that no bound cuts (their product with the largest rest is surely above
// it, and with the smallest surely not) each count one. The logarithms of
// the lead outcomes are rounded up to cells, which only undercounts.
std::vector<double> least_rows(const lead_outcomes& l, int depth, const rest_bounds& rest,
                               const std::vector<long double>& t) {
  std::vector<double> rows(t.size(), 0.0);
  if (depth == 0) return rows;
  double all = 1;
  double spread = 0;
  std::vector<double> high(static_cast<std::size_t>(depth)), low(static_cast<std::size_t>(depth));
  for (int d = 0; d < depth; ++d) {
    if (l.count(d) == 0) return rows;
    all *= static_cast<double>(l.count(d));
    high[d] = std::log(static_cast<double>(l.value[l.first[d]]));
    low[d] = std::log(static_cast<double>(l.value[l.first[d + 1] - 1]));
    spread += high[d] - low[d];
  }
  const double width = std::max(spread / bound_cells, 1e-6);
  const int top = bound_cells + depth;  // the most cells a combination can take
  auto cell_of = [width](double x) { return std::ceil(x / width); };
  // how far below its largest (above its smallest) value each outcome is
  const std::vector<double> below = combinations_within(l, depth, top, [&](int d, std::size_t i) {
    return cell_of(high[d] - std::log(static_cast<double>(l.value[i])));
  });
  const std::vector<double> above = combinations_within(l, depth, top, [&](int d, std::size_t i) {
    return cell_of(std::log(static_cast<double>(l.value[i])) - low[d]);
  });
  const double log_high = std::log(static_cast<double>(rest.high[0]));
  const double log_low = std::log(static_cast<double>(rest.low[0]));
  auto within = [&](const std::vector<double>& cum, double room) {
    // combinations whose cells sum to at most room / width - 2: a cell of
    // margin each for the rounding of the logarithms and the bounds
    if (!std::isfinite(room)) return room > 0 ? all : 0.0;
    const double cells = std::floor(room / width) - 2;
    if (cells < 0) return 0.0;
    return cum[static_cast<std::size_t>(std::min<double>(cells, top))];
  };
  for (std::size_t m = 0; m < t.size(); ++m) {
    const long double tm = t[m];
    const double lt = std::log(static_cast<double>(tm));
    // not cut as empty: the cells below the largest are fewer than the room
    const double open = std::isnan(lt) ? 0.0 : within(below, log_high - lt);
    // cut as whole: at least this many, the rest of those within the room
    const double whole = tm < 0 || std::isnan(lt) ? all : all - within(above, lt - log_low);
    rows[m] = std::max(0.0, open - whole);
  }
  return rows;
}

}  // namespace

List tail_prune(const NumericVector& thresholds, const NumericMatrix& values,
                const NumericMatrix& probs, const IntegerVector& first_row,
                const IntegerVector& end_row, int lead, int split, double max_rows, int threads,
                bool progress) {
  const std::vector<long double> t = tavrolin::checked_thresholds(thresholds);
  const int k = static_cast<int>(t.size());
  const tavrolin::outcome_layout lay =
      checked_walk_layout(values, probs, first_row, end_row, lead, split);
  if (std::isnan(max_rows) || max_rows < 0)
    tavrolin::arg_error("max_rows", "must be a number of at least 0; got %s",
                        tavrolin::r_number(max_rows));
  tavrolin::check_threads(threads);
  // The outer half is what the lead loci leave before the split; the inner
  // one is the split's alone, even when no loci lie between them.
  check_table_size(lay, lead, split, "lead");
  check_table_size(lay, split, lay.nloci, "split");

  NumericVector out = tavrolin::alloc_numeric(k);
  // An incomplete walk has no tails: they read NA rather than whatever the
  // vector held.
  auto result = [&out](const std::vector<double>& rows, bool complete) {
    if (!complete) std::fill(out.begin(), out.end(), NA_REAL);
    return List::create(Rcpp::Named("tail") = out,
                        Rcpp::Named("rows") = NumericVector(rows.begin(), rows.end()),
                        Rcpp::Named("complete") = complete);
  };
  if (k == 0) return result({}, true);

  const lead_outcomes leads = lead_of(lay, lead);
  const rest_bounds rest = bounds_of(lay, lead);
  const std::vector<double> least = least_rows(leads, lead, rest, t);
  if (*std::max_element(least.begin(), least.end()) > max_rows) return result(least, false);

  // the prefix of the lead whose combinations make the units
  int prefix = 0;
  std::size_t prefix_units = 1;
  while (prefix < lead && prefix_units < unit_target) prefix_units *= leads.count(prefix++);

  // The bar counts the loci multiplied out, then the tasks of the walk.
  const double outer_bound = half_entries(lay, lead, split);
  const double blocks_bound =
      prefix_units < unit_target ? std::ceil(outer_bound / block_rows) : 1.0;
  const std::size_t tasks_bound =
      tasks_bound_for(static_cast<double>(prefix_units) * blocks_bound, k);
  ProgressGuard guard(static_cast<unsigned long>(lay.nloci + tasks_bound), progress);

  points outer;
  points inner;
  if (!build_halves(lay, lead, split, threads, outer, inner, guard))
    throw Rcpp::internal::InterruptedException();
  const granule_sums granules = granules_of(outer);

  const long double margin = static_cast<long double>(roundings_per_locus) * (lay.nloci + 1) *
                             std::numeric_limits<long double>::epsilon();
  prune_plan plan{&leads,       lead,         &rest,        1 + margin,   1 - margin,
                  outer.data(), outer.size(), &granules,    inner.data(), inner.size(),
                  t.data(),     k,            prefix,       prefix_units, 1};
  if (prefix_units < unit_target) plan.blocks = (plan.n_outer + block_rows - 1) / block_rows;

  prune_run run(plan, plan.prefix_units * plan.blocks, max_rows);
  auto walk = [&run](std::size_t u0, std::size_t u1, compensated_sum* acc) {
    prune_units(run, u0, u1, acc);
  };
  if (!run_tasks(run, threads, walk, guard)) throw Rcpp::internal::InterruptedException();
  std::vector<double> walked(static_cast<std::size_t>(k));
  for (int m = 0; m < k; ++m) walked[m] = static_cast<double>(run.rows[m].load());
  if (run.over.load()) return result(walked, false);
  guard.add(static_cast<unsigned long>(tasks_bound - std::min(tasks_bound, run.tasks)));
  add_tasks(run, out.begin());
  return result(walked, true);
}
