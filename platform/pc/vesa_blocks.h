#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pc/pc_video.h"

namespace torvex::pc {

// The controller information block that VESA function 4F00h fills at ES:DI (the caller's buffer
// is 256 bytes; everything past the fields below is zero here).
struct VesaControllerInfo {
  std::array<char, 4> VbeSignature = {};  // 00h: "VESA"
  std::uint16_t VbeVersion = 0;           // 04h: BCD, 0102h for 1.2
  FarPointer OemStringPtr;                // 06h
  std::uint32_t Capabilities = 0;         // 0Ah
  FarPointer VideoModePtr;                // 0Eh
  std::uint16_t TotalMemory = 0;          // 12h: in 64 KB units
};

inline constexpr std::size_t kVesaControllerInfoFieldBytes = 0x14;

void EncodeVesaControllerInfo(const VesaControllerInfo& info, std::span<std::uint8_t> block);
VesaControllerInfo DecodeVesaControllerInfo(std::span<const std::uint8_t> block);

// The mode information block that VESA function 4F01h fills at ES:DI, as VBE 1.2 lays it out
// (the caller's buffer is 256 bytes; everything past the fields below is reserved and zero).
struct VesaModeInfo {
  std::uint16_t ModeAttributes = 0;     // 00h: bit 0 supported, 3 colour, 4 graphics
  std::uint8_t WinAAttributes = 0;      // 02h: bit 0 the window exists, 1 readable, 2 writable
  std::uint8_t WinBAttributes = 0;      // 03h
  std::uint16_t WinGranularity = 0;     // 04h: KB
  std::uint16_t WinSize = 0;            // 06h: KB
  std::uint16_t WinASegment = 0;        // 08h
  std::uint16_t WinBSegment = 0;        // 0Ah
  FarPointer WinFuncPtr;                // 0Ch: offset, then segment at 0Eh
  std::uint16_t BytesPerScanLine = 0;   // 10h
  std::uint16_t XResolution = 0;        // 12h
  std::uint16_t YResolution = 0;        // 14h
  std::uint8_t XCharSize = 0;           // 16h
  std::uint8_t YCharSize = 0;           // 17h
  std::uint8_t NumberOfPlanes = 0;      // 18h
  std::uint8_t BitsPerPixel = 0;        // 19h
  std::uint8_t NumberOfBanks = 0;       // 1Ah
  std::uint8_t MemoryModel = 0;         // 1Bh: 4 packed pixel
  std::uint8_t BankSize = 0;            // 1Ch: KB
  std::uint8_t NumberOfImagePages = 0;  // 1Dh: pages beyond the first
  std::uint8_t Reserved = 0;            // 1Eh: 1 in VBE 1.2
};

// The bytes the fields above take, from offset 0.
inline constexpr std::size_t kVesaModeInfoFieldBytes = 0x1F;

// Each encoder zeroes `block` and writes the fields into it; a block shorter than the fields gets
// those that fit whole. Each decoder gives zero for the fields past the end of the block.
void EncodeVesaModeInfo(const VesaModeInfo& info, std::span<std::uint8_t> block);
VesaModeInfo DecodeVesaModeInfo(std::span<const std::uint8_t> block);

}  // namespace torvex::pc
