/*
 * Models the packet format one byte at a time in both directions: a control byte above 128 repeats
 * the next byte control - 128 times, and one up to 128 announces that many literal bytes.
 */
#include "tests/codec/rle_reference.h"

#include <algorithm>

namespace torvex::codec {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::uint8_t> ReferenceUnpack(std::span<const std::uint8_t> in, std::size_t capacity) {
  capacity = std::min<std::size_t>(capacity, 0xFFFF);
  Bytes out;
  std::size_t i = 0;
  while (i < in.size() && out.size() < capacity) {
    const unsigned control = in[i++];
    if (control > 128) {
      if (i == in.size()) break;
      const std::uint8_t value = in[i++];
      for (unsigned n = 0; n < control - 128 && out.size() < capacity; ++n) out.push_back(value);
    } else {
      for (unsigned n = 0; n < control && i < in.size() && out.size() < capacity; ++n) {
        out.push_back(in[i++]);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> ReferencePack(std::span<const std::uint8_t> in) {
  Bytes out;
  if (in.empty()) return out;
  constexpr int kNone = 0x100;
  Bytes staged{in[0]};
  unsigned ctrl = 1;
  bool in_run = in.size() > 1 && in[1] == in[0];
  if (in_run) ctrl = 129;
  auto emit = [&](unsigned control) {
    out.push_back(static_cast<std::uint8_t>(control));
    out.insert(out.end(), staged.begin(), staged.end());
    staged.clear();
  };
  int prev = in[0];
  for (std::size_t k = 1; k < in.size(); ++k) {
    const int b = in[k];
    int cmp = prev;
    // An equal pair with no third byte stays literal, since kNone matches no byte value: 42 41 41
    // 42 becomes one literal of four.
    if (b == prev && !in_run && (k + 1 == in.size() || in[k + 1] != prev)) cmp = kNone;
    // True for a full literal (127) and a full run (255). The next byte then opens a literal even
    // if it equals prev.
    if (ctrl % 128 == 127) {
      emit(ctrl);
      ctrl = 0;
      in_run = false;
      cmp = kNone;
    }
    if (b != cmp) {
      if (in_run) {
        emit(ctrl);
        ctrl = 0;
        in_run = false;
      }
      staged.push_back(static_cast<std::uint8_t>(b));
      ++ctrl;
    } else {
      if (!in_run) {
        // The byte before was staged as a literal but starts this run, so it is taken back: 41 42
        // 42 42 emits the literal 41 and counts the run from 129.
        staged.pop_back();
        if (ctrl > 1) emit(ctrl - 1);
        staged.push_back(static_cast<std::uint8_t>(b));
        ctrl = 129;
        in_run = true;
      }
      ++ctrl;
    }
    prev = b;
  }
  emit(ctrl);
  return out;
}

}  // namespace torvex::codec
