#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/display/frame_image.h"

namespace torvex::display {

class Window;

// A window object when a display is reachable (it appears at the first WaitKey), else null. When
// a display was named but cannot be used, `subject` and `reason` say which and why, for the
// person: without a window the screen goes to PNG files.
struct WindowOpening {
  std::unique_ptr<Window> window;
  std::string subject;
  std::string reason;
};

// A window on the display that shows the emulated screen. Only builds with SDL2 can open one.
class Window {
 public:
  static WindowOpening OpenIfDisplayReachable();

  virtual ~Window() = default;
  // Shows `image` under `title` and waits for a key press in the window; closing the window
  // counts as a key. The window opens at the largest whole scale of the image that fits the
  // desktop, and whatever size it is given later the image stays scaled by a whole factor,
  // pixel for pixel, centred on black. `on_shown` runs once the image is on the screen, before
  // the wait. A key that the BIOS would deliver as two
  // characters (the arrows, the function keys) answers this wait and the next. The wait also ends
  // once `interrupt` (when given) is set, so that Ctrl-C in the terminal stops the run. False, at
  // once, when the window cannot be brought up, so that the screen reaches the person another way.
  virtual bool WaitKey(const RgbImage& image, std::string_view title,
                       const volatile std::sig_atomic_t* interrupt,
                       const std::function<void()>& on_shown) = 0;
  // Takes the window off the screen until the next WaitKey.
  virtual void Hide() = 0;
};

}  // namespace torvex::display
