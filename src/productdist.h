// Products of independent per-locus factors: the per-locus outcome layout
// and its checks, the event record, and the odometer that walks every
// combination of one outcome per locus with running products.
#ifndef TAVROLIN_PRODUCTDIST_H
#define TAVROLIN_PRODUCTDIST_H

#include <Rcpp.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "checks.h"

namespace tavrolin {

// One combination of outcomes: its product value and its probability, both
// held in extended precision until they are stored in a result.
struct eventprob {
  long double event = 0;
  long double prob = 0;
  bool operator<(const eventprob& other) const { return event < other.event; }
};

// The outcomes of G loci: locus j uses rows first[j] .. end[j] - 1 of
// column j of both matrices, each addressed with its own row count.
struct outcome_layout {
  const double* values = nullptr;
  const double* probs = nullptr;
  R_xlen_t values_nrow = 0;
  R_xlen_t probs_nrow = 0;
  std::vector<int> first;
  std::vector<int> end;
  int nloci = 0;

  const double* value_column(int j) const { return values + j * values_nrow; }
  const double* prob_column(int j) const { return probs + j * probs_nrow; }
};

// A number as R prints it in messages: NA, NaN, Inf and -Inf by name.
inline std::string r_number(double x) {
  if (R_IsNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  return tfm::format("%.15g", x);
}

namespace detail {

inline void check_columns(const Rcpp::NumericMatrix& m, const char* name, int nloci) {
  if (m.ncol() < nloci)
    arg_error(name, "has %d columns, fewer than the %d loci", m.ncol(), nloci);
}

inline void check_entries(const Rcpp::IntegerVector& v, const char* name, int nloci) {
  if (v.size() < nloci)
    arg_error(name, "has %d entries, fewer than the %d loci", static_cast<long long>(v.size()),
              nloci);
}

inline void check_range(int s, int e, int locus, const Rcpp::NumericMatrix& values,
                        const Rcpp::NumericMatrix& probs) {
  if (s == NA_INTEGER) arg_error("first_row", "is NA at locus %d", locus);
  if (e == NA_INTEGER) arg_error("end_row", "is NA at locus %d", locus);
  if (s < 0) arg_error("first_row", "is %d at locus %d; rows are counted from 0", s, locus);
  if (e <= s)
    arg_error("end_row", "is %d at locus %d, not above 'first_row' (%d): the locus has no outcomes",
              e, locus, s);
  if (e > values.nrow())
    arg_error("end_row", "is %d at locus %d, beyond the %d rows of 'values'", e, locus,
              values.nrow());
  if (e > probs.nrow())
    arg_error("end_row", "is %d at locus %d, beyond the %d rows of 'probs'", e, locus,
              probs.nrow());
}

// The running products are divided by the outcomes of every locus but the
// last, so a zero or non-finite one there would spoil every later product.
inline void check_divisors(const double* column, int s, int e, int locus, const char* name) {
  for (int i = s; i < e; ++i)
    if (!std::isfinite(column[i]) || column[i] == 0)
      arg_error(name,
                "holds %s in row %d, column %d; the loci before the last need finite nonzero "
                "entries",
                r_number(column[i]), i + 1, locus);
}

}  // namespace detail

// Checks the layout of `nloci` loci (at least one) and takes its pointers.
// `nloci_from` names the argument whose size gave the number of loci. A
// walk that `divides` its running products needs finite nonzero outcomes
// at every locus but the last.
inline outcome_layout checked_layout(const Rcpp::NumericMatrix& values,
                                     const Rcpp::NumericMatrix& probs,
                                     const Rcpp::IntegerVector& first_row,
                                     const Rcpp::IntegerVector& end_row, R_xlen_t nloci,
                                     const char* nloci_from, bool divides = true) {
  if (nloci < 1) arg_error(nloci_from, "describes no loci; at least one is needed");
  if (nloci > INT_MAX) arg_error(nloci_from, "describes more than %d loci", INT_MAX);
  const int g = static_cast<int>(nloci);
  detail::check_columns(values, "values", g);
  detail::check_columns(probs, "probs", g);
  detail::check_entries(first_row, "first_row", g);
  detail::check_entries(end_row, "end_row", g);

  outcome_layout lay;
  lay.values = values.begin();
  lay.probs = probs.begin();
  lay.values_nrow = values.nrow();
  lay.probs_nrow = probs.nrow();
  lay.nloci = g;
  lay.first.assign(first_row.begin(), first_row.begin() + g);
  lay.end.assign(end_row.begin(), end_row.begin() + g);
  for (int j = 0; j < g; ++j) {
    detail::check_range(lay.first[j], lay.end[j], j + 1, values, probs);
    if (divides && j < g - 1) {
      detail::check_divisors(lay.value_column(j), lay.first[j], lay.end[j], j + 1, "values");
      detail::check_divisors(lay.prob_column(j), lay.first[j], lay.end[j], j + 1, "probs");
    }
  }
  return lay;
}

// The thresholds of a tail walk, checked: none NaN, in ascending order.
inline std::vector<long double> checked_thresholds(const Rcpp::NumericVector& thresholds) {
  const R_xlen_t k = thresholds.size();
  if (k > INT_MAX / 2) arg_error("thresholds", "has more than %d entries", INT_MAX / 2);
  std::vector<long double> t(thresholds.begin(), thresholds.end());
  for (R_xlen_t m = 0; m < k; ++m) {
    if (std::isnan(thresholds[m]))
      arg_error("thresholds", "holds %s at position %d", r_number(thresholds[m]),
                static_cast<int>(m + 1));
    if (m > 0 && thresholds[m] < thresholds[m - 1])
      arg_error("thresholds", "must be in ascending order; position %d holds %s after %s",
                static_cast<int>(m + 1), r_number(thresholds[m]), r_number(thresholds[m - 1]));
  }
  return t;
}

// Walks the combinations like an odometer whose last locus turns fastest.
// For each combination of the loci before the last it calls
// `last_locus(V, P)` with their running products; the callback runs through
// the rows of the last locus itself. A carry divides the old factor out of
// the running products first and multiplies the incoming one in, so each
// combination costs a constant amount of work.
template <typename LastLocus>
void walk_combinations(const outcome_layout& lay, LastLocus&& last_locus) {
  const int last = lay.nloci - 1;
  std::vector<int> c(lay.first);  // the current row at each locus
  long double v = 1;
  long double p = 1;
  for (int j = 0; j < last; ++j) {
    v *= lay.value_column(j)[c[j]];
    p *= lay.prob_column(j)[c[j]];
  }
  for (;;) {
    last_locus(v, p);
    int j = last - 1;
    for (; j >= 0; --j) {
      const double* vj = lay.value_column(j);
      const double* pj = lay.prob_column(j);
      const int old = c[j];
      const int next = old + 1;
      const int incoming = next == lay.end[j] ? lay.first[j] : next;
      v = (v / vj[old]) * vj[incoming];
      p = (p / pj[old]) * pj[incoming];
      c[j] = incoming;
      if (next != lay.end[j]) break;
    }
    if (j < 0) return;  // the first locus turned over: every combination is done
  }
}

}  // namespace tavrolin

#endif
