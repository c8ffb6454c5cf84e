// The bit-sliced pair counting of one tile, for one mask width.
//
// This file is included once per instruction set, inside a namespace of its
// own, after `kWords` (64-bit words per block mask) has been defined there;
// it therefore has no include guard and includes nothing itself.

constexpr int kLanes = 64 * kWords;  // second profiles per block
typedef std::uint64_t Mask __attribute__((vector_size(8 * kWords)));

inline Mask load_mask(const std::uint64_t* p) {
  Mask v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Adds one mask to the counter held in P bit planes.
template <int P>
inline void add1(Mask* planes, Mask x) {
  for (int p = 0; p < P; ++p) {
    const Mask carry = planes[p] & x;
    planes[p] ^= x;
    x = carry;
  }
}

// Adds four masks, with carry-save adders for the two lowest planes.
template <int P>
inline void add4(Mask* planes, Mask a, Mask b, Mask c, Mask d) {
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

// m and s of one first profile against one block: `at` holds the four table
// entries (carries x, carries y, lo is x, hi is y) of each locus.
template <int P>
inline void count_block(const std::uint64_t* table, const std::uint16_t* at, int nloci,
                        Mask* m, Mask* s) {
  for (int p = 0; p < P; ++p) m[p] = s[p] = Mask{};
  int l = 0;
  for (; l + 4 <= nloci; l += 4, at += 16) {
    add4<P>(m, load_mask(table + kWords * at[2]) & load_mask(table + kWords * at[3]),
            load_mask(table + kWords * at[6]) & load_mask(table + kWords * at[7]),
            load_mask(table + kWords * at[10]) & load_mask(table + kWords * at[11]),
            load_mask(table + kWords * at[14]) & load_mask(table + kWords * at[15]));
    add4<P>(s, load_mask(table + kWords * at[0]) | load_mask(table + kWords * at[1]),
            load_mask(table + kWords * at[4]) | load_mask(table + kWords * at[5]),
            load_mask(table + kWords * at[8]) | load_mask(table + kWords * at[9]),
            load_mask(table + kWords * at[12]) | load_mask(table + kWords * at[13]));
  }
  for (; l < nloci; ++l, at += 4) {
    add1<P>(m, load_mask(table + kWords * at[2]) & load_mask(table + kWords * at[3]));
    add1<P>(s, load_mask(table + kWords * at[0]) | load_mask(table + kWords * at[1]));
  }
}

#ifdef TAVROLIN_DBCOMPARE_LANE_BINS_AVX2
// The bin m * side + s of every lane of the block. Each 32-bit chunk of a
// plane is spread to one byte per lane (0xFF where the lane's bit is set),
// the bytes of the planes are summed into m and s, and the two are combined
// into 16-bit bins.
template <int P>
inline void lane_bins(const Mask* m, const Mask* s, std::uint64_t side, std::uint16_t* bins) {
  const __m256i bit_of_lane = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  const __m256i weights = _mm256_set1_epi16(static_cast<short>((side << 8) | 1));
  __m256i mv[P], sv[P];
  for (int p = 0; p < P; ++p) {
    std::memcpy(&mv[p], &m[p], sizeof(__m256i));
    std::memcpy(&sv[p], &s[p], sizeof(__m256i));
  }
  for (int c = 0; c < 8; ++c) {
    // Byte k of the 32 lanes takes byte k / 8 of the chunk: within each
    // 128-bit half, bytes 4c % 16 + (0, 1) low and + (2, 3) high.
    const char b = static_cast<char>(4 * (c % 4));
    const __m256i pick = _mm256_setr_epi8(
        b, b, b, b, b, b, b, b, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1, b + 1,
        b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 2, b + 3, b + 3, b + 3, b + 3,
        b + 3, b + 3, b + 3, b + 3);
    __m256i mb = _mm256_setzero_si256(), sb = _mm256_setzero_si256();
    for (int p = P - 1; p >= 0; --p) {
      const __m256i mh = c < 4 ? _mm256_permute2x128_si256(mv[p], mv[p], 0x00)
                               : _mm256_permute2x128_si256(mv[p], mv[p], 0x11);
      const __m256i sh = c < 4 ? _mm256_permute2x128_si256(sv[p], sv[p], 0x00)
                               : _mm256_permute2x128_si256(sv[p], sv[p], 0x11);
      const __m256i mbit = _mm256_and_si256(_mm256_shuffle_epi8(mh, pick), bit_of_lane);
      const __m256i sbit = _mm256_and_si256(_mm256_shuffle_epi8(sh, pick), bit_of_lane);
      mb = _mm256_sub_epi8(_mm256_add_epi8(mb, mb), _mm256_cmpeq_epi8(mbit, bit_of_lane));
      sb = _mm256_sub_epi8(_mm256_add_epi8(sb, sb), _mm256_cmpeq_epi8(sbit, bit_of_lane));
    }
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(sb, mb), weights);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(sb, mb), weights);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + 32 * c),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + 32 * c + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}
#else
// The bin m * side + s of every lane of the block.
template <int P>
inline void lane_bins(const Mask* m, const Mask* s, std::uint64_t side, std::uint16_t* bins) {
  const std::uint64_t* spread = spread_bits().data();
  constexpr std::uint64_t even = 0x00FF00FF00FF00FFull;
  for (int w = 0; w < kWords; ++w) {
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
        out[2 * u] = static_cast<std::uint16_t>(e >> (16 * u));
        out[2 * u + 1] = static_cast<std::uint16_t>(o >> (16 * u));
      }
    }
  }
}

#endif

// Lanes whose m is at least `t` (1 <= t < 2^P).
template <int P>
inline Mask at_least(const Mask* m, int t) {
  Mask greater{}, equal = ~Mask{};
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

// The bitsets of the block of `lanes` second profiles starting at j0.
inline void build_table(const TileLayout& c, std::uint32_t j0, std::uint32_t lanes) {
  std::fill(c.table, c.table + static_cast<std::size_t>(c.entries) * kWords, 0);
  const std::size_t stride = 2 * static_cast<std::size_t>(c.nloci);
  for (std::uint32_t k = 0; k < lanes; ++k) {
    const std::uint16_t* g = c.ids + stride * (j0 + k);
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    std::uint64_t* t = c.table + k / 64;
    for (int l = 0; l < c.nloci; ++l) {
      const std::uint32_t e = c.base[l], w = c.width[l];
      const std::uint32_t lo = g[2 * l], hi = g[2 * l + 1];
      t[kWords * (e + lo)] |= bit;
      t[kWords * (e + hi)] |= bit;
      t[kWords * (e + w + lo)] |= bit;
      t[kWords * (e + 2 * w + hi)] |= bit;
    }
  }
}

template <int P>
void collect_hits(const TileLayout& c, const Mask* m, std::uint32_t t, std::uint32_t j0,
                  std::uint32_t k0, std::uint32_t k1, const std::uint16_t* lane_bin,
                  std::vector<TileHit>& hits) {
  const Mask hit = c.min_match <= 0 ? ~Mask{} : at_least<P>(m, c.min_match);
  for (int w = 0; w < kWords; ++w) {
    // Only lanes k0 <= k < k1 are pairs of this row.
    const std::uint32_t lo = 64 * w, hi = lo + 64;
    if (k0 >= hi || k1 <= lo) continue;
    std::uint64_t bits = hit[w];
    if (k0 > lo) bits &= ~std::uint64_t{0} << (k0 - lo);
    if (k1 < hi) bits &= ~(~std::uint64_t{0} << (k1 - lo));
    while (bits) {
      const std::uint32_t k = lo + static_cast<std::uint32_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      const int bin = lane_bin[k], mm = bin / c.side;
      hits.push_back({t, j0 + k, mm, bin % c.side - mm});
    }
  }
}

// Counts the pairs of the tile's rows into four interleaved histograms
// `sub` and, when tracking, appends their hits block by block.
template <int P>
void compare_tile_planes(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                         std::uint32_t* sub, std::vector<TileHit>* hits) {
  const std::size_t per_row = 4 * static_cast<std::size_t>(c.nloci);
  std::uint32_t first = c.n;
  for (std::size_t t = 0; t < nrows; ++t) first = std::min(first, rows[t]);
  const std::size_t nbins = static_cast<std::size_t>(c.side) * c.side;
  std::uint16_t lane_bin[kLanes];
  Mask m[P], s[P];
  for (std::uint32_t j0 = (first + 1) / kLanes * kLanes; j0 < c.n; j0 += kLanes) {
    const std::uint32_t lanes = std::min<std::uint32_t>(kLanes, c.n - j0);
    build_table(c, j0, lanes);
    for (std::size_t t = 0; t < nrows; ++t) {
      const std::uint32_t i = rows[t];
      if (i + 1 >= j0 + lanes) continue;
      const std::uint32_t k0 = i + 1 > j0 ? i + 1 - j0 : 0;
      count_block<P>(c.table, c.at + per_row * t, c.nloci, m, s);
      lane_bins<P>(m, s, static_cast<std::uint64_t>(c.side), lane_bin);
      std::uint32_t k = k0;
      for (; k + 4 <= lanes; k += 4) {
        ++sub[lane_bin[k]];
        ++sub[nbins + lane_bin[k + 1]];
        ++sub[2 * nbins + lane_bin[k + 2]];
        ++sub[3 * nbins + lane_bin[k + 3]];
      }
      for (; k < lanes; ++k) ++sub[lane_bin[k]];
      if (hits) collect_hits<P>(c, m, static_cast<std::uint32_t>(t), j0, k0, lanes, lane_bin, *hits);
    }
  }
}

inline void compare_tile(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                         std::uint32_t* sub, std::vector<TileHit>* hits) {
  switch (c.planes) {
    case 1: return compare_tile_planes<1>(c, rows, nrows, sub, hits);
    case 2: return compare_tile_planes<2>(c, rows, nrows, sub, hits);
    case 3: return compare_tile_planes<3>(c, rows, nrows, sub, hits);
    case 4: return compare_tile_planes<4>(c, rows, nrows, sub, hits);
    case 5: return compare_tile_planes<5>(c, rows, nrows, sub, hits);
    default: return compare_tile_planes<6>(c, rows, nrows, sub, hits);
  }
}
