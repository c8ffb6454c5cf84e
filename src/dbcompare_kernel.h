// Pair comparison of a tile of first profiles against all later profiles.
#ifndef TAVROLIN_DBCOMPARE_KERNEL_H
#define TAVROLIN_DBCOMPARE_KERNEL_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavrolin {
namespace dbcompare {

struct TileHit {
  std::uint32_t i, j;
  int m, q;
};

// Full matches m and shared loci s (full or partial) of one pair.
inline void classify_pair(const int* a, const int* b, int nloci, int& m, int& s) {
  int full = 0, shared = 0;
  for (int l = 0; l < 2 * nloci; l += 2) {
    const int a1 = a[l], a2 = a[l + 1], b1 = b[l], b2 = b[l + 1];
    const bool e11 = a1 == b1, e22 = a2 == b2, e12 = a1 == b2, e21 = a2 == b1;
    full += (e11 & e22) | (e12 & e21);
    shared += e11 | e22 | e12 | e21;
  }
  m = full;
  s = shared;
}

class TileComparer {
 public:
  TileComparer(const int* db, int nloci, std::uint32_t n, bool track, int min_match)
      : db_(db), nloci_(nloci), n_(n), track_(track), min_match_(min_match),
        bins_(static_cast<std::size_t>(nloci + 1) * (nloci + 1), 0) {
    // Bins are 32-bit: a tile holds fewer than 2^32 pairs.
    tile_rows_ = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(1024, 0xFFFFFFFFull / n)));
  }

  std::size_t tile_rows() const { return tile_rows_; }
  const std::uint32_t* bins() const { return bins_.data(); }

  void run(const std::vector<std::uint32_t>& rows) {
    std::fill(bins_.begin(), bins_.end(), 0);
    hits_.clear();
    const std::size_t stride = 2 * static_cast<std::size_t>(nloci_);
    const int side = nloci_ + 1;
    for (std::uint32_t i : rows) {
      const int* a = db_ + stride * i;
      for (std::uint32_t j = i + 1; j < n_; ++j) {
        int m, s;
        classify_pair(a, db_ + stride * j, nloci_, m, s);
        ++bins_[m * side + s];
        if (track_ && m >= min_match_) hits_.push_back({i, j, m, s - m});
      }
    }
  }

  template <typename HitSink>
  void append_hits(HitSink& sink) const {
    for (const TileHit& h : hits_) sink.append(h.i, h.j, h.m, h.q);
  }

 private:
  const int* db_;
  int nloci_;
  std::uint32_t n_;
  bool track_;
  int min_match_;
  std::size_t tile_rows_;
  std::vector<std::uint32_t> bins_;
  std::vector<TileHit> hits_;
};

}  // namespace dbcompare
}  // namespace tavrolin

#endif
