// A newcomer's first session with the built program, step by step as the mistakes come: standard
// output stays exactly what it has always been, and each mistake gets its one line on standard
// error that names the file and what to do.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "graphics/text.h"
#include "library/index.h"
#include "platform/display/screen.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::BannerText;
using test::BmpFile;
using test::Bytes;
using test::TempDir;

struct SplitRun {
  int exit_code = 0;
  std::string out;
  std::vector<std::string> errors;  // the lines of standard error
};

// Runs the built program in `dir` with standard error kept apart from standard output.
SplitRun RunSplit(const TempDir& dir, std::string_view arguments,
                  std::string_view environment = {}) {
  const TempDir elsewhere;
  const std::filesystem::path error_file = elsewhere / "stderr";
  const test::RunResult run = test::RunTorvexBinary(
      dir, std::string(arguments) + " 2>'" + error_file.string() + "'",
      environment.empty() ? "env -u DISPLAY -u WAYLAND_DISPLAY" : environment);
  SplitRun split{run.exit_code, run.out, {}};
  const Bytes bytes = elsewhere.Read("stderr");
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(lines, line);) split.errors.push_back(line);
  return split;
}

// A small 8-bit BMP with any header size, depth, compression and size the header may declare.
Bytes Bmp(std::uint32_t header_size, std::int32_t width, std::int32_t height,
          std::uint16_t bits = 8, std::uint32_t compression = 0) {
  BmpFile bmp;
  bmp.header_size = header_size;
  bmp.width = width;
  bmp.height = height;
  bmp.bits = bits;
  bmp.compression = compression;
  if (bits <= 8) bmp.colors = {{0, 0, 0}, {255, 0, 0}};
  const std::size_t stride = (static_cast<std::size_t>(width) * bits / 8 + 3) & ~std::size_t{3};
  bmp.pixels.assign(stride * static_cast<std::size_t>(height < 0 ? -height : height), 1);
  return test::EncodeBmp(bmp);
}

// The first bytes of a file of another format, and some of what follows them.
Bytes Padded(Bytes start) {
  start.resize(100, 0x55);
  return start;
}

Bytes Palette() {
  std::vector<test::Rgb> colours(256);
  colours[1] = {255, 0, 0};
  return test::PaletteFile(colours);
}

// The line of a library made new, in `dir`.
std::string NewLibraryLine(const TempDir& dir) {
  return "torvex: BMPUSER.RES: no library of that name here, so a new, empty one was made: " +
         (dir / "BMPUSER.RES").string();
}

const std::string kConvert =
    "; write it as a BMP with a 40-byte header, as ImageMagick's \"convert IN BMP3:OUT.BMP\" "
    "does, or add it with \"qarres import\"";

TEST(NewcomerSession, EveryMistakeGetsItsLineOnStandardErrorAndStandardOutputIsUnchanged) {
  // LIST where there is no library: an empty one is made and listed.
  TempDir wrong;
  SplitRun run = RunSplit(wrong, "LIST");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() +
                         "Num  Name       Start   Clen    Rlen    Chk\n"
                         "---  --------   ------  ------  ------  ------\n"
                         "    --------           ------  ------\n"
                         "       0                0       0\n"
                         "\n");
  EXPECT_EQ(run.errors, std::vector<std::string>{NewLibraryLine(wrong)});

  // ADD without the game palette: the run stops, and standard error says which file it missed,
  // why and where it looked.
  TempDir dir;
  dir.Write("SPIDER.BMP", Bmp(40, 4, 2));
  run = RunSplit(dir, "ADD SPIDER.BMP");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, BannerText() + "Run-time error 2: file not found.\n");
  EXPECT_EQ(run.errors, (std::vector<std::string>{
                            NewLibraryLine(dir),
                            "torvex: QARVGA.PAL: file not found; ADD needs the game palette and "
                            "reads it from the current directory, " +
                                dir.path().string()}));

  // With the palette: a new-style header, a PNG under a BMP name, a picture far too large.
  dir.Write("QARVGA.PAL", Palette());
  dir.Write("NEWSTYLE.BMP", Bmp(124, 4, 2));
  dir.Write("PHOTO.BMP", Padded({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}));
  dir.Write("WIDE.BMP", Bmp(40, 640, 480));
  run = RunSplit(dir, "ADD NEWSTYLE.BMP ADD PHOTO.BMP ADD WIDE.BMP");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() +
                         "Adding NEWSTYLECouldn't read bmp!\n"
                         "Adding PHOTOCouldn't read bmp!\n"
                         "Adding WIDECouldn't read bmp!\n");
  EXPECT_EQ(
      run.errors,
      (std::vector<std::string>{
          "torvex: NEWSTYLE.BMP: has a version 5 BMP header (124 bytes); ADD reads only the "
          "40-byte Windows and 12-byte OS/2 headers" +
              kConvert,
          "torvex: PHOTO.BMP: is a PNG file, not a BMP" + kConvert,
          "torvex: WIDE.BMP: its picture takes 307200 bytes as a library stores it (rows padded to "
          "4 bytes), more than the 64000 a picture may take; make it smaller"}));

  // Two long names that are the same in their first 8 characters: the second replaces the first.
  std::filesystem::create_directory(dir / "pics");
  dir.Write("pics/landscape1.bmp", Bmp(40, 4, 2));
  dir.Write("pics/landscape2.bmp", Bmp(40, 8, 2));
  run = RunSplit(dir, "ADD 'pics/*.bmp'");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() +
                         "Adding LANDSCAP (Compressed Length = 2; Real Length = 8)\n"
                         "Replacing LANDSCAP (Compressed Length = 2; Real Length = 16)\n");
  EXPECT_EQ(run.errors, std::vector<std::string>{
                            "torvex: PICS/landscape2.bmp: makes the picture name LANDSCAP (its "
                            "name cut to 8 characters), as PICS/landscape1.bmp did earlier in "
                            "this ADD, and has replaced that picture"});

  // A directory is no BMP, and a directory's name with a separator after it matches nothing.
  run = RunSplit(dir, "ADD pics ADD pics/");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "Adding PICSCouldn't read bmp!\n");
  EXPECT_EQ(run.errors,
            (std::vector<std::string>{
                "torvex: pics: is a directory; ADD takes BMP files, so name those it holds with a "
                "wildcard, as in ADD 'DIR/*.BMP'",
                "torvex: PICS/: matches no file; to add the BMP files of a directory, name them "
                "with a wildcard: ADD 'DIR/*.BMP'"}));

  // A display that is not there: one line of ours, the PNG page, and the message that page holds.
  // In a sanitizer build, the session bus client that SDL starts leaves blocks behind at exit that
  // are none of ours; leaks of our own code are checked by every other run.
  run = RunSplit(dir, "SHOW SPYDER",
                 "env -u WAYLAND_DISPLAY DISPLAY=:473 "
                 "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText());
  // No font in the directory, nor beside the built program: the line says where it looked.
  ASSERT_FALSE(run.errors.empty());
  const std::string& font_line = run.errors[0];
  EXPECT_TRUE(font_line.starts_with("torvex: font8x8.fnt: not found in the current directory, " +
                                    dir.path().string() + ", nor in /"))
      << font_line;
  EXPECT_TRUE(font_line.ends_with("; the names and messages on the screen are left blank"))
      << font_line;
  std::vector<std::string> expected = {font_line};
  if (display::WindowsBuiltIn()) {
    ASSERT_GT(run.errors.size(), 1U);
    EXPECT_TRUE(run.errors[1].starts_with("torvex: DISPLAY=:473: cannot be reached ("))
        << run.errors[1];
    EXPECT_TRUE(
        run.errors[1].ends_with("); the screen goes to PNG files (TORVEX01.PNG, ...) instead"))
        << run.errors[1];
    expected.push_back(run.errors[1]);
  }
  expected.push_back("torvex: TORVEX01.PNG: screen saved");
  expected.push_back(
      "torvex: SPYDER: no picture of that name in BMPUSER.RES (the screen says \"Cannot find "
      "picture\"); LIST shows the names it holds");
  EXPECT_EQ(run.errors, expected);

  // A mode no adapter offers stops the run.
  run = RunSplit(dir, "/1280 SHOW SPIDER LIST");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText() + "unable to initialize 1280x1024 graphics\n");
  EXPECT_EQ(run.errors, std::vector<std::string>{
                            "torvex: 1280x1024: the emulated adapter has no such mode with 256 "
                            "colours; another switch (/640, /1024) or another adapter "
                            "(TORVEX_PC_ADAPTER) may have it; the run stops here"});
}

// A library of one picture, KEY, 4x2 pixels stored unpacked at `start`, and `held` bytes of them.
Bytes OnePictureLibrary(std::int32_t start, std::size_t held = 8) {
  library::LibraryIndex index{};
  index[1].Name.Assign("KEY");
  index[1].Start = start;
  index[1].Clen = 8;
  index[1].Rlen = 8;
  index[1].Width = 4;
  index[1].Height = 2;
  Bytes bytes(library::kIndexSize);
  library::EncodeIndex(index, std::span<std::uint8_t, library::kIndexSize>(bytes));
  bytes.resize(bytes.size() + held, 1);
  return bytes;
}

// The mistakes of the words and of the library, each with its line on standard error; standard
// output is what it has always been.
TEST(NewcomerSession, EachMistakeOfTheWordsOrTheLibraryGetsItsLine) {
  struct Case {
    const char* what;
    std::string arguments;
    std::vector<std::pair<std::string, Bytes>> files;
    int exit_code;
    std::string out;  // after the banner
    std::vector<std::string> errors;
  };
  const Bytes library = OnePictureLibrary(static_cast<std::int32_t>(library::kIndexSize));
  const std::string list_of_key =
      "Num  Name       Start   Clen    Rlen    Chk\n"
      "---  --------   ------  ------  ------  ------\n";
  const std::string unknown_option =
      ": torvex takes no options: its help is the command HELP (torvex HELP), its manual \"man "
      "torvex\"; this is torvex version " TORVEX_VERSION;
  const std::string damaged =
      "torvex: BMPUSER.RES: is damaged: slot 1 (KEY) puts its picture at bytes ";
  const std::string check = "; \"qarres check BMPUSER.RES\" names every damaged slot";
  const std::vector<Case> cases = {
      {"a library named by its path",
       "lib/BMPUSER.RES LIST",
       {{"lib/BMPUSER.RES", library}, {"BMPUSER.RES", library}},
       0,
       "unrecognized command: LIB/BMPUSER.RES. Type HELP for help\n" + list_of_key +
           "  1  KEY         24600       8       8       0\n"
           "    --------           ------  ------\n"
           "       1                8       8\n"
           "\n"
           "Compression ratio: 100.00%\n",
       {"torvex: lib/BMPUSER.RES: torvex takes no library file names: it works on the libraries "
        "of the current directory, which the targets choose (/USER for BMPUSER.RES, /MAIN, "
        "/BIGPIC, /BIGPIC1, /BIGPIC2); cd to the library's directory and run torvex there, or "
        "read it from here with \"qarres ls lib/BMPUSER.RES\""}},
      {"an unquoted wildcard the shell expanded",
       "ADD pics/A.BMP pics/B.BMP pics/C.BMP",
       {{"BMPUSER.RES", Bytes(library::kIndexSize)},
        {"QARVGA.PAL", Palette()},
        {"pics/A.BMP", Bmp(40, 4, 2)},
        {"pics/B.BMP", Bmp(40, 4, 2)},
        {"pics/C.BMP", Bmp(40, 4, 2)}},
       0,
       "Adding A (Compressed Length = 2; Real Length = 8)\n"
       "unrecognized command: PICS/B.BMP. Type HELP for help\n"
       "unrecognized command: PICS/C.BMP. Type HELP for help\n",
       {"torvex: pics/B.BMP: a file, not a command: the shell expanded an unquoted wildcard, so "
        "ADD was given only its first file, pics/A.BMP; quote the pattern so that torvex expands "
        "it: ADD 'pics/*.BMP'"}},
      {"words after ADD that are no files of its pattern",
       "ADD A.BMP B.BMP A.PNG",
       {{"BMPUSER.RES", Bytes(library::kIndexSize)},
        {"QARVGA.PAL", Palette()},
        {"A.BMP", Bmp(40, 4, 2)},
        {"A.PNG", Bmp(40, 4, 2)}},
       0,
       "Adding A (Compressed Length = 2; Real Length = 8)\n"
       "unrecognized command: B.BMP. Type HELP for help\n"
       "unrecognized command: A.PNG. Type HELP for help\n",
       {}},
      {"a picture EXTRACT does not find",
       "EXTRACT NOPE",
       {{"BMPUSER.RES", library}},
       0,
       "",
       {"torvex: NOPE: no picture of that name in BMPUSER.RES, so nothing was extracted; LIST "
        "shows the names it holds"}},
      {"a picture DEL does not find",
       "DEL 'C:\\PICS\\NOPE.BMP'",
       {{"BMPUSER.RES", library}},
       0,
       "",
       {"torvex: NOPE: no picture of that name in BMPUSER.RES, so nothing was deleted; LIST shows "
        "the names it holds"}},
      {"--help",
       "--help",
       {{"BMPUSER.RES", library}},
       0,
       "unrecognized command: --HELP. Type HELP for help\n",
       {"torvex: --help" + unknown_option}},
      {"-h",
       "-h",
       {{"BMPUSER.RES", library}},
       0,
       "unrecognized command: -H. Type HELP for help\n",
       {"torvex: -h" + unknown_option}},
      {"--version",
       "--version",
       {{"BMPUSER.RES", library}},
       0,
       "unrecognized command: --VERSION. Type HELP for help\n",
       {"torvex: --version" + unknown_option}},
      {"a picture before the start of the file",
       "EXTRACT KEY",
       {{"BMPUSER.RES", OnePictureLibrary(-5)}},
       25,
       "Run-time error 25: seek error.\n",
       {damaged + "-5 to 3, but the file has 24608" + check}},
      {"a library cut short",
       "EXTRACT KEY",
       {{"BMPUSER.RES", OnePictureLibrary(static_cast<std::int32_t>(library::kIndexSize), 4)}},
       100,
       "Run-time error 100: disk read error.\n",
       {damaged + "24600 to 24608, but the file has 24604" + check}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "lib");
    std::filesystem::create_directory(dir / "pics");
    for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
    const SplitRun run = RunSplit(dir, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(run.out, BannerText() + c.out) << c.what;
    EXPECT_EQ(run.errors, c.errors) << c.what;
  }
}

// A library the run may not write, and SHOW without the game palette.
TEST(NewcomerSession, AReadOnlyLibraryAndAMissingPaletteAreNamed) {
  TempDir dir;
  dir.Write("BMPUSER.RES", OnePictureLibrary(static_cast<std::int32_t>(library::kIndexSize)));
  ::chmod((dir / "BMPUSER.RES").c_str(), 0444);
  for (const std::string command : {"LIST", "EXTRACT KEY", "DEL KEY", "ADD KEY.BMP"}) {
    const SplitRun run = RunSplit(dir, command);
    EXPECT_EQ(run.exit_code, 5) << command;
    EXPECT_EQ(run.out, BannerText() + "Run-time error 5: access denied.\n") << command;
    EXPECT_EQ(run.errors,
              std::vector<std::string>{
                  "torvex: BMPUSER.RES: access denied; torvex opens a library for "
                  "writing, even to list it, and this one is read-only: make it "
                  "writable (chmod u+w BMPUSER.RES), or read it with \"qarres ls\" or "
                  "\"qarres export\", which only read"})
        << command;
  }

  ::chmod((dir / "BMPUSER.RES").c_str(), 0644);
  dir.Write("font8x8.fnt", Bytes(graphics::kFont8x8Size));
  const SplitRun run = RunSplit(dir, "SHOW KEY SHOW KEY");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, BannerText());
  EXPECT_EQ(run.errors,
            (std::vector<std::string>{
                "torvex: QARVGA.PAL: the game palette could not be read from the "
                "current directory, " +
                    dir.path().string() + "; the pictures are shown in the mode's default colours",
                "torvex: TORVEX01.PNG: screen saved", "torvex: TORVEX02.PNG: screen saved"}));
}

// Each reason a file is refused, in its own words; standard output keeps its one line.
TEST(NewcomerSession, EachRefusedFileSaysWhy) {
  struct Case {
    const char* what;
    Bytes file;
    std::string out;     // after "Adding X"
    std::string reason;  // after "torvex: X.BMP: "
  };
  Bytes not_bmp(64, 'x');
  const std::string refused = "Couldn't read bmp!\n";
  BmpFile cut;  // its header promises 1000 bytes of pixels; the file holds 8
  cut.width = 4;
  cut.height = 2;
  cut.colors = {{0, 0, 0}, {255, 0, 0}};
  cut.pixels.assign(8, 1);
  cut.size_field = 1000;
  const std::vector<Case> cases = {
      {"pixel data past the end", test::EncodeBmp(cut), "File too small!\n",
       "its header puts the end of its pixel data at byte 1062, but the file has 70 bytes: it is "
       "cut short; the run stops here"},
      {"bit fields", Bmp(40, 4, 2, 32, 3), refused,
       "stores its pixels as bit fields (compression 3), which ADD does not read" + kConvert},
      {"16-bit pixels", Bmp(40, 4, 2, 16), refused,
       "has 16-bit pixels, which ADD does not read" + kConvert},
      {"a JPEG file", Padded({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}), refused,
       "is a JPEG file, not a BMP" + kConvert},
      {"a GIF file", Padded({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}), refused,
       "is a GIF file, not a BMP" + kConvert},
      {"no BMP at all", not_bmp, refused, "is not a BMP file: it does not begin with \"BM\""},
      {"a version 4 header", Bmp(108, 4, 2), refused,
       "has a version 4 BMP header (108 bytes); ADD reads only the 40-byte Windows and 12-byte "
       "OS/2 headers" +
           kConvert},
      {"a header of no known size", Bmp(64, 4, 2), refused,
       "has a BMP header of 64 bytes, which ADD does not read" + kConvert},
      {"JPEG inside a BMP", Bmp(40, 4, 2, 8, 4), refused,
       "uses compression 4, which ADD does not read" + kConvert},
      {"wider than a picture may be", Bmp(40, 70000, 1), refused,
       "is 70000 pixels wide; a picture is 0 to 65535"},
      {"run-length rows top row first", Bmp(40, 4, -2, 8, 1), refused,
       "is run-length encoded with its rows top row first, which BMP files may not be"},
      {"an OS/2 file too large", Bmp(12, 400, 200), refused,
       "its picture takes 80000 bytes as a library stores it (rows padded to 4 bytes), more than "
       "the "
       "64000 a picture may take; make it smaller"},
      {"just over the limit", Bmp(40, 321, 200),
       ": the picture takes 64800 bytes, more than the 64000 a library picture may; not stored.\n",
       "its picture takes 64800 bytes as a library stores it (rows padded to 4 bytes), more than "
       "the "
       "64000 a picture may take; make it smaller"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("QARVGA.PAL", Palette());
    dir.Write("X.BMP", c.file);
    const SplitRun run = RunSplit(dir, "ADD X.BMP");
    EXPECT_EQ(run.exit_code, 0) << c.what;
    EXPECT_EQ(run.out, BannerText() + "Adding X" + c.out) << c.what;
    EXPECT_EQ(run.errors,
              (std::vector<std::string>{NewLibraryLine(dir), "torvex: X.BMP: " + c.reason}))
        << c.what;
  }
}

// A run-time error while ADD reads the palette or a picture names that file on standard error;
// one on the library itself has only the report on standard output.
TEST(NewcomerSession, ARunTimeErrorNamesTheFileAddWasReading) {
  TempDir dir;
  dir.Write("QARVGA.PAL", Palette());
  dir.Write("X.BMP", Bmp(40, 4, 2));
  auto run = [&](std::uint64_t fault_at, std::string& errors) {
    // An empty library to add to, so that no line about making one comes first.
    dir.Write("BMPUSER.RES", test::Bytes(library::kIndexSize));
    dos::FileServices files(dir.path(), dir.path());
    dos::TestSeams seams;
    seams.InjectFault(fault_at, dos::DosError::kDiskReadError);
    if (fault_at != 0) files.Install(&seams);
    std::string out;
    dos::Console console(&out, &errors);
    app::RunServices platform{files, console};
    const std::vector<std::string> words = {"ADD", "X.BMP"};
    const int exit_code = app::RunProgram(words, platform);
    return std::make_pair(exit_code, files.operations_done());
  };
  std::string errors;
  const std::uint64_t operations = run(0, errors).second;
  const std::string palette =
      "torvex: QARVGA.PAL: disk read error; ADD needs the game palette "
      "and reads it from the current directory, " +
      dir.path().string() + "\n";
  const std::string picture = "torvex: X.BMP: disk read error; ADD stopped while reading it\n";
  std::set<std::string> seen;
  for (std::uint64_t at = 1; at <= operations; ++at) {
    errors.clear();
    const int exit_code = run(at, errors).first;
    // Each run here starts without a library, and says that it made one.
    const std::string made = NewLibraryLine(dir) + "\n";
    if (errors.starts_with(made)) errors.erase(0, made.size());
    if (exit_code != 100) continue;
    EXPECT_TRUE(errors.empty() || errors == palette || errors == picture) << at << ": " << errors;
    seen.insert(errors);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"", palette, picture}));
}

}  // namespace
}  // namespace torvex
