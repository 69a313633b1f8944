#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "platform/pc/adapter.h"
#include "platform/pc/ports.h"

namespace torvex::pc {

// The drawing engine of an S3 chip: its register writes pass through an eight-entry FIFO, and a
// command runs on its own after the processor has moved on. The model lets time pass only when
// the processor reads the status port, so a queued fill lands a few status reads after it was
// queued, and anything the processor wrote into its rectangle meanwhile is overwritten.
class S3Engine {
 public:
  static constexpr std::size_t kFifoDepth = 8;
  static constexpr std::uint16_t kBusyBit = 0x0200;

  explicit S3Engine(const S3Profile& profile) : profile_(profile) {}

  static bool IsEnginePort(std::uint16_t port);

  // A register write from the processor; it waits in the FIFO. A write to a full FIFO is lost,
  // as on the chip.
  void Write(std::uint16_t port, std::uint16_t value);
  // One read of the status word at 9AE8h. Each read lets the engine take one step.
  std::uint16_t ReadStatus(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line);
  // Lets the engine run until everything queued is drawn.
  void Finish(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line);

  std::size_t QueuedWrites() const { return fifo_.size(); }
  bool Busy() const { return command_pending_ || !fifo_.empty(); }
  std::uint32_t FillsDone() const { return fills_done_; }
  std::uint32_t LostWrites() const { return lost_writes_; }

 private:
  struct QueuedWrite {
    std::uint16_t port;
    std::uint16_t value;
  };
  void Step(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line);
  void Apply(const QueuedWrite& write);
  void RunCommand(std::span<std::uint8_t> memory, std::uint16_t bytes_per_line);
  std::uint16_t Status() const;

  S3Profile profile_;
  std::deque<QueuedWrite> fifo_;
  std::uint16_t foreground_colour_ = 0;
  std::uint16_t foreground_mix_ = 0;
  std::uint16_t current_x_ = 0;
  std::uint16_t current_y_ = 0;
  std::uint16_t major_axis_ = 0;
  std::uint16_t minor_axis_ = 0;
  std::uint16_t command_ = 0;
  bool command_pending_ = false;
  int countdown_ = 0;
  std::uint32_t fills_done_ = 0;
  std::uint32_t lost_writes_ = 0;
};

}  // namespace torvex::pc
