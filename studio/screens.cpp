/*
 * Runs the emulated display hardware without a user, to find what each adapter can show and to
 * draw one picture as a PNG. ProbeAdapters builds a fresh machine per adapter table entry and
 * records the detected name and the accepted modes, which ScreensJson turns into text.
 * DrawShowScreen also builds a machine, starts the viewer on it, shows the picture and encodes the
 * machine's frame. Its console writes to strings, so a failed start can be returned as text.
 */
#include "studio/screens.h"

#include <array>

#include "app/qarres/json.h"
#include "library/library.h"
#include "platform/display/frame_image.h"
#include "platform/display/png_file.h"
#include "platform/dos/console.h"
#include "platform/pc/machine.h"
#include "video/driver.h"

namespace torvex::studio {

namespace {

constexpr std::array<ScreenMode, 3> kShowModes = {{{640, 480}, {800, 600}, {1024, 768}}};

// The screen has no one in front of it: a key wait is over at once.
class NoKeys : public Keyboard {
 public:
  void WaitKey() override {}
};

}  // namespace

std::vector<ScreenAdapter> ProbeAdapters() {
  std::vector<ScreenAdapter> adapters;
  for (const pc::AdapterEntry& entry : pc::AdapterTable()) {
    ScreenAdapter adapter{
        .kind = entry.kind, .id = std::string(entry.name), .name = "none", .modes = {}};
    const std::unique_ptr<pc::Machine> machine = pc::MakeMachine(entry.kind);
    video::VideoSystem video(*machine);
    video::InitVideo(video);
    // Without a detected driver the name stays "none"; the modes below are tried all the same.
    if (video::DetectAdapter(video)) adapter.name = video.ActiveDriver.DriverName;
    for (const ScreenMode mode : kShowModes) {
      // Asks for 8 bits per pixel, which is 256 colours. A refused mode is left out, so the list
      // may end up empty.
      if (video::SetVideoMode(video, mode.width, mode.height, 8)) adapter.modes.push_back(mode);
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

std::string ScreensJson(const std::vector<ScreenAdapter>& adapters) {
  std::string json = "{\"adapters\": [";
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const ScreenAdapter& adapter = adapters[i];
    json += (i == 0 ? "\n  " : ",\n  ");
    json += "{\"id\": " + qarres::JsonString(adapter.id) +
            ", \"name\": " + qarres::JsonString(adapter.name) + ", \"modes\": [";
    for (std::size_t m = 0; m < adapter.modes.size(); ++m) {
      const std::string width = std::to_string(adapter.modes[m].width);
      const std::string height = std::to_string(adapter.modes[m].height);
      json += m == 0 ? "{\"id\": \"" : ", {\"id\": \"";
      json += width;
      json += 'x';
      json += height;
      json += "\", \"width\": ";
      json += width;
      json += ", \"height\": ";
      json += height;
      json += '}';
    }
    json += "]}";
  }
  return json + "\n]}\n";
}

ScreenPage DrawShowScreen(const std::filesystem::path& directory, pc::AdapterKind adapter,
                          ScreenMode mode, const library::IndexEntry& entry,
                          viewer::PictureBuffer picture) {
  ScreenPage page;
  const std::unique_ptr<pc::Machine> machine = pc::MakeMachine(adapter);
  dos::FileServices files(directory);
  files.SetReadOnly();
  std::string lines;
  std::string reports;
  // The console is given the addresses of both strings, so they are declared before it and outlive
  // it.
  dos::Console console(&lines, &reports, "qarres");
  // A library state that opens nothing: the drawing reads the palette and the font through its
  // file services and says what it misses on its console.
  library::LibraryState library(files, console);
  video::VideoSystem video(*machine, &files);
  NoKeys keys;
  viewer::ViewerState viewer(library, video, keys);
  try {
    // A Halt from here is turned into a refusal, worded by what the console put in `lines`, less
    // the trailing line ends.
    viewer::StartGraphics(viewer, mode.width, mode.height);
  } catch (const dos::Halt&) {
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) lines.pop_back();
    page.refusal = lines.empty() ? "the screen cannot be set" : lines;
    return page;
  }
  viewer::ShowPictureBuffer(viewer, entry, std::move(picture));
  // The frame is read only after the picture has been shown; an empty result from EncodePng means
  // failure.
  page.png = display::EncodePng(display::FrameRows(machine->Frame()));
  if (page.png.empty()) page.refusal = "the screen could not be written as PNG";
  return page;
}

}  // namespace torvex::studio
