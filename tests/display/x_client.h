#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/frame_image.h"

namespace torvex::test {

// A connection to an X display, for looking at the windows another process shows. Kept apart so
// that the Xlib headers' macros stay out of the tests.
class XClient {
 public:
  static std::unique_ptr<XClient> Connect(const std::string& display_name);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // The first top-level window whose title begins with `name`, or 0.
  std::uint64_t FindWindow(const std::string& name);
  int CountWindows(const std::string& name);
  // The window's title as the window manager shows it (UTF-8).
  std::string Title(std::uint64_t window);
  // Gives the window a new size at the top left of the screen, as a person dragging it there
  // and then its corner does (a window partly off the screen cannot be captured).
  void Resize(std::uint64_t window, int width, int height);
  // What the window shows now (empty when it cannot be read).
  display::RgbImage Capture(std::uint64_t window, int width, int height);
  std::pair<int, int> Size(std::uint64_t window);
  // Sends the window a press and release of the space bar.
  void PressKey(std::uint64_t window);
  // Asks the window to close, as a window manager's close button does.
  void Close(std::uint64_t window);

 private:
  explicit XClient(void* display) : display_(display) {}
  std::vector<std::uint64_t> WindowsNamed(const std::string& name);
  void* display_;
};

}  // namespace torvex::test
