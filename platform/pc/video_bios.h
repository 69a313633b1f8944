#pragma once

// Facts of the emulated video BIOS that the machine's units share.

#include <cstdint>

namespace torvex::pc::bios {

inline constexpr std::uint8_t kTextMode = 0x03;
inline constexpr std::uint8_t kMode13h = 0x13;
inline constexpr std::uint16_t kWindowSegment = 0xA000;
inline constexpr std::uint16_t kRomSegment = 0xC000;
// Where the ROM holds the OEM string (the card's name) and the VESA mode list.
inline constexpr std::uint16_t kOemStringOffset = 0x0100;
inline constexpr std::uint16_t kModeListOffset = 0x0180;

}  // namespace torvex::pc::bios
