#pragma once

// The I/O ports of the PC video hardware, named once for the driver and for the models that
// answer them. An index port takes a register number, the data port one above it reads or writes
// that register.

#include <cstdint>

namespace torvex::pc::port {

// The VGA's own.
inline constexpr std::uint16_t kAttribute = 0x3C0;  // index and data through one flip-flop
inline constexpr std::uint16_t kAttributeRead = 0x3C1;
inline constexpr std::uint16_t kMiscOutputWrite = 0x3C2;
inline constexpr std::uint16_t kSequencer = 0x3C4;
inline constexpr std::uint16_t kSequencerData = 0x3C5;
inline constexpr std::uint16_t kDacReadIndex = 0x3C7;
inline constexpr std::uint16_t kDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t kDacData = 0x3C9;
inline constexpr std::uint16_t kMiscOutputRead = 0x3CC;  // bit 0: the I/O address select
inline constexpr std::uint16_t kGraphics = 0x3CE;
inline constexpr std::uint16_t kGraphicsData = 0x3CF;

// The CRT controller block: at 3D0h when bit 0 of the miscellaneous output register is set (a
// colour setup), at 3B0h when it is clear (mono). Nothing answers at the other one.
inline constexpr std::uint16_t kColourBlock = 0x3D0;
inline constexpr std::uint16_t kMonoBlock = 0x3B0;
inline constexpr std::uint16_t kCrtcOffset = 0x4;  // index; the data port is one above
inline constexpr std::uint16_t kModeControlOffset = 0x8;
inline constexpr std::uint16_t kInputStatus1Offset = 0xA;  // reading it resets the flip-flop
inline constexpr std::uint16_t kColourCrtc = kColourBlock + kCrtcOffset;  // 3D4h
inline constexpr std::uint16_t kMonoCrtc = kMonoBlock + kCrtcOffset;      // 3B4h

// Chipset extensions.
inline constexpr std::uint16_t kAtiExtended = 0x1CE;  // ATI VGA Wonder, data at 1CFh
inline constexpr std::uint16_t kAtiExtendedData = 0x1CF;
inline constexpr std::uint16_t kOakExtended = 0x3DE;  // Oak, data at 3DFh
inline constexpr std::uint16_t kOakExtendedData = 0x3DF;
inline constexpr std::uint16_t kTsengSegmentSelect = 0x3CD;
inline constexpr std::uint16_t kHerculesCompatibility = 0x3BF;  // the first half of Tseng's key

// The S3 drawing engine: 16-bit registers.
inline constexpr std::uint16_t kS3CurrentY = 0x82E8;
inline constexpr std::uint16_t kS3CurrentX = 0x86E8;
inline constexpr std::uint16_t kS3MajorAxisCount = 0x96E8;  // width - 1
inline constexpr std::uint16_t kS3StatusCommand = 0x9AE8;   // read: status; write: command
inline constexpr std::uint16_t kS3ForegroundColour = 0xA6E8;
inline constexpr std::uint16_t kS3ForegroundMix = 0xBAE8;
inline constexpr std::uint16_t kS3Multifunction = 0xBEE8;  // bits 12 to 15 zero: height - 1

}  // namespace torvex::pc::port
