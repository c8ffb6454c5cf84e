// Pair comparison of a tile of first profiles against all later profiles.
//
// The fast comparer works on dense per-locus ids: every code of a locus
// (NA included) is replaced by a small id, and each genotype is stored as
// (lo, hi) with lo <= hi, so that two genotypes match fully exactly when
// their lo ids and their hi ids are equal. The second profiles are taken in
// blocks of 128, 256 or 512 (one bit per profile), and for each block and locus
// the comparer builds two bitsets per id: the profiles whose lo id it is and
// those whose hi id it is. For a first profile with (x, y) at a locus the
// block's profiles that match fully are lo[x] & hi[y], and those that share
// a code are lo[x] | hi[x] | lo[y] | hi[y]. When a missing code is to match
// nothing, its two bitsets are left empty in every block: a pair then never
// shares it, whichever profile holds it, at no cost per pair. Both masks
// are summed over the loci in bit-sliced counters, one bit plane per binary
// digit, which are then counted: with AVX2 or AVX-512, by class (m, s),
// popcounting the lanes of each common class and taking the rare lanes with
// many full matches one by one; otherwise as one histogram bin per pair.
// The result is exact: the same counts and hits as comparing code by code. Databases outside the
// layout's limits (more than 63 loci, or too many distinct codes for the
// block tables) are compared code by code.
//
// A tile is a run of first profiles compared block by block, so that one
// block's bitsets stay in cache while every first profile of the tile
// passes over them. Hits of a tile are put back into row order at its end.
#ifndef TAVROLIN_DBCOMPARE_KERNEL_H
#define TAVROLIN_DBCOMPARE_KERNEL_H

#include <R_ext/Arith.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "kernel_choice.h"
#include "worker_threads.h"

namespace tavrolin {
namespace dbcompare {

struct TileHit {
  std::uint32_t row;  // position within the tile's rows; the first profile at the end
  std::uint32_t j;
  int m, q;
};

// The codes of a database, read either as the flattened vector (profile
// after profile) or as the profiles-by-columns matrix R keeps them in.
struct CodeView {
  const int* data;
  std::uint32_t n;  // profiles
  int nloci;
  bool by_column;
  int at(std::uint32_t p, std::size_t col) const {
    return by_column ? data[col * n + p] : data[2 * static_cast<std::size_t>(nloci) * p + col];
  }
};

// Shared by the threads of one comparison: a stop request (user interrupt,
// failure, or too many hits) and the running number of hits listed, which
// may not exceed `max_listed`.
struct RunControl {
  std::atomic<bool> stop{false};
  std::atomic<bool> over{false};
  std::atomic<std::uint64_t> listed{0};
  std::uint64_t max_listed = ~std::uint64_t{0};

  bool stopped() const { return stop.load(std::memory_order_relaxed); }
  // Claims room for `k` more hits; false (and the run stopped) when they
  // would exceed the limit.
  bool claim(std::uint64_t k) {
    if (listed.fetch_add(k, std::memory_order_relaxed) + k <= max_listed) return true;
    over.store(true);
    stop.store(true);
    return false;
  }
};

// Full matches m and shared loci s (full or partial) of one pair, code by
// code. Unless `MissingMatches`, a missing code equals nothing, not even
// another missing code: an equality only counts when a's code is present.
template <bool MissingMatches>
inline void classify_pair(const int* a, const int* b, int nloci, int& m, int& s) {
  int full = 0, shared = 0;
  const std::size_t end = 2 * static_cast<std::size_t>(nloci);
  for (std::size_t l = 0; l < end; l += 2) {
    const int a1 = a[l], a2 = a[l + 1], b1 = b[l], b2 = b[l + 1];
    bool e11 = a1 == b1, e22 = a2 == b2, e12 = a1 == b2, e21 = a2 == b1;
    if constexpr (!MissingMatches) {
      const bool has1 = a1 != NA_INTEGER, has2 = a2 != NA_INTEGER;
      e11 &= has1;
      e12 &= has1;
      e21 &= has2;
      e22 &= has2;
    }
    full += (e11 & e22) | (e12 & e21);
    shared += e11 | e22 | e12 | e21;
  }
  m = full;
  s = shared;
}

// An id not (yet) given to any code.
constexpr std::uint32_t kNoDenseId = 0xFFFFFFFFu;

// Dense ids of one database, profile by profile: (lo, hi) per locus.
struct DenseDatabase {
  std::vector<std::uint16_t> ids;
  std::vector<std::uint32_t> width;  // ids per locus
  std::vector<std::uint32_t> na_id;  // id of the missing code per locus, or kNoDenseId
  bool usable = false;
};

// The dense ids of one locus's codes: ids are given in the order in which
// the codes first appear, profile by profile, when the codes span a narrow
// range (the usual case, looked up in a table), and in sorted order
// otherwise.
struct LocusIds {
  static constexpr std::uint32_t kMaxIds = 0xFFFF;
  bool narrow = true;
  long long lo = 0;
  std::vector<std::uint16_t> id_of;  // by code - lo; NA last
  std::vector<int> sorted;

  std::uint32_t of(int c) const {
    if (!narrow)
      return static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), c) -
                                        sorted.begin());
    return id_of[c == NA_INTEGER ? id_of.size() - 1 : static_cast<std::size_t>(c - lo)];
  }
};

// Column `col` of the codes, as a pointer and a step between profiles.
struct CodeColumn {
  const int* x;
  std::size_t step;
  int operator[](std::uint32_t p) const { return x[step * p]; }
};
inline CodeColumn code_column(const CodeView& db, std::size_t col) {
  if (db.by_column) return {db.data + col * db.n, 1};
  return {db.data + col, 2 * static_cast<std::size_t>(db.nloci)};
}

// The ids of locus `l` (its width and missing id into `out`); false when
// the locus has more codes than the ids can hold.
inline bool locus_ids(const CodeView& db, int l, LocusIds& ids, DenseDatabase& out) {
  const std::uint32_t n = db.n;
  const CodeColumn first = code_column(db, 2 * static_cast<std::size_t>(l)),
                   second = code_column(db, 2 * static_cast<std::size_t>(l) + 1);
  // NA is INT_MIN: it never raises the largest code, and is kept out of the
  // smallest.
  int lo = INT_MAX, hi = NA_INTEGER;
  for (const CodeColumn& x : {first, second})
    for (std::uint32_t p = 0; p < n; ++p) {
      const int c = x[p];
      hi = std::max(hi, c);
      lo = std::min(lo, c == NA_INTEGER ? INT_MAX : c);
    }
  const bool none = hi == NA_INTEGER;  // every code missing
  ids.lo = none ? 0 : lo;
  ids.narrow = none || static_cast<long long>(hi) - lo < 4LL * n + 256;
  if (ids.narrow) {
    const std::size_t slots = none ? 1 : static_cast<std::size_t>(hi - lo) + 2;
    // Ids run below kMaxIds, so that value marks a code not seen; codes
    // never seen are never looked up.
    constexpr std::uint16_t unseen = LocusIds::kMaxIds;
    ids.id_of.assign(slots, unseen);
    std::uint16_t* id = ids.id_of.data();
    const long long base = ids.lo;
    std::uint32_t k_ids = 0;
    for (std::uint32_t p = 0; p < n; ++p)
      for (const CodeColumn& x : {first, second}) {
        const int c = x[p];
        std::uint16_t& slot = id[c == NA_INTEGER ? slots - 1 : static_cast<std::size_t>(c - base)];
        if (slot == unseen) {
          if (k_ids == LocusIds::kMaxIds) return false;
          slot = static_cast<std::uint16_t>(k_ids++);
        }
      }
    out.width[l] = k_ids;
    if (id[slots - 1] != unseen) out.na_id[l] = id[slots - 1];
  } else {
    ids.sorted.reserve(2 * static_cast<std::size_t>(n));
    for (std::uint32_t p = 0; p < n; ++p) {
      ids.sorted.push_back(first[p]);
      ids.sorted.push_back(second[p]);
    }
    std::sort(ids.sorted.begin(), ids.sorted.end());
    ids.sorted.erase(std::unique(ids.sorted.begin(), ids.sorted.end()), ids.sorted.end());
    if (ids.sorted.size() > LocusIds::kMaxIds) return false;
    ids.sorted.shrink_to_fit();  // kept for every locus until the ids are written
    out.width[l] = static_cast<std::uint32_t>(ids.sorted.size());
    // NA is INT_MIN, so it sorts first among the distinct codes.
    if (!ids.sorted.empty() && ids.sorted.front() == NA_INTEGER) out.na_id[l] = 0;
  }
  return true;
}

// Profiles whose ids are written by one task, locus by locus: their rows of
// ids (4 bytes a locus) stay in the first-level cache, and tasks write
// disjoint rows.
constexpr std::uint32_t kDenseRowBlock = 256;
// Codes per thread at least in building the ids: a thread's start costs
// some tens of microseconds, the codes about 3 ns each.
constexpr std::size_t kDenseCodesPerThread = 100000;

// The dense ids of `db`, built on up to `threads` threads: loci's ids are
// numbered locus by locus, then written in blocks of profiles.
inline DenseDatabase dense_database(const CodeView& db, int threads = 1) {
  DenseDatabase out;
  const int nloci = db.nloci;
  const std::size_t stride = 2 * static_cast<std::size_t>(nloci);
  const int helpers = static_cast<int>(std::max<std::size_t>(
      1, std::min<std::size_t>(threads, stride * db.n / kDenseCodesPerThread)));
  out.width.resize(nloci);
  out.na_id.assign(nloci, kNoDenseId);
  std::vector<LocusIds> ids(nloci);
  std::vector<char> numbered(nloci, 0);
  run_short_tasks(helpers, static_cast<std::size_t>(nloci), [&](std::size_t l) {
    numbered[l] = locus_ids(db, static_cast<int>(l), ids[l], out);
  });
  // Nothing of a failed layout is kept: the plain comparison needs the
  // memory more.
  if (std::find(numbered.begin(), numbered.end(), 0) != numbered.end()) return DenseDatabase();
  out.ids.resize(stride * db.n);
  const std::size_t blocks = (db.n + kDenseRowBlock - 1) / kDenseRowBlock;
  run_short_tasks(helpers, blocks, [&](std::size_t block) {
    const std::uint32_t p0 = static_cast<std::uint32_t>(block * kDenseRowBlock);
    const std::uint32_t p1 = std::min(db.n, p0 + kDenseRowBlock);
    for (int l = 0; l < nloci; ++l) {
      const std::size_t col = 2 * static_cast<std::size_t>(l);
      const LocusIds& map = ids[l];
      const CodeColumn first = code_column(db, col), second = code_column(db, col + 1);
      for (std::uint32_t p = p0; p < p1; ++p) {
        const std::uint32_t a = map.of(first[p]), b = map.of(second[p]);
        out.ids[stride * p + col] = static_cast<std::uint16_t>(std::min(a, b));
        out.ids[stride * p + col + 1] = static_cast<std::uint16_t>(std::max(a, b));
      }
    }
  });
  out.usable = true;
  return out;
}

#if defined(__GNUC__)
#define TAVROLIN_DBCOMPARE_BITSLICED 1

// Byte k of kSpread.of[b] is bit k of b.
struct SpreadTable {
  std::uint64_t of[256];
};
constexpr SpreadTable make_spread_table() {
  SpreadTable t{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      if (b >> k & 1) t.of[b] |= std::uint64_t{1} << (8 * k);
  return t;
}
inline constexpr SpreadTable kSpread = make_spread_table();

// Byte bins hold m & 7 in their top three bits and s below: up to 31 loci
// (5 planes), pairs with 8 or more full matches being put right one by one.
// Beyond, every pair takes a 16-bit bin m * side + s.
constexpr int kMaxBytePlanes = 5;

// What the bit-sliced tile comparison reads: the dense database, the
// table layout and the scratch space of the comparer.
struct TileLayout {
  const std::uint16_t* ids;
  const std::uint32_t* base;   // first table entry of each locus
  const std::uint32_t* width;  // ids of each locus
  std::uint32_t entries;       // table entries of a block: "lo is a", "hi is a" per id a
  int nloci, side, planes, min_match;
  std::uint32_t n;
  std::uint64_t* table;     // one block's bitsets
  const std::uint32_t* at;  // word offsets of the table entries of each row of the tile
  // Entries left empty in every block: those of the missing code when it
  // matches nothing, so that no pair shares it.
  const std::uint32_t* blank;
  std::uint32_t nblank;
  // The run's stop request and hit limit; null when the comparison runs
  // alone to its end with no limit.
  RunControl* control;
};

// The instruction sets of the tile kernels.
enum class Isa { base, avx2, avx512 };

// The counting of one tile, for one mask width; each is compiled in a file
// of its own for its instruction set (dbcompare_tile*.cpp) and chosen at
// run time.
typedef void (*TileKernel)(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                           std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits);
void compare_tile_128(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                      std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits);
void compare_tile_256(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                      std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits);
void compare_tile_512(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                      std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits);

#endif  // __GNUC__

// How the comparison is cut up, each value with its reason.
//
// Pairs per tile: fewer than 2^32 (the tile's bins are 32 bits), and about
// a second of one core's work, so that a stop request is seen soon.
constexpr std::uint64_t kTilePairs = 1ull << 30;
// A threaded run's tiles are twice as long: each tile reads the whole dense
// database once, and on large databases the longer tiles spare the memory
// bandwidth that the threads share.
constexpr std::uint64_t kLongTilePairs = 1ull << 31;
// The code-by-code comparison is some 50 times slower per pair; its tiles
// are shorter by as much.
constexpr std::uint64_t kPlainTilePairs = 1ull << 24;
// First profiles per tile at most. Each block's bitsets are built once per
// tile, so taller tiles spread that cost over more rows; the rows' table
// offsets (16 bytes per locus, read in order) may then outgrow the L2 cache
// without cost. 4096 rows were 4 % faster than 1024 on 60,000 profiles.
constexpr std::size_t kMaxTileRows = 4096;
// Tiles per thread at least, where the comparison is large enough: with
// 8, the last tiles that the threads finish in turn hold an eighth of each
// thread's work or less.
constexpr std::size_t kTilesPerThread = 8;
// Bit planes of the counters: 6 count up to 63 loci. Wider profiles are
// compared code by code.
constexpr int kMaxPlanes = 6;
// Table entries of a block at most: its bitsets (2 MB with 256-bit masks)
// stay within the outer caches, and an entry's offset fits 16 bits.
constexpr std::uint32_t kMaxEntries = 0xFFFF;
// Bins m * side + s of four interleaved histograms index them in 16 bits.
constexpr std::size_t kMaxLaneBin = 0xFFFF;

// What every thread of one comparison shares, read-only once built: the
// dense database and the table layout, or, when the database is outside the
// layout's limits, the codes profile by profile for the plain comparison.
class ComparePlan {
 public:
  // `missing_matches`: whether a missing code equals another missing code
  // (the routines' rule) or nothing at all. `long_tiles`: tiles of twice the
  // work, for runs that stop mid-tile on request rather than between tiles.
  // `threads`: the threads that may build the dense ids.
  ComparePlan(const CodeView& db, bool missing_matches, bool long_tiles = false, int threads = 1)
      : nloci_(db.nloci), n_(db.n), missing_matches_(missing_matches), side_(db.nloci + 1) {
#ifdef TAVROLIN_DBCOMPARE_BITSLICED
    planes_ = 0;
    while ((1 << planes_) <= nloci_ && planes_ <= kMaxPlanes) ++planes_;
    if (planes_ <= kMaxPlanes) {
      dense_ = dense_database(db, threads);
      std::uint32_t entries = 0;
      base_.resize(nloci_);
      for (int l = 0; l < nloci_ && dense_.usable; ++l) {
        base_[l] = entries;
        const std::uint32_t na = dense_.na_id[l];
        if (!missing_matches && na != kNoDenseId) {
          blank_.push_back(entries + na);                    // "lo is NA"
          blank_.push_back(entries + dense_.width[l] + na);  // "hi is NA"
        }
        entries += 2 * dense_.width[l];
      }
      fast_ = dense_.usable && entries <= kMaxEntries && 4 * cells() <= kMaxLaneBin;
      entries_ = entries;
      if (!fast_) dense_ = DenseDatabase();
    }
    choose_kernel();
#endif
    if (!fast_) {
      if (db.by_column) {
        // The plain comparison reads profiles whole.
        const std::size_t width = 2 * static_cast<std::size_t>(nloci_);
        rows_copy_.resize(width * n_);
        for (std::size_t c = 0; c < width; ++c)
          for (std::uint32_t p = 0; p < n_; ++p) rows_copy_[width * p + c] = db.at(p, c);
        rows_ = rows_copy_.data();
      } else {
        rows_ = db.data;
      }
    }
    const std::uint64_t work = fast_ ? (long_tiles ? kLongTilePairs : kTilePairs) : kPlainTilePairs;
    const std::uint64_t per_row = std::max<std::uint32_t>(n_, 1);
    tile_rows_ = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(kMaxTileRows, work / per_row)));
  }

  std::size_t tile_rows() const {
    return tile_rows_;
  }
  // Shortens the tiles so that `rows` first profiles make at least
  // kTilesPerThread tiles per thread: the threads take tiles as they
  // finish, and tiles of a few thousand rows would leave some threads idle
  // at the end of a small comparison. The result is the same at any tile
  // length.
  void spread_over(std::size_t rows, int threads) {
    const std::size_t tiles = kTilesPerThread * static_cast<std::size_t>(std::max(threads, 1));
    tile_rows_ = std::max<std::size_t>(1, std::min(tile_rows_, (rows + tiles - 1) / tiles));
  }
  std::size_t cells() const {
    return static_cast<std::size_t>(side_) * side_;
  }

 private:
  friend class TileComparer;
  int nloci_;
  std::uint32_t n_;
  bool missing_matches_;
  int side_;
  bool fast_ = false;
  std::size_t tile_rows_ = 1;
  const int* rows_ = nullptr;  // codes profile by profile, for the plain comparison
  std::vector<int> rows_copy_;
#ifdef TAVROLIN_DBCOMPARE_BITSLICED
  // The widest kernel of the process-wide choice that this build has.
  void choose_kernel() {
    switch (tavrolin::kernels::choice().comparison) {
#ifdef TAVROLIN_KERNEL_AVX512_BUILT
      case tavrolin::kernels::Kernel::avx512:
        kernel_ = compare_tile_512;
        words_ = 8;
        return;
#endif
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
      case tavrolin::kernels::Kernel::avx2:
        kernel_ = compare_tile_256;
        words_ = 4;
        return;
#endif
      default:
        kernel_ = compare_tile_128;
        words_ = 2;
    }
  }

  int planes_ = 0;
  TileKernel kernel_ = nullptr;
  std::uint32_t words_ = 2;  // 64-bit words per table entry
  DenseDatabase dense_;
  std::vector<std::uint32_t> base_;  // first table entry of each locus
  std::uint32_t entries_ = 0;
  std::vector<std::uint32_t> blank_;  // table entries kept empty
#endif
};

// One thread's comparer: the scratch space of its tiles, over a shared plan.
class TileComparer {
 public:
  TileComparer(const ComparePlan& plan, bool track, int min_match, RunControl* control = nullptr)
      : plan_(plan),
        track_(track),
        min_match_(min_match),
        control_(control),
        bins_(plan.cells(), 0) {
#ifdef TAVROLIN_DBCOMPARE_BITSLICED
    if (plan_.fast_) {
      table_.assign(static_cast<std::size_t>(plan_.entries_) * plan_.words_, 0);
      at_.resize(plan_.tile_rows_ * 4 * static_cast<std::size_t>(plan_.nloci_));
      sub_.assign(4 * std::max<std::size_t>(256, bins_.size()), 0);
      exact_.assign(bins_.size(), 0);
    }
#endif
  }

  std::size_t tile_rows() const {
    return plan_.tile_rows_;
  }
  const std::uint32_t* bins() const {
    return bins_.data();
  }

  void run(const std::vector<std::uint32_t>& rows) {
    std::fill(bins_.begin(), bins_.end(), 0);
    hits_.clear();
#ifdef TAVROLIN_DBCOMPARE_BITSLICED
    if (plan_.fast_) {
      return run_fast(rows);
    }
#endif
    if (plan_.missing_matches_)
      run_plain<true>(rows);
    else
      run_plain<false>(rows);
  }

  // Appends the tile's hits, by row in tile order and then by second
  // profile.
  template <typename HitSink>
  void append_hits(HitSink& sink) const {
    for (const TileHit& h : hits_) sink.append(h.row, h.j, h.m, h.q);
  }

  // The tile's hits, taken out (their order as append_hits gives them).
  std::vector<TileHit> take_hits() {
    std::vector<TileHit> out;
    out.swap(hits_);
    return out;
  }

 private:
  template <bool MissingMatches>
  void run_plain(const std::vector<std::uint32_t>& rows) {
    const int nloci = plan_.nloci_;
    const std::uint32_t n = plan_.n_;
    const int side = plan_.side_;
    const int* db = plan_.rows_;
    const std::size_t stride = 2 * static_cast<std::size_t>(nloci);
    for (std::uint32_t i : rows) {
      if (control_ && control_->stopped()) return;
      const int* a = db + stride * i;
      for (std::uint32_t j = i + 1; j < n; ++j) {
        int m, s;
        classify_pair<MissingMatches>(a, db + stride * j, nloci, m, s);
        ++bins_[static_cast<std::size_t>(m) * side + s];
        if (track_ && m >= min_match_) {
          if (control_ && !control_->claim(1)) return;
          hits_.push_back({i, j, m, s - m});
        }
      }
    }
  }

#ifdef TAVROLIN_DBCOMPARE_BITSLICED
  void run_fast(const std::vector<std::uint32_t>& rows) {
    const int nloci = plan_.nloci_;
    const std::size_t stride = 2 * static_cast<std::size_t>(nloci);
    const std::size_t per_row = 4 * static_cast<std::size_t>(nloci);
    const std::uint32_t words = plan_.words_;
    const DenseDatabase& dense = plan_.dense_;
    for (std::size_t t = 0; t < rows.size(); ++t) {
      const std::uint16_t* g = dense.ids.data() + stride * rows[t];
      std::uint32_t* at = at_.data() + per_row * t;
      for (int l = 0; l < nloci; ++l) {
        const std::uint32_t e = plan_.base_[l], w = dense.width[l];
        const std::uint32_t x = g[2 * l], y = g[2 * l + 1];
        at[4 * l] = words * (e + x);
        at[4 * l + 1] = words * (e + w + x);
        at[4 * l + 2] = words * (e + y);
        at[4 * l + 3] = words * (e + w + y);
      }
    }
    std::fill(sub_.begin(), sub_.end(), 0);
    std::fill(exact_.begin(), exact_.end(), 0);
    const TileLayout layout{dense.ids.data(),
                            plan_.base_.data(),
                            dense.width.data(),
                            plan_.entries_,
                            nloci,
                            plan_.side_,
                            plan_.planes_,
                            min_match_,
                            plan_.n_,
                            table_.data(),
                            at_.data(),
                            plan_.blank_.data(),
                            static_cast<std::uint32_t>(plan_.blank_.size()),
                            control_};
    std::vector<TileHit>* hits = track_ && min_match_ <= nloci ? &hits_ : nullptr;
    plan_.kernel_(layout, rows.data(), rows.size(), sub_.data(), exact_.data(), hits);
    gather_bins();
    order_hits(rows);
  }

  // Adds the tile's histograms into the bins m * side + s.
  void gather_bins() {
    const int side = plan_.side_;
    bins_ = exact_;
    if (plan_.planes_ <= kMaxBytePlanes) {
      // Byte bin ((m & 7) << 5) | s; pairs with m >= 8 were moved to exact_.
      for (std::size_t v = 0; v < 256; ++v) {
        const std::uint32_t count = sub_[v] + sub_[256 + v] + sub_[512 + v] + sub_[768 + v];
        if (count) bins_[(v >> 5) * side + (v & 31)] += count;
      }
    } else {
      const std::size_t nbins = bins_.size();
      for (std::size_t b = 0; b < nbins; ++b)
        bins_[b] += sub_[b] + sub_[nbins + b] + sub_[2 * nbins + b] + sub_[3 * nbins + b];
    }
  }

  // Hits arrive block by block; a stable sort by row restores the order of
  // comparison and puts in the first profile.
  void order_hits(const std::vector<std::uint32_t>& rows) {
    if (hits_.empty()) return;
    std::vector<std::size_t> start(rows.size() + 1, 0);
    for (const TileHit& h : hits_) ++start[h.row + 1];
    for (std::size_t t = 0; t < rows.size(); ++t) start[t + 1] += start[t];
    std::vector<TileHit> sorted(hits_.size());
    for (const TileHit& h : hits_) {
      TileHit& out = sorted[start[h.row]++];
      out = h;
      out.row = rows[h.row];
    }
    hits_.swap(sorted);
  }

  std::vector<std::uint64_t> table_;
  std::vector<std::uint32_t> at_;     // table offsets of each row of the tile
  std::vector<std::uint32_t> sub_;    // four interleaved histograms
  std::vector<std::uint32_t> exact_;  // pairs counted by exact bin
#endif

  const ComparePlan& plan_;
  bool track_;
  int min_match_;
  RunControl* control_;
  std::vector<std::uint32_t> bins_;
  std::vector<TileHit> hits_;
};

}  // namespace dbcompare
}  // namespace tavrolin

#endif
