// The factors of every target against each genotype of a database profile,
// per locus (a matrix of G rows and one column per target), laid out in
// panels, and the panel offsets of database rows: what the routines that
// score targets against a database from their own factor rows share.
#ifndef TAVROLIN_TARGET_ROWS_H
#define TAVROLIN_TARGET_ROWS_H

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "checks.h"
#include "kinship_panel.h"
#include "kinship_tables.h"

namespace tavrolin {
namespace target_rows {

using tavrolin::panel::Panel;

// One locus: its G x targets factors and the allele count n, G = n (n + 1) / 2.
struct TargetRows {
  Rcpp::NumericVector data;  // keeps a coerced copy alive
  const double* cells = nullptr;
  int genotypes = 0;
  int nalleles = 0;

  TargetRows(SEXP element, int locus, int ntargets)
      : data(Rcpp::NumericVector(tavrolin::coerce_numbers(element, REALSXP))) {
    if (!Rf_isMatrix(data)) throw Rcpp::not_a_matrix();
    SEXP dim = Rf_getAttrib(data, R_DimSymbol);
    genotypes = INTEGER(dim)[0];
    if (INTEGER(dim)[1] != ntargets)
      tavrolin::arg_error("rows", "element %d has %d columns; it needs one per target (%d)",
                          locus + 1, INTEGER(dim)[1], ntargets);
    const double root = std::floor((std::sqrt(8.0 * genotypes + 1.0) - 1.0) * 0.5);
    nalleles = static_cast<int>(root);
    if (static_cast<long long>(nalleles) * (nalleles + 1) / 2 != genotypes)
      tavrolin::arg_error("rows", "element %d has %d rows; the genotypes of n alleles number "
                          "n (n + 1) / 2", locus + 1, genotypes);
    cells = data.begin();
  }

  // The 0-based genotype of alleles lo <= hi, both in 1..n.
  std::ptrdiff_t genotype(int lo, int hi) const {
    return hi + static_cast<std::ptrdiff_t>(nalleles) * (lo - 1) -
           static_cast<std::ptrdiff_t>(lo) * (lo - 1) / 2 - 1;
  }
};

// Every allele of the database within its locus, checked on the R thread so
// that the workers never meet a bad one.
inline void check_db(const std::vector<TargetRows>& rows, const int* db, int nd) {
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const int n = rows[l].nalleles;
    for (int side = 0; side < 2; ++side) {
      const int col = static_cast<int>(2 * l) + side;
      const int* a = db + static_cast<R_xlen_t>(nd) * col;
      for (int j = 0; j < nd; ++j)
        if (a[j] != NA_INTEGER && (a[j] < 1 || a[j] > n))
          tavrolin::arg_error("db", "holds allele index %d in row %d, column %d; indices must "
                              "lie in 1..%d (the alleles of element %d of 'rows')",
                              a[j], j + 1, col + 1, n, static_cast<int>(l) + 1);
    }
  }
}

// The arguments every such routine shares, checked and converted: a locus
// of factor rows per pair of database columns, every database allele in
// range, a whole number of threads.
inline std::vector<TargetRows> checked_rows(const Rcpp::List& rows, int ntargets,
                                            const Rcpp::IntegerMatrix& db, int threads) {
  if (ntargets < 0) tavrolin::arg_error("ntargets", "must be 0 or more; got %d", ntargets);
  if (threads < 1) tavrolin::arg_error("threads", "must be at least 1; got %d", threads);
  const int nloci = static_cast<int>(rows.size());
  tavrolin::check_same_loci(db, "db", nloci, "rows");
  std::vector<TargetRows> converted;
  converted.reserve(static_cast<std::size_t>(nloci));
  for (int l = 0; l < nloci; ++l) converted.emplace_back(rows[l], l, ntargets);
  check_db(converted, db.begin(), db.nrow());
  return converted;
}

inline std::vector<Panel> build_panels(const std::vector<TargetRows>& rows, int nt) {
  std::size_t genotypes = 0;
  for (const TargetRows& r : rows) genotypes += static_cast<std::size_t>(r.genotypes);
  const int width = tavrolin::panel::panel_width(genotypes, nt);
  std::vector<Panel> panels;
  for (int t0 = 0; t0 < nt; t0 += width) {
    const int tb = std::min(width, nt - t0);
    Panel p;
    p.width = width;
    p.offset.resize(rows.size());
    std::ptrdiff_t size = 0;
    for (std::size_t l = 0; l < rows.size(); ++l) {
      p.offset[l] = size;
      size += static_cast<std::ptrdiff_t>(rows[l].genotypes) * width;
    }
    p.cells.assign(static_cast<std::size_t>(size), 1.0);
    for (std::size_t l = 0; l < rows.size(); ++l) {
      const std::ptrdiff_t g = rows[l].genotypes;
      double* base = p.cells.data() + p.offset[l];
      for (int k = 0; k < tb; ++k) {
        const double* column = rows[l].cells + g * (t0 + k);
        for (std::ptrdiff_t gj = 0; gj < g; ++gj) base[gj * width + k] = column[gj];
      }
    }
    panels.push_back(std::move(p));
  }
  return panels;
}

// The panel offset of a database genotype (a, b), both present, at locus l
// (every panel has the same layout).
inline std::ptrdiff_t panel_offset(const std::vector<TargetRows>& rows, const Panel& layout,
                                   int l, int a, int b) {
  const TargetRows& r = rows[static_cast<std::size_t>(l)];
  const std::ptrdiff_t g = a < b ? r.genotype(a, b) : r.genotype(b, a);
  return layout.offset[static_cast<std::size_t>(l)] + g * layout.width;
}

// Panel offsets of database rows j0 .. j0 + jb - 1.
inline void db_offsets(std::ptrdiff_t* off, int* used, const std::vector<TargetRows>& rows,
                       const Panel& layout, const int* db, int nd, int j0, int jb) {
  const int nloci = static_cast<int>(rows.size());
  std::fill(used, used + jb, 0);
  for (int l = 0; l < nloci; ++l) {
    const int* da = db + static_cast<R_xlen_t>(nd) * (2 * l);
    const int* db_ = da + nd;
    for (int k = 0; k < jb; ++k) {
      const int a = da[j0 + k], b = db_[j0 + k];
      if (a == NA_INTEGER || b == NA_INTEGER) continue;
      off[static_cast<std::ptrdiff_t>(k) * nloci + used[k]++] = panel_offset(rows, layout, l, a, b);
    }
  }
}

// Units of work per thread when there are several: a search hands the
// routine one block of the database at a time, and units as large as the
// panel block allows would leave most threads idle on it.
constexpr int kUnitsPerThread = 8;
// Rows per unit at least, so that each unit's set-up stays negligible.
constexpr int kMinUnitRows = 256;

// Database rows per unit of work.
inline int unit_rows(int nloci, int nd, int threads) {
  const int most = tavrolin::panel::db_block_rows(nloci);
  if (threads <= 1) return most;
  const long long share =
      (static_cast<long long>(nd) + static_cast<long long>(threads) * kUnitsPerThread - 1) /
      (static_cast<long long>(threads) * kUnitsPerThread);
  return static_cast<int>(std::min<long long>(most, std::max<long long>(kMinUnitRows, share)));
}

}  // namespace target_rows
}  // namespace tavrolin

#endif
