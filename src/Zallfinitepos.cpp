/*
 * Checks that positions from..to of a numeric vector, 1-based and inclusive, hold only positive,
 * finite, normal doubles, stopping at the first that does not.
 */
#include <cfloat>

#include "checks.h"
#include "routines.h"

namespace {

// True when every value is a finite, positive, normal number. NaN and NA
// fail both comparisons.
bool all_finite_positive(const double* x, R_xlen_t n) {
  for (R_xlen_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (!(v >= DBL_MIN && v <= DBL_MAX)) return false;
  }
  return true;
}

}  // namespace

bool Zallfinitepos(const NumericVector& x, int from, int to) {
  // NA_INTEGER is the smallest int, so it has to be caught before from - 1 can overflow.
  if (from == NA_INTEGER) tavrolin::arg_error("from", "is NA; it must be a position in 'x'");
  if (to == NA_INTEGER) tavrolin::arg_error("to", "is NA; it must be a position in 'x'");
  // Tested ahead of the bounds, so from = 5, to = 4 passes for a vector of any length.
  if (from - 1 >= to) return true;  // an empty range
  const R_xlen_t len = x.size();
  if (from < 1)
    tavrolin::arg_error("from", "is %d; it must lie in 1..%lld (the length of 'x') when "
                        "'from' <= 'to'", from, static_cast<long long>(len));
  if (to > len)
    tavrolin::arg_error("to", "is %d; it must lie in 1..%lld (the length of 'x') when "
                        "'from' <= 'to'", to, static_cast<long long>(len));
  return all_finite_positive(x.begin() + (from - 1), static_cast<R_xlen_t>(to) - from + 1);
}
