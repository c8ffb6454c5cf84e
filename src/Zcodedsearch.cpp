// A search of a profile set's codes (see coded_db.h) in one native pass, with
// no index matrix and no work per block on the R thread: every target's
// factors against each database row, from the targets' own factor rows
// (see target_rows.h), multiplied in locus order from 1.0 as
// ZcompKItargetrowsdb() multiplies them, and either folded into every
// target's best (see search_best.h) or kept where they reach the target's
// bound for the row's typing pattern. Each worker maps the codes of its own
// unit of rows, scores them and keeps its own best or hits; nothing per
// database row is stored.
//
// Blocks of `block` rows marked in `skip` are left to the caller, which
// scores the partial genotypes they hold itself. A score that is not a
// finite number is never kept in a best; the first of them in the order a
// blocked search meets them (block, then target, then row) is returned, so
// that the caller reports the one the blocked search would.
//
// The best of a target is a selection by a total order (score, then row),
// and the hits are sorted by the caller, so the result is the same for any
// number of threads.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "coded_db.h"
#include "kinship_panel.h"
#include "routines.h"
#include "search_best.h"
#include "target_rows.h"
#include "worker_threads.h"

namespace {

using tavrolin::coded::Mask;
using tavrolin::panel::Panel;
using tavrolin::search_best::Entry;
using tavrolin::target_rows::TargetRows;

// The first score that is not a finite number, in the order of a blocked
// search: by block, then target, then row.
struct Bad {
  long long block = LLONG_MAX;
  int target = INT_MAX;
  int row = INT_MAX;  // 0-based
  double value = 0;

  bool before(const Bad& o) const {
    if (block != o.block) return block < o.block;
    if (target != o.target) return target < o.target;
    return row < o.row;
  }
  bool found() const { return block != LLONG_MAX; }
};

struct Worker {
  tavrolin::search_best::WorkerHeaps best;  // with a best kept
  std::vector<int> target, row;             // with bounds: the hits
  std::vector<double> value;
  Bad bad;
};

// The panel offsets of a locus' pairs of codes (see code_pairs()).
struct CodePairs {
  std::vector<std::int32_t> cell;
  int stride = 0;
};
constexpr std::int32_t kNoGenotype = -1;
constexpr std::int32_t kPartialGenotype = -2;
// Entries of such a table at most (4 bytes each): pairs of up to 127 codes
// per column.
constexpr double kMaxPairCells = 1 << 14;

// A unit of work: `rows` database rows from `first` (0-based).
struct Unit {
  int first;
  int rows;
};

struct Job {
  const tavrolin::coded::Source& source;
  const std::vector<TargetRows>& rows;
  const std::vector<Panel>& panels;
  const std::vector<Unit>& units;
  const std::vector<Mask>& typed;     // per target
  const std::vector<Mask>& patterns;  // sorted; empty: one bound row for every row
  const std::vector<CodePairs>& pairs;  // per locus
  const int* least;                   // per target
  const double* bounds;               // nbounds x targets, nullptr to keep a best
  int nbounds, nt, keep, block, unit;
  bool self;
  std::vector<Worker>& workers;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};  // the bar counts database rows

  Job(const tavrolin::coded::Source& src, const std::vector<TargetRows>& r,
      const std::vector<Panel>& p, const std::vector<Unit>& u, const std::vector<Mask>& t,
      const std::vector<Mask>& pat, const std::vector<CodePairs>& cp, const int* l,
      const double* b, int nb, int ntargets, int k, int blk, int un, bool own,
      std::vector<Worker>& w)
      : source(src), rows(r), panels(p), units(u), typed(t), patterns(pat), pairs(cp), least(l),
        bounds(b),
        nbounds(nb), nt(ntargets), keep(k), block(blk), unit(un), self(own), workers(w) {}

  // Whether database row j (0-based), typed at `mask`, may be kept for
  // target t: not the target's own row in a search of a database against
  // itself, and compared at as many loci as the target asks.
  bool eligible(int j, int t, Mask mask) const {
    if (self && j == t) return false;
    return static_cast<int>(std::bitset<64>(mask & typed[static_cast<std::size_t>(t)]).count()) >=
           least[t];
  }
};

// A worker's unit of rows: its panel offsets, one panel's products and the
// panel itself stay in a core's own cache (about 512 KB) while the unit is
// scored, however many units there are (taking one costs one atomic
// increment).
constexpr std::size_t kUnitBytes = 160u << 10;
constexpr int kMinUnitRows = 64;

int unit_rows(int nloci, int width) {
  const std::size_t per_row =
      sizeof(double) * static_cast<std::size_t>(width) +
      sizeof(std::ptrdiff_t) * static_cast<std::size_t>(std::max(nloci, 1));
  return std::max(kMinUnitRows, std::min(tavrolin::panel::kDbBlock,
                                         static_cast<int>(kUnitBytes / per_row)));
}

[[noreturn]] void partial_row_error(long long row) {
  throw std::runtime_error("'codes' holds a partial genotype in row " + std::to_string(row + 1) +
                           ", in a block that 'skip' does not leave out");
}

[[noreturn]] void unknown_pattern_error(long long row) {
  throw std::runtime_error("row " + std::to_string(row + 1) +
                           " of 'codes' is typed at loci that no row of 'patterns' lists");
}

// Panel offsets and typing of the unit's rows, mapped from their codes:
// through the locus' table of code pairs where it has one, else allele by
// allele.
template <typename Code>
void read_unit(const Job& s, const tavrolin::coded::Columns<Code>& cols, const Unit& u,
               std::ptrdiff_t* off, int* used, Mask* mask) {
  const int nloci = static_cast<int>(s.rows.size());
  std::fill(used, used + u.rows, 0);
  std::fill(mask, mask + u.rows, Mask{0});
  for (int l = 0; l < nloci; ++l) {
    const Mask bit = Mask{1} << l;
    const CodePairs& pairs = s.pairs[static_cast<std::size_t>(l)];
    if (!pairs.cell.empty()) {
      const std::int32_t* cell = pairs.cell.data();
      for (int k = 0; k < u.rows; ++k) {
        const R_xlen_t j = static_cast<R_xlen_t>(u.first) + k;
        const std::int32_t v = cell[cols.code(2 * l, j) * pairs.stride + cols.code(2 * l + 1, j)];
        if (v >= 0) {
          off[static_cast<std::ptrdiff_t>(k) * nloci + used[k]++] = v;
          mask[k] |= bit;
        } else if (v == kPartialGenotype) {
          partial_row_error(j);
        }
      }
      continue;
    }
    for (int k = 0; k < u.rows; ++k) {
      int a, b;
      const R_xlen_t j = static_cast<R_xlen_t>(u.first) + k;
      cols.locus(l, j, a, b);
      if (a != NA_INTEGER && b != NA_INTEGER) {
        off[static_cast<std::ptrdiff_t>(k) * nloci + used[k]++] =
            tavrolin::target_rows::panel_offset(s.rows, s.panels.front(), l, a, b);
        mask[k] |= bit;
      } else if (a != NA_INTEGER || b != NA_INTEGER) {
        partial_row_error(j);
      }
    }
  }
}

// Per locus, the panel offset of the genotype of every pair of codes
// (code 0 standing for a missing allele), so that a row costs one lookup
// per locus; kNoGenotype and kPartialGenotype for a locus without an allele
// or with one. Left empty for a locus of so many codes that the table
// would not stay in cache, or where an offset would not fit.
std::vector<CodePairs> code_pairs(const tavrolin::coded::Source& source,
                                  const std::vector<TargetRows>& rows, const Panel& layout) {
  std::vector<CodePairs> out(rows.size());
  if (rows.empty()) return out;
  const double largest = static_cast<double>(layout.offset.back()) +
                         static_cast<double>(rows.back().genotypes) * layout.width;
  if (largest > static_cast<double>(INT32_MAX)) return out;
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const tavrolin::coded::Map& ma = source.maps[2 * l];
    const tavrolin::coded::Map& mb = source.maps[2 * l + 1];
    const double cells = (ma.size + 1.0) * (mb.size + 1.0);
    if (cells > kMaxPairCells) continue;
    CodePairs& p = out[l];
    p.stride = mb.size + 1;
    p.cell.resize(static_cast<std::size_t>(cells));
    for (int ca = 0; ca <= ma.size; ++ca) {
      for (int cb = 0; cb <= mb.size; ++cb) {
        int a = ca == 0 ? NA_INTEGER : ma.to[ca - 1];
        int b = cb == 0 ? NA_INTEGER : mb.to[cb - 1];
        if (source.fill) {
          if (a == NA_INTEGER) a = b;
          if (b == NA_INTEGER) b = a;
        }
        std::int32_t v = kNoGenotype;
        if (a != NA_INTEGER && b != NA_INTEGER) {
          v = static_cast<std::int32_t>(
              tavrolin::target_rows::panel_offset(rows, layout, static_cast<int>(l), a, b));
        } else if (a != NA_INTEGER || b != NA_INTEGER) {
          v = kPartialGenotype;
        }
        p.cell[static_cast<std::size_t>(ca) * p.stride + cb] = v;
      }
    }
  }
  return out;
}

void note_bad(const Job& s, Worker& mine, int j, int t, double x) {
  Bad b;
  b.block = j / s.block;
  b.target = t;
  b.row = j;
  b.value = x;
  if (b.before(mine.bad)) mine.bad = b;
}

// The cells of targets t0 .. t0 + tb - 1 over the unit's rows (`cells`,
// u.rows per target) offered to the worker's best.
void offer_best(const Job& s, Worker& mine, const double* cells, const Unit& u, int t0, int tb,
                const Mask* mask) {
  const std::size_t keep = static_cast<std::size_t>(s.keep);
  for (int c = 0; c < tb; ++c) {
    const int t = t0 + c;
    const double* v = cells + static_cast<std::ptrdiff_t>(u.rows) * c;
    for (int k = 0; k < u.rows; ++k) {
      const double x = v[k];
      const int j = u.first + k;
      if (!std::isfinite(x)) {
        note_bad(s, mine, j, t, x);
        continue;
      }
      if (!mine.best.may_enter(t, keep, x)) continue;
      if (!s.eligible(j, t, mask[k])) continue;
      mine.best.offer(t, keep, Entry{x, j + 1});
    }
  }
}

// The same cells kept where they reach the bound of their row's pattern.
void offer_hits(const Job& s, Worker& mine, const double* cells, const Unit& u, int t0, int tb,
                const Mask* mask, const int* pattern) {
  for (int c = 0; c < tb; ++c) {
    const int t = t0 + c;
    const double* v = cells + static_cast<std::ptrdiff_t>(u.rows) * c;
    const double* bound = s.bounds + static_cast<std::ptrdiff_t>(s.nbounds) * t;
    for (int k = 0; k < u.rows; ++k) {
      const double x = v[k];
      const int j = u.first + k;
      if (!std::isfinite(x)) note_bad(s, mine, j, t, x);
      if (!(x >= bound[pattern[k]])) continue;
      if (!s.eligible(j, t, mask[k])) continue;
      mine.target.push_back(t + 1);
      mine.row.push_back(j + 1);
      mine.value.push_back(x);
    }
  }
}

template <typename Code>
void work(Job& s, const tavrolin::coded::Columns<Code>& cols, int worker) {
  const int nloci = static_cast<int>(s.rows.size());
  Worker& mine = s.workers[static_cast<std::size_t>(worker)];
  if (s.bounds == nullptr) mine.best.heaps.resize(static_cast<std::size_t>(s.nt));
  const std::size_t unit = static_cast<std::size_t>(s.unit);
  std::vector<std::ptrdiff_t> off(unit * static_cast<std::size_t>(std::max(nloci, 1)));
  std::vector<int> used(unit);
  std::vector<Mask> mask(unit);
  std::vector<int> pattern(unit, 0);
  std::vector<double> cells(unit * static_cast<std::size_t>(s.panels.front().width));
  for (;;) {
    if (s.stop.load()) return;
    const std::size_t i = s.next.fetch_add(1);
    if (i >= s.units.size()) return;
    const Unit& u = s.units[i];
    read_unit(s, cols, u, off.data(), used.data(), mask.data());
    if (s.bounds != nullptr && !s.patterns.empty()) {
      for (int k = 0; k < u.rows; ++k) {
        const auto at = std::lower_bound(s.patterns.begin(), s.patterns.end(), mask[k]);
        if (at == s.patterns.end() || *at != mask[k]) unknown_pattern_error(u.first + k);
        pattern[static_cast<std::size_t>(k)] = static_cast<int>(at - s.patterns.begin());
      }
    }
    for (std::size_t p = 0; p < s.panels.size(); ++p) {
      const int t0 = static_cast<int>(p) * s.panels[p].width;
      const int tb = std::min(s.panels[p].width, s.nt - t0);
      tavrolin::panel::multiply_block(s.panels[p], off.data(), used.data(), nloci, 0, u.rows, 0,
                                      tb, cells.data(), u.rows);
      if (s.bounds == nullptr) {
        offer_best(s, mine, cells.data(), u, t0, tb, mask.data());
      } else {
        offer_hits(s, mine, cells.data(), u, t0, tb, mask.data(), pattern.data());
      }
    }
    s.sync.report(static_cast<std::uint64_t>(u.rows));
  }
}

// Units of at most `unit` rows over the blocks that `skip` leaves in.
std::vector<Unit> units_of(const IntegerVector& skip, int block, int nd, int unit) {
  std::vector<Unit> out;
  const long long nblocks = skip.size();
  for (long long b = 0; b < nblocks;) {
    if (skip[b] != 0) {
      ++b;
      continue;
    }
    long long e = b;
    while (e < nblocks && skip[e] == 0) ++e;
    const long long last = std::min<long long>(nd, e * block);
    for (long long r = b * block; r < last; r += unit)
      out.push_back(Unit{static_cast<int>(r), static_cast<int>(std::min<long long>(unit, last - r))});
    b = e;
  }
  return out;
}

std::vector<Mask> target_masks(const IntegerMatrix& typed, int nt, int nloci) {
  if (typed.nrow() != nt || typed.ncol() != nloci)
    tavrolin::arg_error("typed", "must have one row per target (%d) and one column per locus (%d)",
                        nt, nloci);
  std::vector<Mask> out(static_cast<std::size_t>(nt), 0);
  for (int t = 0; t < nt; ++t)
    for (int l = 0; l < nloci; ++l)
      if (typed(t, l) != 0 && typed(t, l) != NA_INTEGER) out[static_cast<std::size_t>(t)] |= Mask{1} << l;
  return out;
}

// The typing patterns as sorted masks, each once.
std::vector<Mask> pattern_masks(const Rcpp::RObject& patterns, int nloci, int nbounds) {
  std::vector<Mask> out;
  if (patterns.isNULL()) {
    if (nbounds != 1)
      tavrolin::arg_error("bounds", "must have one row when 'patterns' is NULL; it has %d",
                          nbounds);
    return out;
  }
  const IntegerMatrix m(tavrolin::coerce_numbers(patterns, INTSXP));
  if (!Rf_isMatrix(m)) throw Rcpp::not_a_matrix();
  if (m.ncol() != nloci || m.nrow() != nbounds || nbounds < 1)
    tavrolin::arg_error("patterns", "must have one row per row of 'bounds' (%d) and one column "
                        "per locus (%d)", nbounds, nloci);
  for (int p = 0; p < m.nrow(); ++p) {
    Mask mask = 0;
    for (int l = 0; l < nloci; ++l)
      if (m(p, l) != 0 && m(p, l) != NA_INTEGER) mask |= Mask{1} << l;
    out.push_back(mask);
  }
  if (!std::is_sorted(out.begin(), out.end()) ||
      std::adjacent_find(out.begin(), out.end()) != out.end())
    tavrolin::arg_error("patterns", "must list distinct patterns in ascending order of their loci "
                        "read as the bits of a number, the first locus lowest");
  return out;
}

Rcpp::List bad_result(const std::vector<Worker>& workers) {
  Bad first;
  for (const Worker& w : workers)
    if (w.bad.before(first)) first = w.bad;
  return Rcpp::List::create(
      Rcpp::Named("row") = first.found() ? first.row + 1 : 0,
      Rcpp::Named("target") = first.found() ? first.target + 1 : 0,
      Rcpp::Named("value") = first.found() ? first.value : NA_REAL);
}

}  // namespace

List Zcodedsearch(const Rcpp::RObject& codes, const IntegerVector& columns, const List& maps,
                  bool fill, const List& rows, int ntargets, const IntegerMatrix& typed,
                  const IntegerVector& least, bool self, int keep, const Rcpp::RObject& bounds,
                  const Rcpp::RObject& patterns, int block, const IntegerVector& skip,
                  bool progress, int threads) {
  tavrolin::check_threads(threads);
  if (ntargets == NA_INTEGER || ntargets < 1)
    tavrolin::arg_error("ntargets", "must be at least 1; got %d", ntargets);
  const int nloci = static_cast<int>(rows.size());
  if (nloci > tavrolin::coded::kMaxLoci)
    tavrolin::arg_error("rows", "has %d loci; at most %d are searched together", nloci,
                        tavrolin::coded::kMaxLoci);
  std::vector<TargetRows> converted;
  converted.reserve(static_cast<std::size_t>(nloci));
  std::vector<int> nalleles;
  for (int l = 0; l < nloci; ++l) {
    converted.emplace_back(rows[l], l, ntargets);
    nalleles.push_back(converted.back().nalleles);
  }
  const tavrolin::coded::Source source(codes, columns, maps, fill, nalleles);
  const int nd = static_cast<int>(source.nrow);
  if (block == NA_INTEGER || block < 1)
    tavrolin::arg_error("block", "must be a whole number of at least 1");
  const long long nblocks = (static_cast<long long>(nd) + block - 1) / block;
  if (skip.size() != nblocks)
    tavrolin::arg_error("skip", "must have one element per block of 'block' rows (%lld); got %lld",
                        nblocks, static_cast<long long>(skip.size()));
  if (least.size() != ntargets)
    tavrolin::arg_error("least", "must have one element per target (%d)", ntargets);
  const std::vector<Mask> typed_masks = target_masks(typed, ntargets, nloci);
  const bool keep_best = bounds.isNULL();
  Rcpp::NumericMatrix bound_matrix;
  int nbounds = 0;
  if (keep_best) {
    if (keep == NA_INTEGER || keep < 1)
      tavrolin::arg_error("keep", "must be at least 1 when a best is kept; got %d", keep);
  } else {
    bound_matrix = Rcpp::NumericMatrix(tavrolin::coerce_numbers(bounds, REALSXP));
    if (!Rf_isMatrix(bound_matrix)) throw Rcpp::not_a_matrix();
    if (bound_matrix.ncol() != ntargets)
      tavrolin::arg_error("bounds", "must have one column per target (%d)", ntargets);
    nbounds = bound_matrix.nrow();
  }
  const std::vector<Mask> pattern_list =
      keep_best ? std::vector<Mask>() : pattern_masks(patterns, nloci, nbounds);

  const std::vector<Panel> panels = tavrolin::target_rows::build_panels(converted, ntargets);
  long long scored = 0;
  for (long long b = 0; b < nblocks; ++b)
    if (skip[b] == 0) scored += std::min<long long>(block, nd - b * block);
  const int unit = unit_rows(nloci, panels.front().width);
  const std::vector<Unit> units = units_of(skip, block, nd, unit);
  const int nunits = static_cast<int>(std::min<std::size_t>(units.size(), INT_MAX));
  const int nthreads =
      keep_best ? tavrolin::search_best::fitting_workers(threads, std::max(nunits, 1), ntargets,
                                                         keep)
                : std::max(1, std::min(threads, nunits));
  std::vector<Worker> workers(static_cast<std::size_t>(nthreads));
  if (!units.empty()) {
    const std::vector<CodePairs> pairs = code_pairs(source, converted, panels.front());
    Job s(source, converted, panels, units, typed_masks, pattern_list, pairs, least.begin(),
          keep_best ? nullptr : bound_matrix.begin(), nbounds, ntargets, keep, block, unit, self,
          workers);
    tavrolin::coded::run_over_columns(source, s.sync, nthreads,
                                      static_cast<unsigned long>(scored), progress,
                                      [&s](const auto& cols, int k) { work(s, cols, k); });
  }
  const Rcpp::List bad = bad_result(workers);
  if (!keep_best) {
    std::size_t n = 0;
    for (const Worker& w : workers) n += w.row.size();
    if (n > static_cast<std::size_t>(R_XLEN_T_MAX))
      tavrolin::arg_error("bounds", "let through more hits than a vector holds");
    Rcpp::IntegerVector target(tavrolin::alloc_vector(INTSXP, static_cast<R_xlen_t>(n)));
    Rcpp::IntegerVector row(tavrolin::alloc_vector(INTSXP, static_cast<R_xlen_t>(n)));
    Rcpp::NumericVector value(tavrolin::alloc_vector(REALSXP, static_cast<R_xlen_t>(n)));
    R_xlen_t at = 0;
    for (const Worker& w : workers) {
      std::copy(w.target.begin(), w.target.end(), target.begin() + at);
      std::copy(w.row.begin(), w.row.end(), row.begin() + at);
      std::copy(w.value.begin(), w.value.end(), value.begin() + at);
      at += static_cast<R_xlen_t>(w.row.size());
    }
    return List::create(Rcpp::Named("target") = target, Rcpp::Named("row") = row,
                        Rcpp::Named("value") = value, Rcpp::Named("bad") = bad);
  }
  // Every target's best from the workers' heaps alone: the search starts
  // with none kept.
  tavrolin::search_best::Kept kept(keep, ntargets);
  const std::vector<int> none(static_cast<std::size_t>(ntargets), 0);
  tavrolin::search_best::Fold fold;
  fold.old_filled = none.data();
  fold.new_value = kept.value.begin();
  fold.new_row = kept.row.begin();
  fold.new_filled = kept.filled.begin();
  fold.nt = ntargets;
  fold.keep = keep;
  tavrolin::search_best::merge_workers(
      fold, workers, [](Worker& w) -> tavrolin::search_best::WorkerHeaps& { return w.best; });
  return List::create(Rcpp::Named("value") = kept.value, Rcpp::Named("row") = kept.row,
                      Rcpp::Named("filled") = kept.filled, Rcpp::Named("bad") = bad);
}
