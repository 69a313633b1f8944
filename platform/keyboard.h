#pragma once

#include <string_view>

namespace torvex {

// The console's key wait and its return to text mode, as the viewer uses them. How a key reaches
// the program (a window, or none at all) is the platform's business.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for one key press.
  virtual void WaitKey() = 0;
  // What the screen shows at the next key wait ("SHOW SPIDER", "SLIDESHOW page 2"), and a message
  // on it that the person must not miss ("SPIDER", "no such picture ..."), so that whatever shows
  // the screen can say so: a window in its title, PNG pages on standard error.
  virtual void Describe(std::string_view /*caption*/, std::string_view /*subject*/ = {},
                        std::string_view /*notice*/ = {}) {}
  // The screen has changed mode outside a key wait (the return to text mode), so whatever shows
  // the screen can follow it.
  virtual void ScreenChanged() {}
};

}  // namespace torvex
