#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "library/names.h"
#include "tests/qarres/qarres_run.h"

namespace torvex::test {
namespace {

using ::testing::HasSubstr;

// A picture of 13 x 7 (rows padded by 3 bytes) in colours of the game palette, and one colour the
// palette does not hold, which each reader must take to the same best fit as ADD.
IndexedImage TestPicture() {
  const std::vector<Rgb> palette = SamplePaletteColors();
  IndexedImage image;
  image.width = 13;
  image.height = 7;
  image.colors = {palette[0], palette[4], palette[15], palette[40], palette[200], {7, 130, 250}};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      image.indices.push_back(static_cast<std::uint8_t>(1 + (x * 3 + y * 5 + x * y) % 5));
    }
  }
  return image;
}

// The 8-bit BMP of `image`, whose colour table starts with the game palette's colour 0.
Bytes EightBitBmp(const IndexedImage& image) {
  BmpFile bmp;
  bmp.width = image.width;
  bmp.height = image.height;
  bmp.colors = image.colors;
  bmp.pixels = StoreRows(image, 8);
  return EncodeBmp(bmp);
}

class QarresTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("QARVGA.PAL", SamplePaletteFile()); }

  // torvex ADD of `file` into a fresh library `library`; its bytes.
  Bytes TorvexAdd(const std::string& file, const std::string& library = "BMPUSER.RES") {
    const TempDir add_dir;
    add_dir.Write("QARVGA.PAL", SamplePaletteFile());
    add_dir.Write(std::filesystem::path(file).filename().string(), dir.Read(file));
    if (library != "BMPUSER.RES") add_dir.Write("BMPUSER.RES", {});
    RunTorvexBinary(add_dir, "ADD " + std::filesystem::path(file).filename().string());
    return add_dir.Read("BMPUSER.RES");
  }

  TempDir dir;
};

TEST_F(QarresTest, EverySampleSurvivesExportAndImportByteForByte) {
  for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
    if (entry.path().extension() != ".BMP") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    dir.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  ASSERT_EQ(RunTorvexBinary(dir, "ADD '*.BMP'").exit_code, 0);
  const Bytes original = dir.Read("BMPUSER.RES");
  ASSERT_GE(StoredPictures(original).size(), 10u);

  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES -o png").exit_code, 0);
  const QarresRun import_png = RunQarres(dir, "import from-png.res png/*.png");
  ASSERT_EQ(import_png.exit_code, 0) << import_png.err;
  // The same pictures in the same order: the whole file is the same.
  EXPECT_EQ(dir.Read("from-png.res"), original);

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
  IndexedImage image = TestPicture();
  image.colors.resize(16);  // room for 4-bit pictures; the rest black
  struct Kind {
    const char* name;
    BmpFile bmp;
  };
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
    bmp.colors.assign(image.colors.begin(), image.colors.begin() + colors);
    bmp.pixels = std::move(pixels);
    return bmp;
  };
  IndexedImage two = image;
  for (std::uint8_t& index : two.indices) index = index & 1;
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
    ASSERT_NE(reference.rlen, 0);
    ASSERT_EQ(RunQarres(dir, "import direct.res " + file).exit_code, 0);
    EXPECT_EQ(EntryOf(dir.Read("direct.res"), kind.name), reference);

    // Through PNG and back: padding is index 0 in both, so the entry is the same.
    dir.Write("added.res", added);
    ASSERT_EQ(
        RunQarres(dir, std::string("export added.res ") + kind.name + " -o out.png").exit_code, 0);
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
  ASSERT_EQ(reference.rlen, 16 * 7);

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
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    dir.Write(name, bytes);
    const QarresRun run = RunQarres(dir, "import lib.res " + name + " --name REF");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The colour without an exact match is reported, once.
    EXPECT_THAT(run.err, HasSubstr("qarres: " + name + ": "));
    EXPECT_EQ(EntryOf(dir.Read("lib.res"), "REF"), reference);
  }
}

TEST_F(QarresTest, SixteenBitPixelsImportAsTheColoursTheyStandFor) {
  IndexedImage image = TestPicture();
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
  ASSERT_EQ(RunQarres(dir, "import a.res p16.bmp --name P").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "import b.res p24.bmp --name P").exit_code, 0);
  EXPECT_EQ(EntryOf(dir.Read("a.res"), "P"), EntryOf(dir.Read("b.res"), "P"));
}

TEST_F(QarresTest, RefusedFilesNameTheirReasonAndTheRestAreImported) {
  IndexedImage big;
  big.width = 321;
  big.height = 200;
  big.colors = {SamplePaletteColors()[0]};
  big.indices.assign(321 * 200, 0);
  dir.Write("big.png", PngFile(big));
  dir.Write("ghost.png", PngFile(TestPicture(), true, 0x80));
  dir.WriteText("notes.txt", "not a picture\n");
  dir.Write("good.png", PngFile(TestPicture()));
  BmpFile cut;
  cut.width = 40;
  cut.height = 40;
  cut.colors = {SamplePaletteColors()[0]};
  cut.pixels.assign(100, 0);
  cut.size_field = 1600;
  dir.Write("cut.bmp", EncodeBmp(cut));
  // Inside the BMP reader's 64 KB, past the library's 64000 bytes once its rows are padded.
  IndexedImage wide;
  wide.width = 12877;
  wide.height = 5;
  wide.colors = {SamplePaletteColors()[0]};
  wide.indices.assign(std::size_t{12877} * 5, 0);
  dir.Write("wide.bmp", WriteBmp(wide, BmpKind::kRle4));

  const QarresRun run = RunQarres(
      dir, "import lib.res big.png ghost.png notes.txt missing.png cut.bmp wide.bmp good.png");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err,
              HasSubstr("qarres: big.png: the picture is 321x200, which takes 64800 "
                        "bytes, more than the 64000 a library picture may; not imported\n"));
  EXPECT_THAT(run.err,
              HasSubstr("qarres: wide.bmp: the picture is 12877x5, which takes 64400 "
                        "bytes, more than the 64000 a library picture may; not imported\n"));
  EXPECT_THAT(run.err, HasSubstr("qarres: ghost.png: the pixel at 0,0 is not opaque (alpha 128)"));
  EXPECT_THAT(run.err, HasSubstr("qarres: notes.txt: not an image in a format read here"));
  EXPECT_THAT(run.err, HasSubstr("qarres: missing.png: No such file or directory; not imported"));
  EXPECT_THAT(run.err, HasSubstr("qarres: cut.bmp: "));
  EXPECT_EQ(run.out, "Adding GOOD (Compressed Length = " +
                         std::to_string(EntryOf(dir.Read("lib.res"), "GOOD").stored.size()) +
                         "; Real Length = 112)\n");
  const std::map<std::string, Bytes> stored = StoredPictures(dir.Read("lib.res"));
  EXPECT_EQ(stored.size(), 1u);
}

TEST_F(QarresTest, ImportReplacesAPictureAndKeepsTheOthers) {
  dir.Write("spider.png", PngFile(TestPicture()));
  IndexedImage other = TestPicture();
  for (std::uint8_t& index : other.indices) index = 2;
  dir.Write("gem.png", PngFile(other));
  ASSERT_EQ(RunQarres(dir, "import /USER spider.png gem.png").exit_code, 0);
  const EntryBytes gem = EntryOf(dir.Read("BMPUSER.RES"), "GEM");
  const QarresRun run = RunQarres(dir, "import bmpuser.res gem.png --name spider");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Replacing SPIDER"));
  const Bytes after = dir.Read("BMPUSER.RES");
  EXPECT_EQ(StoredPictures(after).size(), 2u);
  EXPECT_EQ(EntryOf(after, "SPIDER"), gem);
  EXPECT_EQ(EntryOf(after, "GEM"), gem);
  EXPECT_TRUE(dir.Exists("BMPLIB.bak"));  // the replacement went through DEL's removal
}

// A good library of two pictures, then one kind of damage at a time.
struct Damage {
  const char* kind;
  void (*apply)(Bytes& file, const TempDir& dir);
};

library::IndexEntry& Slot(library::LibraryIndex& index, int slot) {
  return index[static_cast<std::size_t>(slot)];
}

void Rewrite(Bytes& file, const std::function<void(library::LibraryIndex&)>& change) {
  library::LibraryIndex index = IndexOf(file);
  change(index);
  library::EncodeIndex(
      index, std::span<std::uint8_t, library::kIndexSize>(file.data(), library::kIndexSize));
}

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
         Rewrite(f, [](auto& i) { Slot(i, 2).Start = Slot(i, 1).Start + 1; });
       }},
      {"duplicate-name",
       [](Bytes& f, const TempDir&) {
         Rewrite(f, [](auto& i) { Slot(i, 2).Name.Assign("AAA"); });
       }},
      {"named-free",
       [](Bytes& f, const TempDir&) {
         Rewrite(f, [](auto& i) { Slot(i, 3).Name.Assign("GONE"); });
       }},
      {"unnamed",
       [](Bytes& f, const TempDir&) { Rewrite(f, [](auto& i) { Slot(i, 2).Name.Assign(""); }); }},
      {"half-made",
       [](Bytes& f, const TempDir& d) {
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
    Bytes file = GoodLibrary();
    damage.apply(file, case_dir);
    case_dir.Write("lib.res", file);
    const QarresRun run = RunQarres(case_dir, "check lib.res --json");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.out, HasSubstr(std::string("\"kind\": \"") + damage.kind + "\""));
    const QarresRun text = RunQarres(case_dir, "check lib.res");
    EXPECT_THAT(text.out, HasSubstr("lib.res: "));
    EXPECT_THAT(text.out, ::testing::AnyOf(::testing::EndsWith(" problem\n"),
                                           ::testing::EndsWith(" problems\n")));
  }

  dir.Write("good.res", GoodLibrary());
  dir.Write("empty.res", Bytes(library::kIndexSize, 0));
  EXPECT_EQ(RunQarres(dir, "check good.res").out, "good.res: whole, 2 pictures\n");
  EXPECT_EQ(RunQarres(dir, "check good.res").exit_code, 0);
  EXPECT_EQ(RunQarres(dir, "check empty.res").exit_code, 0);
  for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
    if (entry.path().extension() != ".BMP") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    dir.Write(entry.path().filename().string(), Bytes(std::istreambuf_iterator<char>(in), {}));
  }
  ASSERT_EQ(RunTorvexBinary(dir, "ADD '*.BMP' DEL GEM").exit_code, 0);
  const QarresRun samples = RunQarres(dir, "check /USER");
  EXPECT_EQ(samples.exit_code, 0) << samples.out;
}

TEST_F(QarresTest, LsShowsEachPictureAndValidatesAgainstTheDocumentedSchema) {
  Bytes file = GoodLibrary();
  Rewrite(file, [](auto& i) {
    Slot(i, 2).Name.Assign("B\x01\\Z\x7F");
    ++Slot(i, 1).Chk;
  });
  dir.Write("lib.res", file);
  const QarresRun text = RunQarres(dir, "ls lib.res");
  ASSERT_EQ(text.exit_code, 0);
  const library::LibraryIndex index = IndexOf(file);
  char rows[2][128];
  std::snprintf(rows[0], sizeof rows[0],
                "   1  AAA              12       3      24600 %6u     36 %6u  no\n",
                unsigned{index[1].Clen}, unsigned{index[1].Chk});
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
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"%.png", "%2E%2E%2FX%2FY.png"}));
  EXPECT_EQ(dir.Read("out/%.png"), dir.Read("out/%2E%2E%2FX%2FY.png"));

  ASSERT_EQ(RunQarres(dir, "export lib.res ../x/y --format bmp -o one.bmp").exit_code, 0);
  const Bytes bmp = dir.Read("one.bmp");
  ASSERT_EQ(bmp.size(), 14u + 40 + 1024 + 16);
  EXPECT_EQ(Bytes(bmp.end() - 16, bmp.end()), picture);

  const QarresRun missing = RunQarres(dir, "export lib.res NOPE -o out");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "qarres: lib.res: NOPE: no such picture\n");
}

TEST_F(QarresTest, ReadingCommandsLeaveAReadOnlyLibraryAsItWas) {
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
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  std::vector<std::string> listing;
  for (const auto& entry : std::filesystem::directory_iterator(shelf)) {
    listing.push_back(entry.path().filename().string());
  }
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(listing, (std::vector<std::string>{"lib.res", "qarvga.pal"}));
  ::chmod(shelf.c_str(), 0755);
}

// The same on a mount that refuses every write, in a mount namespace of the test's own.
TEST_F(QarresTest, ReadingCommandsWorkOnAReadOnlyMount) {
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
  const int status = std::system(script.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 90) GTEST_SKIP() << "tmpfs cannot be mounted";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dir.Exists("out/PIC.png"));
  EXPECT_TRUE(dir.Exists("sheet.png"));
  const Bytes check = dir.Read("check.txt");
  EXPECT_EQ(std::string(check.begin(), check.end()), "cd/lib.res: whole, 1 picture\n");
}

TEST_F(QarresTest, ExitCodesAndErrorLinesFollowUnixConventions) {
  struct Case {
    const char* arguments;
    int exit_code;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"", 2, "qarres: no command given (see qarres --help)\n"},
      {"frobnicate x", 2, "qarres: frobnicate: unknown command (see qarres --help)\n"},
      {"ls x.res --bogus", 2, "qarres: --bogus: unknown option (see qarres --help)\n"},
      {"ls", 2, "qarres: ls: needs one LIBRARY (see qarres ls --help)\n"},
      {"sheet x.res -o s.png --scale 0", 2,
       "qarres: --scale: takes a whole number from 1 to 16, not \"0\"\n"},
      {"export x.res --format jpeg", 2, "qarres: --format: takes png or bmp, not \"jpeg\"\n"},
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
  dir.WriteText("short.res", "not a library");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const QarresRun run = RunQarres(dir, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
  }
  for (const char* command : {"ls", "export", "import", "check", "palette", "sheet"}) {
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
  const library::IndexEntry strip = IndexOf(dir.Read("strip.res"))[1];
  EXPECT_EQ(strip.Width, 256);
  EXPECT_EQ(strip.Height, 1);
  ASSERT_EQ(RunQarres(dir, "export strip.res --format bmp -o strip.bmp").exit_code, 0);
  const Bytes bmp = dir.Read("strip.bmp");
  for (std::size_t i = 0; i < 256; ++i) {
    std::size_t first = 0;
    while (!(colors[first] == colors[i])) ++first;
    EXPECT_EQ(bmp[14 + 40 + 1024 + i], first) << i;
  }

  dir.Write("pic.png", PngFile(TestPicture()));
  ASSERT_EQ(RunQarres(dir, "import lib.res pic.png").exit_code, 0);
  const QarresRun sheet = RunQarres(dir, "sheet lib.res -o sheet.png --scale 3");
  ASSERT_EQ(sheet.exit_code, 0) << sheet.err;
  // The picture at the top left, three times its size, in its exact colours.
  const RgbPicture drawn = DecodeRgbPng(dir.Read("sheet.png"));
  const IndexedImage image = TestPicture();
  ASSERT_GE(drawn.width, 8 + 13 * 3);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{12, 6}, std::pair{5, 3}}) {
    const std::uint8_t index = image.At(x, y);
    if (index == 5) continue;  // the colour the palette does not hold
    EXPECT_EQ(drawn.At(8 + 3 * x + 2, 8 + 3 * y + 1), image.colors[index]) << x << "," << y;
  }
}

}  // namespace
}  // namespace torvex::test
