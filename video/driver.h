#pragma once

#include <cstdint>
#include <string_view>

#include "video/video_system.h"

namespace torvex::video {

// Clears the registry, the active driver and the screen geometry (all but BytesPerLine), then
// fills the registry.
void InitVideo(VideoSystem& video);
// Makes the first driver whose probe answers true twice the ActiveDriver.
bool DetectAdapter(VideoSystem& video);
// Sets the first mode of the ActiveDriver with this resolution and depth.
bool SetVideoMode(VideoSystem& video, std::uint16_t width, std::uint16_t height,
                  std::uint16_t bits_per_pixel);

// The record number of the new driver, or 0 when the registry is full.
std::uint16_t RegisterDriver(VideoSystem& video, std::string_view name, ProbeRoutine probe,
                             BankSelectRoutine select_bank, SetModeRoutine set_mode,
                             TransferLineRoutine transfer_line);
void AddMode(VideoSystem& video, std::uint16_t driver, std::uint16_t mode_number,
             std::uint16_t width, std::uint16_t height, std::uint16_t bits_per_pixel);
// 320x200 mode 13h, then 640x400, 640x480, 800x600 and 1024x768 where the number is not 0.
void AddStandardModes(VideoSystem& video, std::uint16_t driver, std::uint16_t mode_640x400,
                      std::uint16_t mode_640x480, std::uint16_t mode_800x600,
                      std::uint16_t mode_1024x768);
void RegisterAllDrivers(VideoSystem& video);

// The SetMode of every chipset driver and of VGA/MCGA.
bool GenericSetMode(VideoSystem& video, std::uint16_t slot);
void BiosSetMode(VideoSystem& video, std::uint8_t mode);
std::uint8_t BiosGetMode(VideoSystem& video);

// Calls the ActiveDriver's SelectBank, where it has one.
void SelectBank(VideoSystem& video, std::uint16_t bank);

}  // namespace torvex::video
