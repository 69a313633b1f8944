#include "video/s3_detect.h"

#include "platform/pc/ports.h"
#include "video/probes.h"

namespace torvex::video {
namespace {

constexpr std::uint8_t kCrtcProtect = 0x11;  // bit 7 write-protects CRTC 0 to 7
constexpr std::uint8_t kS3Lock = 0x38;       // 48h unlocks the S3 registers
constexpr std::uint8_t kS3Unlock = 0x48;
constexpr std::uint8_t kS3Bank = 0x35;  // bits 0 to 3 writable only while unlocked
constexpr std::uint8_t kS3ChipIdRegister = 0x30;

int Family(std::uint8_t chip_id) { return chip_id >> 4; }

}  // namespace

bool IsS3Accelerator(std::uint8_t chip_id) {
  switch (Family(chip_id)) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD: return true;
    default: return false;
  }
}

bool IsS3FamilyCD(std::uint8_t chip_id) {
  switch (Family(chip_id)) {
    case 0xC:
    case 0xD: return true;
    default: return false;
  }
}

bool DetectS3(VideoSystem& video) {
  video.CrtcIndexPort = (video.hardware.InByte(pc::port::kMiscOutputRead) & 0x01) != 0
                            ? pc::port::kColourCrtc
                            : pc::port::kMonoCrtc;
  video.CrtcDataPort = static_cast<std::uint16_t>(video.CrtcIndexPort + 1);
  const std::uint16_t crtc = video.CrtcIndexPort;
  WriteIndexed(video, crtc, kCrtcProtect, 0x00);
  WriteIndexed(video, crtc, kS3Lock, 0x00);
  // A locked S3 chip would not let these bits change; a chip that does is something else.
  if (BitsWritable(video, crtc, kS3Bank, 0x0F)) return false;
  WriteIndexed(video, crtc, kS3Lock, kS3Unlock);
  if (!BitsWritable(video, crtc, kS3Bank, 0x0F)) return false;
  video.S3ChipId = ReadIndexed(video, crtc, kS3ChipIdRegister);
  return IsS3Accelerator(video.S3ChipId);
}

}  // namespace torvex::video
