// Events of the product distribution packed for sorting: an 80-bit x87
// value and an 80-bit probability in 20 bytes instead of the 32 of an
// `eventprob` record, and the sort that orders them by value.
//
// Key format. Bytes 0..9 of an event hold the value as the FPU stores it:
// the 64-bit significand (explicit integer bit included), then 16 bits of
// sign and exponent. For sorting, these 80 bits are read as an unsigned
// number (significand low, sign and exponent high) and turned into an
// order-preserving key: a positive value gets its sign bit set, a negative
// one has every bit flipped, so unsigned order of keys is numeric order of
// values (-0 just below +0, NaNs at the ends). Keys are turned back into
// values before the events are pooled and read. Bytes 10..19 hold the
// probability, untouched by the sort.
//
// The packed form needs the x87 80-bit format and GNU inline assembly
// (`packed_events` says whether this build has them); elsewhere the caller
// sorts `eventprob` records with std::sort.
#ifndef TAVROLIN_PACKED_SORT_H
#define TAVROLIN_PACKED_SORT_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace tavrolin {
namespace packed {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The packed form needs the x87 80-bit format; elsewhere the events are
// sorted as `eventprob` records.
constexpr bool packed_events = std::numeric_limits<long double>::digits == 64 &&
                               std::numeric_limits<long double>::max_exponent == 16384;

// Exactly the 10 significant bytes, straight between the FPU and memory.
// (A copy through an ordinary long double temporary costs a stalled
// store-to-load forwarding on every event.)
inline void store_extended(unsigned char* p, long double x) {
  asm("fstpt %0" : "=m"(*reinterpret_cast<unsigned char(*)[10]>(p)) : "t"(x) : "st");
}
inline long double load_extended(const unsigned char* p) {
  long double x;
  asm("fldt %1" : "=t"(x) : "m"(*reinterpret_cast<const unsigned char(*)[10]>(p)));
  return x;
}
#else
constexpr bool packed_events = false;
inline void store_extended(unsigned char*, long double) {}
inline long double load_extended(const unsigned char*) { return 0; }
#endif

constexpr int key_bytes = 10;

// Bytes 0..9: the value, first as the FPU stores it (significand, then sign
// and exponent), while sorting as a key; bytes 10..19: the probability.
struct packed_event {
  unsigned char bytes[2 * key_bytes];
};

// Leaves the elements uninitialised: every event is written before it is
// read, and zero-filling hundreds of megabytes first would cost time.
template <typename T>
struct uninitialised_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = uninitialised_allocator<U>;
  };
  uninitialised_allocator() = default;
  template <typename U>
  uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
};

using packed_list = std::vector<packed_event, uninitialised_allocator<packed_event>>;

// The value's 80 bits as an unsigned number: the significand in `low`, sign
// and exponent in `high`.
struct bits80 {
  std::uint64_t low;
  std::uint16_t high;
};

inline bits80 read_bits(const unsigned char* p) {
  bits80 b;
  std::memcpy(&b.low, p, 8);
  std::memcpy(&b.high, p + 8, 2);
  return b;
}

inline void write_bits(unsigned char* p, bits80 b) {
  std::memcpy(p, &b.low, 8);
  std::memcpy(p + 8, &b.high, 2);
}

// Sign-magnitude to an order-preserving unsigned key: positive values get
// the sign bit set, negative ones every bit flipped (-0 then sorts just
// below +0, NaNs at the ends).
inline bits80 to_key(bits80 b) {
  if (b.high & 0x8000u) return {~b.low, static_cast<std::uint16_t>(~b.high)};
  return {b.low, static_cast<std::uint16_t>(b.high | 0x8000u)};
}

inline bits80 from_key(bits80 k) {
  if (k.high & 0x8000u) return {k.low, static_cast<std::uint16_t>(k.high & 0x7fffu)};
  return {~k.low, static_cast<std::uint16_t>(~k.high)};
}

inline bool is_nan(bits80 b) {
  return (b.high & 0x7fffu) == 0x7fffu && b.low != (std::uint64_t{1} << 63);
}

inline bool is_zero(bits80 b) { return (b.high & 0x7fffu) == 0 && b.low == 0; }

// Equality of the two values as extended-precision numbers.
inline bool same_value(bits80 a, bits80 b) {
  if (is_nan(a)) return false;
  return (a.low == b.low && a.high == b.high) || (is_zero(a) && is_zero(b));
}

inline bool key_less(bits80 a, bits80 b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

// a - b for keys a >= b, as an 80-bit number.
inline bits80 key_minus(bits80 a, bits80 b) {
  return {a.low - b.low, static_cast<std::uint16_t>(a.high - b.high - (a.low < b.low ? 1 : 0))};
}

inline int bit_length(bits80 r) {
  int len = 0;
  if (r.high != 0) {
    for (std::uint16_t h = r.high; h != 0; h = static_cast<std::uint16_t>(h >> 1)) ++len;
    return len + 64;
  }
  for (std::uint64_t l = r.low; l != 0; l >>= 1) ++len;
  return len;
}

// r >> shift for shift in 0..79, where the result is known to be small.
inline std::uint64_t shift_right(bits80 r, int shift) {
  if (shift >= 64) return std::uint64_t{r.high} >> (shift - 64);
  if (shift == 0) return r.low;
  return (r.low >> shift) | (std::uint64_t{r.high} << (64 - shift));
}

// A key with the position of its event: 16 aligned bytes, which an LSD
// pass moves faster than the 20 unaligned bytes of the event itself.
struct key_ref {
  std::uint64_t low;
  std::uint16_t high;
  std::uint32_t index;
};

inline unsigned key_byte(const key_ref& k, int d) {
  return d < 8 ? static_cast<unsigned>((k.low >> (8 * d)) & 0xffu)
               : static_cast<unsigned>((k.high >> (8 * (d - 8))) & 0xffu);
}

// Sorts events[0, n) by key: an LSD radix sort, one byte per pass, of the
// keys with their positions, then one gather of the events in that order.
// All histograms come from one read; a byte that is the same in every key
// costs no pass. `refs` holds 2n references, `gathered` n events.
inline void lsd_sort(packed_event* events, std::size_t n, key_ref* refs,
                     packed_event* gathered) {
  if (n < 2) return;
  std::array<std::array<std::uint32_t, 256>, key_bytes> count{};
  key_ref* src = refs;
  key_ref* dst = refs + n;
  for (std::size_t i = 0; i < n; ++i) {
    const bits80 k = read_bits(events[i].bytes);
    src[i] = {k.low, k.high, static_cast<std::uint32_t>(i)};
    for (int d = 0; d < key_bytes; ++d) ++count[d][key_byte(src[i], d)];
  }
  for (int d = 0; d < key_bytes; ++d) {
    std::array<std::uint32_t, 256>& c = count[d];
    if (c[key_byte(src[0], d)] == n) continue;
    std::uint32_t pos = 0;
    for (std::uint32_t& k : c) {
      const std::uint32_t here = k;
      k = pos;
      pos += here;
    }
    for (std::size_t i = 0; i < n; ++i) dst[c[key_byte(src[i], d)]++] = src[i];
    std::swap(src, dst);
  }
  for (std::size_t i = 0; i < n; ++i) gathered[i] = events[src[i].index];
  std::memcpy(events, gathered, n * sizeof(packed_event));
}

// Scratch for sorting up to `n` events at a time.
struct lsd_scratch {
  explicit lsd_scratch(std::size_t n) : refs(2 * n), gathered(n) {}
  void sort(packed_event* events, std::size_t n) {
    lsd_sort(events, n, refs.data(), gathered.data());
  }
  std::vector<key_ref, uninitialised_allocator<key_ref>> refs;
  packed_list gathered;
};

constexpr int range_bits = 10;
constexpr std::size_t nranges = std::size_t{1} << range_bits;
constexpr std::size_t lsd_size = std::size_t{1} << 16;

// Sorts the keyed events[0, n): a part small enough for the cache gets an
// LSD sort; a larger one is moved, in place, into `nranges` equal parts of
// the range from its smallest to its largest key, each of which is sorted
// the same way. Only the first pass over a large part works at the speed
// of main memory, and no buffer of the size of the event list is needed.
// (Keys of positive values run nearly with their logarithm, so equal parts
// of the key range hold similar numbers of products of many factors; lone
// far values such as 0 and +Inf just cost one more level.)
inline void sort_part(packed_event* ev, std::size_t n, lsd_scratch& scratch) {
  if (n <= lsd_size) {
    scratch.sort(ev, n);
    return;
  }
  bits80 lo = read_bits(ev[0].bytes);
  bits80 hi = lo;
  for (std::size_t i = 1; i < n; ++i) {
    const bits80 k = read_bits(ev[i].bytes);
    if (key_less(k, lo)) lo = k;
    if (key_less(hi, k)) hi = k;
  }
  const int span = bit_length(key_minus(hi, lo));
  if (span == 0) return;  // a single value
  const int shift = span > range_bits ? span - range_bits : 0;  // (hi - lo) >> shift < nranges
  const auto range_of = [lo, shift](const packed_event& e) {
    return shift_right(key_minus(read_bits(e.bytes), lo), shift);
  };
  std::vector<std::size_t> start(nranges + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++start[range_of(ev[i]) + 1];
  for (std::size_t b = 0; b < nranges; ++b) start[b + 1] += start[b];
  // Every event not yet in its part starts a cycle of swaps that puts one
  // event into its part at each step.
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t b = 0; b < nranges; ++b) {
    while (next[b] < start[b + 1]) {
      packed_event e = ev[next[b]];
      for (std::size_t r = range_of(e); r != b; r = range_of(e)) std::swap(e, ev[next[r]++]);
      ev[next[b]++] = e;
    }
  }
  if (shift == 0) return;  // every part holds a single key
  for (std::size_t b = 0; b < nranges; ++b)
    sort_part(ev + start[b], start[b + 1] - start[b], scratch);
}

// Sorts the events by value, after turning every value into its key in
// place. Events with equal values end up in no particular order.
inline void radix_sort(packed_list& a) {
  const std::size_t n = a.size();
  packed_event* ev = a.data();
  for (std::size_t i = 0; i < n; ++i) write_bits(ev[i].bytes, to_key(read_bits(ev[i].bytes)));
  lsd_scratch scratch(std::min(n, lsd_size));
  sort_part(ev, n, scratch);
}

// Pools runs of equal values of the sorted keys in place, turns the keys
// back into values and returns the number of groups.
inline std::size_t pool_packed(packed_event* ev, std::size_t n) {
  bits80 group = read_bits(ev[0].bytes);
  long double prob = load_extended(ev[0].bytes + key_bytes);
  std::size_t k = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const bits80 key = read_bits(ev[i].bytes);
    if (same_value(from_key(group), from_key(key))) {
      prob += load_extended(ev[i].bytes + key_bytes);
    } else {
      write_bits(ev[k].bytes, from_key(group));
      store_extended(ev[k].bytes + key_bytes, prob);
      ++k;
      group = key;
      prob = load_extended(ev[i].bytes + key_bytes);
    }
  }
  write_bits(ev[k].bytes, from_key(group));
  store_extended(ev[k].bytes + key_bytes, prob);
  return k + 1;
}

}  // namespace packed
}  // namespace tavrolin

#endif
