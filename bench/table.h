#pragma once

#include <string>
#include <vector>

// The table every benchmark program prints: one row a figure, with its baseline, goal and whether
// it is met.
namespace torvex::bench {

struct Row {
  std::string work, baseline, figure, goal, met;
};

// `value` through printf's `format`.
std::string Format(const char* format, double value);

// The rows under a header line, each column as wide as its widest cell.
void PrintTable(const std::vector<Row>& rows);

}  // namespace torvex::bench
