#include <algorithm>

#include "checks.h"
#include "routines.h"

namespace {

// Adds the weight of each allele occurrence of one locus to its row of
// `counts`. The two columns of the locus are adjacent, so they are walked as
// one run of 2n cells, first column first. Returns the step of the first cell
// whose allele index lies outside 1..nalleles, or -1 when there is none; the
// counts are then incomplete and must be discarded.
R_xlen_t count_locus(const int* cells, R_xlen_t n, const double* weights, int nalleles,
                     double* counts) {
  for (R_xlen_t j = 0; j < 2 * n; ++j) {
    const int a = cells[j];
    if (a == NA_INTEGER) continue;
    if (a < 1 || a > nalleles) return j;
    counts[a - 1] += weights[j < n ? j : j - n];
  }
  return -1;
}

}  // namespace

NumericMatrix Zcountallelescpp(const IntegerMatrix& x, int nalleles, const NumericVector& weights) {
  if (nalleles == NA_INTEGER) tavrolin::arg_error("nalleles", "is NA; it must be 0 or more");
  if (nalleles < 0) tavrolin::arg_error("nalleles", "is %d; it must be 0 or more", nalleles);
  const int n = x.nrow();
  const int nloci = x.ncol() / 2;
  if (weights.size() < n)
    tavrolin::arg_error("weights", "has %lld elements, fewer than the %d profiles (rows of 'x')",
                        static_cast<long long>(weights.size()), n);

  NumericMatrix out = tavrolin::alloc_numeric_matrix(nalleles, nloci);
  std::fill(out.begin(), out.end(), 0.0);
  const int* cells = x.begin();
  for (int l = 0; l < nloci; ++l) {
    const int* locus = cells + static_cast<R_xlen_t>(n) * (2 * l);
    double* counts = out.begin() + static_cast<R_xlen_t>(nalleles) * l;
    const R_xlen_t bad = count_locus(locus, n, weights.begin(), nalleles, counts);
    if (bad >= 0)
      tavrolin::arg_error("x", "holds allele index %d in row %lld, column %lld; indices must lie "
                          "in 1..%d ('nalleles')", locus[bad], static_cast<long long>(bad % n + 1),
                          static_cast<long long>(2 * l + bad / n + 1), nalleles);
  }
  return out;
}
