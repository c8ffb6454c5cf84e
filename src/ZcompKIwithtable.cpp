// Kinship indices of every database profile against one fixed profile whose
// factors the caller has folded into one allele-pair table per locus.
#include <Rcpp.h>

#include <algorithm>

#include "checks.h"
#include "kinship_tables.h"
#include "routines.h"

namespace {

// Multiplies the cell (a, b) of `table` into out[i] for every row i of db
// complete at `locus`; the alleles are used in their stored order.
void multiply_allele_pairs(const tavrolin::AllelePairTable& table, const int* db, int n,
                           int locus, double* out) {
  const int col = 2 * locus;
  const int* first = db + static_cast<R_xlen_t>(n) * col;
  const int* second = first + n;
  const double* cells = table.cells;
  const R_xlen_t stride = table.nrow;
  for (int i = 0; i < n; ++i) {
    const int a = first[i], b = second[i];
    // A present allele is checked even when its partner is missing.
    if (tavrolin::allele_outside(a, table.nrow))
      tavrolin::arg_error("db",
                          "holds allele index %d in row %d, column %d; indices must lie in "
                          "1..%d (the rows of allele-pair table %d of 'tables')",
                          a, i + 1, col + 1, table.nrow, locus + 1);
    if (tavrolin::allele_outside(b, table.ncol))
      tavrolin::arg_error("db",
                          "holds allele index %d in row %d, column %d; indices must lie in "
                          "1..%d (the columns of allele-pair table %d of 'tables')",
                          b, i + 1, col + 2, table.ncol, locus + 1);
    if (a == NA_INTEGER || b == NA_INTEGER) continue;
    out[i] = out[i] * cells[(a - 1) + stride * (b - 1)];
  }
}

}  // namespace

NumericVector ZcompKIwithtable(const List& tables, const IntegerMatrix& db) {
  const int n = db.nrow();
  const int nloci = db.ncol() / 2;
  tavrolin::check_table_count(tables, nloci, "db");
  NumericVector out = tavrolin::alloc_numeric(n);
  std::fill(out.begin(), out.end(), 1.0);
  for (int l = 0; l < nloci; ++l) {
    const tavrolin::AllelePairTable table(tables[l]);
    multiply_allele_pairs(table, db.begin(), n, l, out.begin());
  }
  return out;
}
