#include "video/banks.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/ports.h"
#include "video/probes.h"

namespace torvex::video {
namespace {

namespace port = pc::port;

constexpr std::uint32_t kBankSize = 65536;

std::uint8_t Low8(unsigned value) { return static_cast<std::uint8_t>(value & 0xFF); }

void OutIndexedWord(VideoSystem& video, std::uint16_t port, std::uint8_t index,
                    std::uint8_t value) {
  video.hardware.OutWord(port, static_cast<std::uint16_t>(index | (value << 8)));
}

std::uint16_t WindowPosition(const VideoSystem& video, std::uint16_t bank) {
  return static_cast<std::uint16_t>(video.GranularityFactor * (bank & 0xFF));
}

void CallWindowFunction(VideoSystem& video, std::uint8_t window, std::uint16_t position) {
  pc::CpuRegisters registers;
  registers.bx = window;  // BH = 0: set the window position
  registers.dx = position;
  video.hardware.FarCall(video.WindowFunction.value_or(pc::FarPointer{}), registers);
}

void CallBiosWindow(VideoSystem& video, std::uint8_t window, std::uint16_t position) {
  pc::CpuRegisters registers;
  registers.ax = 0x4F05;
  registers.bx = window;
  registers.dx = position;
  video.hardware.VideoBios(registers);
}

// Moves `count` bytes between the buffer at `from` and window offset `offset`, never past the end
// of the buffer.
void Move(VideoSystem& video, std::span<std::uint8_t> buffer, std::size_t from,
          std::uint32_t offset, std::uint32_t count, TransferDirection direction) {
  if (from >= buffer.size()) return;
  const std::size_t n = std::min<std::size_t>(count, buffer.size() - from);
  if (n == 0) return;
  if (direction == TransferDirection::kToScreen) {
    std::memcpy(video.hardware.WriteWindow().data() + offset, buffer.data() + from, n);
  } else {
    std::memcpy(buffer.data() + from, video.hardware.ReadWindow().data() + offset, n);
  }
}

void Transfer(VideoSystem& video, std::span<std::uint8_t> buffer, std::uint32_t x, std::uint16_t y,
              std::uint32_t count, TransferDirection direction) {
  const std::uint32_t start = y * std::uint32_t{video.ScreenGeometry.BytesPerLine} + x;
  const std::uint32_t end = start + count;
  const auto first_bank = static_cast<std::uint16_t>(start / kBankSize);
  const std::uint32_t offset = start % kBankSize;
  const auto last_bank = static_cast<std::uint16_t>(end / kBankSize);
  // Slot 1 is mode 13h, which lies wholly in the window: no bank is ever selected there.
  const bool banked = video.ScreenGeometry.ActiveSlot != 1;
  auto select = [&video, banked](std::uint16_t bank) {
    if (banked && video.ActiveDriver.SelectBank != nullptr)
      video.ActiveDriver.SelectBank(video, bank);
  };
  if (first_bank == last_bank) {
    select(first_bank);
    Move(video, buffer, 0, offset, count, direction);
    return;
  }
  // A run is at most one scan line, so it crosses one boundary at most. A run that ends right on
  // the boundary still selects the next bank and moves nothing there.
  const std::uint32_t first = kBankSize - offset;
  select(first_bank);
  Move(video, buffer, 0, offset, std::min(first, count), direction);
  select(last_bank);
  if (count > first) Move(video, buffer, first, 0, std::min(count - first, kBankSize), direction);
}

}  // namespace

void AtiBankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  // Bits 0 and 5 to 7 of B2h belong to other functions and are kept.
  video.hardware.OutByte(port::kAtiExtended, 0xB2);
  const std::uint8_t v = video.hardware.InByte(port::kAtiExtendedData);
  OutIndexedWord(video, port::kAtiExtended, 0xB2, Low8((v & 0xE1u) | Low8(bank << 1)));
}

void TridentBankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  // The chip inverts bit 1 of what it is given.
  OutIndexedWord(video, port::kSequencer, 0x0E, Low8(bank ^ 0x02u));
}

void WesternDigitalBankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  OutIndexedWord(video, port::kGraphics, 0x09, Low8(bank << 4));  // PR0A counts in 4 KB
}

void TsengBankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  // Read bank in the high nibble, write bank in the low one: both the same.
  video.hardware.OutByte(port::kTsengSegmentSelect, Low8((bank << 4) | bank));
}

void Oak87BankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  WriteIndexed(video, port::kOakExtended, 0x23, Low8(bank));
  WriteIndexed(video, port::kOakExtended, 0x24, Low8(bank));
}

void OakBankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  WriteIndexed(video, port::kOakExtended, 0x11, Low8((bank << 4) | bank));
}

void Cirrus54BankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  // Bit 5 of graphics 0Bh says whether the offset register counts 16 KB or 4 KB.
  video.hardware.OutByte(port::kGraphics, 0x0B);
  const std::uint8_t control = video.hardware.InByte(port::kGraphicsData);
  WriteIndexed(video, port::kGraphics, 0x09,
               (control & 0x20) != 0 ? Low8(bank << 2) : Low8(bank << 4));
}

void Cirrus64BankSelect(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  WriteIndexed(video, port::kGraphics, 0x0E, Low8(bank << 4));
  WriteIndexed(video, port::kGraphics, 0x0F, Low8(bank << 4));
}

void NoBankSelect(VideoSystem&, std::uint16_t) {}

void VesaBankSelectFunctionA(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  CallWindowFunction(video, 0, WindowPosition(video, bank));
}

void VesaBankSelectFunctionAB(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  // The window function may change DX, so the position is given afresh for window B.
  CallWindowFunction(video, 0, WindowPosition(video, bank));
  CallWindowFunction(video, 1, WindowPosition(video, bank));
}

void VesaBankSelectBiosA(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  CallBiosWindow(video, 0, WindowPosition(video, bank));
}

void VesaBankSelectBiosAB(VideoSystem& video, std::uint16_t bank) {
  video.CurrentBank = bank;
  CallBiosWindow(video, 0, WindowPosition(video, bank));
  CallBiosWindow(video, 1, WindowPosition(video, bank));
}

void TransferLine8(VideoSystem& video, std::span<std::uint8_t> buffer, std::uint16_t x,
                   std::uint16_t y, std::uint16_t count, TransferDirection direction) {
  const Geometry& geometry = video.ScreenGeometry;
  if (y >= geometry.ScreenHeight || x >= geometry.ScreenWidth) return;
  const std::uint32_t clipped = std::min<std::uint32_t>(count, geometry.ScreenWidth - x);
  Transfer(video, buffer, x, y, clipped, direction);
}

void TransferLineAnyDepth(VideoSystem& video, std::span<std::uint8_t> buffer, std::uint16_t x,
                          std::uint16_t y, std::uint16_t count, TransferDirection direction) {
  const Geometry& geometry = video.ScreenGeometry;
  if (y >= geometry.ScreenHeight || x >= geometry.ScreenWidth) return;
  std::uint32_t clipped = std::min<std::uint32_t>(count, geometry.ScreenWidth - x);
  std::uint32_t start = x;
  // From here on x and count are bytes.
  const std::uint32_t bytes_per_pixel = geometry.BitsPerPixel == 15 || geometry.BitsPerPixel == 16
                                            ? 2
                                        : geometry.BitsPerPixel == 24 ? 3
                                                                      : 1;
  start *= bytes_per_pixel;
  clipped *= bytes_per_pixel;
  Transfer(video, buffer, start, y, clipped, direction);
}

}  // namespace torvex::video
