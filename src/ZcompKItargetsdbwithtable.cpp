// Kinship indices of every target profile against every database profile,
// looked up in one genotype-pair table per locus.
//
// A target's factors at a locus form one row of G cells of the table (its
// genotype against each genotype of a database profile). The rows of a block
// of targets are copied side by side into a panel, so that a database
// profile multiplies a short contiguous run of factors per locus instead of
// gathering one cell per target. Every result cell is still the product of
// its looked-up factors, multiplied in locus order starting from 1.0.
#include <Rcpp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "checks.h"
#include "kinship_tables.h"
#include "routines.h"

namespace {

using tavrolin::GenotypePairTable;

constexpr int kLane = 8;                        // targets multiplied together
constexpr int kDbBlock = 64;                    // database rows per block
constexpr std::size_t kPanelBytes = 1u << 20;   // panel size aimed at

// Panel of one block of targets: for locus l, genotype g of a database
// profile and target t of the block, cell offset[l] + g * width + t holds the
// table factor, or 1.0 when the target is missing at l (a factor of 1.0
// leaves every product unchanged). Columns beyond the block are 1.0 too.
struct Panel {
  std::vector<double> cells;
  std::vector<std::ptrdiff_t> offset;
  int width = 0;
};

int panel_width(const std::vector<GenotypePairTable>& tables, int ntargets) {
  std::size_t genotypes = 0;
  for (const GenotypePairTable& t : tables) genotypes += static_cast<std::size_t>(t.genotypes);
  const std::size_t fit = kPanelBytes / (sizeof(double) * std::max<std::size_t>(genotypes, 1));
  const int all = (ntargets + kLane - 1) / kLane * kLane;
  const int lanes = static_cast<int>(std::min<std::size_t>(fit / kLane, all / kLane));
  return std::max(lanes, 1) * kLane;
}

void fill_panel(Panel& panel, const std::vector<GenotypePairTable>& tables, const int* targets,
                int nt, int t0, int tb) {
  const int w = panel.width;
  const int nloci = static_cast<int>(tables.size());
  std::ptrdiff_t size = 0;
  for (int l = 0; l < nloci; ++l) {
    panel.offset[l] = size;
    size += static_cast<std::ptrdiff_t>(tables[l].genotypes) * w;
  }
  panel.cells.assign(static_cast<std::size_t>(size), 1.0);
  for (int l = 0; l < nloci; ++l) {
    const GenotypePairTable& table = tables[l];
    const std::ptrdiff_t g = table.genotypes;
    const int col = 2 * l;
    const int* ta = targets + static_cast<R_xlen_t>(nt) * col;
    const int* tb_col = ta + nt;
    double* base = panel.cells.data() + panel.offset[l];
    for (int k = 0; k < tb; ++k) {
      const int i = t0 + k;
      const int gi = tavrolin::genotype_index(table, ta[i], tb_col[i], "targets", i, col, l);
      if (gi < 0) continue;
      const double* row = table.cells + gi * g;
      for (std::ptrdiff_t gj = 0; gj < g; ++gj) base[gj * w + k] = row[gj];
    }
  }
}

// Panel offsets of the database rows j0 .. j0 + jb - 1, locus by locus
// (-1 for a missing locus), jb * nloci entries.
void db_offsets(std::ptrdiff_t* off, const Panel& panel,
                const std::vector<GenotypePairTable>& tables, const int* db, int nd, int j0,
                int jb) {
  const int nloci = static_cast<int>(tables.size());
  for (int l = 0; l < nloci; ++l) {
    const int col = 2 * l;
    const int* da = db + static_cast<R_xlen_t>(nd) * col;
    const int* dbb = da + nd;
    for (int k = 0; k < jb; ++k) {
      const int j = j0 + k;
      const int gj = tavrolin::genotype_index(tables[l], da[j], dbb[j], "db", j, col, l);
      off[k * nloci + l] = gj < 0 ? -1 : panel.offset[l] + static_cast<std::ptrdiff_t>(gj) *
                                                              panel.width;
    }
  }
}

// Result cells of database rows j0 .. j0 + jb - 1 against the panel's
// targets t0 .. t0 + tb - 1.
void multiply_block(const Panel& panel, const std::ptrdiff_t* off, int nloci, int j0, int jb,
                    int t0, int tb, double* out, int nd) {
  const double* cells = panel.cells.data();
  for (int k = 0; k < jb; ++k) {
    const std::ptrdiff_t* row_off = off + static_cast<std::ptrdiff_t>(k) * nloci;
    const R_xlen_t j = j0 + k;
    for (int c = 0; c < tb; c += kLane) {
      double acc[kLane] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
      for (int l = 0; l < nloci; ++l) {
        const std::ptrdiff_t o = row_off[l];
        if (o < 0) continue;
        const double* f = cells + o + c;
        for (int m = 0; m < kLane; ++m) acc[m] = acc[m] * f[m];
      }
      const int lanes = std::min(kLane, tb - c);
      for (int m = 0; m < lanes; ++m) out[j + static_cast<R_xlen_t>(nd) * (t0 + c + m)] = acc[m];
    }
  }
}

}  // namespace

NumericMatrix ZcompKItargetsdbwithtable(const List& tables, const IntegerMatrix& targets,
                                        const IntegerMatrix& db) {
  const int nt = targets.nrow();
  const int nd = db.nrow();
  const int nloci = targets.ncol() / 2;
  tavrolin::check_table_count(tables, nloci, "targets");
  tavrolin::check_same_loci(db, "db", nloci, "targets");
  std::vector<GenotypePairTable> converted;
  converted.reserve(static_cast<std::size_t>(nloci));
  for (int l = 0; l < nloci; ++l) converted.emplace_back(tables[l], l);

  NumericMatrix out = tavrolin::alloc_numeric_matrix(nd, nt);
  std::fill(out.begin(), out.end(), 1.0);

  Panel panel;
  panel.width = panel_width(converted, nt);
  panel.offset.resize(static_cast<std::size_t>(nloci));
  std::vector<std::ptrdiff_t> off(static_cast<std::size_t>(kDbBlock) * nloci);
  for (int t0 = 0; t0 < nt; t0 += panel.width) {
    const int tb = std::min(panel.width, nt - t0);
    fill_panel(panel, converted, targets.begin(), nt, t0, tb);
    for (int j0 = 0; j0 < nd; j0 += kDbBlock) {
      const int jb = std::min(kDbBlock, nd - j0);
      db_offsets(off.data(), panel, converted, db.begin(), nd, j0, jb);
      multiply_block(panel, off.data(), nloci, j0, jb, t0, tb, out.begin(), nd);
    }
  }
  return out;
}
