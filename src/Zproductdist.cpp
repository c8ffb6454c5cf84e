// The exact distribution of a product of independent per-locus factors:
// every combination of outcomes becomes an event, the events are sorted by
// value and equal values pooled.
//
// The events are not kept as `eventprob` records of 32 bytes (two 80-bit
// numbers padded to 16 bytes each) but packed into 20 bytes: the value's 10
// significant bytes, turned into an integer key that orders like the value
// while sorting, and the probability's 10 bytes. A radix sort on the key
// (packed_sort.h) is several times faster than a comparison sort on
// extended-precision values and needs little memory beyond the packed list.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <limits>
#include <vector>

#include "checks.h"
#include "kernel_choice.h"
#include "packed_sort.h"
#include "productdist.h"
#include "routines.h"

namespace {

using tavrolin::eventprob;
using namespace tavrolin::packed;

// Pools runs of equal values (compared in extended precision, so NaN opens
// a group of its own) in place and returns the number of groups.
template <typename Get, typename Put>
std::size_t pool_equal(std::size_t n, Get get, Put put) {
  eventprob group = get(0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const eventprob e = get(i);
    if (e.event == group.event) {
      group.prob += e.prob;
    } else {
      put(k++, group);
      group = e;
    }
  }
  put(k++, group);
  return k;
}

// Writes "x" and the probabilities, or with `cumulative` the probabilities
// at most and above each value; the upper tail is formed from the pooled
// probabilities before they become running sums.
template <typename Get>
List distribution_list(std::size_t k, Get get, bool cumulative) {
  const R_xlen_t nk = static_cast<R_xlen_t>(k);
  NumericVector x = tavrolin::alloc_numeric(nk);
  NumericVector f = tavrolin::alloc_numeric(nk);
  double* px = x.begin();
  double* pf = f.begin();
  if (!cumulative) {
    for (std::size_t j = 0; j < k; ++j) {
      const eventprob e = get(j);
      px[j] = static_cast<double>(e.event);
      pf[j] = static_cast<double>(e.prob);
    }
    return List::create(Rcpp::Named("x") = x, Rcpp::Named("fx") = f);
  }
  NumericVector tail = tavrolin::alloc_numeric(nk);
  double* pt = tail.begin();
  pt[k - 1] = 0;
  for (std::size_t j = k - 1; j-- > 0;)
    pt[j] = static_cast<double>(get(j + 1).prob + static_cast<long double>(pt[j + 1]));
  long double below = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const eventprob e = get(j);
    below = j == 0 ? e.prob : e.prob + below;
    px[j] = static_cast<double>(e.event);
    pf[j] = static_cast<double>(below);
  }
  return List::create(Rcpp::Named("x") = x, Rcpp::Named("Fx") = f, Rcpp::Named("Fxbar") = tail);
}

long long exact_event_count(const tavrolin::outcome_layout& lay, bool zero, bool infinite) {
  long long combinations = 1;
  for (int j = 0; j < lay.nloci; ++j) {
    combinations *= lay.end[j] - lay.first[j];  // both factors below 2^31
    if (combinations > INT_MAX)
      tavrolin::arg_error("event_count",
                          "cannot count the events: the loci have more than %d combinations",
                          INT_MAX);
  }
  const long long total = combinations + zero + infinite;
  if (total > INT_MAX)
    tavrolin::arg_error("event_count", "cannot count the %lld events: the most is %d", total,
                        INT_MAX);
  return total;
}

// Fills `store(w, value, prob)` for every event in the order of the walk.
template <typename Store>
void enumerate_events(const tavrolin::outcome_layout& lay, std::size_t n, double zero_mass,
                      double infinite_mass, Store store) {
  std::size_t w = 0;
  if (zero_mass > 0) store(w++, 0.0L, static_cast<long double>(zero_mass));
  if (infinite_mass > 0)
    store(n - 1, std::numeric_limits<long double>::infinity(),
          static_cast<long double>(infinite_mass));
  const int last = lay.nloci - 1;
  const double* v = lay.value_column(last);
  const double* p = lay.prob_column(last);
  const int s = lay.first[last];
  const int e = lay.end[last];
  tavrolin::walk_combinations(lay, [&](long double vprod, long double pprod) {
    for (int i = s; i < e; ++i) store(w++, vprod * v[i], pprod * p[i]);
  });
}

List packed_distribution(const tavrolin::outcome_layout& lay, std::size_t n, double zero_mass,
                         double infinite_mass, bool cumulative) {
  packed_list events(n);
  packed_event* ev = events.data();
  enumerate_events(lay, n, zero_mass, infinite_mass,
                   [ev](std::size_t w, long double value, long double prob) {
                     store_extended(ev[w].bytes, value);
                     store_extended(ev[w].bytes + key_bytes, prob);
                   });
  radix_sort(events);
  ev = events.data();
  const std::size_t k = pool_packed(ev, n);
  return distribution_list(
      k,
      [ev](std::size_t i) {
        eventprob e;
        e.event = load_extended(ev[i].bytes);
        e.prob = load_extended(ev[i].bytes + key_bytes);
        return e;
      },
      cumulative);
}

List record_distribution(const tavrolin::outcome_layout& lay, std::size_t n, double zero_mass,
                         double infinite_mass, bool cumulative) {
  std::vector<eventprob> events(n);
  eventprob* ev = events.data();
  enumerate_events(lay, n, zero_mass, infinite_mass,
                   [ev](std::size_t w, long double value, long double prob) {
                     ev[w].event = value;
                     ev[w].prob = prob;
                   });
  std::sort(events.begin(), events.end());
  const auto get = [ev](std::size_t i) { return ev[i]; };
  const std::size_t k = pool_equal(n, get, [ev](std::size_t i, const eventprob& e) { ev[i] = e; });
  return distribution_list(k, get, cumulative);
}

}  // namespace

List Zproductdist(const NumericMatrix& values, const NumericMatrix& probs,
                  const IntegerVector& first_row, const IntegerVector& end_row, int event_count,
                  double zero_mass, double infinite_mass, bool cumulative) {
  const tavrolin::outcome_layout lay =
      tavrolin::checked_layout(values, probs, first_row, end_row, first_row.size(), "first_row");
  const long long exact = exact_event_count(lay, zero_mass > 0, infinite_mass > 0);
  if (event_count == NA_INTEGER)
    tavrolin::arg_error("event_count", "is NA, but the loci and masses make %lld events", exact);
  if (event_count != exact)
    tavrolin::arg_error("event_count", "is %d, but the loci and masses make %lld events",
                        event_count, exact);
  const std::size_t n = static_cast<std::size_t>(exact);
  // The packed radix sort is the fast path; TAVROLIN_SIMD=portable forces
  // the comparison sort of records, the portable one.
  if (packed_events && tavrolin::kernels::choice().packed_sort)
    return packed_distribution(lay, n, zero_mass, infinite_mass, cumulative);
  return record_distribution(lay, n, zero_mass, infinite_mass, cumulative);
}
