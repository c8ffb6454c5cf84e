// Kinship indices of profile pairs, row i of x with row i of y, looked up in
// one genotype-pair table per locus.
#include <Rcpp.h>

#include <algorithm>

#include "checks.h"
#include "kinship_tables.h"
#include "routines.h"

namespace {

// Multiplies the factor of (x row i, y row i) at `locus` into out[i] for the
// first n rows; x is the first profile of each pair, y the second.
void multiply_pairs(const tavrolin::GenotypePairTable& table, const int* x, int nx,
                    const int* y, int ny, int locus, double* out) {
  const int col = 2 * locus;
  const int* xa = x + static_cast<R_xlen_t>(nx) * col;
  const int* xb = xa + nx;
  const int* ya = y + static_cast<R_xlen_t>(ny) * col;
  const int* yb = ya + ny;
  const R_xlen_t g = table.genotypes;
  for (int i = 0; i < nx; ++i) {
    const int gx = tavrolin::genotype_index(table, xa[i], xb[i], "x", i, col, locus);
    const int gy = tavrolin::genotype_index(table, ya[i], yb[i], "y", i, col, locus);
    if (gx < 0 || gy < 0) continue;
    out[i] = out[i] * table.cells[gx * g + gy];
  }
}

}  // namespace

NumericVector ZcompKIpairswithtable(const List& tables, const IntegerMatrix& x,
                                    const IntegerMatrix& y) {
  const int nx = x.nrow();
  const int nloci = x.ncol() / 2;
  tavrolin::check_table_count(tables, nloci, "x");
  tavrolin::check_same_loci(y, "y", nloci, "x");
  if (y.nrow() < nx)
    tavrolin::arg_error("y", "has %d rows, fewer than the %d rows of 'x'", y.nrow(), nx);
  NumericVector out = tavrolin::alloc_numeric(nx);
  std::fill(out.begin(), out.end(), 1.0);
  for (int l = 0; l < nloci; ++l) {
    const tavrolin::GenotypePairTable table(tables[l], l);
    multiply_pairs(table, x.begin(), nx, y.begin(), y.nrow(), l, out.begin());
  }
  return out;
}
