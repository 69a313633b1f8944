/*
 * Queues solid fills on the S3 drawing engine and waits for them through its ports. S3FillRect
 * makes room in the FIFO, loads the registers and sets S3Pending. S3Sync waits for idle only while
 * that flag is set, then clears it.
 */
#include "graphics/s3.h"

namespace torvex::graphics {

void S3WaitFifo(video::VideoSystem& video, int writes) {
  // Status bit 8 - n is clear when n more writes fit; the waits have no time limit, as on the
  // card itself.
  const std::uint8_t mask = static_cast<std::uint8_t>((0x100u >> writes) & 0xFFu);
  while ((video.hardware.InByte(pc::port::kS3StatusCommand) & mask) != 0) {
  }
}

void S3WaitIdle(video::VideoSystem& video) {
  std::uint16_t mask = kS3IdleMask;
  if (video::IsS3FamilyCD(video.S3ChipId)) mask |= kS3FamilyCDFifoMask;
  while ((video.hardware.InWord(pc::port::kS3StatusCommand) & mask) != 0) {
  }
}

void S3FillRect(video::VideoSystem& video, std::uint16_t left, std::uint16_t top,
                std::uint16_t right, std::uint16_t bottom, std::uint16_t colour) {
  // One entry for each of the seven writes below; the mask tested is 0x100 >> 7 = 0x02.
  S3WaitFifo(video, 7);
  pc::PcVideo& pc = video.hardware;
  pc.OutWord(pc::port::kS3ForegroundColour, colour);
  pc.OutWord(pc::port::kS3ForegroundMix, kS3MixForegroundReplace);
  pc.OutWord(pc::port::kS3CurrentX, left);
  pc.OutWord(pc::port::kS3CurrentY, top);
  // Both extents go out less one: left 10 and right 20 send 9 for ten pixels.
  pc.OutWord(pc::port::kS3MajorAxisCount, static_cast<std::uint16_t>(right - left - 1));
  pc.OutWord(pc::port::kS3Multifunction, static_cast<std::uint16_t>((bottom - top - 1) | 0x0000));
  pc.OutWord(pc::port::kS3StatusCommand, kS3CommandRectangleFill);
  video.S3Pending = true;
}

void S3Sync(video::VideoSystem& video) {
  if (!video.S3Pending) return;
  S3WaitIdle(video);
  video.S3Pending = false;
}

}  // namespace torvex::graphics
