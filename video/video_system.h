#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/dos/file_services.h"
#include "platform/pc/pc_video.h"

namespace torvex::video {

struct VideoSystem;

inline constexpr std::size_t kDriverCount = 10;
inline constexpr std::size_t kModeCount = 10;
inline constexpr std::size_t kDriverNameLength = 25;
inline constexpr std::uint16_t kNoBank = 0xFFFF;

// Which way a line transfer moves its bytes.
enum class TransferDirection : std::uint8_t {
  kToScreen,    // from the buffer to video memory
  kFromScreen,  // from video memory to the buffer
};

// The routines a driver record holds. Each takes the driver state it works on.
using ProbeRoutine = bool (*)(VideoSystem& video);
using BankSelectRoutine = void (*)(VideoSystem& video, std::uint16_t bank);
using SetModeRoutine = bool (*)(VideoSystem& video, std::uint16_t slot);
using TransferLineRoutine = void (*)(VideoSystem& video, std::span<std::uint8_t> buffer,
                                     std::uint16_t x, std::uint16_t y, std::uint16_t count,
                                     TransferDirection direction);

// One mode slot of a driver.
struct VideoMode {
  std::uint16_t Width = 0;  // 0: the slot is free
  std::uint16_t Height = 0;
  std::uint16_t ModeNumber = 0;  // BIOS mode (chipsets) or VESA mode number
  std::uint16_t BitsPerPixel = 0;
  std::uint8_t Present = 0;  // 1: mode setting considers this slot
};

// One record of the driver registry. An empty DriverName marks a free record (or, for the
// ActiveDriver, that none was detected).
struct VideoDriver {
  std::string DriverName;  // at most 25 characters
  ProbeRoutine Probe = nullptr;
  BankSelectRoutine SelectBank = nullptr;  // none for VGA/MCGA, whose only mode fits the window
  SetModeRoutine SetMode = nullptr;
  TransferLineRoutine TransferLine = nullptr;
  std::array<VideoMode, kModeCount> Modes{};  // slot n is Modes[n - 1]

  VideoMode& Slot(std::uint16_t slot) { return Modes[slot - 1]; }
  const VideoMode& Slot(std::uint16_t slot) const { return Modes[slot - 1]; }
};

// The ten records of the driver registry: records 1 to 10 are DriverRegistry[0] to
// DriverRegistry[9].
using DriverRecords = std::array<VideoDriver, kDriverCount>;

// The current screen.
struct Geometry {
  std::uint16_t ScreenWidth = 0;
  std::uint16_t ScreenHeight = 0;
  std::uint16_t BitsPerPixel = 0;
  std::uint16_t ActiveSlot = 0;  // the ActiveDriver slot last set; 0 = none
  std::uint16_t BytesPerLine = 0;
};

// The whole state of the SVGA driver for one run, over the hardware it drives.
struct VideoSystem {
  explicit VideoSystem(pc::PcVideo& video_hardware, dos::FileServices* file_services = nullptr)
      : hardware(video_hardware), files(file_services) {}

  pc::PcVideo& hardware;
  // Where VESA.TXT is written while VesaLogging is on.
  dos::FileServices* files;

  DriverRecords DriverRegistry{};
  VideoDriver ActiveDriver;  // a copy of the detected record; its SelectBank may be replaced
  Geometry ScreenGeometry;
  std::uint16_t CurrentBank = kNoBank;  // the 64 KB bank last selected

  // The VESA window of the current mode: the BIOS's own routine to move it (if it has one) and
  // how many granularity units make 64 KB.
  std::optional<pc::FarPointer> WindowFunction;
  std::uint8_t GranularityFactor = 1;

  // Settings. VesaLogging has no switch on the command line; code and tests set it.
  bool VesaAllowed = true;
  bool AcceleratorAllowed = true;
  bool AcceleratorActive = false;
  bool VesaLogging = false;

  // The S3 accelerator, as its detection found it.
  std::uint16_t CrtcIndexPort = 0x3D4;
  std::uint16_t CrtcDataPort = 0x3D5;
  std::uint8_t S3ChipId = 0;
  bool S3Pending = false;  // a queued fill may still be drawing
};

}  // namespace torvex::video
