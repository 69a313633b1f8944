#pragma once

#include <cstdint>
#include <span>

#include "video/video_system.h"

namespace torvex::video {

inline constexpr std::size_t kVesaBlockSize = 256;

// A VESA BIOS call (AH = 4Fh, AL = subfunction, CX = mode, ES:DI = buffer); true when AX comes
// back as 004Fh.
bool VesaCall(VideoSystem& video, std::uint8_t subfunction, std::uint16_t mode_number,
              std::span<std::uint8_t> buffer);
void RegisterVesa(VideoSystem& video);
bool VesaProbe(VideoSystem& video);
bool VesaSetMode(VideoSystem& video, std::uint16_t slot);
// The writers of VESA.TXT; they do nothing while VesaLogging is off.
void DumpVesaInfo(VideoSystem& video, std::span<const std::uint8_t> info_block);
void DumpVesaMode(VideoSystem& video, std::uint16_t mode_number,
                  std::span<const std::uint8_t> mode_block);

}  // namespace torvex::video
