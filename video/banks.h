#pragma once

#include <cstdint>
#include <span>

#include "video/video_system.h"

namespace torvex::video {

// Each maps 64 KB bank `bank` of video memory into the A000h window and records it in
// CurrentBank.
void AtiBankSelect(VideoSystem& video, std::uint16_t bank);
void TridentBankSelect(VideoSystem& video, std::uint16_t bank);
void WesternDigitalBankSelect(VideoSystem& video, std::uint16_t bank);
void TsengBankSelect(VideoSystem& video, std::uint16_t bank);
void Oak87BankSelect(VideoSystem& video, std::uint16_t bank);
void OakBankSelect(VideoSystem& video, std::uint16_t bank);
void Cirrus54BankSelect(VideoSystem& video, std::uint16_t bank);
void Cirrus64BankSelect(VideoSystem& video, std::uint16_t bank);
// The registered VESA record's entry; the VESA mode set puts one of the four below in its place.
void NoBankSelect(VideoSystem& video, std::uint16_t bank);
void VesaBankSelectFunctionA(VideoSystem& video, std::uint16_t bank);
void VesaBankSelectFunctionAB(VideoSystem& video, std::uint16_t bank);
void VesaBankSelectBiosA(VideoSystem& video, std::uint16_t bank);
void VesaBankSelectBiosAB(VideoSystem& video, std::uint16_t bank);

// Move one run of a scan line between `buffer` and the screen. Moves never reach past the end of
// the buffer.
void TransferLine8(VideoSystem& video, std::span<std::uint8_t> buffer, std::uint16_t x,
                   std::uint16_t y, std::uint16_t count, TransferDirection direction);
void TransferLineAnyDepth(VideoSystem& video, std::span<std::uint8_t> buffer, std::uint16_t x,
                          std::uint16_t y, std::uint16_t count, TransferDirection direction);

}  // namespace torvex::video
