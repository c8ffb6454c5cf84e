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
#include "kinship_panel.h"
#include "kinship_tables.h"
#include "routines.h"

namespace {

using tavrolin::GenotypePairTable;

using tavrolin::panel::kLane;
using tavrolin::panel::Panel;

int panel_width(const std::vector<GenotypePairTable>& tables, int ntargets) {
  std::size_t genotypes = 0;
  for (const GenotypePairTable& t : tables) genotypes += static_cast<std::size_t>(t.genotypes);
  return tavrolin::panel::panel_width(genotypes, ntargets);
}

// The genotype index of every target at every locus: checks their alleles
// once, whatever the database holds.
void check_targets(const std::vector<GenotypePairTable>& tables, const int* targets, int nt) {
  const int nloci = static_cast<int>(tables.size());
  for (int l = 0; l < nloci; ++l) {
    const int* ta = targets + static_cast<R_xlen_t>(nt) * (2 * l);
    for (int i = 0; i < nt; ++i)
      tavrolin::genotype_index(tables[l], ta[i], ta[i + nt], "targets", i, 2 * l, l);
  }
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
    double* base = panel.cells.data() + panel.offset[l];
    for (int k = 0; k < tb; ++k) {
      const int i = t0 + k;
      const int gi = tavrolin::genotype_index(table, ta[i], ta[i + nt], "targets", i, col, l);
      if (gi < 0) continue;
      const double* row = table.cells + gi * g;
      for (std::ptrdiff_t gj = 0; gj < g; ++gj) base[gj * w + k] = row[gj];
    }
  }
}

// Panel offsets of the database rows j0 .. j0 + jb - 1: row k's offsets
// start at off[k * nloci], one per locus at which it is complete, in locus
// order; used[k] counts them. Every panel has the same layout, so they serve
// every block of targets.
void db_offsets(std::ptrdiff_t* off, int* used, const Panel& panel,
                const std::vector<GenotypePairTable>& tables, const int* db, int nd, int j0,
                int jb) {
  const int nloci = static_cast<int>(tables.size());
  std::fill(used, used + jb, 0);
  for (int l = 0; l < nloci; ++l) {
    const int col = 2 * l;
    const int* da = db + static_cast<R_xlen_t>(nd) * col;
    const std::ptrdiff_t base = panel.offset[l];
    for (int k = 0; k < jb; ++k) {
      const int j = j0 + k;
      const int g = tavrolin::genotype_index(tables[l], da[j], da[j + nd], "db", j, col, l);
      if (g < 0) continue;
      off[static_cast<std::ptrdiff_t>(k) * nloci + used[k]++] = base + g * panel.width;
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
  check_targets(converted, targets.begin(), nt);

  // Every cell is written once below, with the product of its factors.
  NumericMatrix out = tavrolin::alloc_numeric_matrix(nd, nt);

  Panel panel;
  panel.width = panel_width(converted, nt);
  panel.offset.resize(static_cast<std::size_t>(nloci));
  // Fewer rows per block when there are very many loci.
  const int db_block = tavrolin::panel::db_block_rows(nloci);
  std::vector<std::ptrdiff_t> off(static_cast<std::size_t>(db_block) * nloci);
  std::vector<int> used(static_cast<std::size_t>(db_block));
  for (int j0 = 0; nt > 0 && j0 < nd; j0 += db_block) {
    const int jb = std::min(db_block, nd - j0);
    for (int t0 = 0; t0 < nt; t0 += panel.width) {
      const int tb = std::min(panel.width, nt - t0);
      fill_panel(panel, converted, targets.begin(), nt, t0, tb);
      if (t0 == 0)
        db_offsets(off.data(), used.data(), panel, converted, db.begin(), nd, j0, jb);
      tavrolin::panel::multiply_block(panel, off.data(), used.data(), nloci, j0, jb, t0, tb, out.begin(), nd);
    }
  }
  return out;
}
