/*
 * Runs the built qarres and torvex programs in temporary directories and compares what they store,
 * print and return. Many tests import image files made by the helpers and compare the stored
 * entry, found by EntryOf, with the one torvex ADD or a plain PNG of the same pixels gives. Others
 * pin messages, exit codes and the files left behind after refusals, damage, signals, full disks
 * and read-only places. QarresTest gives its tests a directory that already holds the game
 * palette. EntryOf returns an empty entry for an absent name, so several tests also check that
 * something was stored.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "library/names.h"
#include "tests/qarres/qarres_run.h"

namespace torvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A picture of 13 x 7 (rows padded by 3 bytes) in colours of the game palette, and one colour the
// palette does not hold, which each reader must take to the same best fit as ADD.
IndexedImage TestPicture() {
  // The pixels use indices 1 to 5 and never 0, so a reader that mixes up row padding, which is
  // index 0, with picture data shows up as a difference.
  const std::vector<Rgb> palette = SamplePaletteColors();
  IndexedImage image;
  image.width = 13;
  image.height = 7;
  // Entry 5, the last, is the colour without an exact match. Tests that extend or cut the palette
  // count on it staying at index 5.
  image.colors = {palette[0], palette[4], palette[15], palette[40], palette[200], {7, 130, 250}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // The x * y term makes the rows differ in more than a shift, so swapped, mirrored or skewed
      // rows change the picture. At 0,0 the index is 1; at 3,0 it is 1 + 9 % 5 = 5, the inexact
      // colour, so that colour is present from the first row on.
      image.indices.push_back(static_cast<std::uint8_t>(1 + (x * 3 + y * 5 + x * y) % 5));
    }
  }
  return image;
}

// The 8-bit BMP of `image`, whose colour table starts with the game palette's colour 0.
Bytes EightBitBmp(const IndexedImage& image) {
  // Header size, bit depth and compression are left at BmpFile's own defaults; only the size, the
  // table and the 8-bit rows are set here.
  BmpFile bmp;
  bmp.width = image.width;
  bmp.height = image.height;
  bmp.colors = image.colors;
  bmp.pixels = StoreRows(image, 8);
  return EncodeBmp(bmp);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// holding nothing but QARVGA.PAL. A test about an absent or broken palette therefore has to use a
// TempDir of its own.
class QarresTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("QARVGA.PAL", SamplePaletteFile()); }

  // torvex ADD of `file` into a fresh library `library`; its bytes.
  Bytes TorvexAdd(const std::string& file, const std::string& library = "BMPUSER.RES") {
    // ADD works in a separate directory, so the reference library cannot pick up pictures or
    // libraries that the calling test has in `dir`. The result of the run is not looked at here:
    // callers check that the entry they want has a nonzero rlen.
    const TempDir add_dir;
    add_dir.Write("QARVGA.PAL", SamplePaletteFile());
    // Only the last part of the path goes along, so ADD finds the file in its own directory and
    // names the picture from that file name.
    add_dir.Write(std::filesystem::path(file).filename().string(), dir.Read(file));
    if (library != "BMPUSER.RES") add_dir.Write("BMPUSER.RES", {});
    RunTorvexBinary(add_dir, "ADD " + std::filesystem::path(file).filename().string());
    return add_dir.Read("BMPUSER.RES");
  }

  TempDir dir;
};

TEST_F(QarresTest, EverySampleSurvivesExportAndImportByteForByte) {
  for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
    // The comparison is case-sensitive, so only files ending in upper-case .BMP are copied, the
    // same ones that the pattern given to ADD below spells out.
    if (entry.path().extension() != ".BMP") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    dir.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  ASSERT_EQ(RunTorvexBinary(dir, "ADD '*.BMP'").exit_code, 0);
  const Bytes original = dir.Read("BMPUSER.RES");
  // Without this floor an empty or misplaced sample directory would let the comparisons below pass
  // on two libraries with nothing in them.
  ASSERT_GE(StoredPictures(original).size(), 10u);

  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES -o png").exit_code, 0);
  const QarresRun import_png = RunQarres(dir, "import from-png.res png/*.png");
  ASSERT_EQ(import_png.exit_code, 0) << import_png.err;
  // The same pictures in the same order: the whole file is the same.
  EXPECT_EQ(dir.Read("from-png.res"), original);

  // /USER stands for BMPUSER.RES in the working directory. The way back through BMP is closed with
  // torvex rather than qarres, which shows that the exported files are ones ADD itself can read.
  ASSERT_EQ(RunQarres(dir, "export /USER --format bmp -o bmp").exit_code, 0);
  const TempDir again;
  again.Write("QARVGA.PAL", SamplePaletteFile());
  for (const auto& entry : std::filesystem::directory_iterator(dir / "bmp")) {
    again.Write(entry.path().filename().string(),
                dir.Read("bmp/" + entry.path().filename().string()));
  }
  ASSERT_EQ(RunTorvexBinary(again, "ADD '*.bmp'").exit_code, 0);
  EXPECT_EQ(again.Read("BMPUSER.RES"), original);
}

TEST_F(QarresTest, EveryKindOfBmpThatAddReadsComesBackAsAddStoredIt) {
  // The palette is widened because one picture serves all the kinds below. Indices still stop at
  // 5, so the added entries change no pixel.
  IndexedImage image = TestPicture();
  image.colors.resize(16);  // room for 4-bit pictures; the rest black
  struct Kind {
    const char* name;
    BmpFile bmp;
  };
  // Builds one kind of file from the shared picture's size and colours; the caller supplies pixels
  // already stored for that bit depth. Compression 0 is plain rows, 1 is 8-bit run-length and 2 is
  // 4-bit run-length, and bits and compression must match the pixel bytes passed in.
  auto with = [&](std::uint16_t bits, std::uint32_t compression, std::uint32_t header,
                  Bytes pixels) {
    BmpFile bmp;
    bmp.header_size = header;
    bmp.width = image.width;
    bmp.height = image.height;
    bmp.bits = bits;
    bmp.compression = compression;
    // A 1-bit file's table holds the first two colours.
    const std::size_t colors = bits == 1 ? 2 : bits <= 8 ? image.colors.size() : 0;
    // The count follows the bit depth: 2 entries for 1 bit, 16 for 4 and 8 bits, and none for 24
    // and 32 bits, whose pixels carry their colours themselves.
    bmp.colors.assign(image.colors.begin(), image.colors.begin() + colors);
    bmp.pixels = std::move(pixels);
    return bmp;
  };
  IndexedImage two = image;
  // A 1-bit pixel can hold only 0 or 1, so each index keeps its lowest bit: 5 becomes 1 and 4
  // becomes 0. The size stays that of `image`, which is why `with` can describe this picture too.
  for (std::uint8_t& index : two.indices) index = index & 1;
  // Each name becomes both the file's stem and the picture name looked up in the library, so it
  // has to be upper case and at most 8 characters long.
  const std::vector<Kind> kinds = {
      {"K1", with(1, 0, 40, StoreRows(two, 1))},
      {"K4", with(4, 0, 40, StoreRows(image, 4))},
      {"K8", with(8, 0, 40, StoreRows(image, 8))},
      {"K24", with(24, 0, 40, StoreTrueColor(image, 24))},
      {"K32", with(32, 0, 40, StoreTrueColor(image, 32))},
      {"KRLE8", with(8, 1, 40, StoreRle(image, 8))},
      {"KRLE4", with(4, 2, 40, StoreRle(image, 4))},
      {"KOS2", with(8, 0, 12, StoreRows(image, 8))},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string file = std::string(kind.name) + ".BMP";
    dir.Write(file, EncodeBmp(kind.bmp));
    const Bytes added = TorvexAdd(file);
    const EntryBytes reference = EntryOf(added, kind.name);
    // If ADD had stored nothing, the reference would be the empty entry, and a qarres import that
    // stored nothing would match it.
    ASSERT_NE(reference.rlen, 0);
    // direct.res gathers one picture for each kind, so each import after the first also adds to a
    // library that already holds others.
    ASSERT_EQ(RunQarres(dir, "import direct.res " + file).exit_code, 0);
    EXPECT_EQ(EntryOf(dir.Read("direct.res"), kind.name), reference);

    // Through PNG and back: padding is index 0 in both, so the entry is the same.
    dir.Write("added.res", added);
    ASSERT_EQ(
        RunQarres(dir, std::string("export added.res ") + kind.name + " -o out.png").exit_code, 0);
    // Without --name the picture would be called OUT after its file, and EntryOf would not find it
    // under the kind's name.
    ASSERT_EQ(RunQarres(dir, std::string("import back.res out.png --name ") + kind.name).exit_code,
              0);
    EXPECT_EQ(EntryOf(dir.Read("back.res"), kind.name), reference);
  }
}

TEST_F(QarresTest, EveryFormatOfOnePictureStoresWhatAddStoresOfItsEightBitBmp) {
  const IndexedImage image = TestPicture();
  dir.Write("REF.BMP", EightBitBmp(image));
  const EntryBytes reference = EntryOf(TorvexAdd("REF.BMP"), "REF");
  ASSERT_EQ(reference.width, 13);
  // The 13 pixels of a row are padded to 16, so 7 rows take 112 bytes. Checking this once pins the
  // reference that all the other formats are measured against.
  ASSERT_EQ(reference.rlen, 16 * 7);

  // A 108-byte header over ordinary 24-bit pixels with no bit fields. It differs from v4.bmp,
  // where the same header size comes with BitFieldBmp's pixels.
  BmpFile bmp108;
  bmp108.header_size = 108;
  bmp108.width = image.width;
  bmp108.height = image.height;
  bmp108.bits = 24;
  bmp108.pixels = StoreTrueColor(image, 24);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"rgb.png", PngFile(image)},         {"rgba.png", PngFile(image, true, 0xFF)},
      {"indexed.png", PalettePng(image)},  {"v5.bmp", BitFieldBmp(image, 124)},
      {"v4.bmp", BitFieldBmp(image, 108)}, {"v3.bmp", BitFieldBmp(image, 56)},
      {"v2.bmp", BitFieldBmp(image, 52)},  {"v4rgb.bmp", EncodeBmp(bmp108)},
      {"v1.bmp", EightBitBmp(image)},      {"pic.gif", GifFile(image)},
      {"pic.tga", TgaFile(image)},         {"pic.ppm", PpmFile(image)},
      {"pic16.ppm", PpmFile(image, true)},
  };
  // lib.res is kept across the loop, so from the second file on each import replaces REF. A failed
  // import would leave the previous file's entry to be compared, which is why the exit code is
  // asserted first.
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    dir.Write(name, bytes);
    const QarresRun run = RunQarres(dir, "import lib.res " + name + " --name REF");
    // The inexact colour is noted on standard error, yet the run still counts as a success: a note
    // alone does not change the exit code.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The colour without an exact match is reported, once.
    EXPECT_THAT(run.err, HasSubstr("qarres: " + name + ": "));
    EXPECT_EQ(EntryOf(dir.Read("lib.res"), "REF"), reference);
  }
}

// Palette PNGs of every bit depth import as the RGBA PNG of the colours their pixels stand for:
// the picture, the note on inexact colours (distinct colours, not palette entries) and the refusal
// of a pixel that is not opaque. An index past the palette stands for opaque black.
TEST_F(QarresTest, PalettePngsImportAsTheColoursTheirPixelsStandFor) {
  // One palette PNG to compare with an RGBA PNG of the same pixels. `index_limit` must not exceed
  // two to the power of `bit_depth`, or an index would not fit its pixel.
  struct PaletteCase {
    std::string name;
    int bit_depth;
    std::size_t colours;  // of the test picture's, the palette's first entries
    int index_limit;      // pixel indices are taken modulo this
    // The tRNS bytes for the first palette entries. Entries beyond the list are opaque, so
    // "opaque" can give three bytes for eight colours.
    Bytes alphas;
    bool interlaced;
  };
  // In "past4" the palette has 3 colours while indices run up to 15, so 3 to 15 are past it. In
  // "clear" entry 3 has alpha 0x80, and pixel 1 has index 7 % 4 = 3, so both files must be refused
  // for the pixel at 1,0.
  const std::vector<PaletteCase> cases = {
      {"p8", 8, 8, 8, {}, false},
      {"p1", 1, 2, 2, {}, false},
      {"p2", 2, 4, 4, {}, false},
      {"p4", 4, 8, 8, {}, true},
      {"past4", 4, 3, 16, {}, false},
      {"past8", 8, 6, 251, {}, false},
      {"opaque", 8, 8, 8, {0xFF, 0xFF, 0xFF}, false},
      {"clear", 2, 4, 4, {0xFF, 0xFF, 0xFF, 0x80}, false},
  };
  IndexedImage base = TestPicture();
  // A second entry of the colour without an exact match, and one more such colour.
  base.colors.push_back(base.colors[5]);
  // The palette now has 8 entries. Entries 5 and 6 are one colour and 7 is another, so three
  // entries have no exact match but only two distinct colours do. The RGBA file has no palette to
  // count, so the two notes agree only if distinct colours are counted.
  base.colors.push_back({250, 3, 3});
  for (const PaletteCase& row : cases) {
    SCOPED_TRACE(row.name);
    IndexedImage image = base;
    image.colors.resize(row.colours);
    Bytes rgba;
    for (std::size_t i = 0; i < image.indices.size(); ++i) {
      // The i / 5 term shifts the pattern every five pixels, so it does not line up with the rows.
      // With limit 251, pixel 10 gets 70 + 2 = 72, far past that case's 6 colours, while pixel 0
      // gets 0 and stays within them.
      const auto index = static_cast<std::uint8_t>((i * 7 + i / 5) % row.index_limit);
      image.indices[i] = index;
      // The expected pixel is worked out here, independently of qarres: its palette colour, or
      // black when the index has no entry, and below that its alpha or full opacity.
      const Rgb colour = index < image.colors.size() ? image.colors[index] : Rgb{0, 0, 0};
      rgba.insert(rgba.end(), {colour.r, colour.g, colour.b,
                               index < row.alphas.size() ? row.alphas[index] : std::uint8_t{0xFF}});
    }
    // The same file and library names in two directories, for the same messages.
    std::filesystem::remove_all(dir / "one");
    // Both directories are made afresh for each case. A library left over from the last one would
    // turn an addition into a replacement, or give a refused import an old entry.
    std::filesystem::remove_all(dir / "two");
    std::filesystem::create_directory(dir / "one");
    std::filesystem::create_directory(dir / "two");
    dir.Write("one/pic.png", RawPalettePng(image, row.bit_depth, row.alphas, row.interlaced));
    dir.Write("two/pic.png", RgbaPng(image.width, image.height, rgba));
    const QarresRun from_palette = RunQarres(dir, "import one/l.res one/pic.png --name P");
    const QarresRun from_rgba = RunQarres(dir, "import two/l.res two/pic.png --name P");
    EXPECT_EQ(from_palette.exit_code, from_rgba.exit_code);
    std::string err = from_palette.err;
    // Both prefixes are four characters long, so each is overwritten in place. The search can go
    // on from the same position because "two/" no longer matches "one/".
    for (std::size_t at = err.find("one/"); at != std::string::npos; at = err.find("one/", at)) {
      err.replace(at, 4, "two/");
    }
    EXPECT_EQ(err, from_rgba.err);
    // For a refused picture only the exit codes and messages are compared, because no entry P is
    // expected in either library.
    if (from_rgba.exit_code == 0) {
      EXPECT_EQ(EntryOf(dir.Read("one/l.res"), "P"), EntryOf(dir.Read("two/l.res"), "P"));
    }
  }
}

TEST_F(QarresTest, SixteenBitPixelsImportAsTheColoursTheyStandFor) {
  IndexedImage image = TestPicture();
  // The 16-bit file is written from the full colours, and only then are the colours replaced by
  // what Expand555 makes of them. The 24-bit file thus holds the values a reader should arrive at
  // from the 16-bit one.
  dir.Write("p16.bmp", Rgb555Bmp(image));
  for (Rgb& color : image.colors) color = Expand555(color);
  dir.Write("p24.bmp", [&] {
    BmpFile bmp;
    bmp.width = image.width;
    bmp.height = image.height;
    bmp.bits = 24;
    bmp.pixels = StoreTrueColor(image, 24);
    return EncodeBmp(bmp);
  }());
  // Two libraries rather than one, so that the second import cannot replace the entry the first
  // one made before they are compared.
  ASSERT_EQ(RunQarres(dir, "import a.res p16.bmp --name P").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "import b.res p24.bmp --name P").exit_code, 0);
  EXPECT_EQ(EntryOf(dir.Read("a.res"), "P"), EntryOf(dir.Read("b.res"), "P"));
}

// The lines of standard error, without their ends.
std::vector<std::string> Lines(const std::string& text) {
  // A line end at the very end of the text adds no empty line, while an empty line in the middle
  // is kept: "a\n\nb\n" gives "a", "" and "b". Tests use the count to check that one message was
  // printed and no more.
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // When no line end is left, `end` is npos and the length is far beyond the text, so substr
    // takes all the rest and the loop then stops.
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Takes the file by value, so the caller's bytes stay whole. `keep` has to be at most the file's
// size, because resize would otherwise lengthen it with zeros.
Bytes Cut(Bytes file, std::size_t keep) {
  file.resize(keep);
  return file;
}

// A BMP with `header_size`, `bits` and `compression` of `image`, its rows in either order.
Bytes AnyBmp(const IndexedImage& image, std::uint32_t header_size, std::uint16_t bits,
             std::uint32_t compression, bool top_down) {
  BmpFile bmp;
  bmp.header_size = header_size;
  bmp.width = image.width;
  // A negative height is how a BMP says that its first stored row is the top one; the pixel rows
  // below are stored in the matching order.
  bmp.height = top_down ? -image.height : image.height;
  bmp.bits = bits;
  bmp.compression = compression;
  // The whole of image.colors is written, so a 1-bit picture has to come with exactly two colours,
  // as the caller's `two` does.
  if (bits <= 8) bmp.colors = image.colors;
  if (compression != 0) {
    // StoreRle is not told the row order. With `top_down` set, only the sign of the height
    // changes, which is enough for the refusal that the tests look for.
    bmp.pixels = StoreRle(image, bits);
  } else if (bits <= 8) {
    bmp.pixels = StoreRows(image, bits, top_down);
  } else {
    bmp.pixels = StoreTrueColor(image, bits, top_down);
  }
  return EncodeBmp(bmp);
}

TEST_F(QarresTest, EveryBmpHeaderVersionCompressionAndRowOrderReadsAsTorvexReadsIt) {
  IndexedImage image = TestPicture();
  image.colors.resize(16);
  IndexedImage two = image;
  two.colors.assign(image.colors.begin(), image.colors.begin() + 2);
  for (std::uint8_t& index : two.indices) index = index & 1;
  struct Kind {
    const char* name;
    std::uint16_t bits;
    std::uint32_t compression;
  };
  // Five row formats and two run-length ones. With two row orders and five header sizes this makes
  // 70 files, 10 of which are top-down run-length files to be refused.
  const std::vector<Kind> kinds = {{"I1", 1, 0},   {"I4", 4, 0}, {"I8", 8, 0}, {"T24", 24, 0},
                                   {"T32", 32, 0}, {"R8", 8, 1}, {"R4", 4, 2}};
  std::string files;
  std::map<std::string, EntryBytes> expected;
  std::vector<std::string> refused;
  for (const Kind& kind : kinds) {
    const IndexedImage& picture = kind.bits == 1 ? two : image;
    for (const bool top_down : {false, true}) {
      // The reference: ADD of the same pixels behind the 40-byte header.
      const std::string reference = std::string(kind.name) + (top_down ? "T" : "B");
      const bool run_length = kind.compression != 0;
      // The references are named without a dash, such as I8T. A run-length file with its rows top
      // first gets none, as there is no accepted entry to compare with.
      if (!run_length || !top_down) {
        dir.Write(reference + ".BMP", AnyBmp(picture, 40, kind.bits, kind.compression, top_down));
        expected[reference] = EntryOf(TorvexAdd(reference + ".BMP"), reference);
        ASSERT_NE(expected[reference].rlen, 0) << reference;
      }
      for (const std::uint32_t header : {40u, 52u, 56u, 108u, 124u}) {
        // The longest stems, such as T24B-108, are just 8 characters, the most a picture name
        // keeps. A longer stem would be cut, and files with different headers would then replace
        // one another in lib.res.
        const std::string file = reference + "-" + std::to_string(header) + ".bmp";
        dir.Write(file, AnyBmp(picture, header, kind.bits, kind.compression, top_down));
        files += " " + file;
        if (run_length && top_down) {
          refused.push_back(file);
        } else {
          expected[file] = expected[reference];
        }
      }
    }
  }
  // All 70 files go into one import, which shows at the same time that refused files among them do
  // not stop the rest from being stored.
  const QarresRun run = RunQarres(dir, "import lib.res" + files);
  EXPECT_EQ(run.exit_code, 1);
  const Bytes library = dir.Read("lib.res");
  for (const auto& [file, entry] : expected) {
    // The map also holds the references themselves, which went through ADD only and are not in
    // lib.res. The dash tells the two sorts apart.
    if (file.find('-') == std::string::npos) continue;
    SCOPED_TRACE(file);
    EXPECT_EQ(EntryOf(library, library::UpperCase(file.substr(0, file.find('.')))), entry);
  }
  // Run-length rows are bottom row first by the format's definition.
  for (const std::string& file : refused) {
    EXPECT_THAT(run.err, HasSubstr("qarres: " + file + ": a BMP with a "));
    // EntryOf's empty entry has an rlen of 0, so this says that nothing was stored under the
    // refused file's name.
    EXPECT_EQ(EntryOf(library, library::UpperCase(file.substr(0, file.find('.')))).rlen, 0);
  }
  EXPECT_THAT(run.err, HasSubstr("run-length encoded with its rows top row first"));

  // ADD itself keeps to the headers it reads.
  dir.Write("V5.BMP", AnyBmp(image, 124, 8, 0, false));
  // torvex puts its complaint on standard output, so `out` is searched here, where qarres messages
  // are looked for in `err`.
  EXPECT_THAT(RunTorvexBinary(dir, "ADD V5.BMP").out, HasSubstr("Couldn't read bmp!"));
}

// The name of the case of PNM kind `kind` with maximum value `maxval`.
std::string PnmName(char first, int kind, std::uint32_t maxval) {
  // The same function gives file stems with 'p' and picture names with 'P'. The longest, such as
  // P5-65535, is exactly 8 characters, so no two cases are cut to the same name.
  std::string name(1, first);
  name += std::to_string(kind);
  name += '-';
  name += std::to_string(maxval);
  return name;
}

// The 8-bit value of sample `s` of maximum value `maxval`, by the format's definition.
std::uint8_t Scaled(std::uint32_t s, std::uint32_t maxval) {
  // Adding half of maxval before dividing rounds to the nearest value: sample 7 of 15 gives (1785
  // + 7) / 15 = 119. The largest product, 65535 * 255 plus 32767, is 16744192 and fits 32 bits.
  // maxval must not be 0.
  return static_cast<std::uint8_t>((s * 255 + maxval / 2) / maxval);
}

// A PNM file of `kind` (1 to 6) of `samples` (one or three a pixel) of 4 x 3 pixels.
Bytes PnmFile(int kind, std::uint32_t maxval, const std::vector<std::uint32_t>& samples) {
  // The '#' line puts a comment inside the header, so each case also tests that readers skip it.
  std::string text = std::string(1, 'P') + std::to_string(kind) + "\n# made by the test\n4 3\n";
  // The two bitmap kinds, 1 and 4, have no maximum value in their header; writing one would be
  // read as pixel data.
  if (kind != 1 && kind != 4) text += std::to_string(maxval) + "\n";
  Bytes out(text.begin(), text.end());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint32_t s = samples[i];
    if (kind <= 3) {
      // A line end after every seventh sample falls across the rows of the picture, so a text
      // reader must treat all white space alike and not take lines for rows.
      const std::string word = std::to_string(s) + (i % 7 == 6 ? "\n" : " ");
      out.insert(out.end(), word.begin(), word.end());
    } else if (kind == 4) {
      // In kind 4 a row starts on a new byte and its bits fill from the top. Rows here are 4
      // pixels wide, so samples 1, 0, 1, 1 give 0xB0, with the low four bits left as padding.
      if (i % 4 == 0) out.push_back(0);
      out.back() = static_cast<std::uint8_t>(out.back() | s << (7 - i % 4));
    } else {
      // Samples take two bytes, high byte first, as soon as the maximum passes 255. With a maximum
      // of 256, sample 256 is stored as 1 and 0.
      if (maxval > 255) out.push_back(static_cast<std::uint8_t>(s >> 8));
      out.push_back(static_cast<std::uint8_t>(s));
    }
  }
  return out;
}

TEST_F(QarresTest, PnmSamplesAreTheFractionOfTheirMaximumValueTheFormatDefines) {
  struct Case {
    int kind;
    std::uint32_t maxval;
  };
  std::vector<Case> cases = {{1, 1}, {4, 1}};
  // 255 is the last maximum stored in one byte and 256 the first that needs two; 1 and 65535 are
  // the ends of the range the format allows.
  for (const std::uint32_t maxval : {1u, 15u, 255u, 256u, 65535u}) {
    for (const int kind : {2, 3, 5, 6}) cases.push_back({kind, maxval});
  }
  std::string pnms;
  std::string references;
  for (const Case& c : cases) {
    const bool colour = c.kind == 3 || c.kind == 6;
    const bool bitmap = c.kind == 1 || c.kind == 4;
    std::vector<std::uint32_t> samples;
    IndexedImage expected;
    expected.width = 4;
    expected.height = 3;
    for (std::uint32_t i = 0; i < 12; ++i) {
      std::uint8_t rgb[3] = {};
      // A grey or bitmap pixel has one sample and a colour pixel three. The grey value is copied
      // to the other two channels after the loop, since the reference PNG is made from RGB
      // colours.
      for (int channel = 0; channel < (colour ? 3 : 1); ++channel) {
        // Every pixel differs; the first is 0 and the last the maximum.
        const std::uint32_t s = i == 11 ? c.maxval : (i * 7919 + channel * 104729) % (c.maxval + 1);
        samples.push_back(s);
        // In the bitmap kinds 1 is black and 0 is white, the reverse of a grey file, so 1 maps to
        // 0 here and does not go through Scaled.
        rgb[channel] = bitmap ? (s == 1 ? 0 : 255) : Scaled(s, c.maxval);
      }
      if (!colour) rgb[1] = rgb[2] = rgb[0];
      expected.colors.push_back({rgb[0], rgb[1], rgb[2]});
      // Each pixel has a palette entry of its own, so index i stands for pixel i and repeated
      // colours need no merging.
      expected.indices.push_back(static_cast<std::uint8_t>(i));
    }
    const std::string name = PnmName('p', c.kind, c.maxval);
    dir.Write(name + ".pnm", PnmFile(c.kind, c.maxval, samples));
    dir.Write(name + ".png", PngFile(expected));
    pnms += " " + name + ".pnm";
    references += " " + name + ".png";
  }
  ASSERT_EQ(RunQarres(dir, "import pnm.res" + pnms).exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "import png.res" + references).exit_code, 0);
  const Bytes from_pnm = dir.Read("pnm.res");
  const Bytes from_png = dir.Read("png.res");
  for (const Case& c : cases) {
    const std::string name = PnmName('P', c.kind, c.maxval);
    SCOPED_TRACE(name);
    // A name missing from both libraries would compare equal as two empty entries, so the
    // reference must be there first.
    EXPECT_NE(EntryOf(from_png, name).rlen, 0);
    EXPECT_EQ(EntryOf(from_pnm, name), EntryOf(from_png, name));
  }
}

TEST_F(QarresTest, SixteenBitSamplesRoundToTheNearestEightBitValueInEveryColourType) {
  // 8-bit values, and 16-bit samples that round to them but truncate to a neighbour.
  const std::vector<std::uint8_t> values = {0, 1, 37, 100, 127, 129, 200, 254, 255, 64, 180, 3};
  // Up to 127 the sample is c * 256 - 1: 100 gives 25599, whose high byte is 99 but whose nearest
  // value is 100. Above that it is c * 257 + 127: 129 gives 33280, high byte 130, nearest 129. For
  // 128 neither form works, so `values` leaves it out; 0 and 255 map to the ends of the range.
  auto sixteen = [](std::uint8_t c) -> std::uint16_t {
    if (c == 0 || c == 255) return static_cast<std::uint16_t>(c * 257);
    return static_cast<std::uint16_t>(c <= 127 ? c * 256 - 1 : c * 257 + 127);
  };
  IndexedImage grey;
  IndexedImage colour;
  grey.width = colour.width = 4;
  grey.height = colour.height = 3;
  std::vector<std::uint16_t> y;
  std::vector<std::uint16_t> ya;
  std::vector<std::uint16_t> rgb;
  std::vector<std::uint16_t> rgba;
  std::vector<std::uint32_t> pgm;
  std::vector<std::uint32_t> ppm;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint8_t g = values[i];
    // Red and blue are the same list shifted by 3 and 7 places. Pixel 0 is red 100, green 0 and
    // blue 254, so a reader that swaps channels does not get by.
    const std::uint8_t r = values[(i + 3) % values.size()];
    const std::uint8_t b = values[(i + 7) % values.size()];
    grey.colors.push_back({g, g, g});
    colour.colors.push_back({r, g, b});
    grey.indices.push_back(static_cast<std::uint8_t>(i));
    colour.indices.push_back(static_cast<std::uint8_t>(i));
    y.push_back(sixteen(g));
    // Full opacity in 16 bits is 65535. Anything that reads as less than opaque would be refused,
    // not imported.
    ya.insert(ya.end(), {sixteen(g), 65535});
    rgb.insert(rgb.end(), {sixteen(r), sixteen(g), sixteen(b)});
    rgba.insert(rgba.end(), {sixteen(r), sixteen(g), sixteen(b), 65535});
    pgm.push_back(sixteen(g));
    ppm.insert(ppm.end(), {sixteen(r), sixteen(g), sixteen(b)});
  }
  dir.Write("grey.png", PngFile(grey));
  dir.Write("colour.png", PngFile(colour));
  dir.Write("y16.png", Png16File(4, 3, PNG_COLOR_TYPE_GRAY, y));
  dir.Write("ya16.png", Png16File(4, 3, PNG_COLOR_TYPE_GRAY_ALPHA, ya));
  dir.Write("rgb16.png", Png16File(4, 3, PNG_COLOR_TYPE_RGB, rgb));
  dir.Write("rgba16.png", Png16File(4, 3, PNG_COLOR_TYPE_RGBA, rgba));
  dir.Write("y16.pgm", PnmFile(5, 65535, pgm));
  dir.Write("rgb16.ppm", PnmFile(6, 65535, ppm));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"y16.png", "grey.png"},     {"ya16.png", "grey.png"},     {"y16.pgm", "grey.png"},
      {"rgb16.png", "colour.png"}, {"rgba16.png", "colour.png"}, {"rgb16.ppm", "colour.png"}};
  // a.res and b.res live on through the loop, with P replaced each time. The asserted exit codes
  // keep an entry of an earlier round from being compared.
  for (const auto& [file, reference] : cases) {
    SCOPED_TRACE(file);
    ASSERT_EQ(RunQarres(dir, "import a.res " + file + " --name P").exit_code, 0);
    ASSERT_EQ(RunQarres(dir, "import b.res " + reference + " --name P").exit_code, 0);
    EXPECT_EQ(EntryOf(dir.Read("a.res"), "P"), EntryOf(dir.Read("b.res"), "P"));
  }
}

TEST_F(QarresTest, FilesThatNetpbmAndPillowWriteStoreThePixelsPillowReads) {
  // The test needs tools that may not be installed, and a missing one skips it instead of failing
  // it. The command's status is all that counts, so its output is thrown away.
  if (std::system("command -v pnmdepth >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "netpbm's pnmdepth is not installed";
  }
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  }
  IndexedImage image = TestPicture();
  for (std::size_t i = 0; i < image.indices.size(); ++i) {
    image.indices[i] = static_cast<std::uint8_t>(i % 12);
  }
  image.colors.clear();
  // The factors keep each channel within a byte: the last colour, i = 11, is 253, 41, 121. Twelve
  // colours also fit a GIF's colour table without loss.
  for (std::uint8_t i = 0; i < 12; ++i) {
    image.colors.push_back({static_cast<std::uint8_t>(i * 23),
                            static_cast<std::uint8_t>(250 - i * 19),
                            static_cast<std::uint8_t>(i * i)});
  }
  dir.Write("a.ppm", PpmFile(image));
  // netpbm rescales to other maximum values; Pillow writes its own files of every format and
  // reads each file back as 8-bit RGB, which is the reference.
  const std::string script =
      "cd '" + dir.path().string() +
      "' && pnmdepth 15 a.ppm >d15.ppm && pnmdepth 100 a.ppm >d100.ppm && "
      "pnmdepth 200 a.ppm >d200.ppm && /usr/bin/python3 -c '\n"
      "from PIL import Image\n"
      "a = Image.open(\"a.ppm\")\n"
      "a.save(\"pil.bmp\"); a.save(\"pil.tga\"); a.save(\"pil.png\"); a.save(\"pil.gif\")\n"
      "a.convert(\"L\").save(\"pil-grey.png\"); a.convert(\"L\").save(\"pil-grey.pgm\")\n"
      "for name in [\"d15.ppm\", \"d100.ppm\", \"d200.ppm\", \"pil.bmp\", \"pil.tga\", "
      "\"pil.png\",\n"
      "             \"pil.gif\", \"pil-grey.png\", \"pil-grey.pgm\"]:\n"
      "    Image.open(name).convert(\"RGB\").save(\"ref-\" + name + \".png\")\n"
      "'";
  // The commands are chained with &&, so a nonzero status means some step failed. Each reference
  // is made from the file as Pillow reads it back, not from a.ppm, so whatever a format or a
  // smaller maximum loses is lost on both sides.
  ASSERT_EQ(std::system(script.c_str()), 0);
  // This list must name the same files as the loop in the Python script above, which writes a ref-
  // file for each of them.
  for (const char* file : {"d15.ppm", "d100.ppm", "d200.ppm", "pil.bmp", "pil.tga", "pil.png",
                           "pil.gif", "pil-grey.png", "pil-grey.pgm"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(RunQarres(dir, std::string("import a.res ") + file + " --name P").exit_code, 0);
    ASSERT_EQ(RunQarres(dir, std::string("import b.res ref-") + file + ".png --name P").exit_code,
              0);
    EXPECT_NE(EntryOf(dir.Read("a.res"), "P").rlen, 0);
    EXPECT_EQ(EntryOf(dir.Read("a.res"), "P"), EntryOf(dir.Read("b.res"), "P"));
  }
}

TEST_F(QarresTest, RefusedFilesNameTheirReasonAndLeaveTheLibraryAsItWas) {
  const IndexedImage picture = TestPicture();
  IndexedImage big;
  // Rows of 321 are padded to 324, so 200 of them take 64800 bytes. 64000 / 324 is 197.5, which is
  // where the message's limit of 197 rows comes from.
  big.width = 321;
  big.height = 200;
  big.colors = {SamplePaletteColors()[0]};
  big.indices.assign(321 * 200, 0);
  // Inside the BMP reader's 64 KB, past the library's 64000 bytes once its rows are padded.
  IndexedImage wide;
  wide.width = 12877;
  // A row of 12877 is padded to 12880, and five rows take 64400 bytes. Only four whole rows fit
  // into 64000.
  wide.height = 5;
  wide.colors = {SamplePaletteColors()[0]};
  wide.indices.assign(std::size_t{12877} * 5, 0);
  // A header of 8000x8000 24-bit pixels over a few bytes: refused from its size alone.
  BmpFile huge;
  huge.width = 8000;
  huge.height = 8000;
  huge.bits = 24;
  huge.pixels.assign(64, 0);
  // Set by hand so that the header agrees with its declared 8000 x 8000 x 3 bytes while only 64
  // follow. The message speaks of 64000000 bytes because a library picture takes one byte a pixel.
  huge.size_field = 8000 * 8000 * 3;
  BmpFile cut;
  cut.width = 40;
  cut.height = 40;
  cut.colors = {SamplePaletteColors()[0]};
  cut.pixels.assign(100, 0);
  // The headers and one table entry take 14 + 40 + 4 = 58 bytes. With 1600 declared the data
  // should end at byte 1658, but 100 are there, so the file has 158; both numbers are in the
  // expected message.
  cut.size_field = 1600;
  BmpFile no_width;
  no_width.width = 0;
  no_width.height = 4;
  no_width.colors = {SamplePaletteColors()[0]};
  BmpFile backwards = no_width;
  backwards.width = -4;
  backwards.pixels.assign(16, 0);
  const Bytes ppm = PpmFile(picture);
  // The header promises 4 x 3 = 12 samples and only 6 follow, as the expected reason says. In the
  // binary file cut.ppm, 13 * 7 * 3 = 273 samples lose their last 10.
  const std::string plain = "P2 4 3 15\n0 1 2 3 4 5\n";
  // `reason` is a part of the message, not the whole line. `bytes` stays empty for the rows that
  // are set up in some other way than by writing a file.
  struct Refused {
    std::string file;
    Bytes bytes;
    std::string reason;
  };
  // The rows' order matters: the names go to a single import in this order, and message i is
  // compared with row i. A new row that needs more than a plain file also needs a branch in the
  // loop that sets the files up.
  std::vector<Refused> table = {
      {"big.png", PngFile(big),
       "the picture is 321x200, which takes 64800 bytes, more than the 64000 a library picture "
       "may (at 321 pixels wide it may have up to 197 rows; scale it down)"},
      {"wide.bmp", WriteBmp(wide, BmpKind::kRle4),
       "the picture is 12877x5, which takes 64400 bytes, more than the 64000 a library picture "
       "may (at 12877 pixels wide it may have up to 4 rows; scale it down)"},
      {"huge.bmp", EncodeBmp(huge), "the picture is 8000x8000, which takes 64000000 bytes"},
      {"ghost.png", PngFile(picture, true, 0x80),
       "the pixel at 0,0 is not opaque (alpha 128); a library picture has no transparency, so "
       "flatten it on black first"},
      {"notes.txt", {'h', 'i', '\n'}, "not an image in a format read here"},
      {"cut.bmp", EncodeBmp(cut),
       "the pixel data its header declares ends at byte 1658 of a file of 158: the file is cut "
       "short"},
      {"cut.png", Cut(PngFile(picture), 60), "damaged PNG ("},
      {"cut.ppm", Cut(ppm, ppm.size() - 10),
       "the PNM pixel data ends after 263 of its 273 samples"},
      {"cut.pgm",
       {plain.begin(), plain.end()},
       "the PNM pixel data ends after 6 of its 12 samples"},
      {"above.pgm",
       {'P', '2', ' ', '1', ' ', '1', ' ', '9', ' ', '1', '0'},
       "the PNM sample at 0,0 is 10, above the file's maximum value of 9"},
      {"zero.pgm",
       {'P', '5', ' ', '1', ' ', '1', ' ', '0', ' ', 0},
       "the PNM header declares a maximum value of 0; the format allows 1 to 65535"},
      {"header.pgm",
       {'P', '5', ' ', '1', '#'},
       "the PNM header ends or breaks off before its height"},
      {"none.pgm",
       {'P', '5', ' ', '0', ' ', '1', ' ', '9', ' '},
       "the PNM header declares 0x1 pixels; a picture has at least one"},
      {"joined.pgm",
       {'P', '5', ' ', '1', ' ', '1', ' ', '9', '#', 4},
       "the PNM header does not end in a white-space byte"},
      {"overflow.pgm",
       {'P', '5', '2', '2', '2', '2', '2', '2', '5', '0', '5', '0', 'O'},
       "the PNM header ends or breaks off before its height"},
      {"cut.gif", Cut(GifFile(picture), 30), "the image does not decode ("},
      {"cut.tga", Cut(TgaFile(picture), TgaFile(picture).size() - 20), "it is cut short"},
      {"cut2.gif", Cut(GifFile(picture), GifFile(picture).size() - 8), "it is cut short"},
      {"RLEDOWN.bmp", AnyBmp(picture, 40, 8, 1, true),
       "run-length encoded with its rows top row first, which BMP files may not be"},
      {"empty.bmp", EncodeBmp(no_width), "the picture has no pixels"},
      {"backwards.bmp", EncodeBmp(backwards), "it is -4 pixels wide; a picture is 0 to 65535"},
      {"missing.png", {}, "No such file or directory"},
      {"adir", {}, "is a directory; name the files it holds, as in DIR/*.png"},
      {"afifo",
       {},
       "is not a regular file (a FIFO, a device or a socket); copy it to a file first"},
      {"gone.png", {}, "No such file or directory"},
      {"\xC4pfel.png", PngFile(picture),
       "the picture name holds a byte from 80h to FEh, which the index does not take; give it one "
       "of ASCII letters and digits with --name"},
      // torvex's command line could not name these pictures.
      {"a b.png", PngFile(picture),
       "the picture name \"A B\" holds a space or a control byte; give it another with --name"},
      {"tab\t.png", PngFile(picture),
       "the picture name \"TAB\t\" holds a space or a control byte; give it another with --name"},
  };
  // Root reads every file, so the file without read permission is a case only for others.
  if (::geteuid() != 0) {
    table.push_back({"locked.png", PngFile(picture), "cannot be read: permission denied"});
  }
  dir.Write("good.png", PngFile(picture));
  // One good picture goes in first, so the library the refusals must leave alone is a real one and
  // not an absent or empty file.
  ASSERT_EQ(RunQarres(dir, "import lib.res good.png").exit_code, 0);
  const Bytes before = dir.Read("lib.res");
  std::string files;
  for (const Refused& row : table) {
    // The names are in single quotes because some hold a space or a tab, which the shell would
    // otherwise split. A name with a single quote in it would break this.
    files += " '" + row.file + "'";
    if (row.file == "adir") {
      std::filesystem::create_directory(dir / row.file);
    } else if (row.file == "afifo") {
      // Opening a FIFO for plain reading waits until something opens it for writing, which nothing
      // here does. A reader that did not notice what the file is would hang the test.
      ASSERT_EQ(::mkfifo((dir / row.file).c_str(), 0600), 0);
    } else if (row.file == "gone.png") {
      // Listed by the shell, gone by the time it is read.
      std::filesystem::create_symlink("nowhere.png", dir / row.file);
    } else if (row.file != "missing.png") {
      dir.Write(row.file, row.bytes);
      // Permissions are taken away only after the contents are written, as the write itself needs
      // them.
      if (row.file == "locked.png") std::filesystem::permissions(dir / row.file, {});
    }
  }
  const QarresRun run = RunQarres(dir, "import lib.res" + files);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // One line a file, in order, and the library exactly as it was: nothing appended or indexed.
  const std::vector<std::string> lines = Lines(run.err);
  // This has to be an assertion: with fewer lines than rows, the loop below would read past the
  // end of `lines`.
  ASSERT_EQ(lines.size(), table.size()) << run.err;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].file);
    EXPECT_THAT(lines[i], ::testing::StartsWith("qarres: " + table[i].file + ": "));
    EXPECT_THAT(lines[i], HasSubstr(table[i].reason));
    EXPECT_THAT(lines[i], ::testing::EndsWith("; not imported"));
  }
  EXPECT_EQ(dir.Read("lib.res"), before);
}

TEST_F(QarresTest, EveryArgumentThatNamesAFileTakesADirectoryOrAFifoWithItsReason) {
  dir.Write("good.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res good.png").exit_code, 0);
  const Bytes before = dir.Read("lib.res");
  std::filesystem::create_directory(dir / "adir");
  ASSERT_EQ(::mkfifo((dir / "afifo").c_str(), 0600), 0);
  // X marks the argument to be replaced. Only the first X of a command is replaced, so the rest of
  // its text must not hold an earlier one.
  const std::vector<std::string> commands = {"ls X",
                                             "check X",
                                             "export X",
                                             "sheet X -o s.png",
                                             "import X good.png",
                                             "import lib.res --palette X good.png",
                                             "export lib.res --palette X -o out",
                                             "sheet lib.res --palette X -o s.png",
                                             "palette --palette X -o p.gpl"};
  for (const char* name : {"adir", "afifo"}) {
    // The command is copied on purpose, so that the X is still there in the list when the second
    // name takes its turn.
    for (std::string command : commands) {
      command.replace(command.find('X'), 1, name);
      SCOPED_TRACE(command);
      const QarresRun run = RunQarres(dir, command);
      EXPECT_EQ(run.exit_code, 1);
      // The text stops at "is " because the two names go on differently: one is a directory, the
      // other is not a regular file.
      EXPECT_THAT(run.err, ::testing::StartsWith(std::string("qarres: ") + name + ": is "));
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
  }
  // The palette beside the library is refused the same way.
  const TempDir beside;
  // A separate directory is needed because `dir` already has a QARVGA.PAL file, and here a
  // directory has to stand under that name.
  beside.Write("lib.res", before);
  std::filesystem::create_directory(beside / "QARVGA.PAL");
  const QarresRun run = RunQarres(beside, "export lib.res -o out");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("QARVGA.PAL: is a directory\n"));
  EXPECT_EQ(dir.Read("lib.res"), before);
}

TEST_F(QarresTest, TwoFilesOfOnePictureNameAreReportedAndTheLaterIsKept) {
  IndexedImage other = TestPicture();
  // Painting the whole picture in one colour gives it other stored bytes than the first one, so
  // the last check can tell which of the two was kept.
  for (std::uint8_t& index : other.indices) index = 2;
  dir.Write("dungeon_level_1.png", PngFile(TestPicture()));
  dir.Write("dungeon_level_2.png", PngFile(other));
  // one.res receives only the later file and so holds the entry that must survive in lib.res.
  ASSERT_EQ(RunQarres(dir, "import one.res dungeon_level_2.png").exit_code, 0);
  const QarresRun run = RunQarres(dir, "import lib.res dungeon_level_1.png dungeon_level_2.png");
  // Both files are stored one after the other, yet the run ends with 1, so a script notices that
  // one picture has taken the place of another.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, ::testing::ContainsRegex("^Adding DUNGEON_ .*\nReplacing DUNGEON_ .*\n$"));
  EXPECT_THAT(run.err,
              HasSubstr("qarres: dungeon_level_2.png: makes the picture name DUNGEON_ (its name "
                        "cut to 8 characters), as dungeon_level_1.png did earlier in this "
                        "import, and has replaced that picture\n"));
  EXPECT_EQ(EntryOf(dir.Read("lib.res"), "DUNGEON_"), EntryOf(dir.Read("one.res"), "DUNGEON_"));
}

TEST_F(QarresTest, ExportWritesAPngOrBmpFileADirectoryOrStandardOutput) {
  dir.Write("good.png", PngFile(TestPicture()));
  dir.Write("gem.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res good.png gem.png").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "export lib.res GOOD -o one.png").exit_code, 0);
  const QarresRun to_stdout = RunQarres(dir, "export lib.res GOOD -o -");
  EXPECT_EQ(to_stdout.exit_code, 0);
  const Bytes file = dir.Read("one.png");
  // Byte equality with the file also shows that no message is mixed into standard output.
  EXPECT_EQ(Bytes(to_stdout.out.begin(), to_stdout.out.end()), file);
  EXPECT_FALSE(dir.Exists("-"));

  const QarresRun two = RunQarres(dir, "export lib.res -o -");
  // A wrong use of options ends with 2, while work that was tried and failed ends with 1. Nothing
  // may reach standard output before the number of pictures is checked.
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(two.err, "qarres: -: -o - takes exactly one picture; give -o DIR for 2\n");

  const QarresRun jpeg = RunQarres(dir, "export lib.res GOOD -o r.jpg");
  EXPECT_EQ(jpeg.exit_code, 2);
  EXPECT_EQ(
      jpeg.err,
      "qarres: r.jpg: -o FILE takes a name ending in .png, .bmp or .zip (for a directory, end "
      "it with /)\n");
  EXPECT_FALSE(dir.Exists("r.jpg"));
  EXPECT_EQ(RunQarres(dir, "export lib.res -o pictures").exit_code, 0);
  EXPECT_TRUE(dir.Exists("pictures/GOOD.png"));
}

TEST_F(QarresTest, ASignalThatStopsAnImportEndsItWithCode130AndTheLibraryWhole) {
  dir.Write("good.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res good.png --name FIRST").exit_code, 0);
  const Bytes before = dir.Read("lib.res");
  for (const char* signal : {"INT", "TERM", "HUP", "QUIT", "PIPE"}) {
    SCOPED_TRACE(signal);
    // Another run holds the library, so the import waits until the signal stops it.
    const int held = ::open((dir / "lib.res").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock belongs to this process's open descriptor, and the import started below cannot take
    // it until the descriptor is closed at the end of the round.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The shell starts the import in the background, gives it 0.3 seconds to reach the lock, sends
    // the signal and saves the exit status in `code`. A shell without job control starts such a
    // command with INT and QUIT ignored, so those two only work if qarres sets its own handlers.
    const std::string script = "cd '" + dir.path().string() +
                               "' && { '" QARRES_BIN
                               "' import lib.res good.png 2>err & pid=$!; sleep 0.3; kill -" +
                               signal + " $pid; wait $pid; echo $? >code; }";
    EXPECT_EQ(std::system(script.c_str()), 0);
    ::close(held);
    // The expected status is 130 for each of the five signals. Had TERM itself ended the process,
    // the shell would report 128 + 15 = 143, so for that signal the 130 shows that qarres ended
    // itself.
    EXPECT_EQ(dir.Read("code"), Bytes({'1', '3', '0', '\n'}));
    const Bytes err = dir.Read("err");
    // Only the last line is looked at, so lines printed while waiting for the lock do not matter.
    EXPECT_THAT(Lines(std::string(err.begin(), err.end())).back(),
                ::testing::StartsWith("qarres: lib.res: "));
    EXPECT_EQ(dir.Read("lib.res"), before);
  }
}

TEST_F(QarresTest, ImportReplacesAPictureAndKeepsTheOthers) {
  dir.Write("spider.png", PngFile(TestPicture()));
  IndexedImage other = TestPicture();
  for (std::uint8_t& index : other.indices) index = 2;
  dir.Write("gem.png", PngFile(other));
  ASSERT_EQ(RunQarres(dir, "import /USER spider.png gem.png").exit_code, 0);
  const EntryBytes gem = EntryOf(dir.Read("BMPUSER.RES"), "GEM");
  // Library and picture name are given in lower case here. The checks below read BMPUSER.RES and
  // SPIDER, so they hold only if both were matched without regard to case.
  const QarresRun run = RunQarres(dir, "import bmpuser.res gem.png --name spider");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Replacing SPIDER"));
  const Bytes after = dir.Read("BMPUSER.RES");
  // Two pictures, not three: the new SPIDER must take the place of the old one and not be added
  // beside it.
  EXPECT_EQ(StoredPictures(after).size(), 2u);
  EXPECT_EQ(EntryOf(after, "SPIDER"), gem);
  EXPECT_EQ(EntryOf(after, "GEM"), gem);
  EXPECT_TRUE(dir.Exists("BMPLIB.bak"));  // the replacement went through DEL's removal
}

// A good library of two pictures, then one kind of damage at a time.
struct Damage {
  // Serves both as the trace text and as the value expected after "kind" in the JSON output.
  const char* kind;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The directory
  // is passed along for damage that lies in files beside the library and not in its bytes.
  void (*apply)(Bytes& file, const TempDir& dir);
};

// The index is addressed by slot number, and the first picture of a library is in slot 1, not 0.
library::IndexEntry& Slot(library::LibraryIndex& index, int slot) {
  return index[static_cast<std::size_t>(slot)];
}

// Decodes the index, lets `change` edit it and encodes it over the same first kIndexSize bytes.
// The picture data behind it is untouched, so exactly the edited fields disagree with it. The file
// must hold at least a whole index.
void Rewrite(Bytes& file, const std::function<void(library::LibraryIndex&)>& change) {
  library::LibraryIndex index = IndexOf(file);
  change(index);
  library::EncodeIndex(
      index, std::span<std::uint8_t, library::kIndexSize>(file.data(), library::kIndexSize));
}

// AAA is 12 x 3 with runs of five equal bytes that sum to 112; BBB is 8 x 2 and sums to 16 * 200 +
// 15 = 3215. Both widths are multiples of four, so no row is padded and Rlen is simply width times
// height. Tests that damage the library rely on AAA being in slot 1 and BBB in slot 2.
Bytes GoodLibrary() {
  Bytes a(12 * 3);
  Bytes b(8 * 2);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i / 5);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(200 + i % 3);
  auto sum = [](const Bytes& data) {
    unsigned total = 0;
    for (std::uint8_t v : data) total += v;
    return static_cast<std::uint16_t>(total);
  };
  return LibraryBytes(
      {{"AAA", Packed(a), 36, sum(a), 1, 12, 3}, {"BBB", Packed(b), 16, sum(b), 1, 8, 2}});
}

TEST_F(QarresTest, CheckFindsEachKindOfDamageAndPassesWholeLibraries) {
  // A few values need working out. A Start of 1 << 20 lies beyond the end of this small file, and
  // a Start of 100 lies inside the index itself. A Width of 9 pads to 12, and two such rows need
  // 24 bytes where BBB has 16. Dropping the last byte cuts into BBB, whose data comes last.
  const std::vector<Damage> table = {
      {"bad-name", [](Bytes& f, const TempDir&) { f[library::kEntrySize + 2] = 0x85; }},
      {"bad-name", [](Bytes& f, const TempDir&) { f[library::kEntrySize] = 9; }},
      {"outside-file",
       [](Bytes& f, const TempDir&) { Rewrite(f, [](auto& i) { Slot(i, 2).Start = 1 << 20; }); }},
      {"outside-file",
       [](Bytes& f, const TempDir&) { Rewrite(f, [](auto& i) { Slot(i, 1).Start = 100; }); }},
      {"outside-file", [](Bytes& f, const TempDir&) { f.pop_back(); }},
      {"length", [](Bytes& f, const TempDir&) { f[library::kIndexSize] = 0x7F; }},
      {"checksum", [](Bytes& f, const TempDir&) { Rewrite(f, [](auto& i) { ++Slot(i, 1).Chk; }); }},
      {"size", [](Bytes& f, const TempDir&) { Rewrite(f, [](auto& i) { Slot(i, 2).Width = 9; }); }},
      {"overlap",
       [](Bytes& f, const TempDir&) {
         // BBB now starts one byte into AAA's data, so the two ranges share bytes although both
         // lie inside the file.
         Rewrite(f, [](auto& i) { Slot(i, 2).Start = Slot(i, 1).Start + 1; });
       }},
      {"duplicate-name",
       [](Bytes& f, const TempDir&) {
         Rewrite(f, [](auto& i) { Slot(i, 2).Name.Assign("AAA"); });
       }},
      {"named-free",
       [](Bytes& f, const TempDir&) {
         // Slot 3 is unused in this library, so it now has a name but no picture.
         Rewrite(f, [](auto& i) { Slot(i, 3).Name.Assign("GONE"); });
       }},
      {"unnamed",
       [](Bytes& f, const TempDir&) { Rewrite(f, [](auto& i) { Slot(i, 2).Name.Assign(""); }); }},
      {"half-made",
       [](Bytes& f, const TempDir& d) {
         // The copy must be made before the index is zeroed: the case is a whole library in
         // BMPLIB.bak beside one whose index is blank.
         d.Write("BMPLIB.bak", f);
         std::fill(f.begin(), f.begin() + library::kIndexSize, 0);
       }},
      {"leftover-file", [](Bytes&, const TempDir& d) { d.Write(".lib.res.torvex-journal", {1}); }},
      {"leftover-file", [](Bytes&, const TempDir& d) { d.Write(".lib.res.torvex-new", {1}); }},
      {"short-index", [](Bytes& f, const TempDir&) { f.resize(100); }},
  };
  for (const Damage& damage : table) {
    SCOPED_TRACE(damage.kind);
    const TempDir case_dir;
    // Each case damages a new library in a new directory, so neither its bytes nor a leftover file
    // carries over into the next.
    Bytes file = GoodLibrary();
    damage.apply(file, case_dir);
    case_dir.Write("lib.res", file);
    const QarresRun run = RunQarres(case_dir, "check lib.res --json");
    EXPECT_EQ(run.exit_code, 1);
    // Only the presence of the expected kind is required. One kind of damage may well bring other
    // findings with it, and the singular or plural ending below allows for that.
    EXPECT_THAT(run.out, HasSubstr(std::string("\"kind\": \"") + damage.kind + "\""));
    const QarresRun text = RunQarres(case_dir, "check lib.res");
    EXPECT_THAT(text.out, HasSubstr("lib.res: "));
    EXPECT_THAT(text.out, ::testing::AnyOf(::testing::EndsWith(" problem\n"),
                                           ::testing::EndsWith(" problems\n")));
  }

  dir.Write("good.res", GoodLibrary());
  // An index of zeros with nothing behind it is a library without pictures, and check must accept
  // it.
  dir.Write("empty.res", Bytes(library::kIndexSize, 0));
  EXPECT_EQ(RunQarres(dir, "check good.res").out, "good.res: whole, 2 pictures\n");
  EXPECT_EQ(RunQarres(dir, "check good.res").exit_code, 0);
  EXPECT_EQ(RunQarres(dir, "check empty.res").exit_code, 0);
  for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
    if (entry.path().extension() != ".BMP") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    dir.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  // The GEM picture is removed again, so the library that is checked has gone through a deletion
  // as well as additions.
  ASSERT_EQ(RunTorvexBinary(dir, "ADD '*.BMP' DEL GEM").exit_code, 0);
  const QarresRun samples = RunQarres(dir, "check /USER");
  EXPECT_EQ(samples.exit_code, 0) << samples.out;
}

TEST_F(QarresTest, LsShowsEachPictureAndValidatesAgainstTheDocumentedSchema) {
  Bytes file = GoodLibrary();
  // The new name for slot 2 holds two control bytes and a backslash. AAA's Chk is raised by one,
  // so exactly one row must say that its picture is not whole.
  Rewrite(file, [](auto& i) {
    Slot(i, 2).Name.Assign("B\x01\\Z\x7F");
    ++Slot(i, 1).Chk;
  });
  dir.Write("lib.res", file);
  const QarresRun text = RunQarres(dir, "ls lib.res");
  ASSERT_EQ(text.exit_code, 0);
  // Clen and Chk are taken from the file's own index, so the expected rows follow whatever length
  // Packed gives. AAA's Start is written out because its data follows directly after the 24600
  // bytes of the index.
  const library::LibraryIndex index = IndexOf(file);
  char rows[2][128];
  std::snprintf(rows[0], sizeof rows[0],
                "   1  AAA              12       3      24600 %6u     36 %6u  no\n",
                unsigned{index[1].Clen}, unsigned{index[1].Chk});
  // The backslash in the name is shown as \x5C as well, so an escape in the listing cannot be
  // confused with a name that contains those characters.
  std::snprintf(rows[1], sizeof rows[1],
                "   2  B\\x01\\x5CZ\\x7F      8       2  %9d %6u     16 %6u  yes\n", index[2].Start,
                unsigned{index[2].Clen}, unsigned{index[2].Chk});
  EXPECT_EQ(
      text.out,
      std::string("Slot  Name          Width  Height      Start   Clen   Rlen    Chk  Whole\n") +
          rows[0] + rows[1]);

  const QarresRun json = RunQarres(dir, "ls lib.res --json");
  ASSERT_EQ(json.exit_code, 0);
  dir.WriteText("ls.json", json.out);
  // The schema itself is checked first, then the output against it. A machine without Python's
  // jsonschema module fails this test; it is not skipped.
  const std::string validate =
      "/usr/bin/python3 -c 'import json,sys,jsonschema; "
      "s=json.load(open(sys.argv[1])); "
      "jsonschema.Draft202012Validator.check_schema(s); "
      "jsonschema.validate(json.load(open(sys.argv[2])), s)' '" TORVEX_DOCS_DIR
      "/qarres-ls.schema.json' '" +
      (dir / "ls.json").string() + "'";
  EXPECT_EQ(std::system(validate.c_str()), 0) << json.out;
  EXPECT_THAT(json.out,
              HasSubstr("\"name\": \"B\\\\x01\\\\x5CZ\\\\x7F\", \"name_hex\": \"42015c5a7f\""));
  EXPECT_THAT(json.out, HasSubstr("\"whole\": false"));
}

TEST_F(QarresTest, ExportKeepsEveryFileInsideItsDirectoryAndReadsUnpackedSlots) {
  Bytes picture(8 * 2);
  // The bytes 0 to 15 sum to 120, which is the checksum given to both entries below.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
  // A slot not marked as packed holds the picture itself, rows bottom first.
  dir.Write("lib.res", LibraryBytes({{"../X/Y", picture, 16, 120, 0, 8, 2},
                                     {"", Packed(picture), 16, 120, 1, 8, 2}}));
  const QarresRun run = RunQarres(dir, "export lib.res -o out");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  // Dots and slashes in a picture name are written as percent codes, so "../X/Y" cannot lead out
  // of the output directory. The unnamed picture becomes a single percent sign.
  EXPECT_EQ(names, (std::vector<std::string>{"%.png", "%2E%2E%2FX%2FY.png"}));
  // One slot holds the picture packed and the other as it is. Equal files show that both ways of
  // storing it are read to the same pixels.
  EXPECT_EQ(dir.Read("out/%.png"), dir.Read("out/%2E%2E%2FX%2FY.png"));

  ASSERT_EQ(RunQarres(dir, "export lib.res ../x/y --format bmp -o one.bmp").exit_code, 0);
  const Bytes bmp = dir.Read("one.bmp");
  // File header 14, information header 40, 256 table entries of 4 bytes and 16 pixels. BMP rows
  // run from the bottom up like the stored ones and 8 needs no padding, so the last 16 bytes must
  // be the picture itself.
  ASSERT_EQ(bmp.size(), 14u + 40 + 1024 + 16);
  EXPECT_EQ(Bytes(bmp.end() - 16, bmp.end()), picture);

  const QarresRun missing = RunQarres(dir, "export lib.res NOPE -o out");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "qarres: lib.res: NOPE: no such picture\n");
}

// "P" and the number, built by appending (GCC 12 at -O3 warns on the concatenation).
std::string NumberedName(int number) {
  std::string name(1, 'P');
  name += std::to_string(number);
  return name;
}

TEST_F(QarresTest, ExportSaysInSlotOrderWhichFilesCouldNotBeWrittenAndWritesTheRest) {
  Bytes picture(8 * 2);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
  std::vector<StoredPicture> pictures;
  // Picture P10 goes into slot 1, so P15 is in slot 6 and P40 in slot 31. The two failures are far
  // apart, and their messages must still come in this order.
  for (int i = 0; i < 40; ++i) {
    pictures.push_back({NumberedName(10 + i), picture, 16, 120, 0, 8, 2});
  }
  dir.Write("lib.res", LibraryBytes(pictures));
  // A directory already stands where the file should go, so opening it for writing fails for any
  // user, root included.
  std::filesystem::create_directories(dir / "out" / "P15.png");
  std::filesystem::create_directories(dir / "out" / "P40.png");
  const QarresRun run = RunQarres(dir, "export lib.res -o out");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "qarres: out/P15.png: Is a directory\n"
            "qarres: out/P40.png: Is a directory\n");
  for (int i = 10; i < 50; ++i) {
    const std::filesystem::path png = dir / "out" / (NumberedName(i) + ".png");
    EXPECT_EQ(std::filesystem::is_regular_file(png), i != 15 && i != 40) << png;
  }
}

TEST_F(QarresTest, ImportIntoAFullLibraryRefusesEachNewNameAndStillReplaces) {
  Bytes picture(8 * 2);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
  std::vector<StoredPicture> pictures;
  // Slots 1 to kLastSlot - 1 are filled, which leaves exactly one free. The names start at P1000
  // and keep to five characters, so none is cut to match another.
  for (int i = 0; i < library::kLastSlot - 1; ++i) {
    pictures.push_back({NumberedName(1000 + i), picture, 16, 120, 0, 8, 2});
  }
  dir.Write("lib.res", LibraryBytes(pictures));
  dir.Write("last.png", PngFile(TestPicture()));
  dir.Write("extra.png", PngFile(TestPicture()));
  // One slot is free: the first new name takes it, the second finds none and is refused.
  const QarresRun fill = RunQarres(dir, "import lib.res last.png extra.png");
  EXPECT_EQ(fill.exit_code, 1);
  EXPECT_THAT(fill.err, HasSubstr("qarres: extra.png: the library's 1024 slots are all in use; "
                                  "remove pictures, or import into another library; not "
                                  "imported\n"));
  // Only the second file may be refused; a message about last.png would mean that the last slot is
  // not used.
  EXPECT_THAT(fill.err, Not(HasSubstr("last.png: the library")));
  const Bytes full = dir.Read("lib.res");
  EXPECT_NE(EntryOf(full, "LAST"), EntryBytes{});
  EXPECT_EQ(EntryOf(full, "EXTRA"), EntryBytes{});
  EXPECT_EQ(StoredPictures(full).size(), static_cast<std::size_t>(library::kLastSlot));

  const QarresRun refused = RunQarres(dir, "import lib.res extra.png");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(dir.Read("lib.res"), full);

  // A name the library holds is replaced, full or not.
  const QarresRun replaced = RunQarres(dir, "import lib.res extra.png --name P1005");
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  const Bytes after = dir.Read("lib.res");
  // extra.png and last.png hold the same picture, so P1005 must now equal LAST. Its neighbour
  // P1006 is compared as well, because a replacement moves data about and must not disturb other
  // entries.
  EXPECT_EQ(EntryOf(after, "P1005"), EntryOf(full, "LAST"));
  EXPECT_EQ(EntryOf(after, "P1006"), EntryOf(full, "P1006"));
  EXPECT_EQ(StoredPictures(after).size(), static_cast<std::size_t>(library::kLastSlot));
}

// A library 2 GiB long takes no new picture; its length stays as it was.
TEST_F(QarresTest, ImportIntoALibraryPastTheReachOfItsIndexRefusesANewName) {
  dir.Write("lib.res", GoodLibrary());
  constexpr std::uintmax_t kSize = std::uintmax_t{1} << 31;
  // Growing the file this way adds zeros without writing them, so on a file system with sparse
  // files it takes hardly any disk space. The size, 2147483648, is one more than a signed 32-bit
  // Start can hold.
  std::filesystem::resize_file(dir / "lib.res", kSize);
  dir.Write("new.png", PngFile(TestPicture()));
  const QarresRun run = RunQarres(dir, "import lib.res new.png");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err,
              HasSubstr("qarres: new.png: the library is past the 2 GiB its index can point into; "
                        "not imported\n"));
  EXPECT_EQ(std::filesystem::file_size(dir / "lib.res"), kSize);
  const QarresRun listed = RunQarres(dir, "ls lib.res");
  EXPECT_THAT(listed.out, Not(HasSubstr("NEW")));
}

// What export and sheet say of each kind of damage to a picture's data, and that the pictures
// beside it are written as ever.
TEST_F(QarresTest, ExportAndSheetNameEachDamagedPictureAndFail) {
  // One change to AAA's index entry and what the two commands make of it. An empty `sheet_error`
  // means that the sheet is drawn without complaint and ends with 0.
  struct Case {
    const char* what;
    void (*apply)(library::LibraryIndex& index);
    bool written;  // whether the damaged picture is still written, as it reads
    std::string export_error;
    std::string sheet_error;
  };
  // AAA is 12 x 3 with 36 bytes. At width 20 it would need 60, more than its Rlen but within what
  // its data can give, so it is still written; at width 100 it needs 300, more than the 164 its
  // data holds, and only then is it left out.
  const std::vector<Case> table = {
      {"wrong Rlen", [](auto& i) { Slot(i, 1).Rlen = 30; }, true,
       "damaged: its stream gives 36 bytes, not its Rlen of 30; exported as it reads", ""},
      {"wrong Chk", [](auto& i) { ++Slot(i, 1).Chk; }, true,
       "damaged: its bytes do not sum to its Chk; exported as it reads", ""},
      {"no width", [](auto& i) { Slot(i, 1).Width = 0; }, false,
       "has no pixels (0x3); not exported", ""},
      {"wider than its Rlen", [](auto& i) { Slot(i, 1).Width = 20; }, true,
       "damaged: it is 20x3, which takes 60 bytes, more than its Rlen of 36; exported as it "
       "reads, with zeros behind",
       ""},
      {"wider than its data", [](auto& i) { Slot(i, 1).Width = 100; }, false,
       "is 100x3, which takes 300 bytes, more than its data holds (164); not exported",
       "qarres: lib.res: AAA: cannot be drawn: its data is damaged\n"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    const TempDir case_dir;
    case_dir.Write("QARVGA.PAL", SamplePaletteFile());
    Bytes file = GoodLibrary();
    Rewrite(file, c.apply);
    case_dir.Write("lib.res", file);

    const QarresRun all = RunQarres(case_dir, "export lib.res -o out");
    EXPECT_EQ(all.exit_code, 1);
    EXPECT_EQ(all.err, "qarres: lib.res: AAA: " + c.export_error + "\n");
    EXPECT_EQ(case_dir.Exists("out/AAA.png"), c.written);
    EXPECT_TRUE(case_dir.Exists("out/BBB.png"));
    // Through standard output the same rule holds: a picture that reads in spite of its damage is
    // delivered, but the run still ends with 1.
    const QarresRun one = RunQarres(case_dir, "export lib.res AAA -o -");
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_EQ(one.out.empty(), !c.written);

    const QarresRun sheet = RunQarres(case_dir, "sheet lib.res -o sheet.png");
    EXPECT_EQ(sheet.exit_code, c.sheet_error.empty() ? 0 : 1);
    EXPECT_EQ(sheet.err, c.sheet_error);
    EXPECT_TRUE(case_dir.Exists("sheet.png"));
  }
}

// A file whose write finds the disk full is no file written: each command says so and fails; so
// does an export into a directory that cannot be made.
TEST_F(QarresTest, AWriteThatFindsNoRoomIsReportedAndFails) {
  dir.Write("lib.res", GoodLibrary());
  // On Linux each write to /dev/full fails as if the disk were full. The links give it names with
  // the endings that the commands ask for in -o.
  std::filesystem::create_symlink("/dev/full", dir / "full.png");
  std::filesystem::create_symlink("/dev/full", dir / "full.zip");
  std::filesystem::create_directories(dir / "out");
  // In the directory export only AAA's file leads to the full device, so BBB must still be written
  // next to it, as is checked after the loop.
  std::filesystem::create_symlink("/dev/full", dir / "out" / "AAA.png");
  for (const char* command :
       {"export lib.res AAA -o full.png", "export lib.res -o out", "export lib.res -o full.zip",
        "sheet lib.res -o full.png", "palette -o full.png"}) {
    SCOPED_TRACE(command);
    const QarresRun run = RunQarres(dir, command);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr(": No space left on device\n"));
  }
  EXPECT_TRUE(dir.Exists("out/BBB.png"));
  // lib.res is a regular file, so no directory can be made below it, and the library must come out
  // of the attempt unchanged.
  const QarresRun under_a_file = RunQarres(dir, "export lib.res -o lib.res/pictures");
  EXPECT_EQ(under_a_file.exit_code, 1);
  EXPECT_EQ(under_a_file.err, "qarres: lib.res/pictures: Not a directory\n");
  EXPECT_EQ(dir.Read("lib.res"), GoodLibrary());
}

// A game palette that is missing or cut short is named with its reason by every command that
// needs it, and nothing is written from a palette that was not read.
TEST(QarresPaletteTest, EveryCommandNamesAPaletteItCannotReadAndWritesNothing) {
  struct Case {
    const char* what;
    // An absent value and an empty one differ: without a value no file is written at all.
    std::optional<Bytes> palette;  // none: no palette file
    std::string reason;            // after "qarres: "
  };
  // The first two bytes hold the number of colours, low byte first, followed by three bytes for
  // each. The last case declares 2 colours, which need 6 bytes, and has only 5. One byte alone is
  // not even a whole count.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "QARVGA.PAL: not beside the library nor in the current directory"},
      {"one byte", Bytes{5}, "QARVGA.PAL: too short for a palette"},
      {"no colours", Bytes{0, 0}, "QARVGA.PAL: declares 0 colours; a palette holds 1 to 256"},
      {"cut short", Bytes{2, 0, 1, 2, 3, 0, 1}, "QARVGA.PAL: ends inside its 2 colours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    dir.Write("lib.res", GoodLibrary());
    dir.Write("new.png", PngFile(TestPicture()));
    if (c.palette) dir.Write("QARVGA.PAL", *c.palette);
    // Taken after all input files are written, so the comparison after the loop finds any output
    // file, directory or leftover that one of the commands made.
    const std::vector<std::string> before = dir.List();
    for (const char* command : {"export lib.res -o out", "export lib.res AAA -o one.png",
                                "sheet lib.res -o sheet.png", "import lib.res new.png"}) {
      SCOPED_TRACE(command);
      const QarresRun run = RunQarres(dir, command);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, ::testing::StartsWith("qarres: "));
      EXPECT_THAT(run.err, HasSubstr(c.reason));
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    }
    EXPECT_EQ(dir.List(), before);
    EXPECT_EQ(dir.Read("lib.res"), GoodLibrary());
  }
}

TEST_F(QarresTest, ReadingCommandsLeaveAReadOnlyLibraryAsItWas) {
  // The commands run here, outside the read-only directory, so their own output has a place to go
  // while the library is on the shelf.
  const TempDir work;
  work.Write("QARVGA.PAL", SamplePaletteFile());
  const std::filesystem::path shelf = work / "shelf";
  std::filesystem::create_directory(shelf);
  dir.Write("pic.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res pic.png").exit_code, 0);
  std::filesystem::copy_file(dir / "lib.res", shelf / "lib.res");
  std::filesystem::copy_file(dir / "QARVGA.PAL", shelf / "qarvga.pal");
  ::chmod((shelf / "lib.res").c_str(), 0444);
  ::chmod(shelf.c_str(), 0555);
  // Read after the permissions are changed, because chmod moves the file's change time and the
  // comparison below would fail for that reason alone.
  struct stat before {};
  ASSERT_EQ(::stat((shelf / "lib.res").c_str(), &before), 0);
  const Bytes bytes = work.Read("shelf/lib.res");

  for (const char* command : {"ls shelf/lib.res", "ls shelf/LIB.RES --json", "check shelf/lib.res",
                              "export shelf/lib.res -o out", "sheet shelf/lib.res -o sheet.png"}) {
    SCOPED_TRACE(command);
    const QarresRun run = RunQarres(work, command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_TRUE(work.Exists("out/PIC.png"));
  EXPECT_TRUE(work.Exists("sheet.png"));
  struct stat after {};
  ASSERT_EQ(::stat((shelf / "lib.res").c_str(), &after), 0);
  EXPECT_EQ(work.Read("shelf/lib.res"), bytes);
  // The times catch a file that was written with the same bytes. They also matter when the test
  // runs as root, for whom the missing write permission is no hindrance.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  std::vector<std::string> listing;
  for (const auto& entry : std::filesystem::directory_iterator(shelf)) {
    listing.push_back(entry.path().filename().string());
  }
  std::sort(listing.begin(), listing.end());
  // Exactly the two files put there: no lock, journal or temporary file may be left beside a
  // library that was only read.
  EXPECT_EQ(listing, (std::vector<std::string>{"lib.res", "qarvga.pal"}));
  ::chmod(shelf.c_str(), 0755);
}

// The same on a mount that refuses every write, in a mount namespace of the test's own.
TEST_F(QarresTest, ReadingCommandsWorkOnAReadOnlyMount) {
  // A trial run, since making a mount namespace takes rights that many users and containers do not
  // have.
  if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  dir.Write("pic.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res pic.png").exit_code, 0);
  std::filesystem::create_directory(dir / "cd");
  const std::string script =
      "cd '" + dir.path().string() +
      "' && unshare --mount --propagation private sh -c '"
      "mount -t tmpfs -o size=4m tmpfs cd && cp lib.res QARVGA.PAL cd/ && "
      "mount -o remount,ro cd || exit 90; touch cd/probe 2>/dev/null && exit 91; "
      "Q=\"" QARRES_BIN
      "\"; "
      "$Q ls cd/LIB.RES >ls.txt && $Q check cd/lib.res >check.txt && "
      "$Q export cd/lib.res -o out && $Q sheet cd/lib.res -o sheet.png'";
  // Status 90 means that the file system could not be set up and leads to a skip. Status 91 means
  // that the mount could still be written to, so the test would prove nothing, and it fails below.
  // The mount ends with the inner shell's namespace and needs no unmounting.
  const int status = std::system(script.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 90) GTEST_SKIP() << "tmpfs cannot be mounted";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dir.Exists("out/PIC.png"));
  EXPECT_TRUE(dir.Exists("sheet.png"));
  const Bytes check = dir.Read("check.txt");
  EXPECT_EQ(std::string(check.begin(), check.end()), "cd/lib.res: whole, 1 picture\n");
}

// An option's value may follow an equals sign, and "--" ends the options: a file whose name
// begins with "-" is a file.
TEST_F(QarresTest, OptionValuesAfterAnEqualsSignAndFilesAfterADoubleDash) {
  dir.Write("good.png", PngFile(TestPicture()));
  dir.Write("-dash.png", PngFile(TestPicture()));
  const QarresRun named =
      RunQarres(dir, "import lib.res --name=FIRST --palette=QARVGA.PAL good.png");
  EXPECT_EQ(named.exit_code, 0) << named.err;
  const QarresRun dashed = RunQarres(dir, "import lib.res -- -dash.png");
  EXPECT_EQ(dashed.exit_code, 0) << dashed.err;
  const Bytes library = dir.Read("lib.res");
  EXPECT_EQ(EntryOf(library, "FIRST"), EntryOf(library, "-DASH"));
  // Both names hold the same picture, so the comparison above would also pass if neither had been
  // stored.
  EXPECT_NE(EntryOf(library, "FIRST"), EntryBytes{});
  EXPECT_EQ(RunQarres(dir, "export lib.res FIRST --output=first.png --scale=2").exit_code, 0);
  EXPECT_EQ(DecodeRgbPng(dir.Read("first.png")).width, 2 * 13);
}

TEST_F(QarresTest, ExitCodesAndErrorLinesFollowUnixConventions) {
  struct Case {
    const char* arguments;
    int exit_code;
    const char* err;
  };
  // `err` is the whole of standard error, not a part. Several lines name an x.res that does not
  // exist and still expect 2, so the command line must be judged before any file is opened.
  const std::vector<Case> cases = {
      {"", 2, "qarres: no command given (see qarres --help)\n"},
      {"frobnicate x", 2, "qarres: frobnicate: unknown command (see qarres --help)\n"},
      {"ls x.res --bogus", 2, "qarres: --bogus: unknown option (see qarres --help)\n"},
      {"ls", 2, "qarres: ls: needs one LIBRARY (see qarres ls --help)\n"},
      {"sheet x.res -o s.png --scale 0", 2,
       "qarres: --scale: takes a whole number from 1 to 16, not \"0\"\n"},
      {"export x.res --format jpeg", 2, "qarres: --format: takes png or bmp, not \"jpeg\"\n"},
      {"export x.res -o", 2, "qarres: -o: needs a value (see qarres --help)\n"},
      {"import x.res a.png --name", 2, "qarres: --name: needs a value (see qarres --help)\n"},
      {"import x.res", 2,
       "qarres: import: needs a LIBRARY and one FILE or more (see qarres import --help)\n"},
      // One name for two files would store the second over the first.
      {"import x.res a.png b.png --name X", 2,
       "qarres: --name: names one picture; give one FILE with it\n"},
      {"import sub/ a.png", 2, "qarres: sub/: not a file name\n"},
      {"rename sub/ A B", 2, "qarres: sub/: not a file name\n"},
      {"export", 2, "qarres: export: needs a LIBRARY (see qarres export --help)\n"},
      {"check a.res b.res", 2, "qarres: check: needs one LIBRARY (see qarres check --help)\n"},
      {"sheet x.res", 2,
       "qarres: sheet: needs one LIBRARY and -o FILE.png (see qarres sheet --help)\n"},
      {"palette -o p.txt", 2,
       "qarres: palette: needs -o FILE.gpl or -o FILE.png (see qarres palette --help)\n"},
      {"ls nowhere.res", 1, "qarres: nowhere.res: file not found\n"},
      {"check nowhere/x.res", 1, "qarres: nowhere/x.res: file not found\n"},
      {"import short.res x.png", 1,
       "qarres: short.res: Uable to load index. Probably attempting to access an OLD bmp "
       "library!\n"},
      {"--version", 0, ""},
      {"--help", 0, ""},
  };
  // Thirteen bytes, far less than an index. The x.png named in that case does not exist either, so
  // the complaint about the library must come alone.
  dir.WriteText("short.res", "not a library");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const QarresRun run = RunQarres(dir, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
  }
  for (const char* command : {"ls", "export", "import", "check", "palette", "sheet", "serve"}) {
    const QarresRun help = RunQarres(dir, std::string(command) + " --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out, HasSubstr(std::string("usage: qarres ") + command));
  }
}

TEST_F(QarresTest, PaletteAndSheetUseTheGamePaletteExactly) {
  ASSERT_EQ(RunQarres(dir, "palette -o game.gpl").exit_code, 0);
  const Bytes gpl = dir.Read("game.gpl");
  const std::string text(gpl.begin(), gpl.end());
  const std::vector<Rgb> colors = SamplePaletteColors();
  EXPECT_THAT(text, ::testing::StartsWith("GIMP Palette\n"));
  char line[64];
  std::snprintf(line, sizeof line, "%3u %3u %3u\tIndex 200\n", unsigned{colors[200].r},
                unsigned{colors[200].g}, unsigned{colors[200].b});
  EXPECT_THAT(text, HasSubstr(line));

  // The strip imports back to one row of every palette index (where the palette repeats a colour,
  // the first index holding it, as ADD's best fit does).
  ASSERT_EQ(RunQarres(dir, "palette -o strip.png").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "import strip.res strip.png").exit_code, 0);
  // The strip is the only picture in a new library, so it is in slot 1.
  const library::IndexEntry strip = IndexOf(dir.Read("strip.res"))[1];
  EXPECT_EQ(strip.Width, 256);
  EXPECT_EQ(strip.Height, 1);
  ASSERT_EQ(RunQarres(dir, "export strip.res --format bmp -o strip.bmp").exit_code, 0);
  const Bytes bmp = dir.Read("strip.bmp");
  for (std::size_t i = 0; i < 256; ++i) {
    // Looks for the lowest index with the same colour. It stops at i at the latest, since a colour
    // equals itself, so it cannot run off the palette.
    std::size_t first = 0;
    while (!(colors[first] == colors[i])) ++first;
    // The pixels begin after 14 + 40 + 1024 bytes, and a single row of 256 needs no padding, so
    // pixel i is simply the i-th byte from there.
    EXPECT_EQ(bmp[14 + 40 + 1024 + i], first) << i;
  }

  dir.Write("pic.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res pic.png").exit_code, 0);
  const QarresRun sheet = RunQarres(dir, "sheet lib.res -o sheet.png --scale 3");
  ASSERT_EQ(sheet.exit_code, 0) << sheet.err;
  // The picture at the top left, three times its size, in its exact colours.
  const RgbPicture drawn = DecodeRgbPng(dir.Read("sheet.png"));
  const IndexedImage image = TestPicture();
  // The drawing starts 8 pixels in from the left and the picture is 13 * 3 = 39 wide. The
  // rightmost column read below is 8 + 36 + 2 = 46, so a width of 47 is enough.
  ASSERT_GE(drawn.width, 8 + 13 * 3);
  // Two opposite corners and a point in the middle, which is enough to notice a shift, a flip or a
  // wrong scale.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{12, 6}, std::pair{5, 3}}) {
    const std::uint8_t index = image.At(x, y);
    if (index == 5) continue;  // the colour the palette does not hold
    // Each picture pixel becomes a 3 x 3 block; this reads its last column and middle row. Pixel
    // 12,6 is looked up at 46,27.
    EXPECT_EQ(drawn.At(8 + 3 * x + 2, 8 + 3 * y + 1), image.colors[index]) << x << "," << y;
  }
}

}  // namespace
}  // namespace torvex::test

namespace torvex::test {
namespace {

// Every command that reads the pictures refuses a file too short for an index the same way.
TEST(QarresShortFileTest, EveryCommandThatReadsPicturesRefusesAFileShorterThanAnIndex) {
  // check is not in this list because it reports such a file as a "short-index" finding. The
  // palette is put in place so that the commands cannot fail for lack of it.
  TempDir dir;
  dir.Write("QARVGA.PAL", SamplePaletteFile());
  dir.Write("short.res", Bytes(100, 0));
  for (const char* command :
       {"ls short.res", "export short.res -o out", "sheet short.res -o s.png"}) {
    SCOPED_TRACE(command);
    const QarresRun run = RunQarres(dir, command);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "qarres: short.res: not a library: 100 bytes, less than its index of 24600\n");
  }
}

}  // namespace
}  // namespace torvex::test
