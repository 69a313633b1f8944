#include "library/remap_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace torvex::library {
namespace {

// One line of the report, put together without allocating.
class ReportLine {
 public:
  ReportLine& operator<<(std::string_view text) {
    const std::size_t room = static_cast<std::size_t>(text_.data() + text_.size() - end_);
    end_ = std::copy_n(text.data(), std::min(text.size(), room), end_);
    return *this;
  }
  ReportLine& operator<<(unsigned value) {
    end_ = std::to_chars(end_, text_.data() + text_.size(), value).ptr;
    return *this;
  }
  std::string_view view() const {
    return {text_.data(), static_cast<std::size_t>(end_ - text_.data())};
  }

 private:
  std::array<char, 96> text_{};  // the longest line is under 60 characters
  char* end_ = text_.data();
};

}  // namespace

void WriteRemapReport(dos::Console& out, const bmp::RemapReport& report) {
  // Every line goes out at once on standard output; the report of one picture can run to 512
  // lines, so it is handed over in one piece.
  std::string text;
  text.reserve(report.unmatched.size() * 2 * 48);
  auto line = [&text](const ReportLine& made) {
    text += made.view();
    text += '\n';
  };
  for (const bmp::UnmatchedColor& c : report.unmatched) {
    const unsigned red = c.red;
    const unsigned green = c.green;
    const unsigned blue = c.blue;
    if (c.used) {
      const bmp::PaletteEntry& k = c.best_fit_color;
      line(ReportLine() << "**- Unable to MAP color #" << unsigned{c.index} << " [" << red << "/"
                        << green << "/" << blue << "]");
      line(ReportLine() << "    Mapped in best-fit #" << unsigned{c.best_fit} << "["
                        << unsigned{k.red} << "/" << unsigned{k.green} << "/" << unsigned{k.blue}
                        << "]");
    } else {
      line(ReportLine() << "**- Bogus color #" << unsigned{c.index} << "(r=" << red
                        << ",g=" << green << ",b=" << blue << ") remapped to black.");
    }
  }
  if (report.inexact_colors > 0) {
    text += "**- Unable to MAP " + std::to_string(report.inexact_colors) + " of " +
            std::to_string(report.distinct_colors) + " colors exactly; mapped in best-fit.\n";
  }
  if (!text.empty()) out.Write(text);
}

}  // namespace torvex::library
