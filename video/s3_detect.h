#pragma once

#include <cstdint>

#include "video/video_system.h"

namespace torvex::video {

// Finds the CRT controller, unlocks the S3 extended registers and reads the chip id; true for an
// S3 chip of an accelerator family.
bool DetectS3(VideoSystem& video);
bool IsS3Accelerator(std::uint8_t chip_id);
bool IsS3FamilyCD(std::uint8_t chip_id);

}  // namespace torvex::video
