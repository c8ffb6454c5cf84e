#include <climits>

#include "checks.h"
#include "routines.h"

namespace {

// The number of break points not greater than v, by bisection over the whole
// of `breaks`: the first index whose break point is greater than v. A NaN v
// compares false everywhere and lands at the end. Unsorted break points give
// some index in 0..nbreaks, never a read outside them.
inline R_xlen_t upper_bound_position(const double* breaks, R_xlen_t nbreaks, double v) {
  R_xlen_t first = 0;
  R_xlen_t len = nbreaks;
  while (len > 0) {
    const R_xlen_t half = len / 2;
    if (breaks[first + half] > v) {
      len = half;
    } else {
      first += half + 1;
      len -= half + 1;
    }
  }
  return first;
}

}  // namespace

IntegerVector ZfindIntervalcpp(const NumericVector& x, const NumericVector& breaks) {
  const R_xlen_t nbreaks = breaks.size();
  // Positions are returned as R integers.
  if (nbreaks > INT_MAX)
    tavrolin::arg_error("breaks", "has %lld elements; at most %d are supported",
                        static_cast<long long>(nbreaks), INT_MAX);
  const R_xlen_t n = x.size();
  IntegerVector out(tavrolin::alloc_vector(INTSXP, n));
  const double* v = x.begin();
  const double* b = breaks.begin();
  int* dst = out.begin();
  for (R_xlen_t i = 0; i < n; ++i)
    dst[i] = static_cast<int>(upper_bound_position(b, nbreaks, v[i]));
  return out;
}
