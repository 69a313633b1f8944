#pragma once

#include <cstdint>

#include "platform/pc/ports.h"
#include "video/s3_detect.h"
#include "video/video_system.h"

namespace torvex::graphics {

// The engine's ports are named in platform/pc/ports.h; each is written as one 16-bit value.

// Colour from the foreground colour register, and the new colour replaces the old.
inline constexpr std::uint16_t kS3MixForegroundReplace = 0x0027;
// Rectangle fill (bits 15-13 = 010b), x and y increasing (bits 5, 7), draw (bit 4), across the
// plane (bit 1), write (bit 0).
inline constexpr std::uint16_t kS3CommandRectangleFill = 0x40B3;
// Status word: bit 9 is set while the engine draws; bit 0 (and bits 11-15 on the C and D families)
// report FIFO entries still queued.
inline constexpr std::uint16_t kS3IdleMask = 0x0201;
inline constexpr std::uint16_t kS3FamilyCDFifoMask = 0xF800;

// Returns once the FIFO can take `writes` (0 to 8) more register writes.
void S3WaitFifo(video::VideoSystem& video, int writes);
// Returns once the FIFO is empty and the engine idle.
void S3WaitIdle(video::VideoSystem& video);
// Queues a fill of [left, right) x [top, bottom) in the low byte of `colour` and returns without
// waiting for it; S3Sync is what waits.
void S3FillRect(video::VideoSystem& video, std::uint16_t left, std::uint16_t top,
                std::uint16_t right, std::uint16_t bottom, std::uint16_t colour);
// Returns once no queued fill can still be drawing; reads no port when none is pending.
void S3Sync(video::VideoSystem& video);

}  // namespace torvex::graphics
