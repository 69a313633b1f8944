// Makes the bundled sample set: a game palette of our own (QARVGA.PAL) and a dozen BMP files of
// the kinds ADD reads. Every byte comes from this program, so the set can be rebuilt at will.
//
//   torvex_make_samples DIR           writes the files into DIR
//   torvex_make_samples --check DIR   exits with 1 when a file in DIR differs from what it makes

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/bmp/bmp_writer.h"

namespace {

using torvex::test::BmpKind;
using torvex::test::IndexedImage;
using torvex::test::Rgb;
using Bytes = std::vector<std::uint8_t>;

// Takes the hue in degrees, not negative since fmod keeps the sign, and saturation and value from
// 0 to 1. The six branches are sectors of 60 degrees: c goes to the strongest channel, x to the
// second, and m lifts all three so that the strongest reaches value. Hue 120, saturation 0.85 and
// value 1 give c 0.85, x 0 and m 0.15, hence (38, 255, 38).
Rgb FromHsv(double hue, double saturation, double value) {
  const double c = value * saturation;
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (h < 1) {
    r = c;
    g = x;
  } else if (h < 2) {
    r = x;
    g = c;
  } else if (h < 3) {
    g = c;
    b = x;
  } else if (h < 4) {
    g = x;
    b = c;
  } else if (h < 5) {
    r = x;
    b = c;
  } else {
    r = c;
    b = x;
  }
  const double m = value - c;
  auto to8 = [](double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return {to8(r + m), to8(g + m), to8(b + m)};
}

// The game palette: 16 base colours, a ramp of 16 greys, then 14 hues of 16 shades each, dark to
// light. Entry 0 is black.
std::vector<Rgb> GamePalette() {
  // The order matters: Dungeon and Scroll write these indices as plain numbers, and Key takes
  // entry 14.
  std::vector<Rgb> p = {{0, 0, 0},     {0, 0, 168},    {0, 168, 0},    {0, 168, 168},
                        {168, 0, 0},   {168, 0, 168},  {168, 84, 0},   {168, 168, 168},
                        {84, 84, 84},  {84, 84, 252},  {84, 252, 84},  {84, 252, 252},
                        {252, 84, 84}, {252, 84, 252}, {252, 252, 84}, {252, 252, 252}};
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint8_t>(8 + i * 16);
    p.push_back({v, v, v});
  }
  // Entries 32 to 255: 14 times 16 is 224, which brings the table to 256. Hue() relies on this
  // layout.
  for (int hue = 0; hue < 14; ++hue) {
    for (int shade = 0; shade < 16; ++shade) {
      const double value = 0.25 + 0.75 * shade / 15.0;
      // Shades 12 to 15 drop to 0.70, 0.55, 0.40 and 0.25, so the light end of a hue also pales
      // towards white.
      const double saturation = shade < 12 ? 0.85 : 0.85 - (shade - 11) * 0.15;
      p.push_back(FromHsv(hue * 360.0 / 14.0, saturation, value));
    }
  }
  return p;
}

// Index of hue h (0 to 13), shade s (0 to 15) in the game palette.
std::uint8_t Hue(int h, int s) {
  // Only the shade is clamped, so a gradient may run past either end; a hue of 14 would give 256
  // and wrap to entry 0.
  return static_cast<std::uint8_t>(32 + h * 16 + std::clamp(s, 0, 15));
}
std::uint8_t Grey(int s) { return static_cast<std::uint8_t>(16 + std::clamp(s, 0, 15)); }

IndexedImage Canvas(int width, int height, std::vector<Rgb> colors) {
  IndexedImage image{width, height, {}, std::move(colors)};
  image.indices.assign(static_cast<std::size_t>(width * height), 0);
  return image;
}

// A negative result of shade leaves the pixel as it was. Other results are cut to a byte and must
// lie inside the image's colour table, which is not checked here.
void Fill(IndexedImage& image, const std::function<int(int x, int y)>& shade) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int v = shade(x, y);
      if (v >= 0)
        image.indices[static_cast<std::size_t>(y * image.width + x)] = static_cast<std::uint8_t>(v);
    }
  }
}

// Compares squares, so it needs no root; the rim counts as inside, and radius 1 covers five
// pixels.
bool Inside(int x, int y, int cx, int cy, int r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// 320x200: a sky from dark to light, a sun, and hills.
IndexedImage Sunset(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(320, 200, palette);
  Fill(image, [](int x, int y) {
    if (Inside(x, y, 220, 120, 30)) return int{Hue(1, 15 - (y - 90) / 8)};
    const int hill =
        150 + static_cast<int>(18 * std::sin(x / 23.0)) + static_cast<int>(6 * std::sin(x / 7.0));
    if (y > hill) return int{Hue(4, 4 + (200 - y) / 8)};
    // The shade runs on through the change of hue at row 100, where it is 9. In the lowest valley,
    // at row 172, it comes to 16, which Hue clamps to 15.
    return int{Hue(y < 100 ? 10 : 0, y * 15 / 160)};
  });
  return image;
}

// 320x200 in large flat areas, stored run-length encoded.
IndexedImage Castle(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(320, 200, palette);
  Fill(image, [](int x, int y) {
    if (y >= 170) return int{Hue(4, 5)};
    const bool tower = (x >= 40 && x < 90) || (x >= 230 && x < 280);
    const bool wall = x >= 60 && x < 260 && y >= 90;
    // Every second block of ten columns stands up: those from 40, 60 and 80 on the left tower,
    // from 240 and 260 on the right.
    const bool crenel = tower && y >= 40 && y < 50 && (x / 10) % 2 == 0;
    if ((tower && y >= 50) || wall || crenel) {
      const bool gate = x >= 140 && x < 180 && y >= 120;
      const bool window = tower && y >= 70 && y < 90 && (x % 50) >= 20 && (x % 50) < 30;
      if (gate) return int{Hue(2, 2)};
      if (window) return 0;
      return int{Grey(7 + ((x / 16 + y / 8) % 2))};
    }
    return int{Hue(9, 12)};
  });
  return image;
}

// 320x200 in the 16 base colours, stored with 4 bits per pixel.
IndexedImage Dungeon(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(320, 200, std::vector<Rgb>(palette.begin(), palette.begin() + 16));
  Fill(image, [](int x, int y) {
    const int bx = x / 20;
    const int by = y / 10;
    if (x % 20 == 0 || y % 10 == 0) return 0;
    // The first test picks out scattered bricks and the rest form a checkerboard: brick (1, 1)
    // gives 10, a multiple of 5, hence colour 6; brick (1, 0) gives 7 and an odd sum, hence colour
    // 7.
    return (bx * 7 + by * 3) % 5 == 0 ? 6 : ((bx + by) % 2 == 0 ? 8 : 7);
  });
  return image;
}

// 160x120 true-colour gradient with colours of its own: every one is fitted to the palette.
IndexedImage Portrait() {
  std::vector<Rgb> ramp;
  // Value grows with the index, from 0.3 to 1, so the painter below can use an index as a
  // brightness.
  for (int i = 0; i < 256; ++i) ramp.push_back(FromHsv(20 + i * 0.5, 0.55, 0.3 + 0.7 * i / 255.0));
  IndexedImage image = Canvas(160, 120, ramp);
  Fill(image, [](int x, int y) {
    if (Inside(x, y, 80, 55, 35)) return 200 - (x - 80) * (x - 80) / 10 - (y - 55) * (y - 55) / 10;
    if (y > 95) return 90;
    return (x + y) * 255 / 280;
  });
  return image;
}

// 64x64 behind an OS/2 header.
IndexedImage Shield(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(64, 64, palette);
  Fill(image, [](int x, int y) {
    // Below row 40 the half width shrinks from 28 to 2 at row 63, which makes the point.
    const int half = y < 40 ? 28 : 28 - (y - 40) * 28 / 24;
    if (std::abs(x - 32) > half || y < 4) return 0;
    if (std::abs(x - 32) < 3 || std::abs(y - 26) < 3) return int{Hue(2, 14)};
    return int{Hue(x < 32 ? 8 : 0, 8 + y / 16)};
  });
  return image;
}

// 37x29, an odd width, so every row carries padding.
IndexedImage Spider(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(37, 29, palette);
  Fill(image, [](int x, int y) {
    if (Inside(x, y, 18, 14, 6)) return int{Grey(2)};
    if (Inside(x, y, 18, 7, 3)) return int{Hue(0, 10)};
    for (int leg = 0; leg < 4; ++leg) {
      const int ly = 9 + leg * 3;
      // The abs mirrors a leg about column 18, and it drops a row for every four columns outwards:
      // the first is at row 10 six columns out and at row 13 sixteen out.
      if (y == ly + std::abs(x - 18) / 4 && std::abs(x - 18) > 5 && std::abs(x - 18) < 17)
        return int{Grey(4)};
    }
    return 0;
  });
  return image;
}

IndexedImage Potion(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(13, 21, palette);
  Fill(image, [](int x, int y) {
    if (y < 3) return x >= 5 && x < 8 ? int{Hue(2, 4)} : 0;
    if (y < 8) return x >= 4 && x < 9 ? int{Grey(12)} : 0;
    // The disc spans rows 8 to 20 and columns 0 to 12, right up to the canvas edges; its shade
    // grows from 8 to 12 downwards.
    return Inside(x, y, 6, 14, 6) ? int{Hue(12, 6 + y / 3)} : 0;
  });
  return image;
}

// 1 bit per pixel.
IndexedImage Key(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(24, 10, {palette[0], palette[14]});
  Fill(image, [](int x, int y) {
    if (Inside(x, y, 4, 5, 4) && !Inside(x, y, 4, 5, 1)) return 1;
    if (x >= 8 && y >= 4 && y < 6) return 1;
    if ((x == 18 || x == 22) && y >= 6 && y < 9) return 1;
    return 0;
  });
  return image;
}

IndexedImage MapTile(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(16, 16, palette);
  // The lighter dots come every seven columns and move two to the left with each row: columns 0, 7
  // and 14 in row 0, then 5 and 12.
  Fill(image, [](int x, int y) { return int{Hue(4, 5 + ((x * 5 + y * 3) % 7 == 0 ? 4 : 0))}; });
  return image;
}

// A colour table of its own whose colours lie a little off the palette's: the import reports
// each one it has to fit.
IndexedImage Gem(const std::vector<Rgb>& palette) {
  std::vector<Rgb> colors = {palette[0]};
  for (int s = 0; s < 6; ++s) {
    // The last step asks for shade 16, which Hue clamps to 15.
    Rgb c = palette[Hue(6, 6 + s * 2)];
    c.r = static_cast<std::uint8_t>(std::min(255, c.r + 3));
    c.b = static_cast<std::uint8_t>(std::max(0, c.b - 2));
    colors.push_back(c);
  }
  IndexedImage image = Canvas(31, 31, colors);
  Fill(image, [](int x, int y) {
    const int d = std::abs(x - 15) + std::abs(y - 15);
    // The bands follow x - y: (1, 15) gives 16 / 10 and index 2, (15, 1) gives 44 / 10 and index
    // 5.
    return d > 14 ? 0 : 1 + std::min(5, (x + 30 - y) / 10);
  });
  return image;
}

// Stored top row first (a negative height).
IndexedImage Skull(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(45, 33, palette);
  Fill(image, [](int x, int y) {
    // The eye sockets come first, since the disc of the next test would cover them.
    if (Inside(x, y, 14, 13, 5) || Inside(x, y, 30, 13, 5)) return 0;
    if (Inside(x, y, 22, 14, 16) || (y > 22 && y < 31 && x > 12 && x < 33)) {
      return y > 26 && x % 4 == 0 ? 0 : int{Grey(13)};
    }
    return 0;
  });
  return image;
}

// 50x30, 4 bits per pixel, run-length encoded.
IndexedImage Scroll(const std::vector<Rgb>& palette) {
  IndexedImage image = Canvas(50, 30, std::vector<Rgb>(palette.begin(), palette.begin() + 16));
  Fill(image, [](int x, int y) {
    if (x < 4 || x >= 46) return 6;
    // Rows 2, 7, 12 and so on carry writing: words of six columns with gaps of three, the first at
    // columns 12 to 17.
    if (y % 5 == 2 && x > 8 && x < 42 && (x / 3) % 3 != 0) return 0;
    return 14;
  });
  return image;
}

struct Sample {
  const char* name;
  Bytes bytes;
};

// Builds the whole set in memory from one palette, so writing and checking work from the same
// bytes.
std::vector<Sample> MakeSamples() {
  const std::vector<Rgb> palette = GamePalette();
  return {
      {"QARVGA.PAL", torvex::test::PaletteFile(palette)},
      {"SUNSET.BMP", WriteBmp(Sunset(palette), BmpKind::kIndexed8)},
      {"CASTLE.BMP", WriteBmp(Castle(palette), BmpKind::kRle8)},
      {"DUNGEON.BMP", WriteBmp(Dungeon(palette), BmpKind::kIndexed4)},
      {"PORTRAIT.BMP", WriteBmp(Portrait(), BmpKind::kTrue24)},
      {"SHIELD.BMP", WriteBmp(Shield(palette), BmpKind::kOs2Indexed8)},
      {"SPIDER.BMP", WriteBmp(Spider(palette), BmpKind::kIndexed8)},
      {"POTION.BMP", WriteBmp(Potion(palette), BmpKind::kIndexed8)},
      {"KEY.BMP", WriteBmp(Key(palette), BmpKind::kIndexed1)},
      {"MAPTILE.BMP", WriteBmp(MapTile(palette), BmpKind::kIndexed8)},
      {"GEM.BMP", WriteBmp(Gem(palette), BmpKind::kIndexed8)},
      {"SKULL.BMP", WriteBmp(Skull(palette), BmpKind::kIndexed8, /*top_down=*/true)},
      {"SCROLL.BMP", WriteBmp(Scroll(palette), BmpKind::kRle4)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: %s [--check] DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[argc - 1];
  int differing = 0;
  for (const Sample& sample : MakeSamples()) {
    const std::filesystem::path path = dir / sample.name;
    if (check) {
      std::ifstream in(path, std::ios::binary);
      // The inner parentheses keep this from being parsed as a function declaration. A missing
      // file reads as empty and so counts as differing.
      const Bytes present((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (present != sample.bytes) {
        std::fprintf(stderr, "%s differs from what the generator makes\n", path.c_str());
        ++differing;
      }
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sample.bytes.data()),
              static_cast<std::streamsize>(sample.bytes.size()));
    // A failed open leaves the stream in error too, so a directory that does not exist ends here;
    // nothing above creates it.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return differing == 0 ? 0 : 1;
}
