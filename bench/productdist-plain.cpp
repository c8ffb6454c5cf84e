// Straightforward versions of the product distribution and its upper tail,
// for the benchmark: the event list as std::vector of records, std::sort,
// and the odometer stepped one combination at a time.
#include <Rcpp.h>

#include <algorithm>
#include <limits>
#include <vector>

using namespace Rcpp;

namespace {

// Ordering looks at the event alone, so records with equal events may come out of std::sort in any
// order; the merge after it adds them up either way.
struct eventprob {
  long double event = 0;
  long double prob = 0;
  bool operator<(const eventprob& other) const { return event < other.event; }
};

}  // namespace

// [[Rcpp::export]]
List plain_productdist(NumericMatrix values, NumericMatrix probs, IntegerVector first_row,
                       IntegerVector end_row, int event_count, double zero_mass,
                       double infinite_mass, bool cumulative) {
  const int G = first_row.size();
  const int L = G - 1;
  const R_xlen_t nv = values.nrow();
  const R_xlen_t np = probs.nrow();
  const double* v = values.begin();
  const double* p = probs.begin();
  // c holds the current 0-based row of each column. V and P cover only the first L columns, so the
  // last column can run through its rows without changing them.
  std::vector<int> c(first_row.begin(), first_row.end());
  std::vector<eventprob> ev(event_count);
  long double V = 1, P = 1;
  for (int j = 0; j < L; ++j) {
    V *= v[c[j] + j * nv];
    P *= p[c[j] + j * np];
  }
  int w = 0;
  // ev is never grown and w is never checked, so event_count must equal the number of combinations
  // plus one for each positive mass.
  if (zero_mass > 0) {
    ev[0].event = 0;
    ev[0].prob = zero_mass;
    w = 1;
  }
  if (infinite_mass > 0) {
    ev[event_count - 1].event = std::numeric_limits<long double>::infinity();
    ev[event_count - 1].prob = infinite_mass;
  }
  // The last column turns fastest: with 2 and 3 rows, three events are written before c[0] moves
  // on. Column 0 is never wound back, because its reaching end_row[0] ends the loop.
  while (c[0] < end_row[0]) {
    const int i = c[L];
    ev[w].event = V * v[i + L * nv];
    ev[w].prob = P * p[i + L * np];
    ++w;
    c[L] = i + 1;
    if (c[L] == end_row[L] && L > 0) {
      c[L] = first_row[L];
      for (int j = L - 1; j >= 0; --j) {
        const int old = c[j];
        const int nw = old + 1;
        c[j] = nw;
        const int r = nw == end_row[j] ? first_row[j] : nw;
        // Swapping a factor by division needs nonzero, finite entries in the leading columns; 0 /
        // 0 would leave NaN in every later product.
        V = (V / v[old + j * nv]) * v[r + j * nv];
        P = (P / p[old + j * np]) * p[r + j * np];
        if (nw != end_row[j]) break;
        if (j > 0) c[j] = first_row[j];
      }
    }
  }
  std::sort(ev.begin(), ev.end());
  std::size_t k = 0;
  // k is the last record kept, so sorted events 1, 2, 2, 4 shrink to three. Equality is tested in
  // long double, so x can still repeat a value once rounded to double.
  for (std::size_t i = 1; i < ev.size(); ++i) {
    if (ev[i].event == ev[k].event) {
      ev[k].prob += ev[i].prob;
    } else {
      ev[++k] = ev[i];
    }
  }
  ev.resize(k + 1);
  const std::size_t n = ev.size();
  NumericVector x(n), f(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = static_cast<double>(ev[j].event);
  if (!cumulative) {
    for (std::size_t j = 0; j < n; ++j) f[j] = static_cast<double>(ev[j].prob);
    return List::create(Named("x") = x, Named("fx") = f);
  }
  std::vector<double> T(n);
  T[n - 1] = 0;
  // The tail must be summed before the next loop overwrites prob with running totals.
  // Probabilities 0.2, 0.3, 0.5 give T = 0.8, 0.5, 0 and then Fx = 0.2, 0.5, 1.
  for (std::size_t j = n - 1; j-- > 0;) T[j] = static_cast<double>(ev[j + 1].prob + T[j + 1]);
  for (std::size_t j = 1; j < n; ++j) ev[j].prob = ev[j].prob + ev[j - 1].prob;
  for (std::size_t j = 0; j < n; ++j) f[j] = static_cast<double>(ev[j].prob);
  return List::create(Named("x") = x, Named("Fx") = f, Named("Fxbar") = wrap(T));
}

// [[Rcpp::export]]
double plain_exactq(double q, NumericMatrix values, NumericMatrix probs, IntegerVector first_row,
                    IntegerVector end_row, double zero_mass) {
  const int G = values.ncol();
  const int L = G - 1;
  const R_xlen_t nv = values.nrow();
  const R_xlen_t np = probs.nrow();
  const double* v = values.begin();
  const double* p = probs.begin();
  // The column count comes from values here, so first_row needs at least G entries.
  std::vector<int> c(first_row.begin(), first_row.begin() + G);
  long double V = 1, P = 1;
  for (int j = 0; j < L; ++j) {
    V *= v[c[j] + j * nv];
    P *= p[c[j] + j * np];
  }
  long double S = q > 0 ? 0.0L : static_cast<long double>(zero_mass);
  while (c[0] < end_row[0]) {
    const int i = c[L];
    // The comparison is strict: a product equal to q adds nothing.
    if (V * v[i + L * nv] > q) S += P * p[i + L * np];
    c[L] = i + 1;
    if (c[L] == end_row[L] && L > 0) {
      c[L] = first_row[L];
      for (int j = L - 1; j >= 0; --j) {
        const int old = c[j];
        const int nw = old + 1;
        c[j] = nw;
        const int r = nw == end_row[j] ? first_row[j] : nw;
        V = (V / v[old + j * nv]) * v[r + j * nv];
        P = (P / p[old + j * np]) * p[r + j * np];
        if (nw != end_row[j]) break;
        if (j > 0) c[j] = first_row[j];
      }
    }
  }
  return static_cast<double>(S);
}
