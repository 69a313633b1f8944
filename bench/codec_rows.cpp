/*
 * Turns a benchmark CSV into table rows of preformatted text. ReadCodecRows skips lines until the
 * header, maps column names to positions, then reads on from the same stream, so whatever precedes
 * the header is ignored. SplitCsv cuts both header and data lines, and Fixed renders the numbers.
 * An unreadable file, a missing column or a result without a single codec row throws.
 */
#include "bench/codec_rows.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace torvex::bench {
namespace {

// Splits one CSV line; quoted fields may hold commas, and "" stands for a quote.
std::vector<std::string> SplitCsv(const std::string& line) {
  // Starting with one empty field keeps back() valid, so an empty line gives one empty field and
  // "a,,b" gives three.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

std::string Fixed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::vector<CodecRow> ReadCodecRows(const std::filesystem::path& csv) {
  std::ifstream in(csv);
  if (!in) throw std::runtime_error("cannot read " + csv.string());
  std::string line;
  std::map<std::string, std::size_t> column;
  while (std::getline(in, line)) {
    if (line.rfind("name,", 0) != 0) continue;
    std::vector<std::string> header = SplitCsv(line);
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    break;
  }
  // Checked before any lookup below, because operator[] on the map would insert an absent name
  // with position 0 and silently read the first column.
  for (const char* needed : {"name", "label", "x_libtiff", "x_memcpy", "ours_GBps"}) {
    if (!column.count(needed)) {
      throw std::runtime_error(csv.string() + " has no column " + needed);
    }
  }
  std::vector<CodecRow> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitCsv(line);
    if (f.size() < column.size()) continue;
    const std::string& name = f[column["name"]];
    const std::string& kind = f[column["label"]];
    bool pack = name.rfind("BM_PackRle", 0) == 0;
    bool unpack = name.rfind("BM_UnpackRle", 0) == 0;
    if (!pack && !unpack) continue;
    // std::stod throws on an empty or non-numeric field, which ends the whole read instead of
    // skipping the row.
    double x_libtiff = std::stod(f[column["x_libtiff"]]);
    double x_memcpy = std::stod(f[column["x_memcpy"]]);
    double gbps = std::stod(f[column["ours_GBps"]]);
    // Packing must beat the PackBits encoder twice over everywhere; unpacking twice over where
    // the data has short runs, and at least match it where memcpy sets the pace.
    double goal = (pack || kind == "photo" || kind == "sprite") ? 2.0 : 1.0;
    CodecRow row;
    row.work = std::string(pack ? "PackRle" : "UnpackRle") + " on " + kind + " data";
    row.baseline = pack ? "libtiff PackBits encoder" : "libtiff PackBits decoder; memcpy";
    row.figure = Fixed("%.2fx", x_libtiff) + " of libtiff (" + Fixed("%.2f GB/s", gbps) + ", " +
                 Fixed("%.2f", x_memcpy) + " of memcpy)";
    row.goal = ">= " + Fixed("%.1fx", goal);
    // Compares the unrounded ratio: 1.996 against a goal of 2.0 prints as "2.00x" but gives "NO".
    row.met = x_libtiff >= goal ? "yes" : "NO";
    rows.push_back(std::move(row));
  }
  if (rows.empty()) throw std::runtime_error(csv.string() + " holds no codec results");
  return rows;
}

}  // namespace torvex::bench
