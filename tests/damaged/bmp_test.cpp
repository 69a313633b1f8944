// Damaged BMP files given to ADD as the replacement of a picture the library holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/damaged/damaged_run.h"

namespace torvex {
namespace {

using test::BmpFile;
using test::Bytes;
using test::TempDir;

constexpr std::uint8_t kOld = 5;
constexpr std::uint8_t kNew = 9;

// An 8 by 4 file of colour kNew, changed by `damage`.
Bytes Damaged(const std::function<void(BmpFile&)>& damage) {
  BmpFile bmp = test::GameColourBmp(8, 4, kNew);
  damage(bmp);
  return test::EncodeBmp(bmp);
}

// A good file cut to `size` bytes, its pixel-data offset moved to the cut.
Bytes HeaderCutAt(BmpFile bmp, std::size_t size) {
  Bytes bytes = test::EncodeBmp(bmp);
  bytes.resize(size);
  bytes[10] = static_cast<std::uint8_t>(size);
  bytes[11] = bytes[12] = bytes[13] = 0;
  return bytes;
}

struct Case {
  const char* damage;
  Bytes file;
  std::string line_end;  // how the line that "Replacing PIC" begins ends
  // The stored bytes of PIC afterwards; none when the old picture must stay as it was.
  std::optional<Bytes> stored = std::nullopt;
};

const std::string kRefused = "Couldn't read bmp!\n";

TEST(DamagedBmp, AddAnswersEveryDamagedFileAndKeepsThePictureItWouldReplace) {
  BmpFile os2 = test::GameColourBmp(8, 4, kNew);
  os2.header_size = 12;
  const Bytes good = test::EncodeBmp(test::GameColourBmp(8, 4, kNew));
  const Case cases[] = {
      {"the file header alone", Bytes(good.begin(), good.begin() + 14), kRefused},
      {"the Windows header cut short", HeaderCutAt(test::GameColourBmp(8, 4, kNew), 30), kRefused},
      {"the OS/2 header cut short", HeaderCutAt(os2, 22), kRefused},
      {"height 2^31 - 1", Damaged([](BmpFile& b) { b.height = 0x7FFFFFFF; }), kRefused},
      {"height -2^31", Damaged([](BmpFile& b) { b.height = -0x7FFFFFFF - 1; }), kRefused},
      {"width 65535", Damaged([](BmpFile& b) { b.width = 65535, b.height = 1; }), kRefused},
      {"2 bits per pixel", Damaged([](BmpFile& b) { b.bits = 2; }), kRefused},
      {"4-bit rows beyond the data", Damaged([](BmpFile& b) { b.bits = 4, b.pixels.resize(8); }),
       kRefused},
      {"1-bit rows beyond the data", Damaged([](BmpFile& b) { b.bits = 1, b.pixels.resize(12); }),
       kRefused},
      {"24-bit rows beyond the data", Damaged([](BmpFile& b) { b.bits = 24, b.pixels.resize(95); }),
       kRefused},
      {"pixel-data size beyond the file", Damaged([](BmpFile& b) { b.size_field = 33; }),
       "File too small!\n"},
      {"OS/2 colour table shorter than its depth",
       [&] {
         BmpFile short_table = os2;
         short_table.colors.resize(kNew + 1);
         return test::EncodeBmp(short_table);
       }(),
       " (Compressed Length = 2; Real Length = 32)\n", test::Packed(Bytes(32, kNew))},
      {"pixel-data offset inside the header",
       [] {
         Bytes bytes = test::EncodeBmp(test::GameColourBmp(8, 4, kNew));
         bytes[10] = 30;
         bytes[11] = 0;
         return bytes;
       }(),
       // The colour table is cut off as well: every colour is black, whose best fit in the
       // game palette is entry 194.
       " (Compressed Length = 2; Real Length = 32)\n", test::Packed(Bytes(32, 194))},
      {"over 16 MB", good, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    TempDir dir;
    const Bytes before = test::LibraryBytes({{.name = "PIC",
                                              .stored = test::Packed(Bytes(32, kOld)),
                                              .rlen = 32,
                                              .width = 8,
                                              .height = 4}});
    test::PrepareDirectory(dir, before);
    dir.Write("PIC.BMP", c.file);
    if (std::string_view(c.damage) == "over 16 MB") {
      std::filesystem::resize_file(dir / "PIC.BMP", 16 * 1024 * 1024 + 1);
    }

    const test::ScreenRun run = test::RunWithScreen(dir, "ADD PIC.BMP");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("Replacing PIC", 0), 0u) << run.out;
    ASSERT_GE(run.out.size(), c.line_end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - c.line_end.size()), c.line_end) << run.out;
    const auto pictures = test::StoredPictures(dir.Read("BMPUSER.RES"));
    EXPECT_EQ(pictures.at("PIC"), c.stored.value_or(test::Packed(Bytes(32, kOld))));
    test::ExpectNoPictureLost(dir, before);
  }
}

}  // namespace
}  // namespace torvex
