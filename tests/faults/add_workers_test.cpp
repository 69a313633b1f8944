// ADD with worker threads reading ahead must be indistinguishable from ADD on the main thread
// alone: the same lines on standard output and standard error, the same library, the same stop,
// and every file operation that fails or is interrupted failing at the same point of the run.
#include "library/add_workers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::BmpKind;
using test::Bytes;
using test::IndexedImage;
using test::Rgb;
using test::TempDir;
using test::WriteBmp;

// Many workers: more than the window of a short wildcard needs, so that every file is read ahead.
constexpr unsigned kManyThreads = 6;

using test::GameColor;
using test::GamePaletteFile;

// A picture of its own for each seed, in the game's colours unless `off_palette` adds colours the
// palette lacks (one used, one not), which ADD reports.
IndexedImage Picture(int seed, int width, int height, bool off_palette = false) {
  IndexedImage image{width, height, {}, {}};
  for (int j = 0; j < 4; ++j) image.colors.push_back(GameColor((seed * 7 + j * 13) % 256));
  if (off_palette) {
    image.colors.push_back({1, 2, 3});
    image.colors.push_back({250, 250, 5});  // no pixel uses it
  }
  const int used = off_palette ? 5 : 4;
  for (int i = 0; i < width * height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>((i / 3 + seed * i) % used));
  }
  return image;
}

// What a run shows and leaves: everything a person or a later run can see.
struct Outcome {
  int exit_code = 0;
  std::string out;
  std::string err;
  Bytes library;
  Bytes backup;
  std::uint64_t operations = 0;
};

void ExpectSame(const Outcome& one, const Outcome& many) {
  EXPECT_EQ(one.exit_code, many.exit_code);
  EXPECT_EQ(one.out, many.out);
  EXPECT_EQ(one.err, many.err);
  EXPECT_TRUE(one.library == many.library) << "the libraries differ";
  EXPECT_TRUE(one.backup == many.backup) << "the backups differ";
  EXPECT_EQ(one.operations, many.operations);
}

using Prepare = std::function<void(dos::FileServices&)>;

// Runs `command_line` in-process with `threads` ADD threads, standard error kept apart.
Outcome RunWith(const TempDir& dir, std::string_view command_line, unsigned threads,
                const Prepare& prepare = {}) {
  ::setenv("TORVEX_ADD_THREADS", std::to_string(threads).c_str(), 1);
  dos::FileServices files(dir.path(), dir.path());
  files.SetDurable(false);
  if (prepare) prepare(files);
  Outcome outcome;
  {
    dos::Console console(&outcome.out, &outcome.err);
    app::RunServices platform{files, console};
    const std::vector<std::string> words = app::SplitCommandTail(command_line);
    outcome.exit_code = app::RunProgram(words, platform);
  }
  ::unsetenv("TORVEX_ADD_THREADS");
  // Runs in different directories name them alike.
  for (std::string* text : {&outcome.out, &outcome.err}) {
    const std::string path = dir.path().string();
    for (std::size_t at = text->find(path); at != std::string::npos; at = text->find(path, at)) {
      text->replace(at, path.size(), "DIR");
    }
  }
  outcome.operations = files.operations_done();
  if (dir.Exists("BMPUSER.RES")) outcome.library = dir.Read("BMPUSER.RES");
  if (dir.Exists("BMPLIB.bak")) outcome.backup = dir.Read("BMPLIB.bak");
  return outcome;
}

// A library holding KEEP and B03, and a directory of files that meet every path of ADD: pictures
// in the palette and off it, true colour, a replacement, a file that is not a BMP, an empty file,
// a picture too large, and two long names that cut to the same picture name.
void WriteFiles(const TempDir& dir) {
  dir.Write("QARVGA.PAL", GamePaletteFile());
  std::vector<test::StoredPicture> pictures{
      {.name = "KEEP", .stored = {0x84, 0x07}, .rlen = 4, .width = 4, .height = 1},
      {.name = "B03", .stored = {0x84, 0x09}, .rlen = 4, .width = 4, .height = 1}};
  dir.Write("BMPUSER.RES", test::LibraryBytes(pictures));
  std::filesystem::create_directory(dir / "PICS");
  dir.Write("PICS/A01.BMP", WriteBmp(Picture(1, 9, 5), BmpKind::kIndexed8));
  dir.Write("PICS/A02.BMP", WriteBmp(Picture(2, 6, 4, true), BmpKind::kTrue24));
  dir.Write("PICS/A03.BMP", WriteBmp(Picture(3, 7, 7, true), BmpKind::kIndexed8));
  dir.Write("PICS/B03.BMP", WriteBmp(Picture(4, 8, 3), BmpKind::kRle8));
  dir.Write("PICS/C04.BMP", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
  dir.Write("PICS/C05.BMP", {});
  dir.Write("PICS/LANDSCAPE1.BMP", WriteBmp(Picture(5, 12, 2), BmpKind::kIndexed4));
  dir.Write("PICS/LANDSCAPE2.BMP", WriteBmp(Picture(6, 5, 5), BmpKind::kIndexed8));
  dir.Write("PICS/W06.BMP", WriteBmp(Picture(7, 321, 200), BmpKind::kIndexed8));
  for (int i = 7; i <= 10; ++i) {
    dir.Write("PICS/Z" + std::to_string(i) + ".BMP",
              WriteBmp(Picture(i, 3 + i, 2 + i % 3), BmpKind::kIndexed8));
  }
}

// The same, with a file in the middle whose pixel data runs past its end: the run stops there.
void WriteFilesWithAStop(const TempDir& dir) {
  WriteFiles(dir);
  test::BmpFile truncated{
      .width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(8, 0), .size_field = 1000};
  dir.Write("PICS/B04.BMP", test::EncodeBmp(truncated));
}

struct Scenario {
  const char* name;
  void (*setup)(const TempDir&);
};
const Scenario kScenarios[] = {{"every path of ADD", WriteFiles},
                               {"a stop in the middle", WriteFilesWithAStop}};
constexpr std::string_view kCommandLine = "ADD PICS\\*.BMP LIST";

TEST(AddWorkersTest, ManyThreadsShowAndStoreWhatOneDoes) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    TempDir one_dir;
    TempDir many_dir;
    scenario.setup(one_dir);
    scenario.setup(many_dir);
    const Outcome one = RunWith(one_dir, kCommandLine, 1);
    const Outcome many = RunWith(many_dir, kCommandLine, kManyThreads);
    ExpectSame(one, many);
    // The scenarios reach what they are there for.
    EXPECT_NE(one.out.find("Replacing B03"), std::string::npos);
    EXPECT_NE(one.out.find("Unable to MAP"), std::string::npos);
    const bool stops = scenario.setup == WriteFilesWithAStop;
    EXPECT_EQ(one.err.find("torvex: PICS\\C04.BMP: ") != std::string::npos, !stops);
    EXPECT_EQ(one.out.find("File too small!") != std::string::npos, stops);
    EXPECT_EQ(one.out.find("Adding Z10") != std::string::npos, !stops);
    EXPECT_EQ(one.err.find("LANDSCAPE2.BMP: makes the picture name LANDSCAP") != std::string::npos,
              !stops);
  }
}

// Every operation of the run fails in turn, or is interrupted in turn, with one thread and with
// many: each pair of runs must end alike, so a fault lands on the same file and the same step.
struct FaultSweep {
  const Scenario* scenario;
  dos::DosError error;
};

class AddWorkersFaultTest : public ::testing::TestWithParam<FaultSweep> {};

TEST_P(AddWorkersFaultTest, AFaultAtAnyOperationStopsTheRunAtTheSamePoint) {
  const auto [scenario, error] = GetParam();
  TempDir reference_dir;
  scenario->setup(reference_dir);
  const std::uint64_t operations = RunWith(reference_dir, kCommandLine, 1).operations;
  EXPECT_GT(operations, 60u);
  for (std::uint64_t k = 1; k <= operations; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k));
    dos::TestSeams seams;
    seams.InjectFault(k, error);
    const Prepare inject = [&](dos::FileServices& files) { files.Install(&seams); };
    TempDir one_dir;
    TempDir many_dir;
    scenario->setup(one_dir);
    scenario->setup(many_dir);
    const Outcome one = RunWith(one_dir, kCommandLine, 1, inject);
    const Outcome many = RunWith(many_dir, kCommandLine, kManyThreads, inject);
    ExpectSame(one, many);
    if (::testing::Test::HasFailure()) return;
  }
}

// An interrupt injected after the stop of the second scenario would fall in the write-back, where
// the program no longer takes interrupts and the seam cannot model that; the files before the
// stop are those of the first scenario.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, AddWorkersFaultTest,
    ::testing::Values(FaultSweep{&kScenarios[0], dos::DosError::kDiskReadError},
                      FaultSweep{&kScenarios[0], dos::DosError::kInterrupted},
                      FaultSweep{&kScenarios[1], dos::DosError::kDiskReadError}),
    [](const ::testing::TestParamInfo<FaultSweep>& sweep) {
      return std::string(sweep.param.scenario == &kScenarios[0] ? "AllPaths" : "AStop") +
             (sweep.param.error == dos::DosError::kInterrupted ? "Interrupted" : "ReadError");
    });

// Fills a pipe to the brim, so that the next write to it waits for a reader; the bytes written.
std::size_t FillPipe(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  const char byte = 'x';
  for (std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
    const std::string bytes(chunk, byte);
    ssize_t put = 0;
    while ((put = ::write(fd, bytes.data(), bytes.size())) > 0)
      filled += static_cast<std::size_t>(put);
  }
  ::fcntl(fd, F_SETFL, flags);
  return filled;
}

// Everything a pipe delivers until its writers have gone.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// A file rewritten in place after a worker has read it, before its turn: what is stored is what
// the file holds at its turn. The run is held at the first file's turn: that file is refused, and
// its report waits on a full standard error until the test has changed the second file.
TEST(AddWorkersTest, AFileChangedAfterAWorkerReadItIsReadAgainAtItsTurn) {
  const Bytes before = WriteBmp(Picture(1, 8, 8), BmpKind::kIndexed8);
  const Bytes after = WriteBmp(Picture(2, 8, 8), BmpKind::kIndexed8);
  ASSERT_EQ(before.size(), after.size());
  auto run = [&](unsigned threads) {
    TempDir dir;
    dir.Write("QARVGA.PAL", GamePaletteFile());
    dir.Write("BMPUSER.RES", test::LibraryBytes({}));
    dir.Write("A.BMP", {'n', 'o', 't', ' ', 'a', ' ', 'B', 'M', 'P'});
    dir.Write("B.BMP", before);
    dir.Write("C.BMP", WriteBmp(Picture(3, 4, 4), BmpKind::kIndexed8));
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const std::size_t filler = FillPipe(err[1]);
    Outcome outcome;
    std::thread feeder([&] {
      // Time enough for a worker to read B.BMP; a slower one only makes the test easier.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int fd = ::open((dir / "B.BMP").c_str(), O_WRONLY);
      EXPECT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
      ::close(fd);
      outcome.err = ReadToEnd(err[0]).substr(filler);
    });
    ::setenv("TORVEX_ADD_THREADS", std::to_string(threads).c_str(), 1);
    {
      dos::FileServices files(dir.path(), dir.path());
      files.SetDurable(false);
      dos::Console console("torvex", out[1], err[1]);
      app::RunServices platform{files, console};
      const std::vector<std::string> words = app::SplitCommandTail("ADD *.BMP");
      outcome.exit_code = app::RunProgram(words, platform);
      outcome.operations = files.operations_done();
    }
    ::unsetenv("TORVEX_ADD_THREADS");
    ::close(out[1]);
    ::close(err[1]);
    feeder.join();
    outcome.out = ReadToEnd(out[0]);
    ::close(out[0]);
    ::close(err[0]);
    outcome.library = dir.Read("BMPUSER.RES");
    return outcome;
  };
  const Outcome one = run(1);
  const Outcome many = run(kManyThreads);
  EXPECT_NE(one.out.find("Adding B"), std::string::npos);
  EXPECT_NE(one.err.find("torvex: A.BMP: "), std::string::npos) << one.err;
  ExpectSame(one, many);
}

// Through the built program, with standard error on the same pipe as standard output: the lines
// come in the same order.
TEST(AddWorkersTest, TheProgramInterleavesItsOutputAlikeWithOneThreadOrMany) {
  TempDir one_dir;
  TempDir many_dir;
  WriteFiles(one_dir);
  WriteFiles(many_dir);
  const std::string arguments = "ADD 'PICS\\*.BMP' LIST 2>&1";
  const test::RunResult one = test::RunTorvexBinary(one_dir, arguments, "TORVEX_ADD_THREADS=1");
  const test::RunResult many = test::RunTorvexBinary(
      many_dir, arguments, "TORVEX_ADD_THREADS=" + std::to_string(kManyThreads));
  EXPECT_EQ(one.exit_code, many.exit_code);
  EXPECT_EQ(one.out, many.out);
  EXPECT_NE(one.out.find("torvex: PICS\\C04.BMP"), std::string::npos) << one.out;
  EXPECT_TRUE(one_dir.Read("BMPUSER.RES") == many_dir.Read("BMPUSER.RES"));
}

// The number of threads comes from the environment when it is a number from 1 on, else from the
// cores this process may use, at most 8.
TEST(AddWorkersTest, TheThreadCountIsTakenFromTheEnvironmentOrTheCores) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const unsigned cores = std::clamp(static_cast<unsigned>(CPU_COUNT(&allowed)), 1U, 8U);
  const std::pair<const char*, unsigned> cases[] = {{"1", 1},        {"3", 3},     {"12", 12},
                                                    {"100000", 256}, {"0", cores}, {"-2", cores},
                                                    {"4x", cores},   {"", cores},  {"two", cores}};
  for (const auto& [value, expected] : cases) {
    ::setenv("TORVEX_ADD_THREADS", value, 1);
    EXPECT_EQ(library::AddThreadCount(), expected) << "TORVEX_ADD_THREADS=" << value;
  }
  ::unsetenv("TORVEX_ADD_THREADS");
  EXPECT_EQ(library::AddThreadCount(), cores);
}

}  // namespace
}  // namespace torvex
