// The tile counting with 128-bit masks: the baseline of every target with
// GCC's vector extensions.
#include "dbcompare_bitsliced.h"

namespace tavrolin {
namespace dbcompare {

#ifdef TAVROLIN_DBCOMPARE_BITSLICED
void compare_tile_128(const TileLayout& c, const std::uint32_t* rows, std::size_t nrows,
                      std::uint32_t* sub, std::uint32_t* exact, std::vector<TileHit>* hits) {
  Bitsliced<2, Isa::base>::compare_tile(c, rows, nrows, sub, exact, hits);
}
#endif

}  // namespace dbcompare
}  // namespace tavrolin
