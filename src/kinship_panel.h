// The panel layout shared by the routines that score many targets against a
// database: the factors of a block of targets at a locus lie side by side,
// so that a database profile multiplies a short contiguous run of factors
// per locus instead of gathering one cell per target. Every result cell is
// the product of its factors, multiplied in locus order starting from 1.0.
#ifndef TAVROLIN_KINSHIP_PANEL_H
#define TAVROLIN_KINSHIP_PANEL_H

#include <Rcpp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tavrolin {
namespace panel {

constexpr int kLane = 16;                        // targets multiplied together
constexpr int kDbBlock = 16384;                  // database rows per block, at most
constexpr int kOffsetCells = 1 << 19;            // panel offsets held per block
constexpr std::size_t kPanelBytes = 320u << 10;  // panel size aimed at (fits L2)

// Panel of one block of targets: for locus l, genotype g of a database
// profile and target t of the block, cell offset[l] + g * width + t holds the
// factor, or 1.0 when the target is missing at l (a factor of 1.0 leaves
// every product unchanged: products never hold a signalling NaN). Columns
// beyond the block are 1.0 too.
struct Panel {
  std::vector<double> cells;
  std::vector<std::ptrdiff_t> offset;
  int width = 0;
};

// Targets per panel, a multiple of the lane, for loci of `genotypes` in all.
inline int panel_width(std::size_t genotypes, int ntargets) {
  const std::size_t fit = kPanelBytes / (sizeof(double) * std::max<std::size_t>(genotypes, 1));
  const int all = (ntargets + kLane - 1) / kLane;
  const int lanes = static_cast<int>(std::min<std::size_t>(fit / kLane, all));
  return std::max(lanes, 1) * kLane;
}

// Database rows per block: fewer when there are very many loci.
inline int db_block_rows(int nloci) {
  return std::max(1, std::min(kDbBlock, kOffsetCells / std::max(nloci, 1)));
}

// Result cells of database rows j0 .. j0 + jb - 1 against the panel's
// targets t0 .. t0 + tb - 1: row k's panel offsets start at off[k * nloci],
// one per locus at which it is complete, in locus order; used[k] counts
// them.
inline void multiply_block(const Panel& panel, const std::ptrdiff_t* off, const int* used,
                           int nloci, int j0, int jb, int t0, int tb, double* out, int nd) {
  const double* cells = panel.cells.data();
  for (int k = 0; k < jb; ++k) {
    const std::ptrdiff_t* row_off = off + static_cast<std::ptrdiff_t>(k) * nloci;
    const int nused = used[k];
    const R_xlen_t j = j0 + k;
    for (int c = 0; c < tb; c += kLane) {
      // Named accumulators, so that they stay in registers: sixteen
      // independent chains of products hide the latency of a multiply.
      double a0 = 1.0, a1 = 1.0, a2 = 1.0, a3 = 1.0, a4 = 1.0, a5 = 1.0, a6 = 1.0, a7 = 1.0;
      double a8 = 1.0, a9 = 1.0, a10 = 1.0, a11 = 1.0, a12 = 1.0, a13 = 1.0, a14 = 1.0,
             a15 = 1.0;
      for (int u = 0; u < nused; ++u) {
        const double* f = cells + row_off[u] + c;
        a0 = a0 * f[0];
        a1 = a1 * f[1];
        a2 = a2 * f[2];
        a3 = a3 * f[3];
        a4 = a4 * f[4];
        a5 = a5 * f[5];
        a6 = a6 * f[6];
        a7 = a7 * f[7];
        a8 = a8 * f[8];
        a9 = a9 * f[9];
        a10 = a10 * f[10];
        a11 = a11 * f[11];
        a12 = a12 * f[12];
        a13 = a13 * f[13];
        a14 = a14 * f[14];
        a15 = a15 * f[15];
      }
      const double acc[kLane] = {a0, a1, a2,  a3,  a4,  a5,  a6,  a7,
                                 a8, a9, a10, a11, a12, a13, a14, a15};
      const int lanes = std::min(kLane, tb - c);
      double* dst = out + j + static_cast<R_xlen_t>(nd) * (t0 + c);
      for (int m = 0; m < lanes; ++m) dst[static_cast<R_xlen_t>(nd) * m] = acc[m];
    }
  }
}

}  // namespace panel
}  // namespace tavrolin

#endif
