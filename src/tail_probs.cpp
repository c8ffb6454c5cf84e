// Upper-tail probabilities of a product of independent per-locus factors at
// many thresholds in one walk over the combinations.
//
// Each combination's product is placed among the sorted thresholds and its
// probability added to that bucket; suffix sums of the buckets then give the
// mass strictly above every threshold. Sums stay in extended precision.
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

// How many of the k ascending thresholds lie below x: the bucket of x. A
// product that is not a number is above none of them.
inline int bucket_of(const long double* t, int k, long double x) {
  return static_cast<int>(std::lower_bound(t, t + k, x) - t);
}

std::vector<long double> checked_thresholds(const NumericVector& thresholds) {
  const R_xlen_t k = thresholds.size();
  if (k > INT_MAX - 1) tavrolin::arg_error("thresholds", "has more than %d entries", INT_MAX - 1);
  std::vector<long double> t(thresholds.begin(), thresholds.end());
  for (R_xlen_t m = 0; m < k; ++m) {
    if (std::isnan(thresholds[m]))
      tavrolin::arg_error("thresholds", "holds %s at position %d", tavrolin::r_number(thresholds[m]),
                          static_cast<int>(m + 1));
    if (m > 0 && thresholds[m] < thresholds[m - 1])
      tavrolin::arg_error("thresholds", "must be in ascending order; position %d holds %s after %s",
                          static_cast<int>(m + 1), tavrolin::r_number(thresholds[m]),
                          tavrolin::r_number(thresholds[m - 1]));
  }
  return t;
}

// The last locus' values in ascending order (none NaN): then, for a
// positive running product, its products ascend too, and a run of them in
// one bucket can be summed in a register.
bool ascending(const double* v, int s, int e) {
  for (int i = s; i < e; ++i)
    if (std::isnan(v[i]) || (i > s && v[i] < v[i - 1])) return false;
  return true;
}

}  // namespace

NumericVector tail_probs(const NumericVector& thresholds, const NumericMatrix& values,
                         const NumericMatrix& probs, const IntegerVector& first_row,
                         const IntegerVector& end_row, const NumericVector& carry) {
  const std::vector<long double> t = checked_thresholds(thresholds);
  const int k = static_cast<int>(t.size());
  if (carry.size() != 2 * static_cast<R_xlen_t>(k))
    tavrolin::arg_error("carry", "has %d entries; it needs two per threshold (%d)",
                        static_cast<long long>(carry.size()), 2 * static_cast<long long>(k));
  const tavrolin::outcome_layout lay =
      tavrolin::checked_layout(values, probs, first_row, end_row, values.ncol(), "values");

  const int last = lay.nloci - 1;
  const double* v = lay.value_column(last);
  const double* p = lay.prob_column(last);
  const int s = lay.first[last];
  const int e = lay.end[last];
  const bool sorted_last = ascending(v, s, e);
  const long double* tk = t.data();
  // bucket[b]: mass of the products above exactly b thresholds.
  std::vector<long double> bucket(static_cast<size_t>(k) + 1, 0.0L);
  long double* bk = bucket.data();

  tavrolin::walk_combinations(lay, [&](long double vprod, long double pprod) {
    if (sorted_last && vprod > 0) {
      int b = bucket_of(tk, k, vprod * v[s]);
      long double run = 0;
      for (int i = s; i < e; ++i) {
        const long double x = vprod * v[i];
        if (b < k && tk[b] < x) {
          bk[b] += run;
          run = 0;
          b += 1 + bucket_of(tk + b + 1, k - b - 1, x);
        }
        run += pprod * p[i];
      }
      bk[b] += run;
    } else {
      for (int i = s; i < e; ++i) bk[bucket_of(tk, k, vprod * v[i])] += pprod * p[i];
    }
  });

  NumericVector out = tavrolin::alloc_numeric(2 * static_cast<R_xlen_t>(k));
  long double above = 0;
  for (int m = k - 1; m >= 0; --m) {
    above += bk[m + 1];
    const long double sum =
        static_cast<long double>(carry[m]) + static_cast<long double>(carry[k + m]) + above;
    const double high = static_cast<double>(sum);
    out[m] = high;
    out[k + m] = static_cast<double>(sum - high);
  }
  return out;
}
