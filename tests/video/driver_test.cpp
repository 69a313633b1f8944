#include "video/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/pc/machine.h"
#include "tests/video/rig.h"
#include "video/probes.h"

namespace torvex::video {
namespace {

using pc::AdapterKind;
using pc::RegisterFile;
using test::VideoRig;

// What a machine should be detected as. An empty `driver` means that detection must fail; the
// flags tell which resolutions above 320x200 that driver offers at 8 bits.
struct DetectionCase {
  AdapterKind kind;
  std::string driver;
  bool has_640x480;
  bool has_800x600;
  bool has_1024x768;
};

const DetectionCase kDetectionCases[] = {
    {AdapterKind::kVesaS3, "VESA", true, true, true},
    {AdapterKind::kVesa, "VESA", true, true, true},
    {AdapterKind::kAti, "ATI VGA Wonder", true, true, false},
    {AdapterKind::kTrident, "Trident 8900", true, true, true},
    {AdapterKind::kTrident2, "VGA/MCGA", false, false, false},
    {AdapterKind::kWd, "Western Digital WD90C00", true, false, false},
    {AdapterKind::kEt4000, "Tseng ET4000", true, true, true},
    {AdapterKind::kOak87, "Oak-87", true, true, false},
    {AdapterKind::kOak, "Oak", true, true, false},
    {AdapterKind::kCirrus54_4k, "Cirrus Logic 54xx", true, true, true},
    {AdapterKind::kCirrus54_16k, "Cirrus Logic 54xx", true, true, true},
    {AdapterKind::kCirrus64, "Cirrus Logic 64xx", true, true, false},
    {AdapterKind::kVga, "VGA/MCGA", false, false, false},
    // Nothing answers on an EGA, the VGA/MCGA probe included.
    {AdapterKind::kEga, "", false, false, false},
};

// GoogleTest finds this by argument lookup and prints the adapter's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const DetectionCase& c, std::ostream* out) { *out << pc::AdapterKindName(c.kind); }

class DetectionTest : public ::testing::TestWithParam<std::tuple<DetectionCase, pc::IoAddressing>> {
};

TEST_P(DetectionTest, DetectsItsOwnDriverAndSetsItsModes) {
  const auto& [c, addressing] = GetParam();
  VideoRig rig(c.kind, addressing);
  // Compares in both directions: a machine with an expected driver must be detected, and one
  // without must be refused.
  ASSERT_EQ(rig.Detect(), !c.driver.empty());
  EXPECT_EQ(rig.video.ActiveDriver.DriverName, c.driver);
  if (c.driver.empty()) {
    EXPECT_FALSE(SetVideoMode(rig.video, 320, 200, 8));
    // With no active driver there is no mode to look up, so the machine has to remain in text mode
    // 3.
    EXPECT_EQ(rig.machine->CurrentMode(), 3);
    return;
  }
  // The accelerator is found wherever the address select puts its CRT controller.
  EXPECT_EQ(rig.video.AcceleratorActive, c.kind == AdapterKind::kVesaS3);
  if (rig.video.AcceleratorActive) {
    // The CRT controller answers at 3B4h with mono addressing and at 3D4h with colour, so a fixed
    // port would miss the accelerator in one of the two setups.
    EXPECT_EQ(rig.video.CrtcIndexPort, addressing == pc::IoAddressing::kMono ? 0x3B4 : 0x3D4);
  }

  struct Resolution {
    std::uint16_t width, height;
    bool offered;
  };
  const Resolution resolutions[] = {{640, 480, c.has_640x480},
                                    {800, 600, c.has_800x600},
                                    {1024, 768, c.has_1024x768},
                                    {1280, 1024, false}};
  for (const Resolution& r : resolutions) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    // A copy, not a reference, so that the geometry after a refused mode can be compared with what
    // stood before the call.
    const Geometry before = rig.video.ScreenGeometry;
    // 1280x1024 is refused on all adapters here, which sends each of them through the failure
    // branch at least once.
    ASSERT_EQ(SetVideoMode(rig.video, r.width, r.height, 8), r.offered);
    const pc::DisplayFrame frame = rig.machine->Frame();
    if (r.offered) {
      EXPECT_EQ(rig.video.ScreenGeometry.ScreenWidth, r.width);
      EXPECT_EQ(rig.video.ScreenGeometry.ScreenHeight, r.height);
      EXPECT_EQ(rig.video.ScreenGeometry.BitsPerPixel, 8);
      // At 8 bits a pixel is one byte, so the line length equals the width.
      EXPECT_EQ(rig.video.ScreenGeometry.BytesPerLine, r.width);
      EXPECT_FALSE(frame.text_mode);
      EXPECT_EQ(frame.width, r.width);
      EXPECT_EQ(frame.height, r.height);
    } else {
      // A failed mode set leaves the geometry of the previous mode.
      EXPECT_EQ(rig.video.ScreenGeometry.ActiveSlot, before.ActiveSlot);
      EXPECT_EQ(rig.video.ScreenGeometry.ScreenWidth, before.ScreenWidth);
    }
  }
  // Follows the refused 1280x1024, so it also shows that a failure doesn't block later mode sets.
  // Slot 1 holds BIOS mode 13h for each driver in the table.
  ASSERT_TRUE(SetVideoMode(rig.video, 320, 200, 8));
  EXPECT_EQ(rig.video.ScreenGeometry.ActiveSlot, 1);
  EXPECT_EQ(rig.machine->CurrentMode(), 0x13);
}

INSTANTIATE_TEST_SUITE_P(EveryAdapter, DetectionTest,
                         ::testing::Combine(::testing::ValuesIn(kDetectionCases),
                                            ::testing::ValuesIn(test::kBothAddressings)),
                         [](const auto& param_info) {
                           return test::SetupName(std::get<0>(param_info.param).kind,
                                                  std::get<1>(param_info.param));
                         });

// Every chipset probe, on a fresh machine of every model in both setups: only the model's own
// says yes.
TEST(ProbeTest, EachChipsetProbeAnswersOnlyOnItsOwnChip) {
  struct Probe {
    const char* driver;
    ProbeRoutine probe;
  };
  const Probe probes[] = {
      {"ATI VGA Wonder", ProbeAti},
      {"Trident 8900", ProbeTrident},
      {"Western Digital WD90C00", ProbeWesternDigital},
      {"Tseng ET4000", ProbeTseng},
      {"Oak-87", ProbeOak87},
      {"Oak", ProbeOak},
      {"Cirrus Logic 54xx", ProbeCirrus54},
      {"Cirrus Logic 64xx", ProbeCirrus64},
      {"VGA/MCGA", ProbeVgaMcga},
  };
  for (pc::IoAddressing addressing : test::kBothAddressings) {
    for (const DetectionCase& c : kDetectionCases) {
      for (const Probe& p : probes) {
        // Built anew for each probe, because a probe can leave a chip unlocked or a register
        // changed, and that could sway the next one. Two setups, 14 models and 9 probes make 252
        // rigs.
        VideoRig rig(c.kind, addressing);
        // The VGA/MCGA probe is the exception to one probe per chip: it says yes on any machine
        // that has an expected driver, a Tseng as well as a plain VGA. The other probes must match
        // the driver name of the case.
        const bool expected =
            (p.probe == ProbeVgaMcga && !c.driver.empty()) || c.driver == p.driver;
        EXPECT_EQ(p.probe(rig.video), expected)
            << p.driver << " probe on " << test::SetupName(c.kind, addressing);
      }
    }
  }
}

TEST(DetectAdapterTest, NoVesaPassesOverTheVesaRecordToVgaMcga) {
  VideoRig rig(AdapterKind::kVesaS3);
  // Has to be set before detection, which is where the permission is looked at.
  rig.video.VesaAllowed = false;
  ASSERT_TRUE(rig.Detect());
  EXPECT_EQ(rig.video.ActiveDriver.DriverName, "VGA/MCGA");
  // The VESA record is registered with its modes all the same.
  EXPECT_EQ(rig.video.DriverRegistry[0].DriverName, "VESA");
  EXPECT_EQ(rig.video.DriverRegistry[0].Slot(4).Width, 800);
  // The active copy is now the VGA/MCGA record with its single 320x200 mode; the 800x600 mode of
  // the VESA record is not searched.
  EXPECT_FALSE(SetVideoMode(rig.video, 800, 600, 8));
  EXPECT_TRUE(SetVideoMode(rig.video, 320, 200, 8));
}

TEST(DetectAdapterTest, VgaProbeLeavesThePreviousModeSet) {
  VideoRig rig(AdapterKind::kVga);
  // Text mode is set first so that a probe which switches modes and doesn't switch back is
  // noticed, both in the BIOS's answer and in the frame shown.
  BiosSetMode(rig.video, 0x03);
  EXPECT_TRUE(ProbeVgaMcga(rig.video));
  EXPECT_EQ(BiosGetMode(rig.video), 0x03);
  EXPECT_TRUE(rig.machine->Frame().text_mode);
}

TEST(DetectAdapterTest, ProbesLeaveTheRegistersAsWritten) {
  {
    // The paradise unlock values stay; register 12h keeps bit 6 cleared.
    VideoRig rig(AdapterKind::kWd);
    ASSERT_TRUE(ProbeWesternDigital(rig.video));
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kGraphics, 0x0F), 0x05);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x29), 0x85);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kSequencer, 0x06), 0x48);
    // Bit 6 alone is compared, since it is the one the probe changes.
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kSequencer, 0x12) & 0x40, 0);
  }
  for (const auto& [addressing, key_port, other_port] :
       {std::tuple<pc::IoAddressing, std::uint16_t, std::uint16_t>{pc::IoAddressing::kColour, 0x3D8,
                                                                   0x3B8},
        std::tuple<pc::IoAddressing, std::uint16_t, std::uint16_t>{pc::IoAddressing::kMono, 0x3B8,
                                                                   0x3D8}}) {
    // The key goes to the mode control port the address select picks, and only there.
    VideoRig rig(AdapterKind::kEt4000, addressing);
    ASSERT_TRUE(ProbeTseng(rig.video));
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kPort, 0x3BF), 0x03);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kPort, key_port), 0xA0);
    // FFh is what this port reads when nothing was written to it, so a key sent to both ports
    // would show here.
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kPort, other_port), 0xFF);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kAttribute, 0x16), 0x00);
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x33), 0x00);
  }
  {
    // The 54xx stays unlocked; the 64xx is left as found.
    VideoRig rig(AdapterKind::kCirrus54_4k);
    ASSERT_TRUE(ProbeCirrus54(rig.video));
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kSequencer, 0x06), 0x12);
  }
  {
    VideoRig rig(AdapterKind::kCirrus64);
    ASSERT_TRUE(ProbeCirrus64(rig.video));
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kGraphics, 0x0A), 0x00);
    // A plain VGA as the counterpart: the same probe has to say no there.
    VideoRig other(AdapterKind::kVga);
    EXPECT_FALSE(ProbeCirrus64(other.video));
  }
  {
    VideoRig rig(AdapterKind::kTrident2);
    EXPECT_FALSE(ProbeTrident(rig.video));
  }
}

TEST(ProbeTest, WesternDigitalTextWithoutScratchRegisterFailsAfterUnlocking) {
  pc::AdapterProfile profile = pc::WdAdapter();
  // Takes CRTC register 2Bh out of the chip while the rest still looks like a Western Digital. The
  // probe writes its unlock values before it notices, and the checks below show that they stay
  // after a failure.
  std::erase_if(profile.registers, [](const pc::RegisterRule& rule) {
    return rule.file == RegisterFile::kCrtc && rule.index == 0x2B;
  });
  VideoRig rig(profile);
  EXPECT_FALSE(ProbeWesternDigital(rig.video));
  EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kGraphics, 0x0F), 0x05);
  EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x29), 0x85);
  EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kSequencer, 0x06), 0x48);
}

// The probe clears bit 6 of sequencer 12h and, if it still reads 1, sets it and looks again: a
// WD chip reads 0 at one of the two tries, a register that holds the bit at 1 (or none at all)
// at neither.
TEST(ProbeTest, WesternDigitalBit6DecidesAtEitherTry) {
  // `found` follows from the two tries. The inverting register reads 1 after bit 6 is cleared and
  // 0 after it is set, so the second try succeeds. The plain one and the one stuck at 0 read 0 at
  // the first try. The one stuck at 1 reads 1 both times and fails.
  struct Case {
    const char* register_12h;
    pc::RegisterKind kind;
    std::uint8_t inverted_bits;
    bool present;
    std::uint8_t initial;
    bool found;
  };
  const Case cases[] = {
      {"the WD's own: reads the inverse", pc::RegisterKind::kInverting, 0x40, true, 0x40, true},
      {"plain and writable", pc::RegisterKind::kPlain, 0, true, 0x40, true},
      {"stuck at 0", pc::RegisterKind::kReadOnly, 0, true, 0x00, true},
      {"stuck at 1", pc::RegisterKind::kReadOnly, 0, true, 0x40, false},
      {"absent", pc::RegisterKind::kPlain, 0, false, 0, false},
  };
  for (pc::IoAddressing addressing : test::kBothAddressings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.register_12h) + ", " +
                   std::string(pc::IoAddressingName(addressing)));
      pc::AdapterProfile profile = pc::ProfileFor(AdapterKind::kWd, addressing);
      // The profile's own rule for 12h goes first, so that the rule of the case is the only one
      // for that register.
      std::erase_if(profile.registers, [](const pc::RegisterRule& rule) {
        return rule.file == RegisterFile::kSequencer && rule.index == 0x12;
      });
      if (c.present) {
        profile.registers.push_back({.file = RegisterFile::kSequencer,
                                     .index = 0x12,
                                     .initial = c.initial,
                                     .kind = c.kind,
                                     .inverted_bits = c.inverted_bits});
      }
      VideoRig rig(profile);
      EXPECT_EQ(ProbeWesternDigital(rig.video), c.found);
    }
  }
}

TEST(ProbeTest, CirrusThatDoesNotUnlockFailsAndStaysWritten) {
  pc::AdapterProfile profile = pc::Cirrus54Adapter(4);
  for (pc::RegisterRule& rule : profile.registers) {
    // A 54xx that unlocks reads 12h at sequencer 06h, as the register test above expects. Reading
    // 0Fh even after the key makes this chip look locked, so the probe has to say no.
    if (rule.file == RegisterFile::kSequencer && rule.index == 0x06) rule.unlocked_reads = 0x0F;
  }
  VideoRig rig(profile);
  EXPECT_FALSE(ProbeCirrus54(rig.video));
  // 12h was the last write and is not undone.
  rig.machine->LogPorts(true);
  EXPECT_EQ(ReadIndexed(rig.video, 0x3C4, 0x06), 0x0F);
}

TEST(BitsWritableTest, RestoresTheRegisterWhateverTheAnswer) {
  VideoRig rig(AdapterKind::kOak);
  // Under the mask 38h the value 5Ah has bits 3 and 4 set and bit 5 clear. Restoring to all ones
  // or all zeros would therefore be caught, as would a change outside the mask.
  WriteIndexed(rig.video, 0x3DE, 0x0D, 0x5A);
  EXPECT_TRUE(BitsWritable(rig.video, 0x3DE, 0x0D, 0x38));
  EXPECT_EQ(ReadIndexed(rig.video, 0x3DE, 0x0D), 0x5A);
  EXPECT_FALSE(BitsWritable(rig.video, 0x3DE, 0x23, 0x1F));  // an Oak has no 23h
  // A register with only some of the bits writable.
  VideoRig s3(AdapterKind::kVesaS3);
  // 48h in register 38h is the S3 unlock key and has to come first, or the write to register 35h
  // would not take.
  WriteIndexed(s3.video, 0x3D4, 0x38, 0x48);
  WriteIndexed(s3.video, 0x3D4, 0x35, 0x05);
  // The low four bits can be written and the high four can't, so the same register answers yes and
  // no. Its 05h must survive both tries.
  EXPECT_TRUE(BitsWritable(s3.video, 0x3D4, 0x35, 0x0F));
  EXPECT_FALSE(BitsWritable(s3.video, 0x3D4, 0x35, 0xF0));
  EXPECT_EQ(ReadIndexed(s3.video, 0x3D4, 0x35), 0x05);
}

// A probe for the registry tests: yes on its first call only.
int flaky_calls = 0;
bool FlakyProbe(VideoSystem&) { return ++flaky_calls == 1; }
bool YesProbe(VideoSystem&) { return true; }

TEST(RegistryTest, RegisterDriverTakesTheLowestFreeRecordUpToTen) {
  VideoRig rig(AdapterKind::kVga);
  for (int i = 1; i <= 10; ++i) {
    std::string name = "D";
    name += std::to_string(i);
    // The number returned counts from 1, so record i sits at DriverRegistry[i - 1] and 0 is free
    // to mean that no record was left.
    EXPECT_EQ(RegisterDriver(rig.video, name, YesProbe, nullptr, GenericSetMode, nullptr), i);
  }
  EXPECT_EQ(RegisterDriver(rig.video, "eleventh", YesProbe, nullptr, GenericSetMode, nullptr), 0);
  VideoRig fresh(AdapterKind::kVga);
  const std::string thirty(30, 'N');
  ASSERT_EQ(RegisterDriver(fresh.video, thirty, YesProbe, nullptr, GenericSetMode, nullptr), 1);
  // Names are cut to 25 characters, not refused.
  EXPECT_EQ(fresh.video.DriverRegistry[0].DriverName, std::string(25, 'N'));
}

TEST(RegistryTest, AddModeKeepsTheFirstOfAResolutionAndTenAtMost) {
  VideoRig rig(AdapterKind::kVga);
  const std::uint16_t d =
      RegisterDriver(rig.video, "X", YesProbe, nullptr, GenericSetMode, nullptr);
  AddMode(rig.video, d, 0x5F, 640, 480, 8);
  AddMode(rig.video, d, 0x77, 640, 480, 8);    // same resolution and depth: ignored
  AddMode(rig.video, d, 0x07, 1280, 1024, 8);  // beyond the bounds
  // One line too high is enough to be refused, though the width is still allowed.
  AddMode(rig.video, d, 0x08, 1024, 769, 8);
  const VideoDriver& record = rig.video.DriverRegistry[d - 1];
  EXPECT_EQ(record.Slot(1).ModeNumber, 0x5F);
  // Width 0 marks a free slot: neither the duplicate nor the two oversized modes took one.
  EXPECT_EQ(record.Slot(2).Width, 0);
  // Slot 1 is taken by 640x480, so widths 1 to 9 go into slots 2 to 10 and width 10 is dropped.
  for (std::uint16_t w = 1; w <= 10; ++w) AddMode(rig.video, d, w, w, 10, 8);
  EXPECT_EQ(record.Slot(10).Width, 9);  // the eleventh mode found no slot
  EXPECT_EQ(record.Slot(10).Present, 1);
}

TEST(RegistryTest, RegistrationFollowsTheTable) {
  VideoRig rig(AdapterKind::kVesa);
  InitVideo(rig.video);
  const DriverRecords& r = rig.video.DriverRegistry;
  // The order matters because records are tried from the front. VGA/MCGA has to come last: its
  // probe also says yes on the chipsets before it and would hide their larger modes.
  const char* names[] = {"VESA",
                         "ATI VGA Wonder",
                         "Trident 8900",
                         "Western Digital WD90C00",
                         "Tseng ET4000",
                         "Oak-87",
                         "Oak",
                         "Cirrus Logic 54xx",
                         "Cirrus Logic 64xx",
                         "VGA/MCGA"};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(r[i].DriverName, names[i]);
  // Tseng: 320x200, then its four standard modes, then 640x350 mode 2Dh in slot 6.
  const VideoDriver& tseng = r[4];
  // Slots count from 1 and the array from 0, hence `s - 1` in the comparison.
  const std::uint16_t numbers[] = {0x13, 0x2F, 0x2E, 0x30, 0x38, 0x2D};
  for (std::uint16_t s = 1; s <= 6; ++s) EXPECT_EQ(tseng.Slot(s).ModeNumber, numbers[s - 1]);
  EXPECT_EQ(tseng.Slot(6).Height, 350);
  // Oak has no 640x400: its 640x480 follows 320x200 directly.
  EXPECT_EQ(r[6].Slot(2).ModeNumber, 0x53);
  EXPECT_EQ(r[9].Slot(2).Width, 0);
  // 320x200 fits into one 64 KB window, so the only mode of this record needs no bank routine.
  EXPECT_EQ(r[9].SelectBank, nullptr);
  // Without a VESA BIOS the chipsets are records 1 to 9.
  VideoRig plain(AdapterKind::kVga);
  // The VESA record is left out, not kept empty, so the others move up by one: nine chipset and
  // VGA records fill indexes 0 to 8 and index 9 stays free.
  InitVideo(plain.video);
  EXPECT_EQ(plain.video.DriverRegistry[0].DriverName, "ATI VGA Wonder");
  EXPECT_EQ(plain.video.DriverRegistry[9].DriverName, "");
}

TEST(DetectAdapterTest, AProbeMustAnswerYesTwice) {
  VideoRig rig(AdapterKind::kVga);
  flaky_calls = 0;
  RegisterDriver(rig.video, "Flaky", FlakyProbe, nullptr, GenericSetMode, nullptr);
  const std::uint16_t d =
      RegisterDriver(rig.video, "Steady", YesProbe, nullptr, GenericSetMode, nullptr);
  // Zeros leave out the four standard modes; 320x200 as mode 13h is still added to slot 1.
  AddStandardModes(rig.video, d, 0, 0, 0, 0);
  EXPECT_TRUE(DetectAdapter(rig.video));
  // The first call said yes and the confirming one no, so the record was passed over and not asked
  // a third time. Detection then went on to the next record.
  EXPECT_EQ(flaky_calls, 2);
  EXPECT_EQ(rig.video.ActiveDriver.DriverName, "Steady");
  EXPECT_EQ(rig.video.ActiveDriver.Slot(1).ModeNumber, 0x13);
}

TEST(DetectAdapterTest, NothingAnsweringLeavesTheActiveDriverEmpty) {
  VideoRig rig(AdapterKind::kVga);
  // Values from an imagined earlier mode. Failed detection resets the active slot, so no mode
  // counts as set, but leaves the line length as it was.
  rig.video.ScreenGeometry.BytesPerLine = 640;
  rig.video.ScreenGeometry.ActiveSlot = 3;
  EXPECT_FALSE(DetectAdapter(rig.video));
  EXPECT_TRUE(rig.video.ActiveDriver.DriverName.empty());
  EXPECT_EQ(rig.video.ScreenGeometry.ActiveSlot, 0);
  EXPECT_EQ(rig.video.ScreenGeometry.BytesPerLine, 640);
  EXPECT_FALSE(SetVideoMode(rig.video, 320, 200, 8));
}

TEST(GenericSetModeTest, AModeTheBiosDoesNotKeepFails) {
  VideoRig rig(AdapterKind::kVga);
  const std::uint16_t d =
      RegisterDriver(rig.video, "X", YesProbe, nullptr, GenericSetMode, nullptr);
  AddMode(rig.video, d, 0x62, 640, 480, 8);  // the plain VGA BIOS has no mode 62h
  ASSERT_TRUE(DetectAdapter(rig.video));
  // The mode is in the driver's table, so the lookup succeeds; the failure comes from asking the
  // BIOS for 62h and not finding it set afterwards.
  EXPECT_FALSE(SetVideoMode(rig.video, 640, 480, 8));
  EXPECT_EQ(rig.video.ScreenGeometry.ActiveSlot, 0);
  // Slots start at 1, so 0 names no mode and has to be refused as well.
  EXPECT_FALSE(GenericSetMode(rig.video, 0));
  EXPECT_FALSE(GenericSetMode(rig.video, 2));  // a free slot
}

}  // namespace
}  // namespace torvex::video
