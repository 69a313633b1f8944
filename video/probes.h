#pragma once

#include <cstdint>

#include "video/video_system.h"

namespace torvex::video {

std::uint8_t ReadIndexed(VideoSystem& video, std::uint16_t port, std::uint8_t index);
void WriteIndexed(VideoSystem& video, std::uint16_t port, std::uint8_t index, std::uint8_t value);
// Whether the bits of `mask` in the register can be cleared and set; the register keeps its value.
bool BitsWritable(VideoSystem& video, std::uint16_t port, std::uint8_t index, std::uint8_t mask);

bool ProbeAti(VideoSystem& video);
bool ProbeTrident(VideoSystem& video);
bool ProbeWesternDigital(VideoSystem& video);
bool ProbeTseng(VideoSystem& video);
bool ProbeOak87(VideoSystem& video);
bool ProbeOak(VideoSystem& video);
bool ProbeCirrus54(VideoSystem& video);
bool ProbeCirrus64(VideoSystem& video);
bool ProbeVgaMcga(VideoSystem& video);

}  // namespace torvex::video
