#include "platform/pc/s3_engine.h"

#include <algorithm>

namespace torvex::pc {
namespace {

// Command bits 15 to 13 give the operation; 010b is the rectangle fill.
constexpr std::uint16_t kCommandTypeMask = 0xE000;
constexpr std::uint16_t kRectangleFill = 0x4000;
constexpr std::uint16_t kCommandDraw = 0x0010;
constexpr std::uint16_t kCommandWrite = 0x0001;
// The multifunction register's bits 12 to 15 say which register the low 12 bits go to.
constexpr std::uint16_t kMultifunctionSelect = 0xF000;
constexpr std::uint16_t kMinorAxisSelect = 0x0000;
// Mix bits 0 to 3: 7 is "new", the source replaces what is there. Bits 5 and 6: 01b takes the
// foreground colour register as the source.
constexpr std::uint16_t kMixFunction = 0x000F;
constexpr std::uint16_t kMixNew = 0x0007;
constexpr std::uint16_t kMixSourceMask = 0x0060;
constexpr std::uint16_t kMixSourceForeground = 0x0020;
// Chips of the C and D families report more FIFO state in bits 11 to 15.
constexpr std::uint16_t kExtendedFifoBits = 0xF800;

bool IsFamilyCD(std::uint8_t chip_id) {
  const int family = chip_id >> 4;
  return family == 0xC || family == 0xD;
}

}  // namespace

bool S3Engine::IsEnginePort(std::uint16_t port) {
  switch (port) {
    case port::kS3StatusCommand:
    case port::kS3ForegroundColour:
    case port::kS3ForegroundMix:
    case port::kS3CurrentX:
    case port::kS3CurrentY:
    case port::kS3MajorAxisCount:
    case port::kS3Multifunction: return true;
    default: return false;
  }
}

void S3Engine::Write(std::uint16_t port, std::uint16_t value) {
  if (fifo_.size() >= kFifoDepth) {
    ++lost_writes_;
    return;
  }
  fifo_.push_back({port, value});
}

std::uint16_t S3Engine::Status() const {
  std::uint16_t status = 0;
  // Bit j is set while more than j of the eight entries are taken: waiting for n free entries
  // tests bit 8 - n.
  for (std::size_t j = 0; j < kFifoDepth; ++j) {
    if (fifo_.size() > j) status = static_cast<std::uint16_t>(status | (1u << j));
  }
  if (Busy()) status |= kBusyBit;
  if (IsFamilyCD(profile_.chip_id) && !fifo_.empty()) status |= kExtendedFifoBits;
  return status;
}

std::uint16_t S3Engine::ReadStatus(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line) {
  const std::uint16_t status = Status();
  Step(memory, bytes_per_line);
  return status;
}

void S3Engine::Finish(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line) {
  while (Busy()) Step(memory, bytes_per_line);
}

void S3Engine::Step(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line) {
  if (command_pending_) {
    if (--countdown_ <= 0) {
      RunCommand(memory, bytes_per_line);
      command_pending_ = false;
    }
    return;
  }
  if (fifo_.empty()) return;
  const QueuedWrite write = fifo_.front();
  fifo_.pop_front();
  Apply(write);
}

void S3Engine::Apply(const QueuedWrite& write) {
  switch (write.port) {
    case port::kS3ForegroundColour: foreground_colour_ = write.value; break;
    case port::kS3ForegroundMix: foreground_mix_ = write.value; break;
    case port::kS3CurrentX: current_x_ = write.value; break;
    case port::kS3CurrentY: current_y_ = write.value; break;
    case port::kS3MajorAxisCount: major_axis_ = write.value; break;
    case port::kS3Multifunction:
      if ((write.value & kMultifunctionSelect) == kMinorAxisSelect) {
        minor_axis_ = static_cast<std::uint16_t>(write.value & 0x0FFF);
      }
      break;
    case port::kS3StatusCommand:
      command_ = write.value;
      command_pending_ = true;
      countdown_ = profile_.start_delay_reads;
      break;
    default: break;
  }
}

void S3Engine::RunCommand(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line) {
  // Only the rectangle fill with the foreground colour replacing the screen is modelled; other
  // commands and mixes draw nothing.
  if ((command_ & kCommandTypeMask) != kRectangleFill) return;
  if ((command_ & (kCommandDraw | kCommandWrite)) != (kCommandDraw | kCommandWrite)) return;
  if ((foreground_mix_ & kMixFunction) != kMixNew) return;
  if ((foreground_mix_ & kMixSourceMask) != kMixSourceForeground) return;
  const auto colour = static_cast<std::uint8_t>(foreground_colour_);
  const std::size_t width = std::size_t{major_axis_ & 0x0FFFu} + 1;
  const std::size_t height = std::size_t{minor_axis_} + 1;
  for (std::size_t row = 0; row < height; ++row) {
    const std::size_t start = (current_y_ + row) * bytes_per_line + current_x_;
    if (start >= memory.size()) break;
    const std::size_t count = std::min(width, memory.size() - start);
    std::fill_n(memory.begin() + static_cast<std::ptrdiff_t>(start), count, colour);
  }
  ++fills_done_;
}

}  // namespace torvex::pc
