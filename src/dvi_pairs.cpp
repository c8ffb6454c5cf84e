// The pairs of a block of a disaster victim identification screen (R/dvi.R)
// reduced as they are read: per missing person and per remain the two
// largest indices and the largest usable one (a pair of no other sexes and
// not excluded), with counts, and the pairs kept. A block's matrices are
// read once; nothing of the size of the block is written.
#include <Rcpp.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "checks.h"
#include "routines.h"

namespace {

using Rcpp::IntegerVector;
using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

constexpr double kNone = -std::numeric_limits<double>::infinity();

// One side's running summaries; positions are 1-based, 0 for none.
struct Side {
  explicit Side(int n)
      : v1(n, kNone), v2(n, kNone), u(n, kNone), i1(n, 0), i2(n, 0), ui(n, 0), other_sex(n, 0),
        excluded(n, 0), usable(n, 0) {}
  std::vector<double> v1, v2, u;
  std::vector<int> i1, i2, ui, other_sex, excluded, usable;

  // The first of equal values stays first: positions come in increasing order.
  void add(int k, double v, int at, bool is_usable) {
    if (v > v1[k]) {
      v2[k] = v1[k];
      i2[k] = i1[k];
      v1[k] = v;
      i1[k] = at;
    } else if (v > v2[k]) {
      v2[k] = v;
      i2[k] = at;
    }
    if (is_usable) {
      ++usable[k];
      if (v > u[k]) {
        u[k] = v;
        ui[k] = at;
      }
    } else {
      ++excluded[k];
    }
  }

  List wrap() const {
    auto pos = [](const std::vector<int>& p) {
      IntegerVector out(p.size());
      for (std::size_t k = 0; k < p.size(); ++k) out[k] = p[k] > 0 ? p[k] : NA_INTEGER;
      return out;
    };
    return List::create(Rcpp::Named("v1") = NumericVector(v1.begin(), v1.end()),
                        Rcpp::Named("i1") = pos(i1),
                        Rcpp::Named("v2") = NumericVector(v2.begin(), v2.end()),
                        Rcpp::Named("i2") = pos(i2),
                        Rcpp::Named("u") = NumericVector(u.begin(), u.end()),
                        Rcpp::Named("ui") = pos(ui),
                        Rcpp::Named("other_sex") = IntegerVector(other_sex.begin(), other_sex.end()),
                        Rcpp::Named("excluded") = IntegerVector(excluded.begin(), excluded.end()),
                        Rcpp::Named("usable") = IntegerVector(usable.begin(), usable.end()));
  }
};

// The loci incompatible without mutation from the product of their marks,
// each locus halving it: the product is a power of 2, its count exact.
int incompatible_count(double marks) { return static_cast<int>(std::lround(-std::log2(marks))); }

}  // namespace

List Zdvipairs(const NumericMatrix& index, const Rcpp::RObject& marks,
               const IntegerVector& person_sex, const IntegerVector& remain_sex,
               int max_incompatible, const IntegerVector& low, bool keep) {
  const int nd = index.nrow(), np = index.ncol();
  if (person_sex.size() != np || low.size() != np)
    tavrolin::arg_error("person_sex", "must have one value per column of 'index' (%d)", np);
  if (remain_sex.size() != nd)
    tavrolin::arg_error("remain_sex", "must have one value per row of 'index' (%d)", nd);
  const bool counted = !Rf_isNull(marks);
  if (keep && !counted) tavrolin::arg_error("marks", "must be given to keep pairs");
  NumericMatrix mk(0, 0);
  if (counted) {
    Rcpp::RObject x(tavrolin::coerce_numbers(marks, REALSXP));
    if (!Rf_isMatrix(x)) throw Rcpp::not_a_matrix();
    mk = NumericMatrix(SEXP(x));
    if (mk.nrow() != nd || mk.ncol() != np)
      tavrolin::arg_error("marks", "must be %d x %d, as 'index'", nd, np);
    for (const double x : mk)
      if (!(x > 0 && x <= 1))
        tavrolin::arg_error("marks", "must lie in (0, 1], a product of marks of 1 and 1/2");
  }
  const double* v = index.begin();
  const double* m = counted ? mk.begin() : nullptr;
  Side rows(np), cols(nd);
  std::vector<int> kp, kr, kc;
  std::vector<double> kv;
  for (int j = 0; j < np; ++j) {
    const int ps = person_sex[j];
    const bool keep_low = low[j] != 0 && low[j] != NA_INTEGER;
    for (int i = 0; i < nd; ++i) {
      const int rs = remain_sex[i];
      if (ps != NA_INTEGER && rs != NA_INTEGER && ps != rs) {
        ++rows.other_sex[j];
        ++cols.other_sex[i];
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(j) * nd + i;
      const double x = v[at];
      const int count = counted ? incompatible_count(m[at]) : 0;
      const bool usable = count <= max_incompatible;
      rows.add(j, x, i + 1, usable);
      cols.add(i, x, j + 1, usable);
      if (keep && (x >= 1 || (keep_low && usable && x > 0))) {
        kp.push_back(j + 1);
        kr.push_back(i + 1);
        kv.push_back(x);
        kc.push_back(count);
      }
    }
  }
  return List::create(
      Rcpp::Named("rows") = rows.wrap(), Rcpp::Named("cols") = cols.wrap(),
      Rcpp::Named("kept") = List::create(
          Rcpp::Named("person") = IntegerVector(kp.begin(), kp.end()),
          Rcpp::Named("remain") = IntegerVector(kr.begin(), kr.end()),
          Rcpp::Named("index") = NumericVector(kv.begin(), kv.end()),
          Rcpp::Named("incompatible") = IntegerVector(kc.begin(), kc.end())));
}
