// Writes the starting corpus of each fuzz target from the project's own files: the bundled samples
// (pictures, palette, font) and small libraries, BMP files of every kind read, packed streams and
// fonts made here. Nothing of it is kept in the repository; `fuzz/run` makes it afresh.
//
//   torvex_fuzz_seeds SAMPLES_DIR OUT_DIR
//
// writes OUT_DIR/library, OUT_DIR/bmp, OUT_DIR/rle and OUT_DIR/palette_font, each in the input
// layout its target describes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app/qarres/image_files.h"
#include "codec/rle.h"
#include "fuzz/fuzz_support.h"
#include "library/index.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/qarres/image_writers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using torvex::library::kEntrySize;
using torvex::library::kIndexSize;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes Concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes U16(std::size_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// A library file in the compact input form: the slots in use follow their count, then the data.
Bytes CompactLibrary(const Bytes& file) {
  torvex::library::LibraryIndex index;
  torvex::library::DecodeIndex(std::span<const std::uint8_t, kIndexSize>(file.data(), kIndexSize),
                               index);
  std::size_t used = 0;
  for (std::size_t slot = 1; slot < index.size(); ++slot) {
    if (!index[slot].Name.empty() || index[slot].Clen != 0) used = slot;
  }
  Bytes out{static_cast<std::uint8_t>(used)};
  out.insert(out.end(), file.begin() + kEntrySize, file.begin() + kEntrySize * (used + 1));
  out.insert(out.end(), file.begin() + kIndexSize, file.end());
  return out;
}

// Sets one field of slot `slot` in a library file.
void PutSlotU16(Bytes& file, std::size_t slot, std::size_t offset, std::uint16_t value) {
  file[slot * kEntrySize + offset] = static_cast<std::uint8_t>(value);
  file[slot * kEntrySize + offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Libraries made by the program itself from the sample pictures.
void LibrarySeeds(const fs::path& samples, const fs::path& out) {
  torvex::fuzz::Scratch scratch;
  const std::vector<std::vector<std::string>> sets = {{"KEY"},
                                                      {"SCROLL"},
                                                      {"GEM"},
                                                      {"MAPTILE"},
                                                      {"POTION"},
                                                      {"SPIDER"},
                                                      {"SKULL"},
                                                      {"CASTLE"},
                                                      {"KEY", "SCROLL", "GEM", "SPIDER"},
                                                      {"SHIELD", "POTION", "SKULL"}};
  int n = 0;
  auto put = [&](const Bytes& input) {
    // Byte 0 sets up the screen; the seeds go round the adapters and resolutions.
    Bytes seed{static_cast<std::uint8_t>((n * 0x15) & 0x3F)};
    seed.insert(seed.end(), input.begin(), input.end());
    WriteFile(out / ("library-" + std::to_string(++n)), seed);
  };
  for (const auto& set : sets) {
    scratch.Reset();
    scratch.Write("QARVGA.PAL", ReadFile(samples / "QARVGA.PAL"));
    std::string line;
    for (const std::string& name : set) {
      scratch.Write(name + ".BMP", ReadFile(samples / (name + ".BMP")));
      line += "ADD " + name + ".BMP ";
    }
    torvex::fuzz::Run(scratch, line);
    const Bytes file = *scratch.Read("BMPUSER.RES");
    put(CompactLibrary(file));
    if (set.size() > 1) {
      // The same library whole, and after a removal.
      put(Concat({Bytes{0}, file}));
      torvex::fuzz::Run(scratch, "DEL " + set[1]);
      put(CompactLibrary(*scratch.Read("BMPUSER.RES")));
    } else {
      // Its picture (slot 1, stored right behind the index) kept unpacked, with Compressed 0.
      const std::size_t clen = file[kEntrySize + 13] | file[kEntrySize + 14] << 8;
      const std::size_t rlen = file[kEntrySize + 15] | file[kEntrySize + 16] << 8;
      Bytes pixels(rlen + 128);
      pixels.resize(torvex::codec::UnpackRle(std::span(file).subspan(kIndexSize, clen), pixels));
      Bytes raw(file.begin(), file.begin() + kIndexSize);
      PutSlotU16(raw, 1, 13, static_cast<std::uint16_t>(pixels.size()));
      raw[kEntrySize + 19] = 0;
      raw.insert(raw.end(), pixels.begin(), pixels.end());
      put(CompactLibrary(raw));
    }
  }
  put(Concat({Bytes{0}, Bytes(kIndexSize, 0)}));  // an empty library
}

std::vector<torvex::test::Rgb> SixteenColours() {
  std::vector<torvex::test::Rgb> colours;
  for (int i = 0; i < 16; ++i) {
    colours.push_back({static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 9),
                       static_cast<std::uint8_t>(i * 40)});
  }
  return colours;
}

torvex::test::IndexedImage SmallImage(int width, int height, int colours) {
  torvex::test::IndexedImage image{width, height, {}, SixteenColours()};
  image.colors.resize(static_cast<std::size_t>(colours));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.indices.push_back(static_cast<std::uint8_t>((x / 2 + y * 3) % colours));
    }
  }
  return image;
}

// The sample pictures and palette, and a small picture of every kind the loader reads.
void BmpSeeds(const fs::path& samples, const fs::path& out) {
  using torvex::test::BmpKind;
  for (const auto& entry : fs::directory_iterator(samples)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".BMP") {
      WriteFile(out / ("sample-" + name), Concat({Bytes{0}, ReadFile(entry.path())}));
    }
  }
  WriteFile(out / "palette-sample", Concat({Bytes{1}, ReadFile(samples / "QARVGA.PAL")}));
  WriteFile(out / "palette-16", Concat({Bytes{1}, torvex::test::PaletteFile(SixteenColours())}));
  const struct {
    const char* name;
    BmpKind kind;
    int colours;
    bool top_down;
  } kinds[] = {
      {"indexed8", BmpKind::kIndexed8, 16, false},
      {"indexed8-top-down", BmpKind::kIndexed8, 16, true},
      {"indexed4", BmpKind::kIndexed4, 16, false},
      {"indexed1", BmpKind::kIndexed1, 2, false},
      {"rle8", BmpKind::kRle8, 16, false},
      {"rle4", BmpKind::kRle4, 16, false},
      {"true24", BmpKind::kTrue24, 16, false},
      {"true32", BmpKind::kTrue32, 16, true},
      {"os2-indexed8", BmpKind::kOs2Indexed8, 16, false},
      {"os2-true24", BmpKind::kOs2True24, 16, false},
      {"rle8-deltas", BmpKind::kRle8Deltas, 16, false},
      {"rle4-deltas", BmpKind::kRle4Deltas, 16, false},
      {"os2-indexed4", BmpKind::kOs2Indexed4, 16, false},
      {"os2-indexed1", BmpKind::kOs2Indexed1, 2, false},
  };
  for (const auto& k : kinds) {
    Bytes bmp = torvex::test::WriteBmp(SmallImage(13, 5, k.colours), k.kind, k.top_down);
    WriteFile(out / (std::string("kind-") + k.name), Concat({Bytes{0}, bmp}));
    // Many files leave the pixel-data size at 0, so that the pixels run to the end of the file.
    const bool os2 = k.kind == BmpKind::kOs2Indexed8 || k.kind == BmpKind::kOs2True24 ||
                     k.kind == BmpKind::kOs2Indexed4 || k.kind == BmpKind::kOs2Indexed1;
    if (!os2) {
      std::fill_n(bmp.begin() + 34, 4, 0);
      WriteFile(out / (std::string("kind-") + k.name + "-no-size"), Concat({Bytes{0}, bmp}));
    }
  }
}

// Packed streams of the sample pictures as the libraries hold them, with the destination sizes
// the program gives them, and plain data for the round trip.
void RleSeeds(const fs::path& library_seeds, const fs::path& out) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(library_seeds)) {
    const Bytes seed = ReadFile(entry.path());
    if (seed.size() < 2 + kEntrySize || seed[1] == 0) continue;
    // Slot 1 of a compact library seed; its data area starts right after the slots.
    const Bytes slot(seed.begin() + 2, seed.begin() + 2 + kEntrySize);
    const std::size_t start = static_cast<std::size_t>(slot[9] | slot[10] << 8 | slot[11] << 16);
    const std::size_t clen = slot[13] | slot[14] << 8;
    const std::size_t rlen = slot[15] | slot[16] << 8;
    const std::size_t data_area = 2 + seed[1] * kEntrySize;
    if (slot[19] != 1 || start < kIndexSize ||
        data_area + start - kIndexSize + clen > seed.size()) {
      continue;
    }
    const auto from = seed.begin() + static_cast<std::ptrdiff_t>(data_area + start - kIndexSize);
    const Bytes stream(from, from + static_cast<std::ptrdiff_t>(clen));
    for (std::size_t capacity : {rlen + 128, rlen, rlen / 2}) {
      WriteFile(out / ("stream-" + std::to_string(++n)),
                Concat({U16(capacity), Bytes{static_cast<std::uint8_t>(capacity >> 16)}, stream}));
    }
  }
  Bytes runs;
  for (int i = 0; i < 600; ++i)
    runs.push_back(static_cast<std::uint8_t>(i / 130 == 2 ? i : i / 130));
  WriteFile(out / "runs", Concat({U16(700), Bytes{0}, runs}));
  WriteFile(out / "long-literal", Concat({U16(0xFFFF), Bytes{1}, Bytes{0x80}, Bytes(128, 0x41)}));
  // The longest data PackRle takes, without a run: its packing needs more than 16 bits to count.
  // The seed also lets the fuzzer's inputs grow that long.
  Bytes no_runs(torvex::codec::kMaxPackLength);
  for (std::size_t i = 0; i < no_runs.size(); ++i) no_runs[i] = static_cast<std::uint8_t>(i);
  WriteFile(out / "no-runs-64k", Concat({U16(0), Bytes{1}, no_runs}));
  // Runs that unpack to more than the 65535 bytes a count can hold.
  Bytes long_runs;
  for (int i = 0; i < 520; ++i)
    long_runs.insert(long_runs.end(), {0xFF, static_cast<std::uint8_t>(i)});
  WriteFile(out / "runs-past-64k", Concat({U16(0x2000), Bytes{1}, long_runs}));
}

// The sample palette and font, fonts of the other two heights and short files.
void PaletteFontSeeds(const fs::path& samples, const fs::path& out) {
  const Bytes palette = ReadFile(samples / "QARVGA.PAL");
  const Bytes font8 = ReadFile(samples / "font8x8.fnt");
  // Byte 1 of each seed asks for fonts in the order 8x8, 8x12, 8x14, none, or the other way.
  auto put = [&](const std::string& name, std::uint8_t setup, std::uint8_t requests,
                 const Bytes& pal, const Bytes& font) {
    WriteFile(out / name, Concat({Bytes{setup, requests}, U16(pal.size()), pal, font}));
  };
  Bytes font12(256 * 12), font14(256 * 14);
  for (std::size_t i = 0; i < font14.size(); ++i) {
    if (i < font12.size()) font12[i] = font8[(i / 12) * 8 + (i % 12) * 8 / 12];
    font14[i] = font8[(i / 14) * 8 + (i % 14) * 8 / 14];
  }
  put("sample-8x8", 0x01, 0x39, palette, font8);
  put("font-8x12", 0x02, 0x39, palette, font12);
  put("font-8x14", 0x04, 0x1B, palette, font14);
  put("all-fonts", 0x07, 0x1B, palette, font14);
  put("palette-16", 0x01, 0x39, torvex::test::PaletteFile(SixteenColours()), font8);
  put("short-font", 0x07, 0x39, palette, Bytes(font8.begin(), font8.begin() + 100));
  put("no-palette", 0x09, 0x39, {}, font8);
}

// Image files for the import readers, each behind the palette byte: the BMP seeds as they are, the
// samples as PNG, and one small picture in every other format read.
void ImportSeeds(const fs::path& bmp_seeds, const fs::path& out) {
  for (const auto& entry : fs::directory_iterator(bmp_seeds)) {
    const Bytes seed = ReadFile(entry.path());
    if (!seed.empty() && seed[0] % 2 == 0) WriteFile(out / entry.path().filename(), seed);
  }
  torvex::test::IndexedImage image;
  image.width = 11;
  image.height = 6;
  image.colors = {{0, 0, 0}, {0, 0, 168}, {250, 250, 250}, {7, 130, 250}};
  for (int i = 0; i < image.width * image.height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 5) % 4));
  }
  WriteFile(out / "pic.gif", Concat({Bytes{0}, torvex::test::GifFile(image)}));
  WriteFile(out / "pic.tga", Concat({Bytes{0}, torvex::test::TgaFile(image)}));
  WriteFile(out / "pic.ppm", Concat({Bytes{1}, torvex::test::PpmFile(image)}));
  WriteFile(out / "pic-v5.bmp", Concat({Bytes{0}, torvex::test::BitFieldBmp(image, 124)}));
  WriteFile(out / "pic-v4.bmp", Concat({Bytes{0}, torvex::test::BitFieldBmp(image, 108)}));
  WriteFile(out / "pic-555.bmp", Concat({Bytes{1}, torvex::test::Rgb555Bmp(image)}));
  torvex::bmp::GamePalette palette;
  palette.PaletteCount = 4;
  for (std::size_t i = 0; i < 4; ++i) {
    palette.entries[i] = {image.colors[i].b, image.colors[i].g, image.colors[i].r, 0};
  }
  torvex::qarres::IndexedRows rows;
  rows.width = static_cast<std::uint32_t>(image.width);
  rows.height = static_cast<std::uint32_t>(image.height);
  rows.stride = static_cast<std::size_t>(image.width);
  rows.bytes = image.indices;
  WriteFile(out / "pic.png", Concat({Bytes{0}, torvex::qarres::EncodeIndexedPng(rows, palette)}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLES_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path samples = argv[1];
  const fs::path out = argv[2];
  for (const char* target : {"library", "bmp", "rle", "palette_font", "import", "check"}) {
    fs::remove_all(out / target);
    fs::create_directories(out / target);
  }
  LibrarySeeds(samples, out / "library");
  BmpSeeds(samples, out / "bmp");
  RleSeeds(out / "library", out / "rle");
  PaletteFontSeeds(samples, out / "palette_font");
  ImportSeeds(out / "bmp", out / "import");
  // The check reads libraries in the library target's layout, behind a byte of its own.
  for (const auto& entry : fs::directory_iterator(out / "library")) {
    const Bytes seed = ReadFile(entry.path());
    if (seed.size() < 2) continue;
    const Bytes leftovers{static_cast<std::uint8_t>(seed.size() % 16)};
    WriteFile(out / "check" / entry.path().filename(),
              Concat({leftovers, std::span(seed).subspan(1)}));
  }
  return 0;
}
