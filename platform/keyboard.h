#pragma once

namespace torvex {

// The console's key wait and its return to text mode, as the viewer uses them. How a key reaches
// the program (a window, or none at all) is the platform's business.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for one key press.
  virtual void WaitKey() = 0;
  // The screen has changed mode outside a key wait (the return to text mode), so whatever shows
  // the screen can follow it.
  virtual void ScreenChanged() {}
};

}  // namespace torvex
