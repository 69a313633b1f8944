#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvex::pc {

// The processor registers that a video BIOS call (INT 10h) or a far call to a VESA window
// function passes in and gets back. ES:DI is not a register here: the buffer it would point to is
// passed beside the registers.
struct CpuRegisters {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;

  std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
};

// A real-mode far address, segment:offset.
struct FarPointer {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;
  bool is_null() const { return offset == 0 && segment == 0; }
};

inline constexpr std::size_t kWindowSize = 65536;  // the frame-buffer window at A000h

// The PC video hardware as the driver and graphics code reach it, and nothing else: port I/O, the
// video BIOS interrupt, the far call of a VESA window function, bytes of the video BIOS ROM at
// C000h and the 64 KB window at A000h. Each emulated adapter answers these the way its chip would.
class PcVideo {
 public:
  virtual ~PcVideo() = default;

  virtual std::uint8_t InByte(std::uint16_t port) = 0;
  virtual std::uint16_t InWord(std::uint16_t port) = 0;
  virtual void OutByte(std::uint16_t port, std::uint8_t value) = 0;
  // A word write to an index port sends the index (low byte) and the value (high byte) at once.
  virtual void OutWord(std::uint16_t port, std::uint16_t value) = 0;

  // INT 10h. `es_di` is the caller's buffer for the calls that fill one (VESA 4F00h, 4F01h).
  virtual void VideoBios(CpuRegisters& registers, std::span<std::uint8_t> es_di = {}) = 0;
  // A far call to the routine at `target` (the window function of a VESA mode).
  virtual void FarCall(FarPointer target, CpuRegisters& registers) = 0;

  // A byte of the video BIOS ROM, C000:offset.
  virtual std::uint8_t RomByte(std::uint16_t offset) = 0;

  // The window at A000:0000 as the processor sees it now: writes land in the bank the adapter's
  // registers select for writing, reads come from the bank selected for reading (the two differ
  // only on chips with separate read and write banks). The spans stay valid until the next port
  // write, BIOS call or far call, which may move the window.
  virtual std::span<std::uint8_t, kWindowSize> WriteWindow() = 0;
  virtual std::span<const std::uint8_t, kWindowSize> ReadWindow() = 0;
};

}  // namespace torvex::pc
