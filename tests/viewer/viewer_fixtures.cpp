/*
 * Builds the pictures, palette and font that the viewer tests store, and the colours the screen
 * should then show. StoreImage turns a top-first, unpadded Image into the library's layout, so a
 * test can compare the screen with the very Image it stored. The palette file and ShownColour both
 * draw on PaletteEntry, which keeps expected colours in step with the file.
 */
#include "tests/viewer/viewer_fixtures.h"

#include <algorithm>
#include <cmath>

namespace torvex::test {

Image SolidImage(std::uint16_t width, std::uint16_t height, std::uint8_t colour) {
  return Image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, colour)};
}

Image PatternImage(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Neighbours always differ: a step right adds 7 and a step down 13, while the last term
      // shifts that by at most 4.
      image.pixels[y * width + x] = static_cast<std::uint8_t>(seed + x * 7 + y * 13 + (x * y) % 5);
    }
  }
  return image;
}

StoredPicture StoreImage(const std::string& name, const Image& image, Storage storage) {
  // A width of 301 gives rows of 304 bytes, the last 3 staying zero.
  const std::size_t stride = (image.width + 3u) & ~3u;
  Bytes layout(stride * image.height, 0);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::size_t stored_row = image.height - 1 - y;
    std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * image.width), image.width,
                layout.begin() + static_cast<std::ptrdiff_t>(stored_row * stride));
  }
  StoredPicture picture;
  picture.name = name;
  picture.width = image.width;
  picture.height = image.height;
  picture.rlen = static_cast<std::uint16_t>(layout.size());
  if (storage == Storage::kRaw) {
    picture.compressed = 0;
    picture.stored = layout;
    return picture;
  }
  picture.compressed = 1;
  // Each packet is a count byte and that many literal bytes, running on across row ends: 300 bytes
  // become packets of 127, 127 and 46.
  for (std::size_t at = 0; at < layout.size(); at += 127) {
    const std::size_t count = std::min<std::size_t>(127, layout.size() - at);
    picture.stored.push_back(static_cast<std::uint8_t>(count));
    picture.stored.insert(picture.stored.end(), layout.begin() + static_cast<std::ptrdiff_t>(at),
                          layout.begin() + static_cast<std::ptrdiff_t>(at + count));
  }
  return picture;
}

namespace {
std::array<std::uint8_t, 3> PaletteEntry(std::uint8_t i) {  // blue, green, red
  return {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i),
          static_cast<std::uint8_t>((i * 37) & 0xFF)};
}
}  // namespace

Bytes GamePaletteFile() {
  Bytes file = {0x00, 0x01};
  for (int i = 0; i < 256; ++i) {
    const auto entry = PaletteEntry(static_cast<std::uint8_t>(i));
    file.insert(file.end(), {entry[0], entry[1], entry[2], 0});
  }
  return file;
}

std::array<std::uint8_t, 3> ShownColour(std::uint8_t index) {
  const auto entry = PaletteEntry(index);
  auto shown = [](std::uint8_t component) {
    // The DAC keeps six bits, so 241 becomes 60 and shows as 243.
    const int six = component >> 2;
    return static_cast<std::uint8_t>(std::lround(six * 255.0 / 63.0));
  };
  return {shown(entry[2]), shown(entry[1]), shown(entry[0])};
}

Bytes SolidFont() { return Bytes(2048, 0xFF); }

}  // namespace torvex::test
