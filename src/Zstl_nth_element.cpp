#include <algorithm>

#include "checks.h"
#include "routines.h"

namespace {

// Descending order with NaN after every number. On numbers it answers exactly
// as a plain greater-than, so NaN-free input is arranged just as with
// std::greater; unlike greater-than it is a strict weak order when NaN is
// present, which nth_element requires.
struct descending_nan_last {
  bool operator()(double a, double b) const { return a > b || (b != b && a == a); }
};

}  // namespace

NumericVector Zstl_nth_element(const NumericVector& x, int n) {
  const R_xlen_t len = x.size();
  if (n == NA_INTEGER)
    tavrolin::arg_error("n", "is NA; it must lie in 0..%lld (the length of 'x')",
                        static_cast<long long>(len));
  if (n < 0 || n > len)
    tavrolin::arg_error("n", "is %d; it must lie in 0..%lld (the length of 'x')", n,
                        static_cast<long long>(len));
  // The duplicate keeps the attributes of `x` as they are: names are not
  // moved with the values.
  NumericVector out = Rcpp::clone(x);
  if (n < len) std::nth_element(out.begin(), out.begin() + n, out.end(), descending_nan_last());
  return out;
}
