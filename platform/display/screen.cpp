#include "platform/display/screen.h"

#include <cstdio>

#include "platform/display/png_file.h"
#include "platform/display/window.h"

namespace torvex::display {

Screen::Screen(pc::Machine& machine, dos::Console& console, std::filesystem::path directory,
               ScreenOutput output)
    : machine_(machine),
      console_(console),
      directory_(std::move(directory)),
      window_wanted_(output == ScreenOutput::kWindowIfPossible) {}

Screen::Screen(pc::Machine& machine, dos::Console& console, std::filesystem::path directory,
               std::unique_ptr<Window> window)
    : machine_(machine),
      console_(console),
      directory_(std::move(directory)),
      window_(std::move(window)) {}

Screen::~Screen() = default;

std::string Screen::NextPngName() const {
  char name[32];
  std::snprintf(name, sizeof name, "TORVEX%02d.PNG", pngs_written_ + 1);
  return name;
}

void Screen::WaitKey() {
  const RgbImage image = FrameImage(machine_.Frame());
  // The window (and SDL with it) is brought in at the first wait that has a picture to show, not
  // before: most runs never show one.
  if (window_wanted_ && !image.rgb.empty()) {
    window_wanted_ = false;
    window_ = Window::OpenIfDisplayReachable();
  }
  if (window_) {
    // What the program printed so far belongs in front of the person before the wait.
    console_.Flush();
    if (window_->WaitKey(image, interrupt_flag_)) return;
  }
  // A key wait on the text screen has nothing new to show.
  if (image.rgb.empty()) return;
  WritePng(image);
}

void Screen::ScreenChanged() {
  if (window_ && machine_.Frame().text_mode) window_->Hide();
}

void Screen::WritePng(const RgbImage& image) {
  const std::string name = NextPngName();
  ++pngs_written_;
  // The line goes out before the file is written, so it stays in order with the program's own.
  if (WritePngFile(directory_ / name, image)) {
    console_.WriteLine("Screen saved as " + name);
  } else {
    console_.WriteLine("Cannot write " + name);
  }
}

}  // namespace torvex::display
