/*
 * Checks that previewing and storing pictures through function calls gives the same answers as
 * running the import command. The fixture sets up a directory with a palette file and loads that
 * palette, which the tests hand to PreviewImport and StoreImports. Picture and Bmp build small
 * images with known colours and pixels, and the tests feed them to the functions and to the
 * command line. They then compare picture bytes, refusal lines and whole library files, so the two
 * paths have to change together.
 */
#include "app/qarres/imports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/qarres/outputs.h"
#include "app/qarres/qarres.h"
#include "library/index.h"
#include "library/names.h"
#include "tests/qarres/qarres_run.h"
#include "tests/support/library_files.h"

namespace torvex::test {
namespace {

// 13 x 7 pixels in three colours of the game palette and two it does not hold.
IndexedImage Picture(const std::vector<Rgb>& palette) {
  IndexedImage image;
  image.width = 13;
  image.height = 7;
  // Indices 3 and 4 are the colours without an exact match. The palette needs at least 16 entries,
  // because entry 15 is used.
  image.colors = {palette[0], palette[4], palette[15], {7, 130, 250}, {201, 3, 77}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // The term y * 5 adds nothing modulo 5, so the index is x * (3 + y) % 5: x 2, y 1 gives 13
      // and so colour 3. Row 2 is colour 0 throughout, one long run for the run-length coder,
      // while the other rows use all five colours.
      image.indices.push_back(static_cast<std::uint8_t>((x * 3 + y * 5 + x * y) % 5));
    }
  }
  return image;
}

// Bits and compression choose the pixel layout together. Any compression other than 0 goes to the
// run-length coder; without it, up to 8 bits gives rows of indices and more gives true colour.
Bytes Bmp(const IndexedImage& image, std::uint16_t bits, std::uint32_t compression) {
  BmpFile bmp;
  bmp.width = image.width;
  bmp.height = image.height;
  bmp.bits = bits;
  bmp.compression = compression;
  // At more than 8 bits the pixels carry their colours themselves, so the table stays empty.
  if (bits <= 8) bmp.colors = image.colors;
  bmp.pixels = compression != 0 ? StoreRle(image, bits)
               : bits <= 8      ? StoreRows(image, bits)
                                : StoreTrueColor(image, bits);
  return EncodeBmp(bmp);
}

class ImportsTest : public ::testing::Test {
 protected:
  // The palette file has to be written before FindPalette reads it. The null argument gives no
  // library place, so the path in the options names the palette.
  void SetUp() override {
    dir.Write("QARVGA.PAL", SamplePaletteFile());
    io.err = std::tmpfile();
    qarres::Options options;
    options.palette = (dir / "QARVGA.PAL").string();
    palette = *qarres::FindPalette(io, options, nullptr);
  }
  void TearDown() override { std::fclose(io.err); }

  // The index of library `file` in the directory.
  library::LibraryIndex Index(const std::string& file) const { return IndexOf(dir.Read(file)); }

  TempDir dir;
  qarres::Io io;
  bmp::GamePalette palette;
};

TEST_F(ImportsTest, APreviewCountsEachColourWithoutAnExactMatchAndShowsWhatImportStores) {
  const IndexedImage image = Picture(SamplePaletteColors());
  // The colours that have no match, with their pixels and ADD's best fit.
  const bmp::PaletteSearch search(palette);
  std::map<std::array<std::uint8_t, 3>, qarres::InexactColour> expected;
  // Counted by pixel, not by table entry: colour 3 covers 16 of the 91 pixels and colour 4 covers
  // 15.
  for (const std::uint8_t i : image.indices) {
    const Rgb c = image.colors[i];
    const bmp::BestFit fit = search.Find(c.r, c.g, c.b);
    if (fit.exact) continue;
    // The first pixel of a colour creates its entry with a count of zero; later ones set the same
    // values again and only raise the count.
    qarres::InexactColour& colour = expected[{c.r, c.g, c.b}];
    colour.rgb = {c.r, c.g, c.b};
    colour.index = fit.index;
    ++colour.pixels;
  }
  ASSERT_EQ(expected.size(), 2u);

  struct Case {
    const char* file;
    Bytes bytes;
    // Whether the preview can list the inexact colours. It is false for the run-length BMP, whose
    // list is then not compared.
    bool known;
  };
  const std::vector<Case> cases = {
      {"pic.png", PngFile(image), true},  {"pal.png", PalettePng(image), true},
      {"b8.bmp", Bmp(image, 8, 0), true}, {"b24.bmp", Bmp(image, 24, 0), true},
      {"b4.bmp", Bmp(image, 4, 0), true}, {"rle8.bmp", Bmp(image, 8, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const qarres::ImportPreview preview =
        qarres::PreviewImport(c.bytes, c.file, std::nullopt, library::LibraryIndex{}, palette);
    ASSERT_TRUE(preview.accepted) << preview.refusal.Line();
    EXPECT_EQ(preview.name, library::PictureNameOfFile(c.file));
    EXPECT_EQ(preview.width, 13u);
    EXPECT_EQ(preview.height, 7u);
    // The size counts rows padded to a multiple of 4 bytes, so 13 pixels take 16.
    EXPECT_EQ(preview.bytes, 16u * 7u);
    EXPECT_FALSE(preview.replaces);
    EXPECT_FALSE(preview.note.empty());
    ASSERT_EQ(preview.inexact_known, c.known);
    if (c.known) {
      ASSERT_EQ(preview.inexact.size(), expected.size());
      for (const qarres::InexactColour& colour : preview.inexact) {
        const qarres::InexactColour& want = expected.at(colour.rgb);
        EXPECT_EQ(colour.index, want.index);
        EXPECT_EQ(colour.pixels, want.pixels);
      }
    }
    // The picture shown is the one import stores, as export writes it.
    dir.Write(c.file, c.bytes);
    // The picture is exported under the name the preview gave, so a wrong name fails here too.
    ASSERT_EQ(RunQarres(dir, std::string("import lib.res ") + c.file).exit_code, 0);
    ASSERT_EQ(RunQarres(dir, "export lib.res " + preview.name + " -o shown.png").exit_code, 0);
    EXPECT_EQ(preview.png, dir.Read("shown.png"));
  }
}

TEST_F(ImportsTest, ARefusedPreviewSaysWhatImportSaysAndTheReplacedPictureIsNamed) {
  const IndexedImage image = Picture(SamplePaletteColors());
  IndexedImage wide = image;
  wide.width = 321;
  wide.height = 200;
  // Only the size matters for this picture, so every pixel is colour 0.
  wide.indices.assign(321u * 200u, 0);
  // The lambda writes OLD.png while the command text is being built, so the file exists before the
  // command starts.
  ASSERT_EQ(RunQarres(
                dir, "import lib.res " +
                         [&] {
                           dir.Write("OLD.png", PngFile(image));
                           return std::string("OLD.png");
                         }())
                .exit_code,
            0);
  // A snapshot taken before the loop. Every preview in the loop is judged against it, and after
  // the refused imports the library must still have this same index.
  const library::LibraryIndex index = Index("lib.res");

  struct Case {
    const char* file;
    Bytes bytes;
    std::optional<std::string> name;
    const char* reason;  // empty: accepted
    const char* hint;
  };
  // The name ninechars is one character over the limit. The accented letter is the two UTF-8 bytes
  // C3h and A9h, both in the refused range. The lower-case name old has to find the stored OLD.
  const std::vector<Case> cases = {
      {"old.png", PngFile(image), std::nullopt, "", ""},
      {"x.png", PngFile(image), "old", "", ""},
      {"a.png", PngFile(image, true, 128), std::nullopt, "is not opaque (alpha 128)",
       "flatten it on black"},
      {"a.png", PngFile(image), "ninechars", "is longer than the 8 characters", "shorter"},
      {"caf\xc3\xa9.png", PngFile(image), std::nullopt, "a byte from 80h to FEh", "ASCII"},
      {".png", PngFile(image), std::nullopt, "gives an empty picture name", "--name"},
      {"a b.png", PngFile(image), std::nullopt, "holds a space or a control byte", "--name"},
      {"wide.png", PngFile(wide), std::nullopt, "more than the 64000 a library picture may", ""},
      {"junk.png", Bytes(100, 7), std::nullopt, "", ""},
  };
  std::filesystem::create_directory(dir / "in");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const qarres::ImportPreview preview =
        qarres::PreviewImport(c.bytes, c.file, c.name, index, palette);
    const std::string reason = c.reason;
    // The junk case also has an empty reason, so it must be caught before the branch that takes an
    // empty reason as accepted. No wording is fixed for it here, but its line is still compared
    // with the command's below.
    if (std::string(c.file) == "junk.png") {
      EXPECT_FALSE(preview.accepted);
      EXPECT_FALSE(preview.refusal.reason.empty());
    } else if (reason.empty()) {
      // Accepted cases skip the command below, because importing them would change the library
      // that the last index comparison expects untouched.
      EXPECT_TRUE(preview.accepted) << preview.refusal.Line();
      ASSERT_TRUE(preview.replaces);
      EXPECT_EQ(index[static_cast<std::size_t>(*preview.replaces)].Name.view(), "OLD");
      continue;
    } else {
      EXPECT_FALSE(preview.accepted);
      EXPECT_NE(preview.refusal.reason.find(reason), std::string::npos) << preview.refusal.reason;
      EXPECT_NE(preview.refusal.hint.find(c.hint), std::string::npos) << preview.refusal.hint;
    }
    EXPECT_TRUE(preview.png.empty());
    if (reason == "more than the 64000 a library picture may") {
      // The measurements are filled in even for a refusal. A row of 321 pixels pads to 324 bytes,
      // and 324 * 200 is 64800, over the 64000 allowed.
      EXPECT_EQ(preview.width, 321u);
      EXPECT_EQ(preview.height, 200u);
      EXPECT_EQ(preview.bytes, 324u * 200u);
    }
    // Word for word the line import writes of the same file.
    dir.Write("in/" + std::string(c.file), c.bytes);
    // The quotes keep a name such as "a b.png" one argument in the shell.
    const QarresRun run = RunQarres(dir, "import lib.res 'in/" + std::string(c.file) + "'" +
                                             (c.name ? " --name " + *c.name : std::string()));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "qarres: in/" + std::string(c.file) + ": " + preview.refusal.Line() +
                           "; not imported\n");
  }
  EXPECT_EQ(library::IndexBytes(Index("lib.res")), library::IndexBytes(index));

  // A library whose 1024 slots are taken refuses a new name, and takes a replacement.
  std::vector<StoredPicture> pictures;
  // Names run from P0000 upward and are all different, so each picture takes a slot of its own.
  for (int i = 0; i < library::kLastSlot; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "P%04d", i);
    pictures.push_back(UnpackedPicture(name, Bytes(4, 1)));
  }
  const library::LibraryIndex full = IndexOf(LibraryBytes(pictures));
  const qarres::ImportPreview refused =
      qarres::PreviewImport(PngFile(image), "new.png", std::nullopt, full, palette);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.refusal.reason, "the library's 1024 slots are all in use");
  // P0007 is already in the full index, so storing it needs no free slot.
  EXPECT_TRUE(
      qarres::PreviewImport(PngFile(image), "P0007.png", std::nullopt, full, palette).accepted);
}

TEST_F(ImportsTest, StoringFilesGivesTheLibraryImportGivesAndSaysWhereEachWent) {
  const IndexedImage image = Picture(SamplePaletteColors());
  IndexedImage other = image;
  // Each index moves on by one and 4 wraps to 0. The size and colour table stay the same but the
  // pixels differ, so a replaced picture can be told from the one before it.
  for (std::uint8_t& i : other.indices) i = static_cast<std::uint8_t>((i + 1) % 5);
  struct File {
    std::string file;
    Bytes bytes;
  };
  // The order matters: zeta.png and zeta.bmp both become ZETA, so the later one replaces the
  // earlier. The file see.png has alpha 0 and is refused in the middle, which must not end the
  // run.
  const std::vector<File> files = {
      {"zeta.png", PngFile(image)},         {"alpha.bmp", Bmp(other, 8, 0)},
      {"see.png", PngFile(image, true, 0)}, {"zeta.bmp", Bmp(other, 24, 0)},
      {"mid.png", PalettePng(other)},
  };
  // Both libraries begin with a picture the uploads replace.
  dir.Write("ALPHA.png", PngFile(image));
  ASSERT_EQ(RunQarres(dir, "import by-command.res ALPHA.png").exit_code, 0);
  // Copied after the first import, so both libraries start from identical bytes and can be
  // compared whole afterwards.
  dir.Write("by-function.res", dir.Read("by-command.res"));
  std::string words = "import by-command.res";
  for (const File& f : files) {
    dir.Write(f.file, f.bytes);
    words += " " + f.file;
  }
  const QarresRun command = RunQarres(dir, words);
  EXPECT_EQ(command.exit_code, 1);  // the file that is not opaque, and zeta twice

  const qarres::LibraryPlace place = qarres::PlaceOf((dir / "by-function.res").string());
  // Uploads are handed over one at a time, when StoreImports asks for number i. The null pointer
  // means that no interrupt flag is watched.
  const qarres::ImportResult result = qarres::StoreImports(
      place, palette, files.size(),
      [&](std::size_t i) {
        return qarres::ImportUpload{files[i].file, files[i].bytes, {}, {}};
      },
      nullptr);
  ASSERT_FALSE(result.stop) << result.stop_reason;
  EXPECT_EQ(dir.Read("by-function.res"), dir.Read("by-command.res"));

  const library::LibraryIndex index = Index("by-function.res");
  struct Stored {
    std::string file;
    std::string name;
    bool replaced;
  };
  // Four of the five files, in upload order. ALPHA replaces a picture from before the run, while
  // the second ZETA replaces one stored during it.
  const std::vector<Stored> expected = {{"zeta.png", "ZETA", false},
                                        {"alpha.bmp", "ALPHA", true},
                                        {"zeta.bmp", "ZETA", true},
                                        {"mid.png", "MID", false}};
  ASSERT_EQ(result.stored.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].file);
    EXPECT_EQ(result.stored[i].file, expected[i].file);
    EXPECT_EQ(result.stored[i].name, expected[i].name);
    EXPECT_EQ(result.stored[i].replaced, expected[i].replaced);
    EXPECT_EQ(index[static_cast<std::size_t>(result.stored[i].slot)].Name.view(), expected[i].name);
  }
  ASSERT_EQ(result.refused.size(), 1u);
  EXPECT_EQ(result.refused[0].file, "see.png");
  EXPECT_NE(result.refused[0].refusal.reason.find("not opaque"), std::string::npos);
  // Only the repeated ZETA counts as a clash. Replacing ALPHA does not, since a single upload has
  // that name.
  EXPECT_EQ(result.name_clashes, 1u);
}

// A stop asked for while a file is stored ends the run before the next one: the files stored
// before stay in the library, saved, and the rest are not read.
TEST_F(ImportsTest, AnInterruptBetweenFilesKeepsThoseStoredAndReadsNoMore) {
  const IndexedImage image = Picture(SamplePaletteColors());
  const std::vector<std::string> files = {"first.png", "second.png", "third.png"};
  const qarres::LibraryPlace place = qarres::PlaceOf((dir / "lib.res").string());
  // This is the type a signal handler can set. Here the step callback sets it instead, which fixes
  // the moment of the stop.
  volatile std::sig_atomic_t interrupt = 0;
  std::size_t taken = 0;
  qarres::ImportListener listener;
  listener.step = [&](std::size_t done) {
    if (done == 1) interrupt = 1;
  };
  const qarres::ImportResult result = qarres::StoreImports(
      place, palette, files.size(),
      [&](std::size_t i) {
        // Counts the requests for uploads, which shows that the second file was never asked for.
        ++taken;
        return qarres::ImportUpload{files[i], PngFile(image), {}, {}};
      },
      &interrupt, listener);
  ASSERT_TRUE(result.stop.has_value());
  EXPECT_EQ(result.stop->error(), dos::DosError::kInterrupted);
  EXPECT_EQ(taken, 1u);
  ASSERT_EQ(result.stored.size(), 1u);
  EXPECT_EQ(result.stored[0].name, "FIRST");
  const library::LibraryIndex index = Index("lib.res");
  EXPECT_EQ(index[static_cast<std::size_t>(result.stored[0].slot)].Name.view(), "FIRST");
  EXPECT_FALSE(library::FindSlot(index, "SECOND").has_value());
  EXPECT_EQ(StoredPictures(dir.Read("lib.res")).size(), 1u);
  // No file with this mark in its name may be left in the directory after the stop.
  for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".torvex-"), std::string::npos);
}

}  // namespace
}  // namespace torvex::test
