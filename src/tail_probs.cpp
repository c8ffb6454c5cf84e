// Upper-tail probabilities of a product of independent per-locus factors at
// many thresholds in one walk over the combinations.
//
// The trailing loci are multiplied out into a sorted table; for each
// combination of the other loci, a search per threshold finds where the
// products cross it, and a suffix sum of the table gives the mass above.
// Products and sums stay in extended precision.
//
// The caller walks a large product in pieces (a range of rows of the first
// locus per call, so that R can be interrupted between calls) and hands the
// running sums from one call to the next as `carry`: per threshold a double
// and the double remainder of the extended-precision sum, which together
// hold it exactly, so that pieces add up as one walk would.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "checks.h"
#include "productdist.h"
#include "routines.h"

namespace {

// The trailing loci are multiplied out into one table of at most this many
// outcomes (2 MB), sorted by value with suffix sums of the probabilities, so
// that each combination of the other loci costs a search per threshold
// instead of a pass over the table.
constexpr int table_cap = 1 << 16;

// How many of the k ascending thresholds lie below x: the bucket of x. A
// product that is not a number is above none of them.
inline int bucket_of(const long double* t, int k, long double x) {
  return static_cast<int>(std::lower_bound(t, t + k, x) - t);
}

struct outcome {
  long double value;
  long double prob;
};

// The combinations of the trailing loci as one table of outcomes, products
// in extended precision. When no value is NaN (`sorted`) the table is in
// ascending order of value and `above[i]` is the probability of rows i ..
// n - 1 (above[n] = 0).
struct trailing_table {
  std::vector<outcome> rows;
  std::vector<long double> above;
  bool sorted = false;
};

// How many trailing loci (at least one) fit into one table.
int trailing_loci(const tavrolin::outcome_layout& lay) {
  int m = 1;
  long long size = lay.end[lay.nloci - 1] - lay.first[lay.nloci - 1];
  while (m < lay.nloci) {
    const int j = lay.nloci - 1 - m;
    const long long next = size * (lay.end[j] - lay.first[j]);
    if (next > table_cap) break;
    size = next;
    ++m;
  }
  return m;
}

trailing_table multiply_out(const tavrolin::outcome_layout& lay, int from) {
  trailing_table tab;
  tab.rows.push_back({1.0L, 1.0L});
  std::vector<outcome> next;
  for (int j = lay.nloci - 1; j >= from; --j) {
    const double* v = lay.value_column(j);
    const double* p = lay.prob_column(j);
    next.clear();
    for (int i = lay.first[j]; i < lay.end[j]; ++i)
      for (const outcome& o : tab.rows) next.push_back({v[i] * o.value, p[i] * o.prob});
    tab.rows.swap(next);
  }
  tab.sorted = std::none_of(tab.rows.begin(), tab.rows.end(),
                            [](const outcome& o) { return std::isnan(o.value); });
  if (!tab.sorted) return tab;
  std::sort(tab.rows.begin(), tab.rows.end(),
            [](const outcome& a, const outcome& b) { return a.value < b.value; });
  const size_t n = tab.rows.size();
  tab.above.assign(n + 1, 0.0L);
  for (size_t i = n; i-- > 0;) tab.above[i] = tab.above[i + 1] + tab.rows[i].prob;
  return tab;
}

// The first row at or after `from` whose product with vprod (> 0) is above
// x, galloping from `from`: the thresholds ascend, so each search starts
// where the last one ended.
inline int first_above(const outcome* w, int n, int from, long double vprod, long double x) {
  if (from >= n || vprod * w[from].value > x) return from;
  int lo = from;  // vprod * w[lo] <= x
  int step = 1;
  int hi = from + 1;
  while (hi < n && !(vprod * w[hi].value > x)) {
    lo = hi;
    step *= 2;
    hi = n - lo > step ? lo + step : n;
  }
  // vprod * w[lo] <= x, and hi == n or vprod * w[hi] > x.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (vprod * w[mid].value > x) hi = mid; else lo = mid;
  }
  return hi;
}

// Adds the table's combinations with running products (vprod, pprod).
// Sorted table, vprod > 0: the products ascend with the rows, so the mass
// above threshold m is pprod times a suffix sum, added to `above_t[m]`.
// Otherwise each product goes to its bucket (`bucket`, summed up later).
void add_combinations(const trailing_table& tab, long double vprod, long double pprod,
                      const long double* t, int k, long double* above_t, long double* bucket) {
  const outcome* w = tab.rows.data();
  const int n = static_cast<int>(tab.rows.size());
  if (tab.sorted && vprod > 0) {
    const long double* above = tab.above.data();
    int i = 0;
    for (int m = 0; m < k; ++m) {
      i = first_above(w, n, i, vprod, t[m]);
      if (i == n) break;
      above_t[m] += pprod * above[i];
    }
  } else {
    for (int i = 0; i < n; ++i) bucket[bucket_of(t, k, vprod * w[i].value)] += pprod * w[i].prob;
  }
}

// Whether the user has asked R to stop. R's check jumps on an interrupt, so
// it runs inside R's own top-level context, which the jump cannot leave.
bool interrupt_pending() {
  return R_ToplevelExec([](void*) { R_CheckUserInterrupt(); }, nullptr) == FALSE;
}

}  // namespace

NumericVector tail_probs(const NumericVector& thresholds, const NumericMatrix& values,
                         const NumericMatrix& probs, const IntegerVector& first_row,
                         const IntegerVector& end_row, const NumericVector& carry) {
  // The caller walks a long product in many calls: an interrupt between two
  // of them ends the walk here, by R's own interrupt, whatever R is doing.
  if (interrupt_pending()) throw Rcpp::internal::InterruptedException();
  const std::vector<long double> t = tavrolin::checked_thresholds(thresholds);
  const int k = static_cast<int>(t.size());
  if (carry.size() != 2 * static_cast<R_xlen_t>(k))
    tavrolin::arg_error("carry", "has %d entries; it needs two per threshold (%d)",
                        static_cast<long long>(carry.size()), 2 * static_cast<long long>(k));
  const tavrolin::outcome_layout lay =
      tavrolin::checked_layout(values, probs, first_row, end_row, values.ncol(), "values");

  const int merged = trailing_loci(lay);
  const trailing_table tab = multiply_out(lay, lay.nloci - merged);
  const long double* tk = t.data();
  // above_t[m]: mass above threshold m; bucket[b]: mass of the products
  // above exactly b thresholds, for those that cannot be searched for.
  std::vector<long double> above_t(static_cast<size_t>(k), 0.0L);
  std::vector<long double> bucket(static_cast<size_t>(k) + 1, 0.0L);
  long double* at = above_t.data();
  long double* bk = bucket.data();

  if (merged == lay.nloci) {
    add_combinations(tab, 1.0L, 1.0L, tk, k, at, bk);
  } else {
    // The loci before the table; the last of them is looped here, the
    // others are the odometer's.
    tavrolin::outcome_layout head = lay;
    head.nloci = lay.nloci - merged;
    const int pivot = head.nloci - 1;
    const double* v = lay.value_column(pivot);
    const double* p = lay.prob_column(pivot);
    const int s = lay.first[pivot];
    const int e = lay.end[pivot];
    tavrolin::walk_combinations(head, [&](long double vprod, long double pprod) {
      for (int i = s; i < e; ++i)
        add_combinations(tab, vprod * v[i], pprod * p[i], tk, k, at, bk);
    });
  }

  NumericVector out = tavrolin::alloc_numeric(2 * static_cast<R_xlen_t>(k));
  long double above = 0;
  for (int m = k - 1; m >= 0; --m) {
    above += bk[m + 1];
    const long double sum = static_cast<long double>(carry[m]) +
                            static_cast<long double>(carry[k + m]) + at[m] + above;
    const double high = static_cast<double>(sum);
    out[m] = high;
    out[k + m] = static_cast<double>(sum - high);
  }
  return out;
}
