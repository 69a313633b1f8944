// BlitImage of a full 800x600 screen and the processor's ClearScreen through the emulated banks,
// each beside a plain memcpy / memset of the same bytes measured in the same run. The closing lines
// give the ratios (goal: within 2x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graphics/blit.h"
#include "platform/pc/machine.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace {

using namespace torvex;

// 480000 bytes, one per pixel at 8 bits.
constexpr std::size_t kScreenBytes = 800 * 600;
// The screen fills a little over 7 banks of 65536 bytes, so 8 whole banks, 524288 bytes, are
// counted for both the clear and its memset baseline.
constexpr std::size_t kClearedBytes = 8 * 65536;  // 800x600 clears banks 7 to 0

// The machine is declared before the video system because members are built in that order and
// video takes a reference to it; destruction runs the other way, so video goes first.
struct Screen800x600 {
  Screen800x600() : machine(pc::MakeMachine(pc::AdapterKind::kVesa)), video(*machine) {
    video::InitVideo(video);
    video::DetectAdapter(video);
    if (!video::SetVideoMode(video, 800, 600, 8)) throw std::runtime_error("no 800x600 mode");
  }
  std::unique_ptr<pc::Machine> machine;
  video::VideoSystem video;
};

void BM_BlitImageFullScreen(benchmark::State& state) {
  // Setting up the screen and the picture stays outside the loop, so neither is timed.
  Screen800x600 screen;
  std::vector<std::uint8_t> picture(kScreenBytes);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  for (auto _ : state) {
    graphics::BlitImage(screen.video, 0, 0, 800, 600, picture);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScreenBytes));
}
BENCHMARK(BM_BlitImageFullScreen);

void BM_MemcpyFullScreen(benchmark::State& state) {
  std::vector<std::uint8_t> from(kScreenBytes, 3);
  std::vector<std::uint8_t> to(kScreenBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kScreenBytes);
    // Letting the pointer escape makes the buffer count as observed memory, and the clobber then
    // forces the copy to be kept; without them the compiler could drop it.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kScreenBytes));
}
BENCHMARK(BM_MemcpyFullScreen);

void BM_ClearScreenProcessor(benchmark::State& state) {
  Screen800x600 screen;
  std::uint16_t colour = 0;
  for (auto _ : state) {
    graphics::ClearScreen(screen.video, ++colour);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kClearedBytes));
}
BENCHMARK(BM_ClearScreenProcessor);

void BM_MemsetClearedBanks(benchmark::State& state) {
  std::vector<std::uint8_t> to(kClearedBytes);
  int colour = 0;
  for (auto _ : state) {
    // The increment comes before the mask, so the fill value changes on each pass and goes from
    // 255 back to 0.
    std::memset(to.data(), ++colour & 0xFF, kClearedBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kClearedBytes));
}
BENCHMARK(BM_MemsetClearedBanks);

// Prints the usual table, then each subject's time as a multiple of its baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median of the repetitions stands for the benchmark.
    for (const Run& run : runs) {
      // The function name leaves out suffixes such as a repetition count, so it still matches the
      // plain names given to Ratio.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        // Without repetitions this time is final. With times of 10, 11 and 15 it holds 15 until
        // the median, 11, replaces it; after that a plain run can't overwrite the median.
        if (!medians_.count(name)) times_[name] = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "median") {
        medians_.insert(name);
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The ratios wait until all runs are reported, so the order of subject and baseline doesn't
  // matter.
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("BM_BlitImageFullScreen", "BM_MemcpyFullScreen");
    Ratio("BM_ClearScreenProcessor", "BM_MemsetClearedBanks");
  }

 private:
  void Ratio(const std::string& subject, const std::string& baseline) {
    // A filter may have left out either benchmark, and then no line is printed. Counting first
    // also keeps operator[] from adding a zero entry. Times of 150 and 100 print 1.50x.
    if (!times_.count(subject) || !times_.count(baseline) || times_[baseline] <= 0) return;
    std::printf("%s / %s = %.2fx\n", subject.c_str(), baseline.c_str(),
                times_[subject] / times_[baseline]);
  }
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so it must run before the check that rejects
  // whatever remains.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
