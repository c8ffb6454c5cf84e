// One exact upper-tail probability of a product of independent per-locus
// factors: the combinations are walked as for the full distribution, but
// only the probabilities of those above the threshold are added up.
#include <Rcpp.h>

#include "productdist.h"
#include "routines.h"

double Zexactq(double threshold, const NumericMatrix& values, const NumericMatrix& probs,
               const IntegerVector& first_row, const IntegerVector& end_row, double zero_mass) {
  const tavrolin::outcome_layout lay =
      tavrolin::checked_layout(values, probs, first_row, end_row, values.ncol(), "values");
  const int last = lay.nloci - 1;
  const double* v = lay.value_column(last);
  const double* p = lay.prob_column(last);
  const int s = lay.first[last];
  const int e = lay.end[last];
  const long double q = threshold;
  // A product of 0 is above any negative threshold; NaN counts as not above 0.
  long double sum = threshold > 0 ? 0.0L : static_cast<long double>(zero_mass);
  tavrolin::walk_combinations(lay, [&](long double vprod, long double pprod) {
    long double s_local = sum;
    for (int i = s; i < e; ++i)
      if (vprod * v[i] > q) s_local += pprod * p[i];
    sum = s_local;
  });
  return static_cast<double>(sum);
}
