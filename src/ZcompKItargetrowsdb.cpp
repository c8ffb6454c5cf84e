// Kinship indices of every target profile against every database profile,
// from the factors of each target's own genotype only: per locus a matrix of
// G rows (the genotypes of a database profile, in the order of the
// genotype-pair tables) and one column per target. A locus with many alleles
// then costs targets x G factors instead of the G x G of a whole table.
//
// The database is split into blocks that worker threads take in turn; a
// block's result rows are written by one thread only, and each cell is the
// product of its factors in locus order starting from 1.0, so the result is
// the same for any number of threads.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks.h"
#include "dbcompare_progress.h"
#include "kinship_panel.h"
#include "kinship_tables.h"
#include "routines.h"
#include "worker_threads.h"

namespace {

using tavrolin::panel::kLane;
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
void check_db(const std::vector<TargetRows>& rows, const int* db, int nd) {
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

std::vector<Panel> build_panels(const std::vector<TargetRows>& rows, int nt) {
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

struct Scoring {
  const std::vector<TargetRows>& rows;
  const std::vector<Panel>& panels;
  const int* db;
  int nd, nt, block;
  double* out;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};  // the bar counts database rows

  Scoring(const std::vector<TargetRows>& r, const std::vector<Panel>& p, const int* d, int n,
          int t, int b, double* o)
      : rows(r), panels(p), db(d), nd(n), nt(t), block(b), out(o) {}
};

// Panel offsets of database rows j0 .. j0 + jb - 1 (every panel has the
// same layout).
void db_offsets(std::ptrdiff_t* off, int* used, const Scoring& s, int j0, int jb) {
  const int nloci = static_cast<int>(s.rows.size());
  const Panel& layout = s.panels.front();
  std::fill(used, used + jb, 0);
  for (int l = 0; l < nloci; ++l) {
    const int* da = s.db + static_cast<R_xlen_t>(s.nd) * (2 * l);
    const int* db_ = da + s.nd;
    for (int k = 0; k < jb; ++k) {
      const int a = da[j0 + k], b = db_[j0 + k];
      if (a == NA_INTEGER || b == NA_INTEGER) continue;
      const std::ptrdiff_t g = a < b ? s.rows[l].genotype(a, b) : s.rows[l].genotype(b, a);
      off[static_cast<std::ptrdiff_t>(k) * nloci + used[k]++] =
          layout.offset[l] + g * layout.width;
    }
  }
}

void work(Scoring& s) {
  const int nloci = static_cast<int>(s.rows.size());
  std::vector<std::ptrdiff_t> off(static_cast<std::size_t>(s.block) * nloci);
  std::vector<int> used(static_cast<std::size_t>(s.block));
  for (;;) {
    if (s.stop.load()) return;
    const long long j0 = static_cast<long long>(s.next.fetch_add(1)) * s.block;
    if (j0 >= s.nd) return;
    const int jb = static_cast<int>(std::min<long long>(s.block, s.nd - j0));
    const int j = static_cast<int>(j0);
    db_offsets(off.data(), used.data(), s, j, jb);
    for (std::size_t p = 0; p < s.panels.size(); ++p) {
      const int t0 = static_cast<int>(p) * s.panels[p].width;
      tavrolin::panel::multiply_block(s.panels[p], off.data(), used.data(), nloci, j, jb, t0,
                                      std::min(s.panels[p].width, s.nt - t0), s.out, s.nd);
    }
    s.sync.report(static_cast<std::uint64_t>(jb));
  }
}

}  // namespace

NumericMatrix ZcompKItargetrowsdb(const List& rows, int ntargets, const IntegerMatrix& db,
                                  int threads) {
  if (ntargets < 0) tavrolin::arg_error("ntargets", "must be 0 or more; got %d", ntargets);
  if (threads < 1) tavrolin::arg_error("threads", "must be at least 1; got %d", threads);
  const int nloci = static_cast<int>(rows.size());
  const int nd = db.nrow();
  tavrolin::check_same_loci(db, "db", nloci, "rows");
  std::vector<TargetRows> converted;
  converted.reserve(static_cast<std::size_t>(nloci));
  for (int l = 0; l < nloci; ++l) converted.emplace_back(rows[l], l, ntargets);
  check_db(converted, db.begin(), nd);

  // Every cell is written once below, with the product of its factors.
  NumericMatrix out = tavrolin::alloc_numeric_matrix(nd, ntargets);
  if (nd == 0 || ntargets == 0) return out;
  const std::vector<Panel> panels = build_panels(converted, ntargets);
  const int block = tavrolin::panel::db_block_rows(nloci);
  Scoring s(converted, panels, db.begin(), nd, ntargets, block, out.begin());
  const int blocks = (nd + block - 1) / block;
  const int nthreads = std::min(threads, blocks);
  tavrolin::dbcompare::ProgressGuard guard(static_cast<unsigned long>(nd), false);
  if (!tavrolin::run_workers(s.sync, nthreads, [&s](int) { work(s); }, guard))
    throw Rcpp::internal::InterruptedException();
  return out;
}
