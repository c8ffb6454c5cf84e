// The bit-sliced pair counting of one tile, written once over the mask
// width: W 64-bit words per block mask, so a block holds 64 W second
// profiles. Bitsliced<W, I> is instantiated in one file per instruction set
// (dbcompare_tile*.cpp), each compiled for that set. Everything here is a
// member of the class template, so that no function is shared between files
// compiled for different instruction sets: the linker can never hand a plain
// CPU a copy built for AVX2.
//
// A file compiled for an instruction set includes dbcompare_kernel.h (and
// through it every standard header used here) before it switches the target
// and includes this header, so that the standard library's functions keep
// the baseline target.
#ifndef TAVROLIN_DBCOMPARE_BITSLICED_H
#define TAVROLIN_DBCOMPARE_BITSLICED_H

#include "dbcompare_kernel.h"

#ifdef TAVROLIN_DBCOMPARE_BITSLICED

namespace tavrolin {
namespace dbcompare {

// The masks of W 64-bit words (a dependent vector size needs a
// specialisation per width).
template <int W>
struct MaskOf;
template <>
struct MaskOf<2> {
  typedef std::uint64_t type __attribute__((vector_size(16)));
};
template <>
struct MaskOf<4> {
  typedef std::uint64_t type __attribute__((vector_size(32)));
};
template <>
struct MaskOf<8> {
  typedef std::uint64_t type __attribute__((vector_size(64)));
};

template <int W, Isa I>
struct Bitsliced {
  static_assert(W == 2 || W == 4 || W == 8, "masks of 128, 256 or 512 bits");
  static_assert(I == Isa::base || W % 4 == 0, "the vector paths work on 256-bit chunks");

  static constexpr int kLanes = 64 * W;  // second profiles per block
  static constexpr int kChunks = W / 4;  // 256-bit chunks of a mask
  typedef typename MaskOf<W>::type Mask;

  // The class counters add up to 8 lanes per byte per row, so they are
  // summed into 32-bit counts before 256 would wrap a byte.
  static constexpr int kFlushRows = 31;

  // Up to this many loci the s classes are tested for emptiness in groups of
  // 8, beyond in groups of 4: s spreads wider with more loci, so that large
  // groups are seldom empty (the switch was measured on 16 to 24 loci).
  static constexpr int kWideSpreadLoci = 20;

  static Mask load_mask(const std::uint64_t* p) {
    Mask v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // Adds one mask to the counter held in P bit planes.
  template <int P>
  static inline void add1(Mask* planes, Mask x) {
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
      const Mask carry = planes[p] & x;
      planes[p] ^= x;
      x = carry;
    }
  }

  // Adds four masks, with carry-save adders for the two lowest planes.
  template <int P>
  static inline void add4(Mask* planes, Mask a, Mask b, Mask c, Mask d) {
    if constexpr (P >= 3) {
      Mask u = planes[0] ^ a;
      const Mask two_ab = (planes[0] & a) | (u & b);
      planes[0] = u ^ b;
      u = planes[0] ^ c;
      const Mask two_cd = (planes[0] & c) | (u & d);
      planes[0] = u ^ d;
      u = planes[1] ^ two_ab;
      Mask four = (planes[1] & two_ab) | (u & two_cd);
      planes[1] = u ^ two_cd;
#pragma GCC unroll 8
      for (int p = 2; p < P; ++p) {
        const Mask carry = planes[p] & four;
        planes[p] ^= four;
        four = carry;
      }
    } else {
      add1<P>(planes, a);
      add1<P>(planes, b);
      add1<P>(planes, c);
      add1<P>(planes, d);
    }
  }

  // m and s of one first profile against one block. `at` holds, per locus,
  // the table entries "lo is x", "hi is x", "lo is y" and "hi is y" of the
  // profile's genotype (x, y): the block's profiles that share a code are
  // the union of the four, those that match fully have lo x and hi y.
  template <int P>
  __attribute__((always_inline)) static inline void count_block(const std::uint64_t* table,
                                                                const std::uint32_t* at, int nloci,
                                                                Mask* m_out, Mask* s_out) {
    // Local counters, so that they stay in registers: the callers' arrays
    // are indexed at run time and live in memory.
    Mask m[P], s[P];
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) m[p] = s[p] = Mask{};
    auto entry = [table](std::uint32_t offset) { return load_mask(table + offset); };
    int l = 0;
    // Four loci at a time feed the carry-save adders.
    for (; l + 4 <= nloci; l += 4, at += 16) {
      Mask full[4], shared[4];
#pragma GCC unroll 4
      for (int u = 0; u < 4; ++u) {
        const Mask lx = entry(at[4 * u]), hx = entry(at[4 * u + 1]);
        const Mask ly = entry(at[4 * u + 2]), hy = entry(at[4 * u + 3]);
        full[u] = lx & hy;
        shared[u] = (lx | hx) | (ly | hy);
      }
      add4<P>(m, full[0], full[1], full[2], full[3]);
      add4<P>(s, shared[0], shared[1], shared[2], shared[3]);
    }
    for (; l < nloci; ++l, at += 4) {
      const Mask lx = entry(at[0]), hx = entry(at[1]), ly = entry(at[2]), hy = entry(at[3]);
      add1<P>(m, lx & hy);
      add1<P>(s, (lx | hx) | (ly | hy));
    }
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) {
      m_out[p] = m[p];
      s_out[p] = s[p];
    }
  }

  // ---- lane by lane ------------------------------------------------------

  // The count held by lane k of the P planes.
  template <int P>
  static int lane_value(const Mask* planes, std::uint32_t k) {
    int v = 0;
    for (int p = 0; p < P; ++p) v |= static_cast<int>((planes[p][k / 64] >> (k % 64)) & 1) << p;
    return v;
  }

  // The bits of `mask` for lanes k0 <= k < k1, word w.
  static std::uint64_t lanes_in(const Mask& mask, int w, std::uint32_t k0, std::uint32_t k1) {
    const std::uint32_t lo = 64 * w, hi = lo + 64;
    if (k0 >= hi || k1 <= lo) return 0;
    std::uint64_t bits = mask[w];
    if (k0 > lo) bits &= ~std::uint64_t{0} << (k0 - lo);
    if (k1 < hi) bits &= ~(~std::uint64_t{0} << (k1 - lo));
    return bits;
  }

  // Lanes k0 <= k < k1 of a block.
  static Mask lane_range(std::uint32_t k0, std::uint32_t k1) {
    const Mask all = ~Mask{};
    Mask r;
    for (int w = 0; w < W; ++w) r[w] = lanes_in(all, w, k0, k1);
    return r;
  }

  // Lanes whose m is at least `t` (1 <= t < 2^P).
  template <int P>
  static inline Mask at_least(const Mask* m, int t) {
    Mask greater{}, equal = ~Mask{};
#pragma GCC unroll 8
    for (int p = P - 1; p >= 0; --p) {
      if (t >> p & 1) {
        equal &= m[p];
      } else {
        greater |= equal & m[p];
        equal &= ~m[p];
      }
    }
    return greater | equal;
  }

#ifdef TAVROLIN_KERNEL_AVX2_BUILT
  // ---- vector pieces, in 256-bit chunks ---------------------------------

  // Chunk q of a mask, as the AVX2 paths read it.
  static __m256i chunk(const Mask& x, int q) {
    __m256i v;
    std::memcpy(&v, reinterpret_cast<const char*>(&x) + 32 * q, sizeof v);
    return v;
  }

  // The lanes of a 256-bit chunk spread one byte per lane: `pick` c takes
  // lanes 32 c .. 32 c + 31 of each 128-bit half broadcast by `half`.
  static __m256i half_of(const __m256i& v, int half) {
    return half ? _mm256_permute2x128_si256(v, v, 0x11) : _mm256_permute2x128_si256(v, v, 0x00);
  }
  static __m256i byte_pick(int c) {
    // Byte k of the 32 lanes takes byte k / 8 of the chunk: within each
    // 128-bit half, bytes 4c + (0, 1) low and 4c + (2, 3) high.
    const char b = static_cast<char>(4 * c);
    return _mm256_setr_epi8(b, b, b, b, b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1,
                            b + 1, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 3,
                            b + 3, b + 3, b + 3, b + 3, b + 3, b + 3, b + 3);
  }
  static __m256i bit_of_lane() {
    return _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  }
  // acc * 2 + the bit of each lane of `plane` (as 0 or 1 per byte).
  static __m256i shift_in(const __m256i& acc, const __m256i& plane, const __m256i& pick) {
    const __m256i bit = _mm256_and_si256(_mm256_shuffle_epi8(plane, pick), bit_of_lane());
    return _mm256_sub_epi8(_mm256_add_epi8(acc, acc), _mm256_cmpeq_epi8(bit, bit_of_lane()));
  }

#endif

  // The bin m * side + s of every lane k of the block, plus (k % 4) * nbins
  // (lane k counts into histogram k % 4).
  template <int P>
  static void lane_bins(const Mask* m, const Mask* s, std::uint64_t side, std::uint16_t nbins,
                        std::uint16_t* bins) {
    if constexpr (I == Isa::base) {
      const std::uint64_t* spread = kSpread.of;
      constexpr std::uint64_t even = 0x00FF00FF00FF00FFull;
      for (int w = 0; w < W; ++w) {
        std::uint64_t mw[P], sw[P];
        for (int p = 0; p < P; ++p) {
          mw[p] = m[p][w];
          sw[p] = s[p][w];
        }
        for (int c = 0; c < 8; ++c) {
          std::uint64_t mb = 0, sb = 0;
          for (int p = 0; p < P; ++p) {
            mb |= spread[(mw[p] >> (8 * c)) & 0xFF] << p;
            sb |= spread[(sw[p] >> (8 * c)) & 0xFF] << p;
          }
          // Four lanes per word, 16 bits each: m * side + s stays below 2^16.
          const std::uint64_t e = (mb & even) * side + (sb & even);
          const std::uint64_t o = ((mb >> 8) & even) * side + ((sb >> 8) & even);
          std::uint16_t* out = bins + 64 * w + 8 * c;
          for (int u = 0; u < 4; ++u) {
            out[2 * u] = static_cast<std::uint16_t>((e >> (16 * u)) + (2 * u % 4) * nbins);
            out[2 * u + 1] = static_cast<std::uint16_t>((o >> (16 * u)) + (2 * u + 1) % 4 * nbins);
          }
        }
      }
    } else {
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
      // The bytes of the planes are summed into m and s per lane, and the
      // two combined into 16-bit bins.
      const __m256i weights = _mm256_set1_epi16(static_cast<short>((side << 8) | 1));
      const short z = 0, b1 = static_cast<short>(nbins), b2 = static_cast<short>(2 * nbins),
                  b3 = static_cast<short>(3 * nbins);
      const __m256i offsets =
          _mm256_setr_epi16(z, b1, b2, b3, z, b1, b2, b3, z, b1, b2, b3, z, b1, b2, b3);
      for (int q = 0; q < kChunks; ++q)
        for (int half = 0; half < 2; ++half) {
          __m256i mv[P], sv[P];
          for (int p = 0; p < P; ++p) {
            mv[p] = half_of(chunk(m[p], q), half);
            sv[p] = half_of(chunk(s[p], q), half);
          }
          for (int c = 0; c < 4; ++c) {
            const __m256i pick = byte_pick(c);
            __m256i mb = _mm256_setzero_si256(), sb = _mm256_setzero_si256();
            for (int p = P - 1; p >= 0; --p) {
              mb = shift_in(mb, mv[p], pick);
              sb = shift_in(sb, sv[p], pick);
            }
            const __m256i lo = _mm256_add_epi16(
                _mm256_maddubs_epi16(_mm256_unpacklo_epi8(sb, mb), weights), offsets);
            const __m256i hi = _mm256_add_epi16(
                _mm256_maddubs_epi16(_mm256_unpackhi_epi8(sb, mb), weights), offsets);
            std::uint16_t* out = bins + 256 * q + 128 * half + 32 * c;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
          }
        }
#endif
    }
  }

  // Byte bins for up to 31 loci: lane k gets ((m & 7) << 5) | s. Lanes with
  // m of 8 or more are put right by the caller.
  template <int P>
  static void lane_bytes(const Mask* m, const Mask* s, std::uint8_t* bytes) {
    constexpr int PM = P < 3 ? P : 3;
    if constexpr (I == Isa::base) {
      const std::uint64_t* spread = kSpread.of;
      for (int w = 0; w < W; ++w) {
        std::uint64_t mw[PM], sw[P];
        for (int p = 0; p < PM; ++p) mw[p] = m[p][w];
        for (int p = 0; p < P; ++p) sw[p] = s[p][w];
        for (int c = 0; c < 8; ++c) {
          std::uint64_t v = 0;
          for (int p = 0; p < PM; ++p) v |= spread[(mw[p] >> (8 * c)) & 0xFF] << (5 + p);
          for (int p = 0; p < P; ++p) v |= spread[(sw[p] >> (8 * c)) & 0xFF] << p;
          std::memcpy(bytes + 64 * w + 8 * c, &v, sizeof v);
        }
      }
    } else {
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
      for (int q = 0; q < kChunks; ++q)
        for (int half = 0; half < 2; ++half) {
          // Planes most significant first: m2 m1 m0 s4 .. s0.
          __m256i planes[PM + P];
          for (int p = 0; p < PM + P; ++p)
            planes[p] =
                half_of(p < PM ? chunk(m[PM - 1 - p], q) : chunk(s[P - 1 - (p - PM)], q), half);
          for (int c = 0; c < 4; ++c) {
            const __m256i pick = byte_pick(c);
            __m256i acc = _mm256_setzero_si256();
            for (int p = 0; p < PM + P; ++p) {
              acc = shift_in(acc, planes[p], pick);
              // The m bits land at bit 5 and up whatever the number of s planes.
              if (p == PM - 1)
                for (int r = P; r < 5; ++r) acc = _mm256_add_epi8(acc, acc);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 256 * q + 128 * half + 32 * c),
                                acc);
          }
        }
#endif
    }
  }

  // ---- one block ---------------------------------------------------------

  // Whether no lane is set.
  static bool is_empty(const Mask& x) {
    if constexpr (I == Isa::base) {
      std::uint64_t any = 0;
      for (int w = 0; w < W; ++w) any |= x[w];
      return any == 0;
    } else {
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
      if constexpr (I == Isa::avx512) {
        __m512i v;
        std::memcpy(&v, &x, sizeof v);
        return _mm512_test_epi64_mask(v, v) == 0;
      } else {
        __m256i v = chunk(x, 0);
        for (int q = 1; q < kChunks; ++q) v = _mm256_or_si256(v, chunk(x, q));
        return _mm256_testz_si256(v, v);
      }
#endif
    }
  }

  // The bitsets of the block of `lanes` second profiles starting at j0.
  static void build_table(const TileLayout& c, std::uint32_t j0, std::uint32_t lanes) {
    std::fill(c.table, c.table + static_cast<std::size_t>(c.entries) * W, 0);
    const std::size_t stride = 2 * static_cast<std::size_t>(c.nloci);
    for (std::uint32_t k = 0; k < lanes; ++k) {
      const std::uint16_t* g = c.ids + stride * (j0 + k);
      const std::uint64_t bit = std::uint64_t{1} << (k % 64);
      std::uint64_t* t = c.table + k / 64;
      for (int l = 0; l < c.nloci; ++l) {
        const std::uint32_t e = c.base[l];
        t[W * (e + g[2 * l])] |= bit;
        t[W * (e + c.width[l] + g[2 * l + 1])] |= bit;
      }
    }
    for (std::uint32_t b = 0; b < c.nblank; ++b)
      std::fill(c.table + W * static_cast<std::size_t>(c.blank[b]),
                c.table + W * (static_cast<std::size_t>(c.blank[b]) + 1), std::uint64_t{0});
  }

  // Appends the hits of row t in the block (lanes k0 <= k < k1). Rows
  // without a lane at the threshold, nearly all of them, cost one test.
  template <int P>
  __attribute__((always_inline)) static inline void collect_hits(const TileLayout& c, const Mask* m,
                                                                 const Mask* s, std::uint32_t t,
                                                                 std::uint32_t j0, std::uint32_t k0,
                                                                 std::uint32_t k1,
                                                                 std::vector<TileHit>& hits) {
    const Mask hit = c.min_match <= 0 ? ~Mask{} : at_least<P>(m, c.min_match);
    if (!is_empty(hit)) keep_hits<P>(c, hit, m, s, t, j0, k0, k1, hits);
  }

  template <int P>
  static void keep_hits(const TileLayout& c, const Mask& hit, const Mask* m, const Mask* s,
                        std::uint32_t t, std::uint32_t j0, std::uint32_t k0, std::uint32_t k1,
                        std::vector<TileHit>& hits) {
    if (c.control) {
      // Room for this row's hits in the block is claimed before any is kept.
      std::uint64_t found = 0;
      for (int w = 0; w < W; ++w)
        found += static_cast<std::uint64_t>(__builtin_popcountll(lanes_in(hit, w, k0, k1)));
      if (found && !c.control->claim(found)) return;
    }
    for (int w = 0; w < W; ++w) {
      for (std::uint64_t bits = lanes_in(hit, w, k0, k1); bits; bits &= bits - 1) {
        const std::uint32_t k = 64 * w + static_cast<std::uint32_t>(__builtin_ctzll(bits));
        const int mm = lane_value<P>(m, k);
        hits.push_back({t, j0 + k, mm, lane_value<P>(s, k) - mm});
      }
    }
  }

  // Counts lanes k0 <= k < k1 into histogram k % 4 of `sub` (4 x 256).
  static void count_bytes(const std::uint8_t* bins, std::uint32_t k0, std::uint32_t k1,
                          std::uint32_t* sub) {
    std::uint32_t k = k0;
    for (; k < k1 && k % 4; ++k) ++sub[(k % 4) * 256 + bins[k]];
    for (; k + 4 <= k1; k += 4) {
      ++sub[bins[k]];
      ++sub[256 + bins[k + 1]];
      ++sub[512 + bins[k + 2]];
      ++sub[768 + bins[k + 3]];
    }
    for (; k < k1; ++k) ++sub[(k % 4) * 256 + bins[k]];
  }

  // ---- counting by histogram bins ---------------------------------------

  // Counts the pairs of the tile's rows and, when tracking, appends their
  // hits block by block. Up to 31 loci the pairs go to four byte-bin
  // histograms `sub` (4 x 256) and the rare pairs with 8 or more full
  // matches are moved to `exact`, by bin m * side + s; with more loci every
  // pair goes to four histograms `sub` of that bin.
  template <int P>
  static void compare_tile_planes(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                                  std::uint32_t* sub, std::uint32_t* exact,
                                  std::vector<TileHit>* hits) {
    const std::size_t per_row = 4 * static_cast<std::size_t>(c.nloci);
    std::uint32_t first = c.n;
    for (std::size_t t = 0; t < nrows; ++t) first = std::min(first, rows[t]);
    const std::size_t nbins = static_cast<std::size_t>(c.side) * c.side;
    constexpr bool bytes = P <= kMaxBytePlanes;
    // Bins of two rows: those of one row are counted while the next row's
    // are computed, so that their stores have retired before they are read.
    std::uint8_t byte_bin[2][kLanes];
    std::uint16_t lane_bin[2][kLanes];
    std::uint32_t pending_k0 = 0, pending_k1 = 0;
    int cur = 0;
    Mask m[P], s[P];
    for (std::uint32_t j0 = (first + 1) / kLanes * kLanes; j0 < c.n; j0 += kLanes) {
      // A stopped run discards the tile, so it may end mid-way.
      if (c.control && c.control->stopped()) return;
      const std::uint32_t lanes = std::min<std::uint32_t>(kLanes, c.n - j0);
      build_table(c, j0, lanes);
      for (std::size_t t = 0; t < nrows; ++t) {
        const std::uint32_t i = rows[t];
        if (i + 1 >= j0 + lanes) continue;
        const std::uint32_t k0 = i + 1 > j0 ? i + 1 - j0 : 0;
        count_block<P>(c.table, c.at + per_row * t, c.nloci, m, s);
        if constexpr (bytes) {
          lane_bytes<P>(m, s, byte_bin[cur]);
          if constexpr (P >= 4) {
            Mask big = m[3];
            if constexpr (P >= 5) big |= m[4];
            for (int w = 0; w < W; ++w)
              for (std::uint64_t bits = lanes_in(big, w, k0, lanes); bits; bits &= bits - 1) {
                const std::uint32_t k = 64 * w + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                ++exact[lane_value<P>(m, k) * c.side + lane_value<P>(s, k)];
                --sub[(k % 4) * 256 + byte_bin[cur][k]];
              }
          }
        } else {
          lane_bins<P>(m, s, static_cast<std::uint64_t>(c.side), static_cast<std::uint16_t>(nbins),
                       lane_bin[cur]);
        }
        if (hits) collect_hits<P>(c, m, s, static_cast<std::uint32_t>(t), j0, k0, lanes, *hits);
        cur ^= 1;
        if constexpr (bytes) {
          count_bytes(byte_bin[cur], pending_k0, pending_k1, sub);
        } else {
          const std::uint16_t* prev = lane_bin[cur];
          for (std::uint32_t k = pending_k0; k < pending_k1; ++k) ++sub[prev[k]];
        }
        pending_k0 = k0;
        pending_k1 = lanes;
      }
    }
    cur ^= 1;
    if constexpr (bytes) {
      count_bytes(byte_bin[cur], pending_k0, pending_k1, sub);
    } else {
      for (std::uint32_t k = pending_k0; k < pending_k1; ++k) ++sub[lane_bin[cur][k]];
    }
  }

#ifdef TAVROLIN_KERNEL_AVX2_BUILT
  // ---- counting by class -------------------------------------------------
  //
  // The pairs of a (row, block) are counted by class (m, s) without a
  // per-pair histogram. The planes are decoded into masks "m is a" and "s is
  // b"; for the common classes, a < A, the lanes of each class are
  // popcounted into counters that are summed into `exact` every kFlushRows
  // rows. Lanes with m of A or more, rare for unrelated profiles, are
  // counted one by one. With AVX2 the counters are bytes (a nibble table
  // lookup per byte); with AVX-512 they are 64-bit words (VPOPCNTQ).

  // Lanes whose count in the P planes is exactly v.
  template <int P>
  static inline Mask equal_to(const Mask* planes, int v) {
    Mask e = ~Mask{};
#pragma GCC unroll 8
    for (int p = 0; p < P; ++p) e &= (v >> p & 1) ? planes[p] : ~planes[p];
    return e;
  }

  // out[v] = equal_to(planes, v) for each v of the sequence, with v a constant.
  template <int P, std::size_t... V>
  static inline void decode(const Mask* planes, Mask* out, std::index_sequence<V...>) {
    ((out[V] = equal_to<P>(planes, static_cast<int>(V))), ...);
  }

  // One class's running count over the lanes of a block.
  struct ByteCounter {
    __m256i v[kChunks];
  };
  struct WordCounter {
    __m512i v;
  };
  typedef typename std::conditional<I == Isa::avx512, WordCounter, ByteCounter>::type Counter;

  // A mask "s & (G - 1) is r", as the counters read it: split into the low
  // and high nibbles of its bytes for the AVX2 table lookup.
  struct ByteLow {
    __m256i lo[kChunks], hi[kChunks];
  };
  struct WordLow {
    __m512i v;
  };
  typedef typename std::conditional<I == Isa::avx512, WordLow, ByteLow>::type Low;

  static void clear(Counter& c) {
    if constexpr (I == Isa::avx512)
      c.v = _mm512_setzero_si512();
    else
      for (int q = 0; q < kChunks; ++q) c.v[q] = _mm256_setzero_si256();
  }

  static Low split_low(const Mask& x) {
    Low out;
    if constexpr (I == Isa::avx512) {
      std::memcpy(&out.v, &x, sizeof out.v);
    } else {
      const __m256i nibble = _mm256_set1_epi8(0x0F);
      for (int q = 0; q < kChunks; ++q) {
        const __m256i v = chunk(x, q);
        out.lo[q] = _mm256_and_si256(v, nibble);
        out.hi[q] = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
      }
    }
    return out;
  }

  // A mask of lanes to be counted in several classes: with AVX2, its bytes
  // and their high nibbles shifted down, left unmasked because each is
  // ANDed with a split_low() mask.
  static Low split_row(const Mask& x) {
    Low out;
    if constexpr (I == Isa::avx512) {
      std::memcpy(&out.v, &x, sizeof out.v);
    } else {
      for (int q = 0; q < kChunks; ++q) {
        out.lo[q] = chunk(x, q);
        out.hi[q] = _mm256_srli_epi16(out.lo[q], 4);
      }
    }
    return out;
  }

  // c += the lanes of row & low, counted per byte (AVX2) or word (AVX-512).
  __attribute__((always_inline)) static inline void add_class(Counter& c, const Low& row,
                                                              const Low& low) {
    if constexpr (I == Isa::avx512) {
      c.v = _mm512_add_epi64(c.v, _mm512_popcnt_epi64(_mm512_and_si512(row.v, low.v)));
    } else {
      const __m256i nibble_bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                                   0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
#pragma GCC unroll 2
      for (int q = 0; q < kChunks; ++q) {
        const __m256i count = _mm256_add_epi8(
            _mm256_shuffle_epi8(nibble_bits, _mm256_and_si256(row.lo[q], low.lo[q])),
            _mm256_shuffle_epi8(nibble_bits, _mm256_and_si256(row.hi[q], low.hi[q])));
        c.v[q] = _mm256_add_epi8(c.v[q], count);
      }
    }
  }

  // The count held by c, which is cleared.
  static std::uint32_t take(Counter& c) {
    std::uint64_t total = 0;
    if constexpr (I == Isa::avx512) {
      std::uint64_t w[8];
      std::memcpy(w, &c.v, sizeof w);
      for (std::uint64_t x : w) total += x;
    } else {
      for (int q = 0; q < kChunks; ++q) {
        const __m256i sums = _mm256_sad_epu8(c.v[q], _mm256_setzero_si256());
        std::uint64_t w[4];
        std::memcpy(w, &sums, sizeof w);
        total += w[0] + w[1] + w[2] + w[3];
      }
    }
    clear(c);
    return static_cast<std::uint32_t>(total);
  }

  struct ClassCounters {
    Counter acc[6][32];  // by m < 6 and s < 32
  };

  template <int A>
  static void flush_classes(ClassCounters& cc, int side, std::uint32_t* exact) {
    for (int a = 0; a < A && a < side; ++a)
      for (int b = a; b < side; ++b) exact[a * side + b] += take(cc.acc[a][b]);
  }

  // The class groups (a, h) counted without a test of their emptiness: bit
  // a * 8 + h. With AVX-512 every group is tested.
  typedef std::uint64_t Groups;

  // With AVX2, a test of a group's emptiness costs about as much as
  // counting the group whenever its branch is guessed wrong, and on
  // unrelated profiles most groups are empty in some rows and not in
  // others: counting every group without a test was faster than testing
  // every group. So the groups that the tile's pairs so far fill with at
  // least one lane in kDenseShare blocks (dense) are counted without a test
  // (1 in 8 was faster than 1 in 1, 2 or 32 at 16 to 24 loci); the others
  // are seldom filled, so that their test is seldom guessed wrong and
  // spares their counting. Which groups are dense changes the speed only.
  static constexpr std::uint64_t kDenseShare = 8;

  // The dense groups, from the tile's counts so far (`exact`, complete after
  // a flush) over `passes` rows times blocks.
  template <int A, int LB>
  static Groups dense_groups(const std::uint32_t* exact, int side, std::uint64_t passes) {
    constexpr int G = 1 << LB;
    Groups dense = 0;
    for (int a = 0; a < A && a < side; ++a)
      for (int h = 0; h < 8 && G * h < side; ++h) {
        std::uint64_t lanes = 0;
        for (int b = G * h; b < G * h + G && b < side; ++b) lanes += exact[a * side + b];
        if (lanes * kDenseShare >= passes) dense |= Groups{1} << (8 * a + h);
      }
    return dense;
  }

  template <int P, int A, int LB>
  __attribute__((always_inline)) static inline void count_classes(const Mask* m, const Mask* s,
                                                                  const Mask& valid, int side,
                                                                  Groups dense, ClassCounters& cc,
                                                                  std::uint32_t* exact) {
    static_assert(P >= 2 && P <= 5 && A <= 6 && LB >= 2 && LB <= P, "class layout");
    if constexpr (A < (1 << P)) {
      const Mask rare = at_least<P>(m, A) & valid;
      if (!is_empty(rare))
        for (int w = 0; w < W; ++w)
          for (std::uint64_t bits = rare[w]; bits; bits &= bits - 1) {
            const std::uint32_t k = 64 * w + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            ++exact[lane_value<P>(m, k) * side + lane_value<P>(s, k)];
          }
    }
    // "s is b" = "s >> LB is b >> LB" & "s & G - 1 is b & G - 1": the
    // emptiness of a group of G classes is tested once.
    constexpr int G = 1 << LB;
    constexpr int H = 1 << (P - LB);
    Mask high[H], is_m[A], low_mask[G];
    decode<P - LB>(s + LB, high, std::make_index_sequence<H>{});
    decode<P>(m, is_m, std::make_index_sequence<A>{});
    decode<LB>(s, low_mask, std::make_index_sequence<G>{});
    // The low classes are prepared once per row rather than once per class.
    Low low[G];
#pragma GCC unroll 8
    for (int r = 0; r < G; ++r) low[r] = split_low(low_mask[r]);
#pragma GCC unroll 8
    for (int a = 0; a < A; ++a) {
      const Mask ma = is_m[a] & valid;
      if (I == Isa::avx512 && is_empty(ma)) continue;
#pragma GCC unroll 8
      for (int h = a / G; h < H; ++h) {
        if (G * h >= side) break;
        const Mask mh = ma & high[h];
        if (!(dense >> (8 * a + h) & 1) && is_empty(mh)) continue;
        // Only the slots a <= b < side can hold a lane (a pair shares every
        // locus it matches fully at, and no more loci than there are).
        const Low row = split_row(mh);
        auto count_slots = [&](int r_end) __attribute__((always_inline)) {
#pragma GCC unroll 8
          for (int r = 0; r < G; ++r)
            if (G * h + r >= a && r < r_end) add_class(cc.acc[a][G * h + r], row, low[r]);
        };
        // A whole group's slots are known here, with no test against the
        // loci; only the last group's are cut at them.
        if (G * h + G <= side)
          count_slots(G);
        else
          count_slots(side - G * h);
      }
    }
  }

  // The counts (and hits) of a tile by class, for 2 to 31 loci. Aligned to
  // a cache line: with the same code, the tile's loop ran up to 10 % slower
  // or faster with where the linker happened to place the function (24
  // loci), and a line's start gave the faster placement.
  template <int P, int A, int LB>
  __attribute__((aligned(64))) static void compare_tile_classes(const TileLayout& c,
                                                                const std::uint32_t* rows,
                                                                std::size_t nrows,
                                                                std::uint32_t* exact,
                                                                std::vector<TileHit>* hits) {
    const std::size_t per_row = 4 * static_cast<std::size_t>(c.nloci);
    std::uint32_t first = c.n;
    for (std::size_t t = 0; t < nrows; ++t) first = std::min(first, rows[t]);
    ClassCounters cc;
    for (auto& row : cc.acc)
      for (auto& v : row) clear(v);
    int pending = 0;
    // Until the first flush, every group is counted without a test.
    Groups dense = I == Isa::avx2 ? ~Groups{0} : Groups{0};
    std::uint64_t passes = 0;  // rows times blocks counted
    Mask m[P], s[P];
    for (std::uint32_t j0 = (first + 1) / kLanes * kLanes; j0 < c.n; j0 += kLanes) {
      // A stopped run discards the tile, so it may end mid-way.
      if (c.control && c.control->stopped()) return;
      const std::uint32_t lanes = std::min<std::uint32_t>(kLanes, c.n - j0);
      build_table(c, j0, lanes);
      const Mask block = lane_range(0, lanes);
      for (std::size_t t = 0; t < nrows; ++t) {
        const std::uint32_t i = rows[t];
        if (i + 1 >= j0 + lanes) continue;
        const std::uint32_t k0 = i + 1 > j0 ? i + 1 - j0 : 0;
        count_block<P>(c.table, c.at + per_row * t, c.nloci, m, s);
        const Mask valid = k0 ? lane_range(k0, lanes) : block;
        count_classes<P, A, LB>(m, s, valid, c.side, dense, cc, exact);
        ++passes;
        if (++pending == kFlushRows) {
          flush_classes<A>(cc, c.side, exact);
          if constexpr (I == Isa::avx2) dense = dense_groups<A, LB>(exact, c.side, passes);
          pending = 0;
        }
        if (hits) collect_hits<P>(c, m, s, static_cast<std::uint32_t>(t), j0, k0, lanes, *hits);
      }
    }
    flush_classes<A>(cc, c.side, exact);
  }
#endif

  // The counts of a tile into `exact` (by bin m * side + s) and `sub` (the
  // histograms of compare_tile_planes), and its hits when `hits` is set.
  static void compare_tile(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                           std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits) {
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
    if constexpr (I != Isa::base) {
      // A: the m classes counted together, m of A or more being rare for
      // unrelated profiles (at most a few full matches). LB: log2 of the s
      // classes whose emptiness is tested together.
      switch (c.planes) {
        case 2:
          return compare_tile_classes<2, 4, 2>(c, rows, nrows, exact, hits);
        case 3:
          return compare_tile_classes<3, 4, 2>(c, rows, nrows, exact, hits);
        case 4:
          return compare_tile_classes<4, 4, 3>(c, rows, nrows, exact, hits);
        case 5:
          // With AVX2 the lanes of m = 5 are common enough from 20 loci on
          // that a sixth m class paid (10 % at 24 loci) where counting them
          // one by one did not; below, it cost 3 %.
          if constexpr (I == Isa::avx2)
            if (c.nloci >= kWideSpreadLoci)
              return compare_tile_classes<5, 6, 2>(c, rows, nrows, exact, hits);
          return c.nloci < kWideSpreadLoci
                     ? compare_tile_classes<5, 5, 3>(c, rows, nrows, exact, hits)
                     : compare_tile_classes<5, 5, 2>(c, rows, nrows, exact, hits);
        default:
          break;
      }
    }
#endif
    switch (c.planes) {
      case 1:
        return compare_tile_planes<1>(c, rows, nrows, sub, exact, hits);
      case 2:
        return compare_tile_planes<2>(c, rows, nrows, sub, exact, hits);
      case 3:
        return compare_tile_planes<3>(c, rows, nrows, sub, exact, hits);
      case 4:
        return compare_tile_planes<4>(c, rows, nrows, sub, exact, hits);
      case 5:
        return compare_tile_planes<5>(c, rows, nrows, sub, exact, hits);
      default:
        return compare_tile_planes<6>(c, rows, nrows, sub, exact, hits);
    }
  }
};

}  // namespace dbcompare
}  // namespace tavrolin

#endif  // TAVROLIN_DBCOMPARE_BITSLICED
#endif
