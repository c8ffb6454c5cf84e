// Lookup tables of per-locus kinship factors, as the table routines read
// them from their list argument: allele-pair tables (a matrix indexed by the
// two stored alleles) and genotype-pair tables (a vector indexed by the
// genotypes of two profiles).
#ifndef TAVROLIN_KINSHIP_TABLES_H
#define TAVROLIN_KINSHIP_TABLES_H

#include <Rcpp.h>

#include <climits>
#include <cmath>

#include "checks.h"

namespace tavrolin {

// A list element becomes a double vector the way a routine argument does:
// any number type is coerced, anything else is not compatible.
inline Rcpp::NumericVector table_as_numeric(SEXP element) {
  switch (TYPEOF(element)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      break;
    default:
      throw Rcpp::not_compatible("not compatible with requested type");
  }
  if (TYPEOF(element) == REALSXP) return Rcpp::NumericVector(element);
  return Rcpp::NumericVector(
      Rcpp::unwindProtect([&] { return Rf_coerceVector(element, REALSXP); }));
}

// The elements of 'tables' that serve the loci of 'first', a profile
// matrix argument, must all be there.
inline void check_table_count(const Rcpp::List& tables, int nloci, const char* first) {
  if (tables.size() < nloci)
    arg_error("tables", "has %d elements, fewer than the %d loci of '%s'",
              static_cast<int>(tables.size()), nloci, first);
}

// A second profile matrix must hold the loci of the first.
inline void check_same_loci(const Rcpp::IntegerMatrix& second, const char* second_name,
                            int nloci, const char* first_name) {
  if (second.ncol() / 2 < nloci)
    arg_error(second_name, "has %d columns, too few for the %d loci of '%s'", second.ncol(),
              nloci, first_name);
}

// An allele-pair table: the factor of a profile stored as (a, b) is the cell
// in row a, column b.
struct AllelePairTable {
  Rcpp::NumericVector data;  // keeps a coerced copy alive
  const double* cells;
  int nrow, ncol;

  explicit AllelePairTable(SEXP element) : data(table_as_numeric(element)) {
    if (!Rf_isMatrix(data)) throw Rcpp::not_a_matrix();
    SEXP dim = Rf_getAttrib(data, R_DimSymbol);
    nrow = INTEGER(dim)[0];
    ncol = INTEGER(dim)[1];
    cells = data.begin();
  }
};

// A genotype-pair table of G * G factors, G = n (n + 1) / 2 the unordered
// genotypes over the alleles 1..n; G and n are derived from the length.
struct GenotypePairTable {
  Rcpp::NumericVector data;  // keeps a coerced copy alive
  const double* cells;
  int genotypes;  // G
  int nalleles;   // n

  GenotypePairTable(SEXP element, int locus) : data(table_as_numeric(element)) {
    const R_xlen_t len = data.size();
    if (len > INT_MAX)
      arg_error("tables", "element %d has %lld elements; a genotype-pair table holds at most %d",
                locus + 1, static_cast<long long>(len), INT_MAX);
    cells = data.begin();
    genotypes = static_cast<int>(std::sqrt(static_cast<double>(static_cast<int>(len))));
    nalleles = static_cast<int>((std::sqrt(8.0 * genotypes + 1.0) - 1.0) * 0.5);
    // Indices stay below n (n + 1) / 2 <= G, so offsets stay below G * G <=
    // len; should rounding ever break that, refuse the table rather than
    // read past it.
    const long long used = static_cast<long long>(nalleles) * (nalleles + 1) / 2;
    if (used > genotypes || static_cast<long long>(genotypes) * genotypes > len)
      arg_error("tables", "element %d, of length %lld, is no genotype-pair table", locus + 1,
                static_cast<long long>(len));
  }

  // The 0-based genotype of alleles lo <= hi, both in 1..n.
  int genotype(int lo, int hi) const {
    return hi + nalleles * (lo - 1) - lo * (lo - 1) / 2 - 1;
  }
};

// The genotype index of a profile's alleles (a, b) in `table`, or -1 when an
// allele is missing. A present allele outside 1..n is an error naming the
// profile matrix, its row and column (0-based here, 1-based in the message),
// even when its partner is missing.
[[noreturn]] inline void genotype_allele_error(const GenotypePairTable& table, int allele,
                                               const char* matrix, int row, int col,
                                               int locus) {
  arg_error(matrix,
            "holds allele index %d in row %d, column %d; indices must lie in 1..%d (the "
            "alleles of genotype-pair table %d of 'tables')",
            allele, row + 1, col + 1, table.nalleles, locus + 1);
}

inline bool allele_outside(int allele, int n) {
  return allele != NA_INTEGER && (allele < 1 || allele > n);
}

inline int genotype_index(const GenotypePairTable& table, int a, int b, const char* matrix,
                          int row, int col, int locus) {
  const int n = table.nalleles;
  if (allele_outside(a, n)) genotype_allele_error(table, a, matrix, row, col, locus);
  if (allele_outside(b, n)) genotype_allele_error(table, b, matrix, row, col + 1, locus);
  if (a == NA_INTEGER || b == NA_INTEGER) return -1;
  return a < b ? table.genotype(a, b) : table.genotype(b, a);
}

}  // namespace tavrolin

#endif
