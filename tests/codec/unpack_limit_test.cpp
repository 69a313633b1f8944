// The unpacked length is a 16-bit count: however large the destination, unpacking stops at
// 65535 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/rle.h"

namespace torvex::codec {
namespace {

TEST(UnpackLimitTest, OutputStopsAt65535BytesWhateverTheDestinationHolds) {
  // 600 runs of 127 bytes: 76200 bytes, more than the count can say.
  std::vector<std::uint8_t> packed;
  for (int i = 0; i < 600; ++i) packed.insert(packed.end(), {0xFF, 0x5A});
  for (const std::size_t room : {std::size_t{65535}, std::size_t{65536}, std::size_t{80000}}) {
    SCOPED_TRACE(room);
    std::vector<std::uint8_t> dest(room, 0xEE);
    EXPECT_EQ(UnpackRle(packed, dest), 65535);
    EXPECT_TRUE(std::all_of(dest.begin(), dest.begin() + 65535, [](auto b) { return b == 0x5A; }));
  }
}

}  // namespace
}  // namespace torvex::codec
