// The pixel-data size of a Windows header: the size field when it is not 0, else everything the
// file holds after the pixel-data offset, bytes past the last row included.
#include <gtest/gtest.h>

#include "bmp/bmp_header.h"
#include "tests/bmp/bmp_writer.h"

namespace torvex::bmp {
namespace {

TEST(SizeFieldTest, ZeroTakesTheRestOfTheFileAndAnyOtherValueItself) {
  // Two padded rows of 3 pixels (8 bytes) and 5 bytes behind them.
  const std::vector<std::uint8_t> data = {1, 2, 3, 0, 3, 2, 1, 0, 9, 9, 9, 9, 9};
  for (const auto& [field, size] :
       {std::pair<std::uint32_t, std::int64_t>{0, 13}, {8, 8}, {6, 6}, {13, 13}, {40, 40}}) {
    SCOPED_TRACE(field);
    const test::BmpFile bmp{.width = 3,
                            .height = 2,
                            .colors = {{0, 0, 0}, {10, 20, 30}},
                            .pixels = data,
                            .size_field = field};
    const std::vector<std::uint8_t> file = test::EncodeBmp(bmp);
    const HeaderResult result = ParseBmpHeader(file);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.header.image_size, size);
    EXPECT_EQ(result.header.pixel_offset + 13, static_cast<std::int64_t>(file.size()));
  }
}

}  // namespace
}  // namespace torvex::bmp
