// Shrinks a discrete distribution to at most `max_points` points by pooling
// neighbouring values within a relative distance that widens geometrically
// from pass to pass.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "checks.h"
#include "productdist.h"
#include "routines.h"

namespace {

enum representative { first_value = 1, last_value = 2, weighted_mean = 3 };

// The first element whose name is exactly `name`, read as doubles the way
// the routine frame reads a numeric vector argument.
std::vector<double> numeric_element(const List& dist, const char* name) {
  SEXP names = Rf_getAttrib(dist, R_NamesSymbol);
  if (Rf_isNull(names)) throw Rcpp::index_out_of_bounds("index out of bounds");
  const R_xlen_t n = Rf_xlength(dist);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) != 0) continue;
    SEXP el = VECTOR_ELT(dist, i);
    switch (TYPEOF(el)) {
      case LGLSXP:
      case INTSXP:
      case REALSXP:
      case CPLXSXP:
      case RAWSXP:
        break;
      default:
        throw Rcpp::not_compatible("not compatible with requested type");
    }
    NumericVector v(TYPEOF(el) == REALSXP
                        ? el
                        : Rcpp::unwindProtect([&] { return Rf_coerceVector(el, REALSXP); }));
    return std::vector<double>(v.begin(), v.end());
  }
  throw Rcpp::index_out_of_bounds("index out of bounds");
}

// One pass with threshold factor h: each group starts at the first point
// not yet taken and takes the following points below its start times h.
// Compacts x and f in place and returns the number of groups.
std::size_t pool_pass(double* x, double* f, std::size_t n, double h, int method) {
  std::size_t w = 0;
  for (std::size_t g = 0; g < n;) {
    const double t = x[g] * h;
    double s = f[g];
    double m = x[g] * f[g];
    std::size_t k = g + 1;
    for (; k < n && x[k] < t; ++k) {
      s += f[k];
      if (method == weighted_mean) m += x[k] * f[k];
    }
    double value;
    if (method == last_value) {
      value = x[k - 1];
    } else if (method == weighted_mean) {
      value = m > 0 ? m / s : 0;
    } else {
      value = x[g];
    }
    x[w] = value;
    f[w] = s;
    ++w;
    g = k;
  }
  return w;
}

// The number of groups a pass would leave with an unbounded ratio: values
// that are 0, negative, infinite or NaN never pool, so no pass can go below.
std::size_t fewest_groups(const std::vector<double>& x) {
  std::size_t groups = 0;
  const std::size_t n = x.size();
  const double h = std::numeric_limits<double>::infinity();
  for (std::size_t g = 0; g < n;) {
    const double t = x[g] * h;
    std::size_t k = g + 1;
    while (k < n && x[k] < t) ++k;
    ++groups;
    g = k;
  }
  return groups;
}

[[noreturn]] void unreachable(long max_points, std::size_t groups) {
  tavrolin::arg_error("dist",
                      "cannot be reduced to %ld points: at least %lld remain, as values that are "
                      "0, negative, infinite or NaN never pool with others",
                      max_points, static_cast<long long>(groups));
}

}  // namespace

List Zdistapprox(const List& dist, long max_points, double ratio, double ratio_factor,
                 int method) {
  std::vector<double> x = numeric_element(dist, "x");
  std::vector<double> f = numeric_element(dist, "fx");
  if (x.size() != f.size())
    tavrolin::arg_error("dist", "has %lld values in \"x\" but %lld probabilities in \"fx\"",
                        static_cast<long long>(x.size()), static_cast<long long>(f.size()));
  if (max_points < 1) tavrolin::arg_error("max_points", "is %ld; it must be 1 or more", max_points);
  if (!(ratio > 0))
    tavrolin::arg_error("ratio", "is %s; it must be above 0", tavrolin::r_number(ratio));
  if (!(ratio_factor > 1))
    tavrolin::arg_error("ratio_factor", "is %s; it must be above 1",
                        tavrolin::r_number(ratio_factor));

  // With negative probabilities a weighted mean can move a value that never
  // pools into the range that does, so the bound holds only without them.
  bool bounded = true;
  if (method == weighted_mean)
    for (double p : f)
      if (p < 0) bounded = false;
  if (bounded && x.size() > static_cast<unsigned long>(max_points)) {
    const std::size_t fewest = fewest_groups(x);
    if (fewest > static_cast<unsigned long>(max_points)) unreachable(max_points, fewest);
  }

  double r = ratio;
  std::size_t n = x.size();
  while (n > static_cast<unsigned long>(max_points)) {
    const double h = 1 + r;
    const std::size_t w = pool_pass(x.data(), f.data(), n, h, method);
    // An unbounded ratio that pools nothing pools nothing in any later pass.
    if (w == n && std::isinf(h)) unreachable(max_points, w);
    n = w;
    if (n > static_cast<unsigned long>(max_points)) r *= ratio_factor;
  }
  NumericVector out_x = tavrolin::alloc_numeric(static_cast<R_xlen_t>(n));
  NumericVector out_f = tavrolin::alloc_numeric(static_cast<R_xlen_t>(n));
  std::copy(x.begin(), x.begin() + n, out_x.begin());
  std::copy(f.begin(), f.begin() + n, out_f.begin());
  return List::create(Rcpp::Named("x") = out_x, Rcpp::Named("fx") = out_f,
                      Rcpp::Named("min.r") = r);
}
