#pragma once

#include <csignal>
#include <memory>

#include "platform/display/frame_image.h"

namespace torvex::display {

// A window on the display that shows the emulated screen. Only builds with SDL2 can open one.
class Window {
 public:
  // A window object when a display is reachable (it appears at the first WaitKey), else null.
  static std::unique_ptr<Window> OpenIfDisplayReachable();

  virtual ~Window() = default;
  // Shows `image` (the mode's size, small modes scaled up) and waits for a key press in the
  // window; closing the window counts as a key. A key that the BIOS would deliver as two
  // characters (the arrows, the function keys) answers this wait and the next. The wait also ends
  // once `interrupt` (when given) is set, so that Ctrl-C in the terminal stops the run. False, at
  // once, when the window cannot be brought up, so that the screen reaches the person another way.
  virtual bool WaitKey(const RgbImage& image, const volatile std::sig_atomic_t* interrupt) = 0;
  // Takes the window off the screen until the next WaitKey.
  virtual void Hide() = 0;
};

}  // namespace torvex::display
