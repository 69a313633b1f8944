/*
 * Builds a table of display drivers, picks the one that matches the hardware and sets screen modes
 * through it. InitVideo fills the registry, DetectAdapter copies the first record whose probe
 * answers into ActiveDriver, and SetVideoMode searches that copy's modes and calls its SetMode.
 * GenericSetMode then records the result in ScreenGeometry, which the line transfers read for
 * clipping and addressing. The calls must come in that order, and registry changes made after
 * detection do not reach ActiveDriver.
 */
#include "video/driver.h"

#include "video/banks.h"
#include "video/probes.h"
#include "video/vesa.h"

namespace torvex::video {
namespace {

// AddMode's bounds: nothing larger than 1024x768 is admitted.
constexpr std::uint16_t kMaxWidth = 1024;
constexpr std::uint16_t kMaxHeight = 768;
constexpr std::uint8_t kMode13h = 0x13;

bool ValidSlot(std::uint16_t slot) { return slot >= 1 && slot <= kModeCount; }

// Zero width and height make the line transfers in banks.cpp return at once, so they touch no
// video memory until a mode is set.
void ClearGeometry(VideoSystem& video) {
  // BytesPerLine is kept: it belongs to the last mode set, not to the detection.
  video.ScreenGeometry.ScreenWidth = 0;
  video.ScreenGeometry.ScreenHeight = 0;
  video.ScreenGeometry.BitsPerPixel = 0;
  video.ScreenGeometry.ActiveSlot = 0;
}

// A mode number of 0 means the resolution is not offered. A null select_bank means bank requests
// are ignored.
struct ChipsetRow {
  std::string_view name;
  ProbeRoutine probe;
  BankSelectRoutine select_bank;
  std::uint16_t mode_640x400, mode_640x480, mode_800x600, mode_1024x768;
};

// Row order is probe order and the first match wins, so the plain VGA row stays last, after every
// chip that needs bank switching.
constexpr ChipsetRow kChipsets[] = {
    {"ATI VGA Wonder", ProbeAti, AtiBankSelect, 0x61, 0x62, 0x63, 0},
    {"Trident 8900", ProbeTrident, TridentBankSelect, 0x5C, 0x5D, 0x5E, 0x62},
    {"Western Digital WD90C00", ProbeWesternDigital, WesternDigitalBankSelect, 0x5E, 0x5F, 0, 0},
    {"Tseng ET4000", ProbeTseng, TsengBankSelect, 0x2F, 0x2E, 0x30, 0x38},
    {"Oak-87", ProbeOak87, Oak87BankSelect, 0, 0x53, 0x54, 0},
    {"Oak", ProbeOak, OakBankSelect, 0, 0x53, 0x54, 0},
    {"Cirrus Logic 54xx", ProbeCirrus54, Cirrus54BankSelect, 0x5E, 0x5F, 0x5C, 0x60},
    {"Cirrus Logic 64xx", ProbeCirrus64, Cirrus64BankSelect, 0x2D, 0x2E, 0x30, 0},
    {"VGA/MCGA", ProbeVgaMcga, nullptr, 0, 0, 0, 0},
};

}  // namespace

// The registry is emptied first because RegisterDriver only fills free records; a repeated call
// would otherwise add every driver again.
void InitVideo(VideoSystem& video) {
  video.DriverRegistry = {};
  video.ActiveDriver = {};
  ClearGeometry(video);
  RegisterAllDrivers(video);
}

// Returns the record's number counted from 1, or 0 when the registry is full. An empty name marks
// a free record, so a driver registered without one would be overwritten by the next.
std::uint16_t RegisterDriver(VideoSystem& video, std::string_view name, ProbeRoutine probe,
                             BankSelectRoutine select_bank, SetModeRoutine set_mode,
                             TransferLineRoutine transfer_line) {
  for (std::size_t i = 0; i < kDriverCount; ++i) {
    VideoDriver& record = video.DriverRegistry[i];
    if (!record.DriverName.empty()) continue;
    record.DriverName = std::string(name.substr(0, kDriverNameLength));
    record.Probe = probe;
    record.SelectBank = select_bank;
    record.SetMode = set_mode;
    record.TransferLine = transfer_line;
    return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

// Requests outside the bounds, duplicates and modes that find no free entry are dropped without
// notice.
void AddMode(VideoSystem& video, std::uint16_t driver, std::uint16_t mode_number,
             std::uint16_t width, std::uint16_t height, std::uint16_t bits_per_pixel) {
  if (driver < 1 || driver > kDriverCount) return;
  if (width > kMaxWidth || height > kMaxHeight) return;
  VideoDriver& record = video.DriverRegistry[driver - 1];
  for (const VideoMode& mode : record.Modes) {
    // The first mode registered for a resolution and depth wins, whatever its number.
    if (mode.Width == width && mode.Height == height && mode.BitsPerPixel == bits_per_pixel) {
      return;
    }
  }
  for (VideoMode& mode : record.Modes) {
    // Width 0 marks a free entry, so modes keep the order in which they were added.
    if (mode.Width != 0) continue;
    mode = VideoMode{width, height, mode_number, bits_per_pixel, 1};
    return;
  }
}

void AddStandardModes(VideoSystem& video, std::uint16_t driver, std::uint16_t mode_640x400,
                      std::uint16_t mode_640x480, std::uint16_t mode_800x600,
                      std::uint16_t mode_1024x768) {
  if (driver == 0) return;
  // Must be added first: it takes slot 1, which Transfer in banks.cpp treats as the mode that
  // needs no bank switching.
  AddMode(video, driver, kMode13h, 320, 200, 8);
  if (mode_640x400 != 0) AddMode(video, driver, mode_640x400, 640, 400, 8);
  if (mode_640x480 != 0) AddMode(video, driver, mode_640x480, 640, 480, 8);
  if (mode_800x600 != 0) AddMode(video, driver, mode_800x600, 800, 600, 8);
  if (mode_1024x768 != 0) AddMode(video, driver, mode_1024x768, 1024, 768, 8);
}

void RegisterAllDrivers(VideoSystem& video) {
  RegisterVesa(video);
  for (const ChipsetRow& row : kChipsets) {
    const std::uint16_t driver =
        RegisterDriver(video, row.name, row.probe, row.select_bank, GenericSetMode, TransferLine8);
    AddStandardModes(video, driver, row.mode_640x400, row.mode_640x480, row.mode_800x600,
                     row.mode_1024x768);
    // The ET4000 BIOS also has a 640x350 mode with 256 colours.
    if (row.probe == ProbeTseng && driver != 0) AddMode(video, driver, 0x2D, 640, 350, 8);
  }
}

// When no probe answers, ActiveDriver stays empty, so SetVideoMode returns false and SelectBank
// does nothing.
bool DetectAdapter(VideoSystem& video) {
  video.ActiveDriver = {};
  ClearGeometry(video);
  for (const VideoDriver& record : video.DriverRegistry) {
    if (record.DriverName.empty() || record.Probe == nullptr) continue;
    // Each probe must answer yes twice running.
    if (!record.Probe(video)) continue;
    if (!record.Probe(video)) continue;
    video.ActiveDriver = record;
    return true;
  }
  return false;
}

// Needs an exact match of width, height and depth; no nearby mode is tried.
bool SetVideoMode(VideoSystem& video, std::uint16_t width, std::uint16_t height,
                  std::uint16_t bits_per_pixel) {
  VideoDriver& driver = video.ActiveDriver;
  if (driver.SetMode == nullptr) return false;
  for (std::uint16_t slot = 1; slot <= kModeCount; ++slot) {
    const VideoMode& mode = driver.Slot(slot);
    if (mode.Present != 0 && mode.BitsPerPixel == bits_per_pixel && mode.Width == width &&
        mode.Height == height) {
      return driver.SetMode(video, slot);
    }
  }
  return false;
}

// ScreenGeometry is written only after the BIOS confirms the mode, so a refusal leaves the earlier
// values in place.
bool GenericSetMode(VideoSystem& video, std::uint16_t slot) {
  if (!ValidSlot(slot)) return false;
  const VideoMode& mode = video.ActiveDriver.Slot(slot);
  if (mode.Present == 0) return false;
  // Only the low byte is sent, and the check below compares the full number, so a mode above FFh
  // can never succeed here.
  BiosSetMode(video, static_cast<std::uint8_t>(mode.ModeNumber));
  // A BIOS that does not have the mode keeps the old one, and says so here.
  if (BiosGetMode(video) != mode.ModeNumber) return false;
  Geometry& geometry = video.ScreenGeometry;
  geometry.ScreenWidth = mode.Width;
  geometry.ScreenHeight = mode.Height;
  geometry.BitsPerPixel = mode.BitsPerPixel;
  geometry.BytesPerLine = mode.Width;
  geometry.ActiveSlot = slot;
  return true;
}

void BiosSetMode(VideoSystem& video, std::uint8_t mode) {
  pc::CpuRegisters registers;
  registers.ax = mode;  // AH = 00h
  video.hardware.VideoBios(registers);
}

std::uint8_t BiosGetMode(VideoSystem& video) {
  pc::CpuRegisters registers;
  registers.ax = 0x0F00;
  // The call puts its answer in the same registers, with the current mode in AL.
  video.hardware.VideoBios(registers);
  return registers.al();
}

void SelectBank(VideoSystem& video, std::uint16_t bank) {
  if (video.ActiveDriver.SelectBank != nullptr) video.ActiveDriver.SelectBank(video, bank);
}

}  // namespace torvex::video
