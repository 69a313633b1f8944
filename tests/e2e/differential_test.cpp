// The built program and a model of the original tool, written from the tool's description, run on
// the same random directories and command lines: standard output and every file left behind must
// agree, with the deviations the README lists switched on in the model by name.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <sstream>

#include "tests/bmp/bmp_writer.h"
#include "tests/e2e/original_model.h"
#include "tests/e2e/program_run.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::Deviation;
using test::OriginalModel;
using test::TempDir;

using Files = std::map<std::string, Bytes>;

constexpr std::array kDeviations = {Deviation::kBackupIndexSaved, Deviation::kReplacementReadsFirst,
                                    Deviation::kSlashSeparates};

const char* DeviationName(Deviation deviation) {
  switch (deviation) {
    case Deviation::kBackupIndexSaved: return "the backup's index in the saved form";
    case Deviation::kReplacementReadsFirst: return "a replacement reads the new file first";
    case Deviation::kSlashSeparates: return "\"/\" separates directories";
  }
  return "";
}

// An uncompressed 8-bit BMP of random runs of a few colours, padding included, whose colour table
// is the game palette; `off` entries of the table are moved off the palette.
Bytes RandomBmp(std::mt19937& random, int off) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
  test::BmpFile bmp;
  bmp.width = pick(1, 24);
  bmp.height = pick(1, 8);
  for (int i = 0; i < 256; ++i) bmp.colors.push_back(test::GameColor(i));
  std::vector<std::uint8_t> inks;
  for (int i = 0; i < 4; ++i) inks.push_back(static_cast<std::uint8_t>(pick(0, 255)));
  for (int i = 0; i < off; ++i) {
    bmp.colors[inks[static_cast<std::size_t>(i)]] = {7, 7, static_cast<std::uint8_t>(pick(0, 9))};
    bmp.colors[static_cast<std::size_t>(pick(0, 255))] = {200, 3, 90};  // most likely unused
  }
  const std::size_t size =
      test::Stride(static_cast<std::size_t>(bmp.width)) * static_cast<std::size_t>(bmp.height);
  while (bmp.pixels.size() < size) {
    bmp.pixels.insert(bmp.pixels.end(), static_cast<std::size_t>(pick(1, 9)),
                      inks[static_cast<std::size_t>(pick(0, 3))]);
  }
  bmp.pixels.resize(size);
  return test::EncodeBmp(bmp);
}

// A library from elsewhere: its index not in name order, a slot marked as not packed, bytes
// behind a name and in the header slot that are written back as they are.
Bytes ForeignLibrary() {
  Bytes file = test::LibraryBytes(
      {{.name = "ZED",
        .stored = {0x85, 9, 0x02, 1, 2},
        .rlen = 7,
        .chk = 25,
        .width = 7,
        .height = 1},
       {.name = "ANT", .stored = {0x03, 4, 5, 6}, .rlen = 4, .chk = 15, .width = 3, .height = 1},
       {.name = "RAW",
        .stored = {0x83, 1, 0x01, 2},
        .rlen = 4,
        .chk = 5,
        .compressed = 0,
        .width = 4,
        .height = 1}});
  file[24 + 24 + 5] = 'Q';  // behind "ANT" in slot 2
  file[7] = 'X';            // behind the header slot's name
  file[9] = 0x21;           // the header slot's Start
  return file;
}

Files RandomDirectory(std::mt19937& random) {
  Files files;
  files["QARVGA.PAL"] = test::GamePaletteFile();
  for (const char* name : {"A.BMP", "B.BMP", "SPIDER.BMP", "LANDSCAPE1.BMP", "LANDSCAPE2.BMP",
                           "PICS/A.BMP", "PICS/C.BMP"}) {
    files[name] = RandomBmp(random, 0);
  }
  files["ODD.BMP"] = RandomBmp(random, 2);
  const std::string junk = "not a picture";
  files["JUNK.BMP"] = Bytes(junk.begin(), junk.end());
  files["PICS/SPIDER.BMP"] = Bytes(junk.begin(), junk.end());
  files["PICS/"] = {};
  if (random() % 2 == 0) files["BMPUSER.RES"] = ForeignLibrary();
  if (random() % 2 == 0) files["BMPSTD.RES"] = ForeignLibrary();
  return files;
}

std::vector<std::string> RandomWords(std::mt19937& random) {
  static const std::vector<std::string> kPatterns = {
      "*.BMP",   "A.BMP",    "b.bmp",       "SPIDER.BMP", "LANDSCAPE*.BMP",  "L*",
      "?.BMP",   "PICS/*",   "PICS\\*.BMP", "pics/a.bmp", "PICS/SPIDER.BMP", "JUNK.BMP",
      "ODD.BMP", "NOPE.BMP", "PICS/*.*"};
  static const std::vector<std::string> kDelNames = {
      "A",    "SPIDER",          "LANDSCAP",   "ZED",  "ant", "RAW",
      "NOPE", "C:\\PICS\\A.BMP", "PICS/B.BMP", ".BMP", "odd"};
  static const std::vector<std::string> kExtractNames = {"A",   "SPIDER",   "RAW",  "ANT",
                                                         "ZED", "LANDSCAP", "NOPE", "A.BMP"};
  static const std::vector<std::string> kTargets = {"/USER", "/MAIN", "/BIGPIC"};
  auto any = [&](const std::vector<std::string>& words) { return words[random() % words.size()]; };
  std::vector<std::string> words;
  const int commands = 1 + static_cast<int>(random() % 7);
  for (int i = 0; i < commands; ++i) {
    switch (random() % 9) {
      case 0:
      case 1:
      case 2: words.insert(words.end(), {"ADD", any(kPatterns)}); break;
      case 3:
      case 4:
        words.insert(words.end(), {random() % 2 == 0 ? "DEL" : "delete", any(kDelNames)});
        break;
      case 5: words.insert(words.end(), {"EXTRACT", any(kExtractNames)}); break;
      case 6: words.push_back("LIST"); break;
      default: words.push_back(any(kTargets)); break;
    }
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

void WriteFiles(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (name.ends_with("/")) {
      std::filesystem::create_directories(dir / name);
    } else {
      std::filesystem::create_directories((dir / name).parent_path());
      dir.Write(name, bytes);
    }
  }
}

// The first file in which two directories differ, for the message.
std::string FirstDifference(const Files& program, const Files& model) {
  for (const auto& [name, bytes] : model) {
    const auto found = program.find(name);
    if (found == program.end()) return name + " is missing";
    if (found->second != bytes) {
      const auto mismatch =
          std::mismatch(bytes.begin(), bytes.end(), found->second.begin(), found->second.end());
      return name + " differs from byte " + std::to_string(mismatch.first - bytes.begin());
    }
  }
  for (const auto& [name, bytes] : program) {
    if (!model.contains(name)) return name + " should not be there";
  }
  return "";
}

TEST(DifferentialTest, TheProgramLeavesWhatTheOriginalDoesSaveForTheListedDeviations) {
  constexpr unsigned kSequences = 80;
  constexpr unsigned kFirstSeed = 2024;
  std::map<Deviation, int> shown_by;
  for (unsigned seed = kFirstSeed; seed < kFirstSeed + kSequences; ++seed) {
    std::mt19937 random(seed);
    TempDir dir;
    const Files start = RandomDirectory(random);
    WriteFiles(dir, start);
    const std::set<Deviation> all(kDeviations.begin(), kDeviations.end());
    OriginalModel model(start, all);
    // The same runs with each deviation alone switched off: the original's own way.
    std::map<Deviation, OriginalModel> without;
    for (Deviation deviation : kDeviations) {
      std::set<Deviation> others = all;
      others.erase(deviation);
      without.emplace(deviation, OriginalModel(start, others));
    }
    std::string history;
    const int runs = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < runs; ++r) {
      const std::vector<std::string> words = RandomWords(random);
      history += "\n  torvex " + Joined(words);
      const std::string threads = random() % 2 == 0 ? "1" : "4";
      const test::ProgramRun run =
          test::RunProgramIn(dir, words, {"TORVEX_SYNC=0", "TORVEX_ADD_THREADS=" + threads});
      const std::string expected = model.Run(words);
      const Files left = test::FilesUnder(dir);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", runs:" + history);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      ASSERT_EQ(run.out, test::BannerText() + expected) << run.err;
      ASSERT_EQ(FirstDifference(left, model.files()), "") << run.err;
      for (auto& [deviation, original] : without) {
        const std::string original_out = original.Run(words);
        if (original_out != expected || original.files() != model.files()) ++shown_by[deviation];
      }
    }
  }
  // Every deviation the model knows changes what some of these runs leave, so each is exercised.
  for (Deviation deviation : kDeviations) {
    EXPECT_GT(shown_by[deviation], 0) << DeviationName(deviation);
  }
}

}  // namespace
}  // namespace torvex
