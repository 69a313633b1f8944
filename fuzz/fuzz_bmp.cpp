// A BMP file, or a palette file, of arbitrary bytes through ADD and EXTRACT.
//
// Byte 0 chooses: even, the rest is PIC.BMP beside the sample palette (which the sample pictures
// match colour for colour); odd, the rest is QARVGA.PAL beside a fixed small BMP.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

// 2 by 2 pixels, 8 bits, two colours.
std::vector<std::uint8_t> FixedBmp() {
  return {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,  // file header
          40,  0,   0,  0, 2, 0, 0, 0, 2, 0, 0,  0, 1, 0, 8, 0, 0, 0, 0, 0,
          8,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 2, 0, 0, 0, 0, 0, 0, 0,  // information header
          9,   8,   7,  0, 1, 2, 3, 0,                                       // two colours
          0,   1,   0,  0, 1, 0, 0, 0};                                      // two rows
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static torvex::fuzz::Scratch scratch;
  if (size == 0) return 0;
  scratch.Reset();
  static const std::vector<std::uint8_t> palette = torvex::fuzz::FixedPaletteFile();
  static const std::vector<std::uint8_t> bmp = FixedBmp();
  if (data[0] % 2 == 0) {
    scratch.Write("QARVGA.PAL", palette.data(), palette.size());
    scratch.Write("PIC.BMP", data + 1, size - 1);
  } else {
    scratch.Write("QARVGA.PAL", data + 1, size - 1);
    scratch.Write("PIC.BMP", bmp.data(), bmp.size());
  }
  torvex::fuzz::Run(scratch, "ADD PIC.BMP EXTRACT PIC");
  return 0;
}
