// A profile set's codes as the searches read them, with no index matrix in
// between: the code matrix the set holds (the column reader's byte or
// integer codes, or the set's own), one of its columns per allele column
// scored, and per column a small map from a code to the allele's position
// among the allele frequencies (NA for a missing allele). The maps are
// worked out in R, once per allele label; the cells go through them on the
// worker threads as they are scored. With `fill`, a locus with one allele
// and a blank is read as a homozygote, as the set's reading asks (the
// positions are mapped first and filled after, as the index of the set is
// built).
#ifndef TAVROLIN_CODED_DB_H
#define TAVROLIN_CODED_DB_H

#include <Rcpp.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "checks.h"
#include "dbcompare_progress.h"
#include "worker_threads.h"

namespace tavrolin {
namespace coded {

// The typing of a database row, one bit per locus scored.
using Mask = std::uint64_t;
constexpr int kMaxLoci = 64;

struct Map {
  const int* to = nullptr;
  int size = 0;
};

// A code beyond its column's map. Thrown on a worker thread, which cannot
// raise an R error; the R thread reports it once the workers are joined.
[[noreturn]] inline void code_beyond_map(int code, R_xlen_t row, int column, int size) {
  throw std::runtime_error("'codes' holds code " + std::to_string(code) + " in row " +
                           std::to_string(static_cast<long long>(row) + 1) + " of column " +
                           std::to_string(column + 1) + " of 'columns'; its map has " +
                           std::to_string(size) + " entries");
}

// The scored columns of the code matrix, read through pointers of its code
// type.
template <typename Code>
struct Columns {
  std::vector<const Code*> column;
  std::vector<Map> map;
  bool fill = false;

  // The code of row i in scored column k, checked against its map: 0 for
  // a missing code, else 1 .. the map's size.
  int code(int k, R_xlen_t i) const {
    const int c = column[static_cast<std::size_t>(k)][i];
    if (c == NA_INTEGER) return 0;
    const int size = map[static_cast<std::size_t>(k)].size;
    if (c < 1 || c > size) code_beyond_map(c, i, k, size);
    return c;
  }

  // The allele position of row i in scored column k, NA_INTEGER if missing.
  int allele(int k, R_xlen_t i) const {
    const int c = code(k, i);
    return c == 0 ? NA_INTEGER : map[static_cast<std::size_t>(k)].to[c - 1];
  }

  // Both allele positions of row i at locus l.
  void locus(int l, R_xlen_t i, int& a, int& b) const {
    a = allele(2 * l, i);
    b = allele(2 * l + 1, i);
    if (fill) {
      if (a == NA_INTEGER) a = b;
      if (b == NA_INTEGER) b = a;
    }
  }
};

// The arguments that describe the codes, checked on the R thread: a raw or
// integer matrix (other numbers are read as integers), columns within it,
// two per locus, an integer map per column whose entries are NA or
// positions from 1 to the locus' allele count (`nalleles`, one per locus;
// empty to check only that they are at least 1).
struct Source {
  Rcpp::RObject codes;  // keeps a coerced copy alive
  bool bytes = false;
  R_xlen_t nrow = 0;
  std::vector<int> columns;  // 0-based
  std::vector<Map> maps;
  bool fill = false;

  Source(const Rcpp::RObject& codes_arg, const Rcpp::IntegerVector& cols, const Rcpp::List& map_list,
         bool fill_homozygotes, const std::vector<int>& nalleles)
      : codes(TYPEOF(codes_arg) == RAWSXP ? static_cast<SEXP>(codes_arg)
                                          : tavrolin::coerce_numbers(codes_arg, INTSXP)),
        bytes(TYPEOF(codes_arg) == RAWSXP),
        fill(fill_homozygotes) {
    if (!Rf_isMatrix(codes)) throw Rcpp::not_a_matrix();
    nrow = Rf_nrows(codes);
    if (nrow > INT_MAX) tavrolin::arg_error("codes", "has more than %d rows", INT_MAX);
    const int ncodes = Rf_ncols(codes);
    const int ncol = static_cast<int>(cols.size());
    if (ncol % 2 != 0)
      tavrolin::arg_error("columns", "must name two columns per locus; it has %d", ncol);
    if (!nalleles.empty() && static_cast<std::size_t>(ncol) != 2 * nalleles.size())
      tavrolin::arg_error("columns", "has %d columns; the loci scored need %d", ncol,
                          static_cast<int>(2 * nalleles.size()));
    if (map_list.size() != ncol)
      tavrolin::arg_error("maps", "has %d elements; 'columns' has %d",
                          static_cast<int>(map_list.size()), ncol);
    for (int k = 0; k < ncol; ++k) {
      if (cols[k] == NA_INTEGER || cols[k] < 1 || cols[k] > ncodes)
        tavrolin::arg_error("columns", "holds %d at position %d; 'codes' has %d columns", cols[k],
                            k + 1, ncodes);
      columns.push_back(cols[k] - 1);
      SEXP m = map_list[k];
      if (TYPEOF(m) != INTSXP)
        tavrolin::arg_error("maps", "element %d must be an integer vector", k + 1);
      const int* to = INTEGER_RO(m);
      const R_xlen_t size = XLENGTH(m);
      const int most = nalleles.empty() ? INT_MAX : nalleles[static_cast<std::size_t>(k / 2)];
      for (R_xlen_t c = 0; c < size; ++c)
        if (to[c] != NA_INTEGER && (to[c] < 1 || to[c] > most))
          tavrolin::arg_error("maps", "element %d maps code %lld to %d; positions lie in 1..%d",
                              k + 1, static_cast<long long>(c + 1), to[c], most);
      maps.push_back(Map{to, static_cast<int>(size)});
    }
  }

  int nloci() const { return static_cast<int>(columns.size() / 2); }

  template <typename Code>
  Columns<Code> columns_of(const Code* cells) const {
    Columns<Code> out;
    for (int c : columns) out.column.push_back(cells + nrow * c);
    out.map = maps;
    out.fill = fill;
    return out;
  }

  // Calls f with the columns read through the pointer of the code type.
  template <class F>
  void with_columns(F f) const {
    if (bytes) {
      f(columns_of<Rbyte>(RAW_RO(codes)));
    } else {
      f(columns_of<int>(INTEGER_RO(codes)));
    }
  }
};

// One pass of `nthreads` workers over the set's columns, `work(cols, k)`
// on worker k, with a bar of `total` units (shown with `display`) that the
// workers move through `sync`. A pass the user interrupted is raised as an
// interrupt here, on the R thread, once the workers are joined.
template <class Work>
void run_over_columns(const Source& source, WorkerSync& sync, int nthreads, unsigned long total,
                      bool display, Work work) {
  dbcompare::ProgressGuard guard(total, display);
  bool complete = true;
  source.with_columns([&](const auto& cols) {
    complete = run_workers(sync, nthreads, [&work, &cols](int k) { work(cols, k); }, guard);
  });
  if (!complete) throw Rcpp::internal::InterruptedException();
}

}  // namespace coded
}  // namespace tavrolin

#endif
