#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "graphics/text.h"
#include "library/library.h"
#include "platform/keyboard.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::viewer {

// What SHOW and SLIDESHOW work with over a run: the open library, the video hardware, the key
// wait, and the graphics state that is set up once.
struct ViewerState {
  ViewerState(library::LibraryState& library_state, video::VideoSystem& video_system,
              Keyboard& key_wait)
      : library(library_state),
        video(video_system),
        keyboard(key_wait),
        text(library_state.files) {}

  library::LibraryState& library;
  video::VideoSystem& video;
  Keyboard& keyboard;
  graphics::TextState text;
  bool GraphicsStarted = false;
  // The lines for a missing font and a missing game palette are written once a run, when a mode
  // is set.
  bool font_missing = false;
  bool palette_miss_reported = false;
};

// A picture read from the library, rows as stored. `pixels.size()` is the allocated size: Rlen +
// 128 for a packed picture, Clen otherwise.
struct PictureBuffer {
  std::vector<std::uint8_t> pixels;
};

// What the switches before a graphics command ask of it.
struct GraphicsRequest {
  std::uint16_t width = 800;
  std::uint16_t height = 600;
  bool VesaAllowed = true;
  bool AcceleratorAllowed = true;
};

// The video hardware and the key wait of a run, as the platform hands them over.
struct GraphicsDevices {
  video::VideoSystem* video = nullptr;
  Keyboard* keyboard = nullptr;
  // Where the fonts installed with the program are; empty when there are none.
  std::filesystem::path installed_fonts = {};
};

// The graphics side of a run, from the first SHOW or SLIDESHOW to the last: the display is brought
// up once, each command sets its mode and goes back to text mode after its last key wait. Without
// a display, or when the mode cannot be set, a command stops the run with "unable to initialize
// WxH graphics".
class GraphicsSession {
 public:
  // `connect` is asked for the display at the first graphics command, and only then, so that a
  // run of library commands never builds the emulated PC; what it gives is kept for the run.
  GraphicsSession(library::LibraryState& library, std::function<GraphicsDevices()> connect)
      : library_(library), connect_(std::move(connect)) {}

  // SHOW: the named picture at the top left, then one key wait.
  void Show(const GraphicsRequest& request, std::string_view name);
  // SLIDESHOW: every picture of the library, page by page.
  void SlideShow(const GraphicsRequest& request);

 private:
  ViewerState& Begin(const GraphicsRequest& request);
  void End();

  library::LibraryState& library_;
  std::function<GraphicsDevices()> connect_;
  std::optional<GraphicsDevices> devices_;
  std::optional<ViewerState> viewer_;
};

// Sets up the driver and the 8x8 font once per run, then sets the requested mode with 8 bits per
// pixel and loads the game palette into the DAC. A mode that cannot be set stops the run with
// "unable to initialize WxH graphics".
void StartGraphics(ViewerState& viewer, std::uint16_t requested_width,
                   std::uint16_t requested_height);

// Reads slot `slot` of the open library and unpacks it when it is packed.
PictureBuffer ReadPicture(library::LibraryState& library, int slot);

// Reverses the order of `height` rows of RoundUp4(width) bytes, in place, through one row buffer
// of 1024 bytes; wider rows are swapped in pieces of that size. Only the rows `buffer` holds whole
// are counted.
void FlipRows(std::span<std::uint8_t> buffer, std::int16_t width, std::int16_t height);

// n rounded up to a multiple of 8, in 16 bits.
constexpr std::uint16_t RoundUp8(std::uint16_t n) {
  return static_cast<std::uint16_t>((n + 7u) & ~7u);
}

// Draws the named picture with its top-left pixel at (x, y), or "Cannot find picture: NAME" at
// (5, 5) when the library has no picture of that name; false then.
bool ShowPicture(ViewerState& viewer, std::int16_t x, std::int16_t y, std::string_view name);

// Draws a picture read already (its rows as the library stores them) with its top-left pixel at
// (0, 0), as SHOW draws it.
void ShowPictureBuffer(ViewerState& viewer, const library::IndexEntry& entry,
                       PictureBuffer picture);

// Draws every named picture page by page with its name beneath, waiting for a key before each new
// page and after the last.
void SlideShow(ViewerState& viewer);

}  // namespace torvex::viewer
