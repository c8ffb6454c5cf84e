// What a search of a profile set's codes must know before it scores them
// (see coded_db.h), in one pass on threads: which blocks of rows hold a
// partial genotype (one allele of a locus and a blank, read as a dropout,
// whose factors the R layer works out), and the distinct typing patterns of
// the rows (the loci with an allele), which fix the automatic thresholds.
// Neither depends on the order the rows are read in, so the result is the
// same for any number of threads. More than `max_patterns` patterns stop the
// scan: both answers are then NULL.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "checks.h"
#include "coded_db.h"
#include "routines.h"
#include "worker_threads.h"

namespace {

using tavrolin::coded::Mask;

// Rows per unit of work: enough that taking a unit costs nothing, few
// enough that every thread gets some of a small database.
constexpr int kScanUnitRows = 8192;

struct Scan {
  const tavrolin::coded::Source& source;
  int block;
  bool want_partial, want_patterns;
  std::size_t max_patterns;
  std::vector<std::atomic<unsigned char>>& partial;  // per block
  std::vector<std::unordered_set<Mask>>& patterns;   // per worker
  std::atomic<bool> too_many{false};
  std::atomic<long long> next{0};
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};  // the bar counts rows

  Scan(const tavrolin::coded::Source& s, int b, bool p, bool q, std::size_t most,
       std::vector<std::atomic<unsigned char>>& flags,
       std::vector<std::unordered_set<Mask>>& seen)
      : source(s), block(b), want_partial(p), want_patterns(q), max_patterns(most),
        partial(flags), patterns(seen) {}
};

template <typename Code>
void scan_rows(Scan& s, const tavrolin::coded::Columns<Code>& cols, int worker) {
  const int nloci = s.source.nloci();
  const R_xlen_t nd = s.source.nrow;
  std::unordered_set<Mask>& seen = s.patterns[static_cast<std::size_t>(worker)];
  std::vector<Mask> mask(kScanUnitRows);
  std::vector<unsigned char> half(kScanUnitRows);
  for (;;) {
    if (s.stop.load()) return;
    const long long j0 = s.next.fetch_add(kScanUnitRows);
    if (j0 >= nd) return;
    const int jb = static_cast<int>(std::min<long long>(kScanUnitRows, nd - j0));
    std::fill(mask.begin(), mask.begin() + jb, Mask{0});
    std::fill(half.begin(), half.begin() + jb, 0);
    for (int l = 0; l < nloci; ++l) {
      const Mask bit = Mask{1} << l;
      for (int k = 0; k < jb; ++k) {
        int a, b;
        cols.locus(l, j0 + k, a, b);
        const bool ta = a != NA_INTEGER, tb = b != NA_INTEGER;
        if (ta || tb) mask[static_cast<std::size_t>(k)] |= bit;
        if (ta != tb) half[static_cast<std::size_t>(k)] = 1;
      }
    }
    for (int k = 0; k < jb; ++k) {
      if (s.want_partial && half[static_cast<std::size_t>(k)])
        s.partial[static_cast<std::size_t>((j0 + k) / s.block)].store(1, std::memory_order_relaxed);
      if (s.want_patterns) seen.insert(mask[static_cast<std::size_t>(k)]);
    }
    if (seen.size() > s.max_patterns) {
      s.too_many.store(true);
      s.stop.store(true);
      return;
    }
    s.sync.report(static_cast<std::uint64_t>(jb));
  }
}

}  // namespace

List Zcodedscan(const Rcpp::RObject& codes, const IntegerVector& columns, const List& maps,
                bool fill, int block, bool partial, bool patterns, int max_patterns,
                int threads) {
  tavrolin::check_threads(threads);
  if (block == NA_INTEGER || block < 1)
    tavrolin::arg_error("block", "must be a whole number of at least 1");
  if (max_patterns == NA_INTEGER || max_patterns < 1)
    tavrolin::arg_error("max_patterns", "must be a whole number of at least 1");
  const tavrolin::coded::Source source(codes, columns, maps, fill, {});
  const int nloci = source.nloci();
  if (nloci > tavrolin::coded::kMaxLoci)
    tavrolin::arg_error("columns", "names %d loci; at most %d are read together", nloci,
                        tavrolin::coded::kMaxLoci);
  const R_xlen_t nd = source.nrow;
  const long long nblocks = (static_cast<long long>(nd) + block - 1) / block;
  std::vector<std::atomic<unsigned char>> flags(static_cast<std::size_t>(nblocks));
  const long long units = (static_cast<long long>(nd) + kScanUnitRows - 1) / kScanUnitRows;
  const int nthreads = static_cast<int>(std::max<long long>(1, std::min<long long>(threads, units)));
  std::vector<std::unordered_set<Mask>> seen(static_cast<std::size_t>(nthreads));
  // A block holds a partial genotype only where a locus can keep one blank.
  const bool want_partial = partial && !fill;
  if (nd > 0 && (want_partial || patterns)) {
    Scan s(source, block, want_partial, patterns, static_cast<std::size_t>(max_patterns), flags,
           seen);
    tavrolin::coded::run_over_columns(source, s.sync, nthreads, static_cast<unsigned long>(nd),
                                      false,
                                      [&s](const auto& cols, int k) { scan_rows(s, cols, k); });
    // The scan stopped early, so neither answer is complete: the caller
    // takes its blocked path.
    if (s.too_many.load())
      return List::create(Rcpp::Named("partial") = R_NilValue,
                          Rcpp::Named("patterns") = R_NilValue);
  }
  Rcpp::LogicalVector blocks(tavrolin::alloc_vector(LGLSXP, static_cast<R_xlen_t>(nblocks)));
  for (long long b = 0; b < nblocks; ++b) blocks[b] = flags[static_cast<std::size_t>(b)].load();
  Rcpp::RObject typed = R_NilValue;
  if (patterns) {
    std::vector<Mask> all;
    for (const auto& w : seen) all.insert(all.end(), w.begin(), w.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() <= static_cast<std::size_t>(max_patterns)) {
      const int np = static_cast<int>(all.size());
      Rcpp::LogicalVector m(tavrolin::alloc_vector(LGLSXP, static_cast<R_xlen_t>(np) * nloci));
      for (int p = 0; p < np; ++p)
        for (int l = 0; l < nloci; ++l)
          m[static_cast<R_xlen_t>(l) * np + p] = (all[static_cast<std::size_t>(p)] >> l) & 1U;
      m.attr("dim") = Rcpp::Dimension(np, nloci);
      typed = m;
    }
  }
  return List::create(Rcpp::Named("partial") = blocks, Rcpp::Named("patterns") = typed);
}
