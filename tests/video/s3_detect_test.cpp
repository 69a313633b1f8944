/*
 * Checks how S3 chips are recognised: first the rules that map an id to a family, then DetectS3
 * against emulated CRT controller registers, then the same detection reached through InitVideo.
 * Each case builds its own emulated PC, so no register or driver state carries over between them.
 * The switches in the last test are set before InitVideo, because that call decides whether the
 * accelerator becomes active.
 */
#include "video/s3_detect.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "tests/video/rig.h"
#include "video/driver.h"
#include "video/probes.h"

namespace torvex::video {
namespace {

using pc::RegisterFile;
using test::VideoRig;
using Ids = std::initializer_list<std::uint8_t>;

// Bit 0 of misc picks the CRT controller address: 63h has it set and gives 3D4h, 62h has it clear
// and gives 3B4h.
VideoRig S3Card(std::uint8_t chip_id, bool lock_holds = true, std::uint8_t misc = 0x63) {
  pc::AdapterProfile profile = pc::VesaAdapter(false);
  pc::AddS3(profile, {.chip_id = chip_id, .lock_holds = lock_holds});
  profile.misc_output = misc;
  return VideoRig(profile);
}

TEST(S3FamilyTest, AcceleratorFamiliesByHighNibble) {
  for (std::uint8_t id : Ids{0x81, 0x91, 0xA5, 0xB0, 0xC1, 0xD0}) {
    EXPECT_TRUE(IsS3Accelerator(id)) << int{id};
  }
  // E1h lies just above the accepted high nibbles 8 to D, and 7Fh just below them.
  for (std::uint8_t id : Ids{0xE1, 0x7F, 0x00, 0xFF}) EXPECT_FALSE(IsS3Accelerator(id)) << int{id};
  for (std::uint8_t id : Ids{0xC1, 0xD0, 0xDF}) EXPECT_TRUE(IsS3FamilyCD(id)) << int{id};
  for (std::uint8_t id : Ids{0x91, 0xB0, 0xE1, 0x00}) EXPECT_FALSE(IsS3FamilyCD(id)) << int{id};
}

TEST(DetectS3Test, ReadsTheChipIdOnceUnlocked) {
  for (std::uint8_t id : Ids{0x81, 0x91, 0xC1, 0xE1}) {
    VideoRig rig = S3Card(id);
    WriteIndexed(rig.video, 0x3D4, 0x38, 0x48);
    WriteIndexed(rig.video, 0x3D4, 0x35, 0x0A);
    // 38h is locked again here, so the 48h found in it afterwards was written by DetectS3.
    WriteIndexed(rig.video, 0x3D4, 0x38, 0x00);
    // For E1h the result is false, yet the id is still stored.
    EXPECT_EQ(DetectS3(rig.video), IsS3Accelerator(id));
    EXPECT_EQ(rig.video.S3ChipId, id);
    EXPECT_EQ(rig.video.CrtcIndexPort, 0x3D4);
    EXPECT_EQ(rig.video.CrtcDataPort, 0x3D5);
    // 11h and 38h stay as written; 35h keeps its value.
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x11), 0x00);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x38), 0x48);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x35), 0x0A);
  }
}

// 91h counts as an accelerator when the lock holds, so the refusal here comes from the lock check
// alone.
TEST(DetectS3Test, RegistersWritableWhileLockedLeaveTheChipIdZero) {
  VideoRig rig = S3Card(0x91, /*lock_holds=*/false);
  EXPECT_FALSE(DetectS3(rig.video));
  EXPECT_EQ(rig.video.S3ChipId, 0);
}

TEST(DetectS3Test, NoS3ChipMeansNoAccelerator) {
  VideoRig rig(pc::AdapterKind::kVesa);
  EXPECT_FALSE(DetectS3(rig.video));
  EXPECT_EQ(rig.video.S3ChipId, 0);
}

TEST(DetectS3Test, AMonoSetupUsesTheCrtcAt3B4h) {
  VideoRig rig = S3Card(0xA5, true, 0x62);
  EXPECT_TRUE(DetectS3(rig.video));
  EXPECT_EQ(rig.video.CrtcIndexPort, 0x3B4);
  EXPECT_EQ(rig.video.CrtcDataPort, 0x3B5);
}

TEST(DetectS3Test, RegistrationSetsAcceleratorActiveUnlessNoAccel) {
  VideoRig rig(pc::AdapterKind::kVesaS3);
  InitVideo(rig.video);
  EXPECT_TRUE(rig.video.AcceleratorActive);
  EXPECT_NE(rig.video.S3ChipId, 0);

  VideoRig off(pc::AdapterKind::kVesaS3);
  off.video.AcceleratorAllowed = false;
  InitVideo(off.video);
  EXPECT_FALSE(off.video.AcceleratorActive);
  EXPECT_EQ(off.video.S3ChipId, 0);

  // /NOVESA still registers VESA and still detects the accelerator.
  VideoRig novesa(pc::AdapterKind::kVesaS3);
  novesa.video.VesaAllowed = false;
  InitVideo(novesa.video);
  EXPECT_TRUE(novesa.video.AcceleratorActive);

  for (pc::AdapterKind kind : {pc::AdapterKind::kVesa, pc::AdapterKind::kEt4000}) {
    VideoRig plain(kind);
    InitVideo(plain.video);
    EXPECT_FALSE(plain.video.AcceleratorActive);
  }
}

}  // namespace
}  // namespace torvex::video
