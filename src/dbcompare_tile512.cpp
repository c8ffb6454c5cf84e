// The tile counting with 512-bit masks, compiled for AVX-512 (F, BW and
// VPOPCNTDQ) and chosen at run time on CPUs that have it.
#include "dbcompare_kernel.h"

#ifdef TAVROLIN_KERNEL_AVX512_BUILT
// Only the kernel's own code is compiled for AVX-512: the standard headers
// were included above, with the baseline target.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vpopcntdq")
#include "dbcompare_bitsliced.h"

namespace tavrolin {
namespace dbcompare {

void compare_tile_512(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                      std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits) {
  Bitsliced<8, Isa::avx512>::compare_tile(c, rows, nrows, sub, exact, hits);
}

}  // namespace dbcompare
}  // namespace tavrolin
#pragma GCC pop_options
#endif
