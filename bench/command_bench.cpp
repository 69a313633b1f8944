// Whole commands of the built program, run as processes against baselines measured in the same
// run, the growth of their cost with the library, and their instruction counts under callgrind.
//
//   command_bench TORVEX WORKDIR [--repeats N] [--growth-repeats N] [--callgrind]
//                 [--codec-csv FILE]

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/codec_rows.h"
#include "bench/fixtures.h"
#include "bench/growth.h"
#include "bench/lower_bounds.h"
#include "bench/png_writer.h"
#include "bench/processes.h"
#include "bench/table.h"

namespace fs = std::filesystem;
using namespace torvex::bench;

namespace {

constexpr int kPictureCount = 1024;
// Tiny pictures for the cost of a file as such: 4x2 pixels, 1086 bytes as a BMP.
constexpr int kTinyWidth = 4;
constexpr int kTinyHeight = 2;
constexpr double kMemoryGoalMb = 16;

struct Options {
  fs::path torvex;
  fs::path work;
  int repeats = 5;
  int growth_repeats = 3;
  bool callgrind = false;
  std::optional<fs::path> codec_csv;
};

std::string PictureName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "P%04d", i);
  return name;
}

std::string TinyName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "T%04d", i);
  return name;
}

// The cores this process may run on, which its children inherit.
int CoreCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return CPU_COUNT(&allowed);
}

// The first of them, for taskset.
std::string FirstCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) return std::to_string(cpu);
    }
  }
  return "0";
}

std::string LoadAverages() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

// The scratch layout: run/ is the current directory of every command; PAL/ and FIT/ hold the
// 1024 fixture BMPs with exact and best-fit colours, REPk/ the first k of PAL/ again, TINY/ 1024
// tiny BMPs and TINY1/ the first of them.
struct Workspace {
  fs::path root, run, libs;
  fs::path library() const { return run / "BMPUSER.RES"; }
  fs::path full_library() const { return libs / "full.res"; }
};

Workspace MakeWorkspace(const fs::path& root) {
  Workspace ws{root, root / "run", root / "libs"};
  fs::remove_all(root);
  fs::create_directories(ws.run / "PAL");
  fs::create_directories(ws.run / "FIT");
  fs::create_directories(ws.run / "TINY");
  fs::create_directories(ws.run / "TINY1");
  fs::create_directories(ws.libs);
  WriteFile(ws.run / "QARVGA.PAL", GamePaletteFile());
  WriteFile(ws.full_library(), LibraryOfFixtures(kPictureCount));
  for (int i = 0; i < kPictureCount; ++i) {
    Bytes pixels = FixturePixels(static_cast<std::uint32_t>(i));
    WriteFile(ws.run / "PAL" / (PictureName(i) + ".BMP"), BmpFile(pixels, Colours::kInPalette));
    WriteFile(ws.run / "FIT" / (PictureName(i) + ".BMP"), BmpFile(pixels, Colours::kBestFit));
  }
  WriteFile(ws.run / "NEW.BMP", BmpFile(FixturePixels(90001), Colours::kInPalette));
  for (int i = 0; i < kPictureCount; ++i) {
    Bytes pixels(kTinyWidth * kTinyHeight);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
      pixels[k] = static_cast<std::uint8_t>(i * 7 + static_cast<int>(k / 3));
    }
    const Bytes bmp = BmpFile(pixels, Colours::kInPalette, kTinyWidth, kTinyHeight);
    WriteFile(ws.run / "TINY" / (TinyName(i) + ".BMP"), bmp);
    if (i == 0) WriteFile(ws.run / "TINY1" / (TinyName(i) + ".BMP"), bmp);
  }
  for (int k : {1, 16, 64, 256}) {
    fs::path dir = ws.run / ("REP" + std::to_string(k));
    fs::create_directories(dir);
    for (int i = 0; i < k; ++i) {
      std::string file = PictureName(i) + ".BMP";
      fs::copy_file(ws.run / "PAL" / file, dir / file);
    }
  }
  return ws;
}

void Remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void Install(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The same, and on the disk: a file as a run of the program finds it long after it was written.
void InstallSynced(const fs::path& from, const fs::path& to) {
  Install(from, to);
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

// One command of the program or of the system, with what has to be set up before each run.
struct Job {
  std::string label;
  Command command;
  std::function<void()> prepare = [] {};
};

struct Measured {
  double seconds = 0;          // the fastest run: noise from the rest of the machine only ever adds
  std::vector<double> rounds;  // every measured run, in order
  long peak_kb = 0;
  std::string output;  // standard output of the last run
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This benchmark's own binary, which starts every measured command (see RunProcess), and the file
// through which it reports.
fs::path launcher;
fs::path launch_report;

ProcessCost RunChecked(const Job& job) {
  job.prepare();
  ProcessCost cost = RunProcess(launcher, launch_report, job.command);
  if (cost.exit_code != 0) {
    throw std::runtime_error(job.label + " ended with exit code " + std::to_string(cost.exit_code));
  }
  return cost;
}

// Runs the jobs in turn, `repeats` rounds after one warm-up round, so that every figure and its
// baseline see the same state of the machine; each job's figure is its fastest round.
std::vector<Measured> MeasureTogether(const std::vector<Job>& jobs, int repeats) {
  std::vector<std::vector<double>> times(jobs.size());
  std::vector<Measured> results(jobs.size());
  for (int round = 0; round <= repeats; ++round) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      ProcessCost cost = RunChecked(jobs[j]);
      if (round > 0) times[j].push_back(cost.seconds);
      results[j].peak_kb = std::max(results[j].peak_kb, cost.peak_memory_kb);
    }
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    results[j].seconds = *std::min_element(times[j].begin(), times[j].end());
    results[j].rounds = times[j];
    results[j].output = ReadText(jobs[j].command.stdout_path);
  }
  return results;
}

// The program says so when it does not know a command word; such rows are left out.
bool Knows(const Measured& run) {
  return run.output.find("unrecognized command") == std::string::npos;
}

std::string Ms(double seconds) { return Format("%.2f ms", seconds * 1000); }

Row RatioRow(std::string work, std::string baseline, double ratio, double goal,
             std::string detail) {
  return {std::move(work), std::move(baseline), Format("%.2fx", ratio) + " (" + detail + ")",
          "<= " + Format("%.1fx", goal), ratio <= goal ? "yes" : "NO"};
}

// The fastest round of two jobs run one after the other in every round, as one piece of work.
double FastestTogether(const Measured& a, const Measured& b) {
  double best = a.rounds.at(0) + b.rounds.at(0);
  for (std::size_t r = 1; r < a.rounds.size() && r < b.rounds.size(); ++r) {
    best = std::min(best, a.rounds[r] + b.rounds[r]);
  }
  return best;
}

// A figure beside a lower bound: how far the command is from the least its work costs.
Row BoundRow(std::string work, std::string baseline, double seconds, double bound) {
  return {std::move(work), std::move(baseline),
          Format("%.2fx", seconds / bound) + " (" + Ms(seconds) + " vs " + Ms(bound) + ")", "-",
          "-"};
}

Row MissingRow(std::string work, std::string baseline, std::string goal) {
  return {std::move(work), std::move(baseline), "not measured: command not built yet",
          std::move(goal), "-"};
}

Job TorvexJob(
    const Options& options, const Workspace& ws, std::string label, std::vector<std::string> words,
    std::function<void()> prepare = [] {}) {
  std::vector<std::string> argv{options.torvex.string()};
  argv.insert(argv.end(), words.begin(), words.end());
  // The output's name is made before the label is moved into the job.
  fs::path out = ws.root / (label + ".out");
  return {std::move(label), Command{argv, ws.run, std::move(out)}, std::move(prepare)};
}

Job SystemJob(
    const Workspace& ws, std::string label, std::vector<std::string> argv, fs::path out,
    std::function<void()> prepare = [] {}) {
  return {std::move(label), Command{std::move(argv), ws.run, std::move(out)}, std::move(prepare)};
}

struct MemoryFigure {
  std::string command;
  long peak_kb;
};

class CommandBench {
 public:
  CommandBench(Options options, Workspace ws) : options_(std::move(options)), ws_(std::move(ws)) {}

  void Run() {
    if (options_.codec_csv) {
      for (const CodecRow& row : ReadCodecRows(*options_.codec_csv)) {
        rows_.push_back({row.work, row.baseline, row.figure, row.goal, row.met});
      }
    } else {
      rows_.push_back(
          MissingRow("PackRle and UnpackRle", "libtiff PackBits codec; memcpy", ">= 2x / >= 1x"));
    }
    StartRow();
    AddRows();
    PerFileRows();
    DelListRows();
    ExtractRows();
    ShowRow();
    SlideshowRow();
    QarresRows();
    MemoryRows();
    std::printf(
        "\nMachine: %d cores; load averages (1, 5, 15 minutes) %s at the start, %s at the "
        "end of the table\n",
        cores_, load_at_start_.c_str(), LoadAverages().c_str());
    PrintTable(rows_);
    for (const std::string& note : notes_) std::printf("Note: %s\n", note.c_str());
    GrowthSeries();
    if (options_.callgrind) InstructionCounts();
  }

 private:
  std::function<void()> FreshLibrary(fs::path from) {
    return [this, from] {
      Install(from, ws_.library());
      Remove(ws_.run / "BMPLIB.bak");
    };
  }

  // What every run of the program costs before and after its commands: loading it and its
  // libraries, the banner and the help text, or the banner and LIST of a library with no
  // pictures. The rows of short commands carry it in full.
  void StartRow() {
    cores_ = CoreCount();
    load_at_start_ = LoadAverages();
    const fs::path empty_file = ws_.root / "empty";
    WriteFile(empty_file, {});
    const fs::path empty_library = ws_.libs / "empty.res";
    WriteFile(empty_library, FirstPicturesOf(ReadFile(ws_.full_library()), 0));
    std::vector<Job> jobs{
        TorvexJob(options_, ws_, "start", {}),
        TorvexJob(options_, ws_, "list-empty", {"LIST"}, FreshLibrary(empty_library)),
        SystemJob(ws_, "cat-nothing", {"cat", empty_file.string()}, "/dev/null"),
    };
    // Each run takes about a millisecond, so that one descheduling moves a ratio by a third;
    // ten times the rounds cost well under a second and steady the fastest of each.
    const int rounds = 10 * options_.repeats;
    std::vector<Measured> m = MeasureTogether(jobs, rounds);
    const std::string detail = ", fastest of " + std::to_string(rounds);
    rows_.push_back(RatioRow("start and end of the program (no command: the help text)",
                             "cat of an empty file", m[0].seconds / m[2].seconds, 1.2,
                             Ms(m[0].seconds) + " vs " + Ms(m[2].seconds) + detail));
    rows_.push_back(RatioRow("LIST of a library with no pictures", "cat of an empty file",
                             m[1].seconds / m[2].seconds, 1.2,
                             Ms(m[1].seconds) + " vs " + Ms(m[2].seconds) + detail));
  }

  void AddRows() {
    auto no_library = [this] {
      Remove(ws_.library());
      Remove(ws_.run / "BMPLIB.bak");
    };
    std::vector<std::string> cat{"cat"};
    for (int i = 0; i < kPictureCount; ++i) cat.push_back("PAL/" + PictureName(i) + ".BMP");
    std::vector<std::string> one_core{"taskset", "-c",        FirstCore(), options_.torvex.string(),
                                      "ADD",     "PAL\\*.BMP"};
    // ADD reads on as many threads as it may use cores, or as TORVEX_ADD_THREADS says; one is
    // the main thread alone, as ADD always read before.
    auto with_threads = [this](int threads, std::vector<std::string> argv) {
      argv.insert(argv.begin(), {"env", "TORVEX_ADD_THREADS=" + std::to_string(threads)});
      return argv;
    };
    const std::vector<std::string> add_words{options_.torvex.string(), "ADD", "PAL\\*.BMP"};
    const fs::path cat_out = ws_.root / "cat-bmps.out";
    // ADD syncs the library it wrote before it ends; the same without the syncs stands beside
    // cat alone, and with them beside cat followed by a sync of what cat wrote (65.5 MB of BMP
    // files against the 28.5 MB library ADD packs them into).
    std::vector<std::string> no_sync_words = add_words;
    no_sync_words.insert(no_sync_words.begin(), {"env", "TORVEX_SYNC=0"});
    std::vector<Job> jobs{
        TorvexJob(options_, ws_, "add-palette", {"ADD", "PAL\\*.BMP"}, no_library),
        SystemJob(ws_, "cat-bmps", cat, cat_out),
        SystemJob(ws_, "sync-cat", {"sync", cat_out.string()}, "/dev/null"),
        TorvexJob(options_, ws_, "add-best-fit", {"ADD", "FIT\\*.BMP"}, no_library),
        SystemJob(ws_, "read-pack-verify",
                  {launcher.string(), "--read-pack-verify", std::to_string(kPictureCount)},
                  "/dev/null"),
        SystemJob(ws_, "add-one-core", one_core, ws_.root / "add-one-core.out", no_library),
        // Right after the run it is set beside, so that both meet the machine alike.
        SystemJob(ws_, "add-one-core-one-thread", with_threads(1, one_core),
                  ws_.root / "add-one-core-one-thread.out", no_library),
        SystemJob(ws_, "add-one-thread", with_threads(1, add_words),
                  ws_.root / "add-one-thread.out", no_library),
        SystemJob(ws_, "add-one-core-many-threads", with_threads(std::max(cores_, 4), one_core),
                  ws_.root / "add-one-core-many-threads.out", no_library),
        SystemJob(ws_, "add-palette-no-sync", no_sync_words, ws_.root / "add-no-sync.out",
                  no_library),
    };
    std::vector<Measured> m = MeasureTogether(jobs, options_.repeats);
    const std::string add_work =
        "ADD of 1024 BMPs in the palette, new library (" + std::to_string(cores_) + " cores)";
    const std::string add_goal = "<= 1.5x, 4+ cores";
    if (!Knows(m[0])) {
      rows_.push_back(MissingRow(add_work, "cat of the same files into one file", add_goal));
      rows_.push_back(
          MissingRow("ADD of the same needing best fit", "the previous row", "<= 1.5x"));
      return;
    }
    const double cat_sync = FastestTogether(m[1], m[2]);
    auto add_row = [&](const std::string& work, const std::string& baseline, double seconds,
                       double bound) {
      const double ratio = seconds / bound;
      const std::string detail = Ms(seconds) + " vs " + Ms(bound);
      if (cores_ >= 4) {
        rows_.push_back(RatioRow(work, baseline, ratio, 1.5, detail));
      } else {
        // The goal is set for a machine with several cores; on fewer it is not judged.
        rows_.push_back(
            {work, baseline, Format("%.2fx", ratio) + " (" + detail + ")", add_goal, "-"});
      }
    };
    add_row(add_work + ", TORVEX_SYNC=0", "cat of the same files into one file", m[9].seconds,
            m[1].seconds);
    add_row("ADD of the same, durability on", "cat of the same files, then sync of that file",
            m[0].seconds, cat_sync);
    rows_.push_back(BoundRow("ADD of the same, durability on",
                             "cat of the same files into one file", m[0].seconds, m[1].seconds));
    rows_.push_back(RatioRow("ADD of the same needing best fit",
                             "ADD in the palette, durability on", m[3].seconds / m[0].seconds, 1.5,
                             Ms(m[3].seconds) + " vs " + Ms(m[0].seconds)));
    rows_.push_back(BoundRow("ADD of 1024 BMPs on the main thread alone (TORVEX_ADD_THREADS=1)",
                             "cat of the same files into one file", m[7].seconds, m[1].seconds));
    rows_.push_back(BoundRow("ADD of 1024 BMPs (" + std::to_string(cores_) + " cores)",
                             "the same on the main thread alone", m[0].seconds, m[7].seconds));
    // On one core ADD takes the cores it may use and reads on the main thread alone, as it
    // always did: no slower than that (the goal leaves room for the noise of a shared machine).
    rows_.push_back(RatioRow("ADD of 1024 BMPs on one core (taskset), threads as ADD chooses",
                             "the same with TORVEX_ADD_THREADS=1", m[5].seconds / m[6].seconds, 1.1,
                             Ms(m[5].seconds) + " vs " + Ms(m[6].seconds)));
    // What workers cost when they are forced onto one core, where they only take turns.
    rows_.push_back(BoundRow("ADD of 1024 BMPs on one core with TORVEX_ADD_THREADS=" +
                                 std::to_string(std::max(cores_, 4)),
                             "the same with TORVEX_ADD_THREADS=1", m[8].seconds, m[6].seconds));
    rows_.push_back(
        BoundRow("ADD of 1024 BMPs in the palette (" + std::to_string(cores_) + " cores)",
                 "lower bound: read + pack + verify on one core", m[0].seconds, m[4].seconds));
    rows_.push_back(BoundRow("ADD of 1024 BMPs in the palette on one core",
                             "lower bound: read + pack + verify on one core", m[5].seconds,
                             m[4].seconds));
    memory_.push_back({"ADD of 1024 BMPs (in the palette)", m[0].peak_kb});
    memory_.push_back({"ADD of 1024 BMPs (best fit)", m[3].peak_kb});

    // The last run made the library on one core; ADD with every core must store what the
    // fixtures' own packing gives, or the rows after this one would measure another library.
    RunChecked(jobs[0]);
    if (ReadFile(ws_.library()) != ReadFile(ws_.full_library())) {
      notes_.push_back("ADD of PAL\\*.BMP did not make the same library as the fixtures' packing");
    }
    have_add_ = true;
  }

  // What a file as such costs, apart from its bytes: ADD of 1024 tiny BMPs and EXTRACT of 1024
  // tiny pictures, against cat of the same 1024 files. Each cost per file is the difference
  // between a run over all of them and a run over one, over the 1023 files between, so that
  // starting the program is not counted.
  void PerFileRows() {
    auto no_library = [this] {
      Remove(ws_.library());
      Remove(ws_.run / "BMPLIB.bak");
    };
    std::vector<std::string> cat_all{"cat"};
    for (int i = 0; i < kPictureCount; ++i) cat_all.push_back("TINY/" + TinyName(i) + ".BMP");
    const std::vector<std::string> cat_one{"cat", "TINY/" + TinyName(0) + ".BMP"};
    std::vector<Job> jobs{
        TorvexJob(options_, ws_, "add-tiny", {"ADD", "TINY\\*.BMP"}, no_library),
        TorvexJob(options_, ws_, "add-tiny-one", {"ADD", "TINY1\\*.BMP"}, no_library),
        SystemJob(ws_, "cat-tiny", cat_all, ws_.root / "cat-tiny.out"),
        SystemJob(ws_, "cat-tiny-one", cat_one, ws_.root / "cat-tiny-one.out"),
    };
    std::vector<Measured> m = MeasureTogether(jobs, options_.repeats);
    const std::string goal = "<= 1.3x";
    if (!Knows(m[0])) {
      rows_.push_back(MissingRow("ADD per file (1024 tiny BMPs)", "cat per file", goal));
      return;
    }
    const double files = kPictureCount - 1;
    const double cat_per_file = (m[2].seconds - m[3].seconds) / files;
    const double add_per_file = (m[0].seconds - m[1].seconds) / files;
    auto us = [](double seconds) { return Format("%.1f us", seconds * 1e6); };
    rows_.push_back(RatioRow("ADD per file (1024 tiny BMPs, new library)",
                             "cat per file of the same files", add_per_file / cat_per_file, 1.3,
                             us(add_per_file) + " vs " + us(cat_per_file)));

    // ADD of TINY just made the library of the tiny pictures.
    RunChecked(jobs[0]);
    const fs::path tiny_library = ws_.libs / "tiny.res";
    Install(ws_.library(), tiny_library);
    auto no_out_files = [this, tiny_library] {
      Install(tiny_library, ws_.library());
      for (const auto& entry : fs::directory_iterator(ws_.run)) {
        if (entry.path().extension() == ".OUT") Remove(entry.path());
      }
    };
    std::vector<std::string> extract_all;
    for (int i = 0; i < kPictureCount; ++i) {
      extract_all.push_back("EXTRACT");
      extract_all.push_back(TinyName(i));
    }
    // cat opens files that are there; EXTRACT makes each of its files. What making a file costs
    // here is what split costs per file, cutting as many bytes into as many files.
    constexpr std::size_t kTinyBytes = std::size_t{kTinyWidth} * kTinyHeight;
    const fs::path tiny_all = ws_.root / "tiny.all";
    const fs::path tiny_one = ws_.root / "tiny.one";
    WriteFile(tiny_all, Bytes(kTinyBytes * kPictureCount, 7));
    WriteFile(tiny_one, Bytes(kTinyBytes, 7));
    const fs::path pieces = ws_.root / "split-tiny";
    auto no_pieces = [pieces] {
      fs::remove_all(pieces);
      fs::create_directories(pieces);
    };
    auto split_job = [&](std::string label, const fs::path& from) {
      return Job{
          std::move(label),
          Command{{"split", "-b", std::to_string(kTinyBytes), "-a", "4", "-d", from.string(), "S"},
                  pieces,
                  "/dev/null"},
          no_pieces};
    };
    no_pieces();
    jobs = {
        TorvexJob(options_, ws_, "extract-tiny", extract_all, no_out_files),
        TorvexJob(options_, ws_, "extract-tiny-one", {"EXTRACT", TinyName(0)}, no_out_files),
        jobs[2],
        jobs[3],
        split_job("split-tiny", tiny_all),
        split_job("split-tiny-one", tiny_one),
    };
    m = MeasureTogether(jobs, options_.repeats);
    no_out_files();
    fs::remove_all(pieces);
    Remove(tiny_all);
    Remove(tiny_one);
    const double extract_per_file = (m[0].seconds - m[1].seconds) / files;
    const double cat_again = (m[2].seconds - m[3].seconds) / files;
    const double split_per_file = (m[4].seconds - m[5].seconds) / files;
    rows_.push_back(RatioRow("EXTRACT per file (1024 tiny pictures)",
                             "cat per file of the tiny BMPs", extract_per_file / cat_again, 1.3,
                             us(extract_per_file) + " vs " + us(cat_again)));
    rows_.push_back(RatioRow("EXTRACT per file (1024 tiny pictures)",
                             "split per file: the same bytes cut into 1024 new files",
                             extract_per_file / split_per_file, 1.3,
                             us(extract_per_file) + " vs " + us(split_per_file)));
  }

  void DelListRows() {
    double full_mb = static_cast<double>(fs::file_size(ws_.full_library())) / 1e6;
    // DEL and the copy both start from a full library put in place just before.
    // The sync right after the cp makes what the cp wrote reach the disk, as DEL with durability
    // on does with the library it writes: the two together are one baseline.
    auto fresh_copy = [this] {
      Install(ws_.full_library(), ws_.library());
      Remove(ws_.run / "COPY.RES");
    };
    // The same DEL without the syncs (TORVEX_SYNC=0), beside the cp alone.
    Job del_no_sync =
        TorvexJob(options_, ws_, "del-no-sync", {"DEL", "P0000"}, FreshLibrary(ws_.full_library()));
    del_no_sync.command.argv.insert(del_no_sync.command.argv.begin(), {"env", "TORVEX_SYNC=0"});
    std::vector<Job> jobs{
        TorvexJob(options_, ws_, "del", {"DEL", "P0000"}, FreshLibrary(ws_.full_library())),
        SystemJob(ws_, "cp-library", {"cp", "BMPUSER.RES", "COPY.RES"}, "/dev/null", fresh_copy),
        SystemJob(ws_, "sync-copy", {"sync", "COPY.RES"}, "/dev/null"),
        SystemJob(ws_, "copy-1mib", {launcher.string(), "--copy-1mib", "BMPUSER.RES", "COPY.RES"},
                  "/dev/null", fresh_copy),
        del_no_sync,
        // As every DEL after the first finds it: a backup to replace, the size of the library.
        TorvexJob(options_, ws_, "del-over-backup", {"DEL", "P0000"},
                  [this] {
                    Install(ws_.full_library(), ws_.library());
                    InstallSynced(ws_.full_library(), ws_.run / "BMPLIB.bak");
                  }),
    };
    std::vector<Measured> m = MeasureTogether(jobs, options_.repeats);
    std::string del_work =
        "DEL of one picture from the full library (" + Format("%.1f MB", full_mb) + ")";
    if (Knows(m[0])) {
      // Without the syncs beside cp, and as the program runs by default, with them, beside cp
      // and a sync of the copy.
      rows_.push_back(RatioRow(del_work + ", TORVEX_SYNC=0", "cp of the library file",
                               m[4].seconds / m[1].seconds, 1.1,
                               Ms(m[4].seconds) + " vs " + Ms(m[1].seconds)));
      const double cp_sync = FastestTogether(m[1], m[2]);
      rows_.push_back(RatioRow("DEL of the same, durability on",
                               "cp of the library, then sync of the copy", m[0].seconds / cp_sync,
                               1.1, Ms(m[0].seconds) + " vs " + Ms(cp_sync)));
      rows_.push_back(RatioRow("DEL of the same over a synced BMPLIB.bak as large, durability on",
                               "cp of the library, then sync of the copy", m[5].seconds / cp_sync,
                               1.1, Ms(m[5].seconds) + " vs " + Ms(cp_sync)));
      rows_.push_back(BoundRow("DEL of the same", "lower bound: copy through a 1 MiB buffer",
                               m[0].seconds, m[3].seconds));
      memory_.push_back({"DEL", m[0].peak_kb});
    } else {
      rows_.push_back(MissingRow(del_work, "cp of the library file", "<= 1.1x"));
    }
    Remove(ws_.run / "COPY.RES");

    // LIST leaves the library as it was (its index goes back unchanged), so both read the one
    // put in place here.
    Install(ws_.full_library(), ws_.library());
    Remove(ws_.run / "BMPLIB.bak");
    Remove(ws_.run / "COPY.RES");
    jobs = {
        TorvexJob(options_, ws_, "list", {"LIST"}),
        SystemJob(ws_, "cat-library", {"cat", "BMPUSER.RES"}, "/dev/null"),
    };
    m = MeasureTogether(jobs, options_.repeats);
    if (ReadFile(ws_.library()) != ReadFile(ws_.full_library())) {
      notes_.push_back("LIST changed the library it listed");
    }
    rows_.push_back(RatioRow("LIST of the full library", "cat of the library file to /dev/null",
                             m[0].seconds / m[1].seconds, 1.5,
                             Ms(m[0].seconds) + " vs " + Ms(m[1].seconds)));
    memory_.push_back({"LIST", m[0].peak_kb});
  }

  void ExtractRows() {
    std::vector<std::string> all;
    for (int i = 0; i < kPictureCount; ++i) {
      all.push_back("EXTRACT");
      all.push_back(PictureName(i));
    }
    auto no_out_files = [this] {
      for (const auto& entry : fs::directory_iterator(ws_.run)) {
        if (entry.path().extension() == ".OUT") Remove(entry.path());
      }
    };
    auto written_bytes = [this] {
      std::uintmax_t total = 0;
      for (const auto& entry : fs::directory_iterator(ws_.run)) {
        if (entry.path().extension() == ".OUT") total += entry.file_size();
      }
      return static_cast<double>(total);
    };
    Install(ws_.full_library(), ws_.library());
    double library_bytes = static_cast<double>(fs::file_size(ws_.library()));
    std::vector<Job> jobs{
        TorvexJob(options_, ws_, "extract-one", {"EXTRACT", "P0000"}, no_out_files),
        SystemJob(ws_, "cat-library-to-file", {"cat", "BMPUSER.RES"}, ws_.root / "cat-copy.out"),
    };
    std::vector<Measured> one = MeasureTogether(jobs, options_.repeats);
    double one_bytes = written_bytes();
    jobs[0] = TorvexJob(options_, ws_, "extract-all", all, no_out_files);
    std::vector<Measured> every = MeasureTogether(jobs, options_.repeats);
    double all_bytes = written_bytes();
    if (!Knows(one[0])) {
      rows_.push_back(
          MissingRow("EXTRACT of one picture", "cat of the library file", "<= 1.5x per byte"));
      rows_.push_back(MissingRow("EXTRACT of all 1024 in one run", "cat of the library file",
                                 "<= 1.5x per byte"));
      return;
    }
    auto per_byte = [&](const Measured& extract, double bytes, const Measured& cat) {
      return (extract.seconds / bytes) / (cat.seconds / library_bytes);
    };
    rows_.push_back(RatioRow("EXTRACT of one picture (per byte written)", "cat of the library file",
                             per_byte(one[0], one_bytes, one[1]), 1.5,
                             Ms(one[0].seconds) + " for " + Format("%.0f B", one_bytes) + " vs " +
                                 Ms(one[1].seconds) + " for " +
                                 Format("%.1f MB", library_bytes / 1e6)));
    rows_.push_back(RatioRow("EXTRACT of all 1024 in one run (per byte written)",
                             "cat of the library file", per_byte(every[0], all_bytes, every[1]),
                             1.5,
                             Ms(every[0].seconds) + " for " + Format("%.1f MB", all_bytes / 1e6) +
                                 " vs " + Ms(every[1].seconds)));
    SplitRow(every[0]);
    // A directory full of .OUT files would slow down every later command that looks up a name.
    no_out_files();
    memory_.push_back({"EXTRACT of one picture", one[0].peak_kb});
    memory_.push_back({"EXTRACT of all 1024", every[0].peak_kb});
  }

  // EXTRACT of all 1024 against the least that writing the same bytes into as many files costs:
  // split of them, one file in, 1024 out. Called with the .OUT files of the last EXTRACT in place.
  void SplitRow(const Measured& extract) {
    const fs::path all = ws_.root / "extracted.all";
    Remove(all);
    std::ofstream out(all, std::ios::binary);
    for (int i = 0; i < kPictureCount; ++i) {
      const Bytes bytes = ReadFile(ws_.run / (PictureName(i) + ".OUT"));
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    const fs::path pieces = ws_.root / "split";
    Job split{"split",
              Command{{"split", "-b", std::to_string(kPictureWidth * kPictureHeight), "-a", "4",
                       "-d", all.string(), "S"},
                      pieces,
                      "/dev/null"},
              [pieces] {
                fs::remove_all(pieces);
                fs::create_directories(pieces);
              }};
    const Measured m = MeasureTogether({split}, options_.repeats)[0];
    rows_.push_back(BoundRow("EXTRACT of all 1024 in one run",
                             "lower bound: split of the same bytes into 1024 files",
                             extract.seconds, m.seconds));
    fs::remove_all(pieces);
    Remove(all);
  }

  // SHOW with no display reachable writes the screen at its key wait to TORVEX01.PNG; the
  // baseline is a process that writes the same frame with libpng at the same settings.
  void ShowRow() {
    auto no_pngs = [this] {
      for (const auto& entry : fs::directory_iterator(ws_.run)) {
        if (entry.path().extension() == ".PNG") Remove(entry.path());
      }
    };
    Install(ws_.full_library(), ws_.library());
    Job show = TorvexJob(options_, ws_, "show", {"SHOW", "P0000"}, no_pngs);
    RunChecked(show);
    const fs::path shown = ws_.run / "TORVEX01.PNG";
    if (!fs::exists(shown)) {
      rows_.push_back(MissingRow("SHOW of a 320x200 picture without a display (to PNG)",
                                 "libpng writing the same frame", "<= 1.3x"));
      return;
    }
    const fs::path frame = ws_.root / "frame.raw";
    const fs::path written = ws_.root / "libpng.png";
    Remove(frame);
    const IndexedFrame shown_frame = ReadIndexedPng(shown);
    AppendRawFrame(frame, shown_frame);
    Job libpng = SystemJob(ws_, "libpng",
                           {launcher.string(), "--write-png", frame.string(), written.string()},
                           "/dev/null");
    // Both runs take a few milliseconds, so one descheduling moves the ratio by a third; ten
    // times the rounds cost well under a second and steady the fastest of each.
    const int rounds = 10 * options_.repeats;
    std::vector<Measured> m = MeasureTogether({show, libpng}, rounds);
    if (ReadFile(written) != ReadFile(shown)) {
      notes_.push_back("the PNG of SHOW differs from the one libpng writes of the same frame");
    }
    rows_.push_back(RatioRow(
        "SHOW of a 320x200 picture without a display (to PNG)",
        "libpng writing the same " + std::to_string(shown_frame.width) + "x" +
            std::to_string(shown_frame.height) + " indexed frame",
        m[0].seconds / m[1].seconds, 1.5,
        Ms(m[0].seconds) + " vs " + Ms(m[1].seconds) + ", fastest of " + std::to_string(rounds)));
    no_pngs();
    show_peak_kb_ = m[0].peak_kb;
  }

  // qarres export of the whole library to PNG, beside libpng writing the same indexed PNGs on as
  // many threads as qarres takes, and beside what a user would run instead on the same pictures:
  // netpbm (rawtopgm | pnmtopng per picture, from the raw rows that EXTRACT wrote; it has no
  // palette to write and no stream to unpack) and one Python process with Pillow writing the same
  // 8-bit palette PNGs from the same raw rows. Extracting the raw rows is not timed. The PNGs it
  // wrote are kept for the import row.
  void QarresRows() {
    const std::string work = "qarres export of 1024 pictures to PNG";
    const fs::path qarres = options_.torvex.parent_path() / "qarres" / "qarres";
    if (!fs::exists(qarres)) {
      rows_.push_back(MissingRow(work, "libpng writing the same PNGs", "<= 1.2x"));
      return;
    }
    const fs::path out = ws_.root / "export";
    auto fresh_out = [out] {
      fs::remove_all(out);
      fs::create_directories(out);
    };
    Install(ws_.full_library(), ws_.library());
    Job export_job = SystemJob(ws_, "qarres-export",
                               {qarres.string(), "export", "BMPUSER.RES", "-o", out.string()},
                               "/dev/null", fresh_out);
    RunChecked(export_job);
    std::vector<fs::path> exported;
    for (int i = 0; i < kPictureCount; ++i) exported.push_back(out / (PictureName(i) + ".png"));
    if (!std::all_of(exported.begin(), exported.end(),
                     [](const fs::path& png) { return fs::exists(png); })) {
      rows_.push_back(
          {work, "libpng writing the same PNGs", "not measured: files missing", "<= 1.2x", "NO"});
      return;
    }
    const fs::path pngs = ws_.root / "pngs";
    fs::remove_all(pngs);
    fs::create_directories(pngs);
    const fs::path frames = ws_.root / "export.raw";
    Remove(frames);
    for (const fs::path& png : exported) {
      fs::copy_file(png, pngs / png.filename());
      AppendRawFrame(frames, ReadIndexedPng(png));
    }
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const fs::path written = ws_.root / "libpng-export";
    Job libpng{"libpng-export",
               Command{{launcher.string(), "--write-qarres-pngs", frames.string(), written.string(),
                        std::to_string(threads)},
                       ws_.run,
                       "/dev/null"},
               [written] {
                 fs::remove_all(written);
                 fs::create_directories(written);
               }};
    std::vector<Measured> m = MeasureTogether({export_job, libpng}, options_.repeats);
    for (int i = 0; i < kPictureCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.png", i);
      if (ReadFile(written / name) != ReadFile(pngs / exported[i].filename())) {
        notes_.push_back("qarres export of " + PictureName(i) +
                         " differs from the PNG libpng writes of the same picture");
        break;
      }
    }
    rows_.push_back(RatioRow(
        work,
        "libpng writing the same 1024 indexed PNGs on " + std::to_string(threads) + " threads",
        m[0].seconds / m[1].seconds, 1.2, Ms(m[0].seconds) + " vs " + Ms(m[1].seconds)));
    const double export_seconds = m[0].seconds;
    fs::remove_all(written);
    Remove(frames);
    OtherExportRows(work, export_seconds, out, fresh_out);
    fs::remove_all(out);
    QarresImportRow(qarres, pngs);
    fs::remove_all(pngs);
    QarresSheetRow(qarres);
  }

  void OtherExportRows(const std::string& work, double export_seconds, const fs::path& out,
                       const std::function<void()>& fresh_out) {
    const bool have_netpbm = std::system(
                                 "command -v rawtopgm >/dev/null && "
                                 "command -v pnmtopng >/dev/null") == 0;
    const bool have_pillow = std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    if (!have_netpbm || !have_pillow) {
      rows_.push_back(MissingRow(work, "netpbm rawtopgm | pnmtopng; Pillow", "<= 1.0x"));
      notes_.push_back("the netpbm and Pillow rows need netpbm and python3-pil");
      return;
    }
    const fs::path raw = ws_.root / "raw";
    fs::remove_all(raw);
    fs::create_directories(raw);
    std::vector<std::string> extract_all;
    for (int i = 0; i < kPictureCount; ++i) {
      extract_all.push_back("EXTRACT");
      extract_all.push_back(PictureName(i));
    }
    RunChecked(TorvexJob(options_, ws_, "extract-for-baselines", extract_all));
    for (int i = 0; i < kPictureCount; ++i) {
      const std::string file = PictureName(i) + ".OUT";
      fs::rename(ws_.run / file, raw / file);
    }
    const std::string netpbm_script = "for f in '" + raw.string() +
                                      "'/*.OUT; do b=${f##*/}; rawtopgm -bottomfirst 320 200 "
                                      "\"$f\" | pnmtopng > '" +
                                      out.string() + "'/${b%.OUT}.png || exit 1; done";
    const std::string pillow_script =
        "import sys, os\n"
        "from PIL import Image\n"
        "pal = open('QARVGA.PAL', 'rb').read()\n"
        "n = pal[0] | pal[1] << 8\n"
        "rgb = b''.join(bytes((pal[2 + 4 * i + 2], pal[2 + 4 * i + 1], pal[2 + 4 * i]))"
        " for i in range(n))\n"
        "raw, out = sys.argv[1], sys.argv[2]\n"
        "for f in sorted(os.listdir(raw)):\n"
        "    im = Image.frombytes('P', (320, 200), open(os.path.join(raw, f), 'rb').read(),"
        " 'raw', 'P', 0, -1)\n"
        "    im.putpalette(rgb)\n"
        "    im.save(os.path.join(out, f[:-4] + '.png'))\n";
    std::vector<Job> jobs{
        SystemJob(ws_, "netpbm-export", {"sh", "-c", netpbm_script}, "/dev/null", fresh_out),
        SystemJob(ws_, "pillow-export",
                  {"/usr/bin/python3", "-c", pillow_script, raw.string(), out.string()},
                  "/dev/null", fresh_out),
    };
    const std::vector<Measured> m = MeasureTogether(jobs, options_.repeats);
    rows_.push_back(RatioRow(work, "netpbm rawtopgm | pnmtopng, per picture",
                             export_seconds / m[0].seconds, 1.0,
                             Ms(export_seconds) + " vs " + Ms(m[0].seconds)));
    rows_.push_back(RatioRow(work, "Pillow, one process", export_seconds / m[1].seconds, 1.0,
                             Ms(export_seconds) + " vs " + Ms(m[1].seconds)));
    fs::remove_all(raw);
  }

  // qarres import of the 1024 exported PNGs into a new library, beside the least that work costs
  // on the one thread import takes: libpng decoding the same files to their indices, each picture
  // packed and checked as the store does, and the packed bytes written and synced, as import
  // leaves its library on the disk.
  void QarresImportRow(const fs::path& qarres, const fs::path& pngs) {
    std::vector<std::string> argv{qarres.string(), "import", "BMPUSER.RES"};
    for (int i = 0; i < kPictureCount; ++i) {
      argv.push_back((pngs / (PictureName(i) + ".png")).string());
    }
    const fs::path packed = ws_.root / "packed.bin";
    std::vector<Job> jobs{
        SystemJob(ws_, "qarres-import", argv, "/dev/null",
                  [this] {
                    Remove(ws_.library());
                    Remove(ws_.run / "BMPLIB.bak");
                  }),
        SystemJob(ws_, "decode-pack-verify",
                  {launcher.string(), "--decode-pack-verify", pngs.string(),
                   std::to_string(kPictureCount), packed.string()},
                  "/dev/null"),
    };
    std::vector<Measured> m = MeasureTogether(jobs, options_.repeats);
    if (ReadFile(ws_.library()) != ReadFile(ws_.full_library())) {
      notes_.push_back("qarres import of the exported PNGs did not make the fixtures' library");
    }
    rows_.push_back(RatioRow("qarres import of 1024 PNGs, new library",
                             "lower bound: libpng decode + pack + check + write and sync, "
                             "one thread",
                             m[0].seconds / m[1].seconds, 1.3,
                             Ms(m[0].seconds) + " vs " + Ms(m[1].seconds)));
    Remove(packed);
  }

  // qarres sheet of the full library, beside libpng writing the same sheet from its indices at
  // the same settings.
  void QarresSheetRow(const fs::path& qarres) {
    const std::string work = "qarres sheet of the full library";
    Install(ws_.full_library(), ws_.library());
    const fs::path sheet = ws_.root / "sheet.png";
    Job sheet_job = SystemJob(ws_, "qarres-sheet",
                              {qarres.string(), "sheet", "BMPUSER.RES", "-o", sheet.string()},
                              "/dev/null", [sheet] { Remove(sheet); });
    RunChecked(sheet_job);
    const fs::path frame = ws_.root / "sheet.raw";
    const fs::path written = ws_.root / "libpng-sheet.png";
    Remove(frame);
    const IndexedFrame sheet_frame = ReadIndexedPng(sheet);
    AppendRawFrame(frame, sheet_frame);
    Job libpng = SystemJob(
        ws_, "libpng-sheet",
        {launcher.string(), "--write-qarres-png", frame.string(), written.string()}, "/dev/null");
    std::vector<Measured> m = MeasureTogether({sheet_job, libpng}, options_.repeats);
    if (ReadFile(written) != ReadFile(sheet)) {
      notes_.push_back("the qarres sheet differs from the PNG libpng writes of the same frame");
    }
    rows_.push_back(RatioRow(work,
                             "libpng writing the same " + std::to_string(sheet_frame.width) + "x" +
                                 std::to_string(sheet_frame.height) + " indexed sheet",
                             m[0].seconds / m[1].seconds, 1.2,
                             Ms(m[0].seconds) + " vs " + Ms(m[1].seconds)));
    Remove(sheet);
    Remove(frame);
    Remove(written);
  }

  // SLIDESHOW of the full library without a display writes its pages as PNG files; the baseline
  // is a process that writes the same pages with libpng at the same settings.
  void SlideshowRow() {
    auto no_pngs = [this] {
      for (const auto& entry : fs::directory_iterator(ws_.run)) {
        if (entry.path().extension() == ".PNG") Remove(entry.path());
      }
    };
    Install(ws_.full_library(), ws_.library());
    Job slideshow = TorvexJob(options_, ws_, "slideshow", {"SLIDESHOW"}, no_pngs);
    RunChecked(slideshow);
    std::vector<fs::path> pages;
    for (int i = 1;; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "TORVEX%02d.PNG", i);
      if (!fs::exists(ws_.run / name)) break;
      pages.push_back(ws_.run / name);
    }
    const std::string work = "SLIDESHOW of the full library without a display (to PNG)";
    if (pages.empty()) {
      rows_.push_back(MissingRow(work, "libpng writing the same pages", "<= 1.5x"));
      return;
    }
    const fs::path frames = ws_.root / "pages.raw";
    const fs::path written = ws_.root / "pages";
    Remove(frames);
    for (const fs::path& page : pages) AppendRawFrame(frames, ReadIndexedPng(page));
    Job libpng{"libpng-pages",
               Command{{launcher.string(), "--write-pages", frames.string(), written.string()},
                       ws_.run,
                       "/dev/null"},
               [written] {
                 fs::remove_all(written);
                 fs::create_directories(written);
               }};
    std::vector<Measured> m = MeasureTogether({slideshow, libpng}, options_.repeats);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "PAGE%04zu.PNG", i + 1);
      if (ReadFile(written / name) != ReadFile(pages[i])) {
        notes_.push_back("page " + std::to_string(i + 1) +
                         " of SLIDESHOW differs from the one libpng writes of the same frame");
        break;
      }
    }
    rows_.push_back(
        RatioRow(work, "libpng writing the same " + std::to_string(pages.size()) + " indexed pages",
                 m[0].seconds / m[1].seconds, 1.5, Ms(m[0].seconds) + " vs " + Ms(m[1].seconds)));
    no_pngs();
    fs::remove_all(written);
    Remove(frames);
  }

  void MemoryRows() {
    for (const MemoryFigure& figure : memory_) {
      double mb = static_cast<double>(figure.peak_kb) / 1024;
      rows_.push_back({"peak memory of " + figure.command, "", Format("%.1f MB", mb), "<= 16 MB",
                       mb <= kMemoryGoalMb ? "yes" : "NO"});
    }
    if (show_peak_kb_ > 0) {
      rows_.push_back({"peak memory of SHOW (to PNG)", "",
                       Format("%.1f MB", static_cast<double>(show_peak_kb_) / 1024), "-", "-"});
    }
  }

  void PrintSeries(const std::string& title, const std::string& size_name,
                   const std::vector<double>& sizes, const std::vector<double>& seconds) {
    std::printf("\n%s\n", title.c_str());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      std::printf("  %s = %4.0f  %9.2f ms\n", size_name.c_str(), sizes[k], seconds[k] * 1000);
    }
    GrowthFit fit = FitGrowth(sizes, seconds);
    std::printf("  linear:    %.3f ms + %.4f ms * %s  (R^2 %.4f)\n", fit.linear_a * 1e3,
                fit.linear_b * 1e3, size_name.c_str(), fit.linear_r2);
    std::printf("  quadratic: %.3f ms + %.4f ms * %s + %.3g ms * %s^2  (R^2 %.4f)\n",
                fit.quadratic_a * 1e3, fit.quadratic_b * 1e3, size_name.c_str(),
                fit.quadratic_c * 1e3, size_name.c_str(), fit.quadratic_r2);
    std::printf("  growth: %s\n", fit.verdict.c_str());
    std::fflush(stdout);
  }

  fs::path LibraryOf(int pictures) {
    fs::path path = ws_.libs / ("first" + std::to_string(pictures) + ".res");
    if (!fs::exists(path)) WriteFile(path, FirstPicturesOf(ReadFile(ws_.full_library()), pictures));
    return path;
  }

  void GrowthSeries() {
    std::printf("\nHow cost grows (fastest of %d runs each)\n", options_.growth_repeats);
    // A library of 1024 pictures has no free slot for a new one, so the largest ADD is into 1023.
    std::vector<double> sizes{1, 64, 256, 1023}, seconds;
    for (double n : have_add_ ? sizes : std::vector<double>{}) {
      Job add = TorvexJob(options_, ws_, "grow-add", {"ADD", "NEW.BMP"},
                          FreshLibrary(LibraryOf(static_cast<int>(n))));
      seconds.push_back(MeasureTogether({add}, options_.growth_repeats)[0].seconds);
    }
    if (have_add_) {
      PrintSeries("ADD of one new picture into a library of n pictures", "n", sizes, seconds);
    }

    sizes = {1, 64, 256, 1024};
    seconds.clear();
    for (double n : sizes) {
      Job del = TorvexJob(options_, ws_, "grow-del", {"DEL", "P0000"},
                          FreshLibrary(LibraryOf(static_cast<int>(n))));
      seconds.push_back(MeasureTogether({del}, options_.growth_repeats)[0].seconds);
    }
    PrintSeries("DEL of one picture from a library of n pictures", "n", sizes, seconds);

    sizes = {1, 16, 64, 256};
    seconds.clear();
    for (double k : have_add_ ? sizes : std::vector<double>{}) {
      std::string pattern = "REP" + std::to_string(static_cast<int>(k)) + "\\*.BMP";
      Job add = TorvexJob(options_, ws_, "grow-replace", {"ADD", pattern},
                          FreshLibrary(ws_.full_library()));
      seconds.push_back(MeasureTogether({add}, options_.growth_repeats)[0].seconds);
    }
    if (have_add_) {
      PrintSeries("ADD of a wildcard replacing k pictures of the full library", "k", sizes,
                  seconds);
    }
  }

  // Instructions of one run under callgrind, read from the "summary:" line of its profile.
  std::uint64_t Instructions(const std::string& label, std::vector<std::string> words,
                             std::function<void()> prepare) {
    fs::path profile = ws_.root / ("callgrind." + label);
    std::vector<std::string> argv{"valgrind", "--tool=callgrind",
                                  "--callgrind-out-file=" + profile.string(),
                                  options_.torvex.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    RunChecked({label, Command{argv, ws_.run, ws_.root / (label + ".out")}, std::move(prepare)});
    std::ifstream in(profile);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("summary:", 0) == 0) return std::stoull(line.substr(8));
    }
    throw std::runtime_error("no summary in " + profile.string());
  }

  void InstructionCounts() {
    std::printf("\nInstructions (callgrind, one run each, on the full library)\n");
    struct Count {
      std::string what;
      std::string label;
      std::vector<std::string> words;
    };
    const std::vector<Count> counts{
        {"start and end, no command", "cg-start", {}},
        {"ADD replacing one picture", "cg-add", {"ADD", "REP1\\*.BMP"}},
        {"DEL of one picture", "cg-del", {"DEL", "P0000"}},
        {"LIST", "cg-list", {"LIST"}},
    };
    for (const Count& count : counts) {
      if (!have_add_ && !count.words.empty() && count.words[0] == "ADD") continue;
      std::uint64_t ir = Instructions(count.label, count.words, FreshLibrary(ws_.full_library()));
      std::printf("  %-28s %15llu Ir\n", count.what.c_str(), static_cast<unsigned long long>(ir));
      std::fflush(stdout);
    }
  }

  Options options_;
  Workspace ws_;
  std::vector<Row> rows_;
  std::vector<MemoryFigure> memory_;
  std::vector<std::string> notes_;
  long show_peak_kb_ = 0;
  bool have_add_ = false;
  int cores_ = 1;
  std::string load_at_start_;
};

Options ParseOptions(int argc, char** argv) {
  if (argc < 3) {
    throw std::runtime_error(
        "usage: command_bench TORVEX WORKDIR [--repeats N] [--growth-repeats N] [--callgrind] "
        "[--codec-csv FILE]");
  }
  Options options;
  options.torvex = fs::absolute(argv[1]);
  options.work = fs::absolute(argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--repeats") {
      options.repeats = std::max(1, std::stoi(value()));
    } else if (arg == "--growth-repeats") {
      options.growth_repeats = std::max(1, std::stoi(value()));
    } else if (arg == "--callgrind") {
      options.callgrind = true;
    } else if (arg == "--codec-csv") {
      options.codec_csv = fs::absolute(value());
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--launch") return LaunchAndReport(argv[2], argv + 3);
  if (argc == 4 && std::string(argv[1]) == "--write-png") {
    return WriteFramesAsPng(argv[2], argv[3], false, PageSettings());
  }
  if (argc == 4 && std::string(argv[1]) == "--write-pages") {
    return WriteFramesAsPng(argv[2], argv[3], true, PageSettings());
  }
  if (argc == 4 && std::string(argv[1]) == "--write-qarres-png") {
    return WriteFramesAsPng(argv[2], argv[3], false, QarresSettings());
  }
  if (argc == 5 && std::string(argv[1]) == "--write-qarres-pngs") {
    return WriteFramesOnThreads(argv[2], argv[3], std::atoi(argv[4]));
  }
  if (argc == 5 && std::string(argv[1]) == "--decode-pack-verify") {
    return DecodePackVerify(argv[2], std::atoi(argv[3]), argv[4]);
  }
  if (argc == 4 && std::string(argv[1]) == "--copy-1mib")
    return CopyThroughBuffer(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--read-pack-verify") {
    return ReadPackVerify(std::atoi(argv[2]));
  }
  // Every run of the program is one without a display: SHOW writes PNG files, and no command
  // spends its time looking for a window system.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  try {
    Options options = ParseOptions(argc, argv);
    launcher = fs::canonical("/proc/self/exe");
    launch_report = options.work / "launch.report";
    std::printf("Making the fixtures in %s ...\n", options.work.c_str());
    std::fflush(stdout);
    Workspace ws = MakeWorkspace(options.work);
    std::printf("Commands: fastest of %d runs after one warm-up, each beside its baseline\n",
                options.repeats);
    std::fflush(stdout);
    CommandBench(options, ws).Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
