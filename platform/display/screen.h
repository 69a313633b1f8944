#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/display/frame_image.h"
#include "platform/dos/console.h"
#include "platform/keyboard.h"
#include "platform/pc/machine.h"

namespace torvex::display {

class Window;

enum class ScreenOutput {
  kWindowIfPossible,  // a window when the build has SDL2 and a display is reachable, else PNG
  kPngFiles,
};

// How the emulated screen reaches a person, and where the program's key waits are answered.
// With a window, every key wait brings the window up to date and ends at a key press in it (or
// when the window is closed). Without one, and whenever the window cannot be brought up, a key
// wait writes the screen to the next of TORVEX01.PNG, TORVEX02.PNG, ... in `directory`, prints
// one line naming the file, and goes on.
class Screen : public Keyboard {
 public:
  Screen(pc::Machine& machine, dos::Console& console, std::filesystem::path directory,
         ScreenOutput output = ScreenOutput::kWindowIfPossible);
  // The same with the given window (none: PNG files only).
  Screen(pc::Machine& machine, dos::Console& console, std::filesystem::path directory,
         std::unique_ptr<Window> window);
  ~Screen() override;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void WaitKey() override;
  void ScreenChanged() override;
  void Describe(std::string_view caption, std::string_view subject = {},
                std::string_view notice = {}) override;

  // A flag that a signal handler sets; a key wait in the window ends once it is set, and the
  // run's next file operation then stops it.
  void WatchInterrupt(const volatile std::sig_atomic_t* flag) { interrupt_flag_ = flag; }

  // True once a window is in use (it is looked for at the first key wait with a picture).
  bool has_window() const { return window_ != nullptr; }
  // The name the next PNG file gets.
  std::string NextPngName() const;
  // The window's title at the next key wait.
  std::string Title() const;

 private:
  void WritePng(const IndexedScreen& image);

  pc::Machine& machine_;
  dos::Console& console_;
  std::filesystem::path directory_;
  std::unique_ptr<Window> window_;
  bool window_wanted_ = false;  // a window is to be tried at the next wait with a picture
  int pngs_written_ = 0;
  bool told_where_to_press_ = false;
  // What Describe gave for the next key wait.
  std::string caption_;
  std::string subject_;
  std::string notice_;
  const volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
};

// True when this build can open windows (it was built with SDL2).
bool WindowsBuiltIn();

}  // namespace torvex::display
