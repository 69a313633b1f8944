/*
 * Runs the program in-process on an emulated machine and keeps, for each key wait, a count of
 * visible pixels per palette index. A test fills a directory with PrepareDirectory, calls
 * RunWithScreen, and then hands the library bytes from before the run to ExpectNoPictureLost.
 * RunWithScreen gives app::RunProgram a keyboard whose WaitKey reads the machine's frame and
 * returns at once, so a run needs no user and leaves one page per wait.
 */
#include "tests/damaged/damaged_run.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/program.h"
#include "platform/display/frame_image.h"
#include "platform/pc/machine.h"
#include "tests/viewer/viewer_fixtures.h"
#include "video/video_system.h"

namespace torvex::test {
namespace {

class NotingKeyboard : public Keyboard {
 public:
  NotingKeyboard(pc::Machine& machine, std::vector<ShownPage>& pages)
      : machine_(machine), pages_(pages) {}
  void WaitKey() override {
    const pc::DisplayFrame frame = machine_.Frame();
    ShownPage page;
    if (!frame.text_mode) {
      for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::size_t line = frame.display_start + std::size_t{y} * frame.bytes_per_line;
        for (std::uint32_t x = 0; x < frame.width; ++x) ++page.pixels_of[frame.memory[line + x]];
      }
      const pc::DacEntry& dac = frame.dac[kProbeIndex];
      page.game_colours =
          ShownColour(kProbeIndex) == std::array<std::uint8_t, 3>{display::DacTo8Bit(dac.red),
                                                                  display::DacTo8Bit(dac.green),
                                                                  display::DacTo8Bit(dac.blue)};
    }
    // A wait in text mode still adds a page, with every count at zero, so the number of pages is
    // the number of waits.
    pages_.push_back(page);
  }

 private:
  pc::Machine& machine_;
  std::vector<ShownPage>& pages_;
};

}  // namespace

void PrepareDirectory(const TempDir& dir, const Bytes& library) {
  dir.Write("BMPUSER.RES", library);
  dir.Write("QARVGA.PAL", GamePaletteFile());
  dir.Write("font8x8.fnt", SolidFont());
}

BmpFile GameColourBmp(std::int32_t width, std::int32_t height, std::uint8_t colour) {
  const Bytes palette = GamePaletteFile();
  BmpFile bmp{.width = width, .height = height};
  for (std::size_t i = 0; i < 256; ++i) {
    // Two count bytes come before the table, so entry 5 starts at byte 22. Its bytes are taken in
    // reverse to give red, green, blue.
    const std::uint8_t* entry = &palette[2 + 4 * i];  // blue, green, red, unused
    bmp.colors.push_back({entry[2], entry[1], entry[0]});
  }
  // The sign of the height is dropped: -4 and 4 both need four rows of pixels.
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
  bmp.pixels.assign(Stride(static_cast<std::size_t>(width)) * rows, colour);
  return bmp;
}

ScreenRun RunWithScreen(const TempDir& dir, std::string_view command_line) {
  ScreenRun run;
  std::unique_ptr<pc::Machine> machine = pc::MakeMachine(pc::AdapterKind::kVesaS3);
  // Keeps references to the machine and to run.pages, so both must exist before it and outlive the
  // run.
  NotingKeyboard keyboard(*machine, run.pages);
  dos::FileServices files(dir.path(), dir.path());
  std::string out;
  dos::Console console(&out);
  video::VideoSystem video(*machine, &files);
  app::RunServices platform{files, console, &video, &keyboard};
  const std::vector<std::string> words = app::SplitCommandTail(command_line);
  run.exit_code = app::RunProgram(words, platform);
  const std::string banner = BannerText();
  EXPECT_EQ(out.substr(0, banner.size()), banner);
  // Output shorter than the banner gives an empty string here instead of a std::out_of_range from
  // substr.
  run.out = out.substr(std::min(out.size(), banner.size()));
  return run;
}

void ExpectNoPictureLost(const TempDir& dir, const Bytes& before) {
  constexpr std::string_view library_name = "BMPUSER.RES";
  const auto in_library = StoredPictures(dir.Read(library_name));
  const auto in_backup = StoredPictures(dir.Read("BMPLIB.bak"));
  for (const auto& [name, bytes] : StoredPictures(before)) {
    auto kept = [&](const std::map<std::string, Bytes>& found) {
      auto it = found.find(name);
      return it != found.end() && it->second == bytes;
    };
    EXPECT_TRUE(kept(in_library) || kept(in_backup)) << "lost " << name;
  }
  // With only the backup left there is no index for LIST to load.
  if (!dir.Exists(library_name)) return;
  const RunResult list = RunTorvex(dir, "LIST");
  EXPECT_EQ(list.out.find("Uable to load index"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("Bad characters detected"), std::string::npos) << list.out;
}

}  // namespace torvex::test
