#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvex::bench {

// One line of the table made from the codec benchmark's results.
struct CodecRow {
  std::string work, baseline, figure, goal, met;
};

// Reads the CSV that codec_bench writes with --benchmark_out_format=csv and turns each PackRle and
// UnpackRle case into a row: its speed as a multiple of libtiff's PackBits codec on the same data
// (measured in the same run), against the goal for its data kind. Throws when the file cannot be
// read or lacks the ratio columns.
std::vector<CodecRow> ReadCodecRows(const std::filesystem::path& csv);

}  // namespace torvex::bench
