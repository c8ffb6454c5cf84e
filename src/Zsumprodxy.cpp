#include "routines.h"

namespace {

// Each product is rounded to double; only the running sum is extended.
long double sum_of_products(const double* x, const double* y, R_xlen_t n) {
  long double acc = 0.0L;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double product = x[i] * y[i];
    acc += product;
  }
  return acc;
}

}  // namespace

double Zsumprodxy(const NumericVector& x, const NumericVector& y) {
  // Rcpp's bounds-checked access would fail on the first element `y` lacks;
  // the same error is raised before any reading.
  if (y.size() < x.size()) throw Rcpp::index_out_of_bounds("index out of bounds");
  return static_cast<double>(sum_of_products(x.begin(), y.begin(), x.size()));
}
