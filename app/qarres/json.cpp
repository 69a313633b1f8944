/*
 * Builds JSON text by appending to strings, with no document tree behind it. PictureJson puts a
 * picture's name through JsonString for reading and through HexBytes for its exact bytes, while
 * the numbers are formatted in one go. JsonString walks its input and relies on Utf8Length to tell
 * how far each multi-byte character reaches. No state is kept between calls.
 */
#include "app/qarres/json.h"

#include <cinttypes>
#include <cstdio>

#include "library/view.h"

namespace torvex::qarres {

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when there is none.
std::size_t Utf8Length(std::string_view text) {
  // Compared as unsigned, since a plain char may be negative from 0x80 up. The text must not be
  // empty, because byte 0 is read before the size is checked.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range rules out overlong forms: E0 80 80 would be a three-byte spelling of
    // U+0000.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 would start a code point above U+10FFFF, the last one Unicode has.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = Utf8Length(text.substr(i)); length > 0) {
      out += text.substr(i, length);
      i += length;
    } else {
      // Only one byte is skipped, so decoding picks up again at the next one: E2 82 41 gives two
      // replacements and then "A".
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string HexBytes(std::string_view bytes) {
  std::string hex;
  char pair[4];
  for (char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

std::string PictureJson(int slot, const library::IndexEntry& entry, bool whole) {
  // Holds only numbers and the closing brace of the object; the name is appended as a string, so
  // its length cannot overrun the buffer.
  char line[256];
  std::snprintf(line, sizeof line,
                "\"width\": %u, \"height\": %u, \"start\": %" PRId32
                ", \"clen\": %u, \"rlen\": %u, \"chk\": %u, \"compressed\": %u, "
                "\"whole\": %s}",
                unsigned{entry.Width}, unsigned{entry.Height}, entry.Start, unsigned{entry.Clen},
                unsigned{entry.Rlen}, unsigned{entry.Chk}, unsigned{entry.Compressed},
                whole ? "true" : "false");
  return "{\"slot\": " + std::to_string(slot) +
         ", \"name\": " + JsonString(library::EscapedName(entry.Name)) + ", \"name_hex\": \"" +
         HexBytes(entry.Name.view()) + "\", " + line;
}

}  // namespace torvex::qarres
