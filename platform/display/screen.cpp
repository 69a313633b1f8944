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

std::string Screen::Title() const {
  return caption_.empty() ? "TORVEX \u2014 press a key"
                          : "TORVEX \u2014 " + caption_ + " \u2014 press a key";
}

void Screen::Describe(std::string_view caption, std::string_view subject, std::string_view notice) {
  caption_ = caption;
  subject_ = subject;
  notice_ = notice;
}

void Screen::WaitKey() {
  const pc::DisplayFrame frame = machine_.Frame();
  const bool picture = !frame.text_mode && frame.width > 0 && frame.height > 0;
  // A description holds for one wait.
  const std::string subject = std::move(subject_);
  const std::string notice = std::move(notice_);
  subject_.clear();
  notice_.clear();
  // The window (and SDL with it) is brought in at the first wait that has a picture to show, not
  // before: most runs never show one.
  if (window_wanted_ && picture) {
    window_wanted_ = false;
    WindowOpening opening = Window::OpenIfDisplayReachable();
    window_ = std::move(opening.window);
    if (!window_ && !opening.reason.empty()) console_.Report(opening.subject, opening.reason);
  }
  if (window_) {
    // What the program printed so far belongs in front of the person before the wait.
    console_.Flush();
    // The terminal looks as if it hung while the window waits, so the first wait says where
    // the key goes.
    auto tell_where_to_press = [this] {
      if (told_where_to_press_) return;
      told_where_to_press_ = true;
      console_.Report("window", "the screen is shown in the window \"" + Title() +
                                    "\"; press a key there to go on (this terminal does not "
                                    "take the key)");
    };
    if (window_->WaitKey(FrameImage(frame), Title(), interrupt_flag_, tell_where_to_press)) {
      return;
    }
  }
  // A key wait on the text screen has nothing new to show.
  if (!picture) return;
  // The page is written as the card holds it, an index per pixel and the DAC's colours: a third
  // of the bytes to compress, and the same colours seen. The rows go to the encoder straight from
  // video memory.
  WritePng(FrameRows(frame));
  // The page shows a message that no one sees before the run goes on.
  if (!notice.empty()) console_.Report(subject, notice);
}

void Screen::ScreenChanged() {
  if (window_ && machine_.Frame().text_mode) window_->Hide();
}

void Screen::WritePng(const IndexedScreen& image) {
  const std::string name = NextPngName();
  ++pngs_written_;
  // Standard output holds the tool's own lines only, so the pages are named on standard error,
  // after what standard output holds so far.
  const png::PngWrite written = WritePngFile(directory_ / name, image);
  if (written.ok) {
    console_.Report(name, "screen saved");
  } else {
    console_.Report(
        name, "cannot be written (" + written.reason + "); this page of the screen is not saved");
  }
}

}  // namespace torvex::display
