/*
 * Turns measured values into text and prints the rows as a table with bars between the columns,
 * measuring all rows first because the widths must be known before the first line goes out.
 */
#include "bench/table.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace torvex::bench {

std::string Format(const char* format, double value) {
  // Longer text is cut to 63 characters; `format` must take exactly one double.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void PrintTable(const std::vector<Row>& rows) {
  // Starts from the header words, so none is wider than its column. The last width stays at 4,
  // enough for "Met", "yes" and "NO".
  std::size_t widths[5] = {4, 8, 6, 4, 4};
  for (const Row& row : rows) {
    widths[0] = std::max(widths[0], row.work.size());
    widths[1] = std::max(widths[1], row.baseline.size());
    widths[2] = std::max(widths[2], row.figure.size());
    widths[3] = std::max(widths[3], row.goal.size());
  }
  auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d, const std::string& e) {
    std::printf("| %-*s | %-*s | %-*s | %-*s | %-*s |\n", int(widths[0]), a.c_str(), int(widths[1]),
                b.c_str(), int(widths[2]), c.c_str(), int(widths[3]), d.c_str(), int(widths[4]),
                e.c_str());
  };
  std::printf("\n");
  line("Work", "Baseline", "Figure", "Goal", "Met");
  line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
       std::string(widths[3], '-'), std::string(widths[4], '-'));
  for (const Row& row : rows) line(row.work, row.baseline, row.figure, row.goal, row.met);
  std::fflush(stdout);
}

}  // namespace torvex::bench
