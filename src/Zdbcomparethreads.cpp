// The all-pairs comparison on several threads of this process: the threads
// take tiles of first profiles from a shared counter, each with its own
// counts and scratch space, and keep each tile's hits under the tile's
// number, so that the merged result is exactly that of one thread (the
// same counts, the hits in the same order). Only the R thread touches R: it
// waits for the workers, moves the progress bar and polls for a user
// interrupt, which stops every worker at its next block.
//
// Result: list(M = count matrix, hits = hits table, or NULL when
// `threshold` is NA); NULL after a user interrupt; list(max_hits_reached =
// TRUE, pairs = pairs compared) when more than `max_hits` pairs would be
// listed.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <vector>

#include "checks.h"
#include "dbcompare.h"
#include "dbcompare_progress.h"
#include "routines.h"
#include "worker_threads.h"

namespace {

using tavrolin::dbcompare::CodeView;
using tavrolin::dbcompare::ComparePlan;
using tavrolin::dbcompare::Counts;
using tavrolin::dbcompare::ProgressGuard;
using tavrolin::dbcompare::RowSequence;
using tavrolin::dbcompare::RunControl;
using tavrolin::dbcompare::TileComparer;
using tavrolin::dbcompare::TileHit;
using tavrolin::int_column;
using tavrolin::max_hits_limit;

// What the threads of one comparison share.
struct Run {
  const ComparePlan& plan;
  RowSequence share;  // the first profiles, dealt out tile by tile
  std::uint32_t n;
  std::size_t tiles;
  bool track;
  int min_match;

  RunControl control;
  tavrolin::WorkerSync sync{control.stop};  // the bar counts pairs
  std::atomic<std::size_t> next_tile{0};
  std::vector<std::vector<TileHit>> tile_hits;  // by tile number; each written by one thread

  Run(const ComparePlan& p, RowSequence s, std::uint32_t profiles, bool tracking, int threshold)
      : plan(p),
        share(s),
        n(profiles),
        tiles((s.size() + p.tile_rows() - 1) / p.tile_rows()),
        track(tracking),
        min_match(threshold) {
    if (track) tile_hits.resize(tiles);
  }
};

// A worker's loop over tiles (run by run_worker(), which keeps its failures
// for the R thread).
void work(Run& run, Counts& counts) {
  TileComparer comparer(run.plan, run.track, run.min_match, &run.control);
  const std::size_t per_tile = run.plan.tile_rows();
  std::vector<std::uint32_t> rows;
  rows.reserve(per_tile);
  while (!run.control.stopped()) {
    const std::size_t t = run.next_tile.fetch_add(1);
    if (t >= run.tiles) break;
    rows.clear();
    std::uint64_t pairs = 0;
    const std::size_t end = std::min(run.share.size(), (t + 1) * per_tile);
    for (std::size_t k = t * per_tile; k < end; ++k) {
      const std::uint32_t i = run.share.at(k);
      rows.push_back(i);
      pairs += run.n - 1 - i;
    }
    comparer.run(rows);
    // A stopped run may have left the tile unfinished.
    if (run.control.stopped()) break;
    counts.add_bins(comparer.bins());
    if (run.track) run.tile_hits[t] = comparer.take_hits();
    run.sync.report(pairs);
  }
}

// The hits table of the tiles in tile order, each tile's hits released
// once copied.
Rcpp::DataFrame hits_frame(std::vector<std::vector<TileHit>>& tiles) {
  R_xlen_t total = 0;
  for (const auto& t : tiles) total += static_cast<R_xlen_t>(t.size());
  Rcpp::IntegerVector id1 = int_column(total), id2 = int_column(total), match = int_column(total),
                      partial = int_column(total);
  int* a = id1.begin();
  int* b = id2.begin();
  int* m = match.begin();
  int* q = partial.begin();
  R_xlen_t k = 0;
  for (auto& t : tiles) {
    for (const TileHit& h : t) {
      a[k] = static_cast<int>(h.row) + 1;
      b[k] = static_cast<int>(h.j) + 1;
      m[k] = h.m;
      q[k] = h.q;
      ++k;
    }
    std::vector<TileHit>().swap(t);
  }
  return tavrolin::dbcompare::hits_table(id1, id2, match, partial);
}

}  // namespace

Rcpp::RObject Zdbcomparethreads(const IntegerMatrix& codes, int threshold, int stride, int start,
                                bool progress, bool missing_matches, int threads, double max_hits) {
  const int ncol = codes.ncol();
  if (ncol < 2 || ncol % 2 != 0)
    tavrolin::arg_error("codes", "must have two columns per locus, at least one locus; it has %d",
                        ncol);
  const int nloci = ncol / 2;
  const long long len = static_cast<long long>(codes.size());
  if (len >= tavrolin::dbcompare::kMaxPositions)
    tavrolin::arg_error("codes", "holds %lld values; the comparison handles fewer than %lld", len,
                        tavrolin::dbcompare::kMaxPositions);
  if (stride == 0) tavrolin::arg_error("stride", "must not be 0");
  tavrolin::check_threads(threads);
  if (!(max_hits >= 0)) tavrolin::arg_error("max_hits", "must be a number of 0 or more");
  const std::uint32_t n = static_cast<std::uint32_t>(codes.nrow());
  const bool listing = threshold != NA_INTEGER;
  // Every pair reaching the threshold is listed, whatever its sign; none
  // can reach one above the number of loci.
  const bool track = listing && threshold <= nloci;

  ComparePlan plan(CodeView{codes.begin(), n, nloci, true}, missing_matches, true, threads);
  const RowSequence share(static_cast<long long>(start) - 1, stride, n);
  plan.spread_over(share.size(), threads);
  Run run(plan, share, n, track, threshold);
  run.control.max_listed = static_cast<std::uint64_t>(std::min(max_hits, max_hits_limit));
  const int nthreads = static_cast<int>(std::min<std::size_t>(threads, run.tiles));
  std::vector<Counts> counts(static_cast<std::size_t>(std::max(nthreads, 1)), Counts(nloci));

  // The monitor stays active until the result list is built.
  ProgressGuard guard(tavrolin::dbcompare::progress_total(run.share, n), progress);
  // Each worker counts into its own Counts, merged below.
  if (!tavrolin::run_workers(run.sync, nthreads, [&run, &counts](int k) { work(run, counts[k]); },
                             guard))
    return Rcpp::RObject(R_NilValue);
  if (run.control.over.load())
    return Rcpp::List::create(Rcpp::Named("max_hits_reached") = true,
                              Rcpp::Named("pairs") = static_cast<double>(run.sync.done.load()));
  for (std::size_t k = 1; k < counts.size(); ++k) counts[0].merge(counts[k]);
  Rcpp::NumericMatrix m = counts[0].matrix();
  if (!listing) return Rcpp::List::create(Rcpp::Named("M") = m, Rcpp::Named("hits") = R_NilValue);
  Rcpp::DataFrame h = hits_frame(run.tile_hits);
  return Rcpp::List::create(Rcpp::Named("M") = m, Rcpp::Named("hits") = h);
}
