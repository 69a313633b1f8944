/*
 * Builds the TIGER test picture, a directory holding it, and the screen expected from showing it,
 * all from the one image that Tiger() makes on first use and keeps.
 */
#include "tests/display/display_fixtures.h"

namespace torvex::test {

const Image& Tiger() {
  static const Image image = PatternImage(250, 180, 40);
  return image;
}

void PrepareTigerDirectory(const TempDir& dir) {
  dir.Write("BMPUSER.RES", LibraryBytes({StoreImage("TIGER", Tiger(), Storage::kPacked)}));
  dir.Write("QARVGA.PAL", GamePaletteFile());
  dir.Write("font8x8.fnt", SolidFont());
}

display::RgbImage ShownTiger() {
  display::RgbImage image{800, 600, {}};
  image.rgb.reserve(800 * 600 * 3);
  for (std::uint32_t y = 0; y < 600; ++y) {
    for (std::uint32_t x = 0; x < 800; ++x) {
      // Both bounds are tested before at() runs, so it is not asked for a pixel outside the
      // picture.
      const std::uint8_t index = x < Tiger().width && y < Tiger().height ? Tiger().at(x, y) : 0;
      const auto shown = ShownColour(index);
      image.rgb.insert(image.rgb.end(), shown.begin(), shown.end());
    }
  }
  return image;
}

}  // namespace torvex::test
