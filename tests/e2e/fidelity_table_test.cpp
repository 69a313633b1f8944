// The ways the program differs on purpose from the original tool, each as one run of the built
// program: its standard output, its standard error and every file it leaves, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/bmp/bmp_writer.h"
#include "tests/e2e/program_run.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

using Files = std::map<std::string, Bytes>;

// Slot s of the index takes bytes s * 24 to s * 24 + 23. Slot 0 is the header, so the first
// picture's slot begins at byte 24.
constexpr std::size_t kSlot = 24;
// Comes to 24600 bytes, the header slot and 1024 picture slots. That many zero bytes with nothing
// after them serve below as a library without pictures.
constexpr std::size_t kIndex = 1025 * kSlot;

// A library as the end of a run saves it: the pictures back to back in the order given, the
// slots sorted by name, the header slot named HEADER with the number of the last named slot.
Bytes Saved(const std::vector<test::StoredPicture>& pictures) {
  // Only the index is changed from here on. The picture bytes stay in the order of `pictures`, so
  // Saved({b, new_a}) has B's bytes first in the file although A's slot comes first in the index.
  Bytes file = test::LibraryBytes(pictures);
  const std::size_t n = pictures.size();
  std::vector<Bytes> slots;
  // Slots are copied out whole, so each name keeps the position and lengths that belong to it when
  // the sort moves it. Starting at 1 leaves the header slot out of the sort.
  for (std::size_t s = 1; s <= n; ++s) {
    slots.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(s * kSlot),
                       file.begin() + static_cast<std::ptrdiff_t>((s + 1) * kSlot));
  }
  // Byte 0 of a slot is the length of the name and the characters follow it. Comparing from byte 1
  // keeps the length out of the order: with it, "B" (length 1) would sort before "AB" (length 2).
  std::sort(slots.begin(), slots.end(), [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin() + 1, a.begin() + 1 + a[0], b.begin() + 1,
                                        b.begin() + 1 + b[0]);
  });
  for (std::size_t s = 1; s <= n; ++s) {
    std::copy(slots[s - 1].begin(), slots[s - 1].end(),
              file.begin() + static_cast<std::ptrdiff_t>(s * kSlot));
  }
  // The length byte of the name HEADER, which has six characters.
  file[0] = 6;
  std::copy_n("HEADER", 6, file.begin() + 1);
  // One byte takes the count, so a list passed here must stay at 255 pictures or fewer.
  file[13] = static_cast<std::uint8_t>(n);
  return file;
}

// A picture of one colour of the game palette, `width` x 2, as ADD stores it.
test::StoredPicture Solid(const std::string& name, std::uint8_t colour, std::uint16_t width) {
  // Two rows of `width` pixels with no padding counted, so `width` has to be a multiple of 4 to
  // match a BMP's padded rows. The whole picture is a single run whose first byte is 0x80 plus its
  // length, and chk is the sum of the pixels: width 8 and colour 5 give rlen 16, stored bytes 0x90
  // 0x05 and chk 80. The length must stay below 128 to fit that first byte.
  const std::uint16_t rlen = width * 2;
  return {.name = name,
          .stored = {static_cast<std::uint8_t>(0x80 + rlen), colour},
          .rlen = rlen,
          .chk = static_cast<std::uint16_t>(rlen * colour),
          .width = width,
          .height = 2};
}

// An uncompressed 8-bit BMP of one colour whose colour table is the game palette.
test::BmpFile GameColourBmp(std::int32_t width, std::int32_t height, std::uint8_t colour) {
  test::BmpFile bmp{.width = width, .height = height};
  for (int i = 0; i < 256; ++i) bmp.colors.push_back(test::GameColor(i));
  // Whole padded rows are filled, so for a width that is no multiple of 4 the padding bytes hold
  // the colour too.
  bmp.pixels.assign(
      test::Stride(static_cast<std::size_t>(width)) * static_cast<std::size_t>(height), colour);
  return bmp;
}

// Two rows high like Solid, so that SolidBmp(9, 4) is the input from which ADD should store
// Solid("A", 9, 4).
Bytes SolidBmp(std::uint8_t colour, std::int32_t width) {
  return test::EncodeBmp(GameColourBmp(width, 2, colour));
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// PAL.TXT of the test palette.
Bytes PalTxt() {
  std::string listing;
  for (int i = 0; i < 256; ++i) {
    const test::Rgb c = test::GameColor(i);
    char line[32];
    // Each line is 24 characters, a 4-wide index, three 6-wide components and CR LF, which fits
    // the buffer with its terminating null.
    std::snprintf(line, sizeof line, "%4d%6d%6d%6d\r\n", i, c.r, c.g, c.b);
    listing += line;
  }
  return Text(listing);
}

// Ends the line that ADD begins with "Adding NAME" or "Replacing NAME". For Solid("A", 9, 4) the
// lengths are 2 and 8.
std::string LengthsLine(const test::StoredPicture& picture) {
  return " (Compressed Length = " + std::to_string(picture.stored.size()) +
         "; Real Length = " + std::to_string(picture.rlen) + ")\n";
}

struct Row {
  const char* deviation;
  // A name ending in "/" stands for a directory, and its bytes are left empty.
  Files before;
  std::vector<std::string> words;
  std::string out;  // after the banner
  std::string err;
  Files after;  // every file; a PNG page is compared by its signature
  int exit_code = 0;
};

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

TEST(FidelityTable, EachDeviationFromTheOriginalAsOneRunOfTheBuiltProgram) {
  const Bytes palette = test::GamePaletteFile();
  const Bytes font(2048, 0x18);  // a font for the screen's text, so that SHOW has all it reads
  const test::StoredPicture a = Solid("A", 5, 8);
  const test::StoredPicture b = Solid("B", 6, 8);
  const test::StoredPicture c = Solid("C", 7, 4);
  // The replacements differ from the pictures of the same name in their bytes: new_a in colour and
  // width, new_b in colour alone. An old picture left in place therefore shows in the comparison.
  const test::StoredPicture new_a = Solid("A", 9, 4);
  const test::StoredPicture new_b = Solid("B", 10, 8);
  const test::StoredPicture spider = Solid("SPIDER", 11, 8);
  // The stored bytes also read as packed data: 0x8A 1 is a run of ten 1s and 0x02 0 7 is two
  // literal bytes, which gives the 12 bytes of raw_out. Compressed is 0 all the same, which is the
  // conflict its row needs.
  const test::StoredPicture raw = {
      .name = "RAW", .stored = {0x8A, 1, 0x02, 0, 7}, .rlen = 12, .compressed = 0, .width = 12};
  const Bytes raw_out = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 7};

  // An 8-bit OS/2 file with a table of 6 colours; the original took the pixel bytes that follow
  // for the other 250.
  test::BmpFile os2 = GameColourBmp(4, 2, 5);
  os2.header_size = 12;
  // Keeps colours 0 to 5. The pixels use colour 5, the last one left, so the stored picture is a
  // run of eight 5s (0x88 0x05) with chk 8 * 5 = 40.
  os2.colors.resize(6);
  const test::StoredPicture os2_picture = {
      .name = "OS2", .stored = {0x88, 5}, .rlen = 8, .chk = 40, .width = 4, .height = 2};

  // Saved lists pictures in file order, and a replacement goes to the end. In the wildcard row {a,
  // b} becomes {b, new_a} and then {new_a, new_b}; the backup shows the middle state, from before
  // the second removal.
  const Row rows[] = {
      {"the backup after two removals in one run holds the index of the first one's library",
       {{"BMPUSER.RES", Saved({a, b, c})}},
       {"DEL", "A", "DEL", "B"},
       "A deleted.\nB deleted.\n",
       "",
       {{"BMPUSER.RES", Saved({c})}, {"BMPLIB.bak", Saved({b, c})}}},
      {"ADD of a wildcard that replaces every picture: the backup holds the index of the first "
       "replacement's library",
       {{"BMPUSER.RES", Saved({a, b})},
        {"QARVGA.PAL", palette},
        {"A.BMP", SolidBmp(9, 4)},
        {"B.BMP", SolidBmp(10, 8)}},
       {"ADD", "*.BMP"},
       "Replacing A" + LengthsLine(new_a) + "Replacing B" + LengthsLine(new_b),
       "",
       {{"BMPUSER.RES", Saved({new_a, new_b})},
        {"BMPLIB.bak", Saved({b, new_a})},
        {"QARVGA.PAL", palette},
        {"PAL.TXT", PalTxt()},
        {"A.BMP", SolidBmp(9, 4)},
        {"B.BMP", SolidBmp(10, 8)}}},
      {"a replacement whose file cannot be read keeps the old picture and writes no backup",
       {{"BMPUSER.RES", Saved({spider})},
        {"QARVGA.PAL", palette},
        {"SPIDER.BMP", Text("not a picture")}},
       {"ADD", "SPIDER.BMP", "EXTRACT", "SPIDER"},
       "Replacing SPIDERCouldn't read bmp!\nExtracted to SPIDER.OUT\n",
       "torvex: SPIDER.BMP: ends inside its BMP header\n",
       {{"BMPUSER.RES", Saved({spider})},
        {"QARVGA.PAL", palette},
        {"PAL.TXT", PalTxt()},
        {"SPIDER.BMP", Text("not a picture")},
        {"SPIDER.OUT", Bytes(16, 11)}}},
      {"a replacement whose removal fails prints only the error, as the original's removal "
       "came first",
       {{"BMPUSER.RES", Saved({spider})},
        {"QARVGA.PAL", palette},
        {"SPIDER.BMP", SolidBmp(12, 8)},
        {"BMPLIB.bak/", {}}},
       {"ADD", "SPIDER.BMP"},
       "Run-time error 5: access denied.\n",
       "",
       {{"BMPUSER.RES", Saved({spider})},
        {"QARVGA.PAL", palette},
        {"PAL.TXT", PalTxt()},
        {"SPIDER.BMP", SolidBmp(12, 8)},
        {"BMPLIB.bak/", {}}},
       5},
      {"EXTRACT unpacks a slot marked as not packed, and names qarres export for its stored "
       "bytes",
       {{"BMPUSER.RES", Saved({raw})}},
       {"EXTRACT", "raw"},
       "Extracted to RAW.OUT\n",
       "torvex: RAW.OUT: holds the stored bytes of RAW unpacked, as EXTRACT unpacks every "
       "picture, but its slot marks them as not packed (Compressed 0); \"qarres export "
       "BMPUSER.RES RAW\" writes the picture from its stored bytes, as SHOW draws it\n",
       {{"BMPUSER.RES", Saved({raw})}, {"RAW.OUT", raw_out}}},
      {"an OS/2 colour table shorter than its depth: the colours it lacks are black",
       {{"BMPUSER.RES", Bytes(kIndex)}, {"QARVGA.PAL", palette}, {"OS2.BMP", test::EncodeBmp(os2)}},
       {"ADD", "OS2.BMP"},
       "Adding OS2" + LengthsLine(os2_picture),
       "",
       {{"BMPUSER.RES", Saved({os2_picture})},
        {"QARVGA.PAL", palette},
        {"PAL.TXT", PalTxt()},
        {"OS2.BMP", test::EncodeBmp(os2)}}},
      {"the PNG pages are named on standard error; standard output is the original's",
       {{"BMPUSER.RES", Saved({spider})}, {"QARVGA.PAL", palette}, {"font8x8.fnt", font}},
       {"SHOW", "SPIDER", "SLIDESHOW"},
       "",
       "torvex: TORVEX01.PNG: screen saved\ntorvex: TORVEX02.PNG: screen saved\n",
       {{"BMPUSER.RES", Saved({spider})},
        {"QARVGA.PAL", palette},
        {"font8x8.fnt", font},
        {"TORVEX01.PNG", kPngSignature},
        {"TORVEX02.PNG", kPngSignature}}},
  };
  // Every row starts in a new directory, so no backup or page of an earlier run can reach it. The
  // checks are EXPECTs, so one failing row does not hide the rows after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.deviation);
    TempDir dir;
    for (const auto& [name, bytes] : row.before) {
      if (name.ends_with("/")) {
        // In the row with "BMPLIB.bak/", this directory occupies the backup's name, which is what
        // makes the removal fail with error 5.
        std::filesystem::create_directory(dir / name);
      } else {
        dir.Write(name, bytes);
      }
    }
    const test::ProgramRun run = test::RunProgramIn(dir, row.words, {"TORVEX_SYNC=0"});
    EXPECT_EQ(run.exit_code, row.exit_code);
    EXPECT_EQ(run.out, test::BannerText() + row.out);
    EXPECT_EQ(run.err, row.err);
    Files left = test::FilesUnder(dir);
    for (auto& [name, bytes] : left) {
      // Cuts a page down to its first 8 bytes but never lengthens it, so a shorter, truncated file
      // still differs from the signature.
      if (name.ends_with(".PNG")) bytes.resize(std::min(bytes.size(), kPngSignature.size()));
    }
    // Compares whole maps, so a missing file and an unexpected extra one both fail, just as
    // changed bytes do.
    EXPECT_EQ(left, row.after);
  }
}

}  // namespace
}  // namespace torvex
