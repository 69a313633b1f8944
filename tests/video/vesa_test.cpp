/*
 * Runs the VESA driver against emulated cards and checks the VESA.TXT log, the registered slots,
 * the mode set and the bank routine it picks. A test shapes an adapter profile first, because the
 * rig moves its own copy into the machine and later edits to the profile would not reach the card.
 * InitVideo then scans the modes and writes the log, so VesaLogging has to be on before it runs.
 * SetVideoMode comes after Detect, which adds adapter detection to InitVideo; its results show in
 * ScreenGeometry, ActiveDriver, GranularityFactor and the machine's video memory.
 */
#include "video/vesa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/dos/dos_error.h"
#include "platform/pc/machine.h"
#include "tests/support/temp_dir.h"
#include "tests/video/rig.h"
#include "video/banks.h"
#include "video/driver.h"

namespace torvex::video {
namespace {

using test::VideoRig;

// One mode as the card's BIOS reports it, with one byte per pixel and so a line as long as the
// width. The default attributes 1Bh print as 27 in the log; passing 1Ah clears bit 0, which marks
// the mode as not supported by the card.
pc::VesaMode Mode(std::uint16_t number, std::uint16_t width, std::uint16_t height,
                  std::uint16_t attributes = 0x001B) {
  return {.number = number,
          .width = width,
          .height = height,
          .bytes_per_line = width,
          .attributes = attributes};
}

// A VESA card that offers exactly these modes, in this order. The other profile values stay as
// VesaAdapter sets them, and Block below relies on that for its fixed lines.
pc::AdapterProfile CardWith(std::vector<pc::VesaMode> modes) {
  pc::AdapterProfile profile = pc::VesaAdapter(false);
  profile.vesa->modes = std::move(modes);
  return profile;
}

// The log text expected for one mode of a CardWith card. Numbers are decimal: 40960 is segment
// A000h and 49152:10816 is C000h:2A40h. Only the five parameters vary; linebytes comes last here
// although it prints before the resolution.
std::string Block(int mode, int attr, int xres, int yres, int linebytes) {
  return "VESA mode #" + std::to_string(mode) + "\r\n" + "  attr = " + std::to_string(attr) +
         "\r\n" +
         "  WinAattr = 7  WinBAttr = 0\r\n"
         "  Wingran = 64\r\n"
         "  Winsize = 64\r\n"
         "  WinAseg = 40960  WinBSeg = 0\r\n"
         "  WinFuncPtr = 49152:10816\r\n"
         "  Linebytes = " +
         std::to_string(linebytes) + "\r\n" + "  Xres = " + std::to_string(xres) +
         "  Yres = " + std::to_string(yres) + "\r\n" +
         "  Xchar = 8  Ychar = 16\r\n"
         "  NumPlanes = 1\r\n"
         "  Bitsperpix = 8\r\n"
         "  Numbanks = 1\r\n"
         "  MemModel = 4\r\n"
         "  Banksize = 0\r\n";
}

TEST(VesaLogTest, VesaTxtListsTheInfoBlockAndEverySupportedMode) {
  test::TempDir dir;
  dos::FileServices files(dir.path());
  // 104h lacks attribute bit 0, so the expected text goes straight from 101h (257) to 107h (263).
  pc::AdapterProfile profile =
      CardWith({Mode(0x101, 640, 480), Mode(0x104, 1024, 768, 0x001A), Mode(0x107, 1280, 1024)});
  profile.vesa->version = 0x0102;
  profile.vesa->capabilities = 0;
  VideoRig rig(profile, &files);
  rig.video.VesaLogging = true;
  InitVideo(rig.video);
  // Version 0102h prints as one decimal number, 258, not as 1.2.
  const std::string expected = "VESA info block: (ver=258,cap=0)\r\n" +
                               Block(257, 27, 640, 480, 640) + Block(263, 27, 1280, 1024, 1280);
  const test::Bytes text = dir.Read("VESA.TXT");
  EXPECT_EQ(std::string(text.begin(), text.end()), expected);
}

// Every field of the mode block on its own line and in its place: the card reports a different
// value in each, and modes 102h, 104h and 106h are listed although they never become slots.
TEST(VesaLogTest, EachModeFieldPrintsInItsPlace) {
  test::TempDir dir;
  dos::FileServices files(dir.path());
  // Attributes 1Fh print as 31, and a line of 672 bytes against a width of 640 shows up a swap of
  // Linebytes and Xres.
  pc::VesaMode first = Mode(0x101, 640, 480, 0x001F);
  first.bytes_per_line = 672;
  // 105h is the one mode here without attribute bit 0, so it alone gets no block.
  pc::AdapterProfile profile = CardWith({first, Mode(0x102, 800, 600), Mode(0x104, 1024, 768),
                                         Mode(0x105, 1024, 768, 0x001A), Mode(0x106, 1280, 1024)});
  pc::VesaProfile& vesa = *profile.vesa;
  vesa.granularity_kb = 16;
  vesa.window_kb = 32;
  vesa.char_width = 9;
  vesa.char_height = 14;
  vesa.planes = 1;
  vesa.banks = 3;
  vesa.bank_size_kb = 2;
  VideoRig rig(profile, &files);
  rig.video.VesaLogging = true;
  InitVideo(rig.video);
  // Unlike Block, this takes linebytes before the resolution, in the order of printing, and
  // carries the window, character and bank values set above.
  auto block = [](int mode, int attr, int linebytes, int xres, int yres) {
    return "VESA mode #" + std::to_string(mode) + "\r\n  attr = " + std::to_string(attr) +
           "\r\n  WinAattr = 7  WinBAttr = 0\r\n  Wingran = 16\r\n  Winsize = 32\r\n"
           "  WinAseg = 40960  WinBSeg = 0\r\n  WinFuncPtr = 49152:10816\r\n  Linebytes = " +
           std::to_string(linebytes) + "\r\n  Xres = " + std::to_string(xres) +
           "  Yres = " + std::to_string(yres) +
           "\r\n  Xchar = 9  Ychar = 14\r\n  NumPlanes = 1\r\n  Bitsperpix = 8\r\n"
           "  Numbanks = 3\r\n  MemModel = 4\r\n  Banksize = 2\r\n";
  };
  const test::Bytes text = dir.Read("VESA.TXT");
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "VESA info block: (ver=258,cap=0)\r\n" + block(257, 31, 672, 640, 480) +
                block(258, 27, 800, 800, 600) + block(260, 27, 1024, 1024, 768) +
                block(262, 27, 1280, 1280, 1024));
  // Slot 1 belongs to mode 13h, so the first VESA mode accepted lands in slot 2 and nothing
  // follows it.
  const VideoDriver& driver = rig.video.DriverRegistry[0];
  EXPECT_EQ(driver.Slot(2).ModeNumber, 0x101);
  EXPECT_EQ(driver.Slot(3).Present, 0);
}

// With all 32 bits set the capabilities print as -1, not 4294967295. The card has no modes, so the
// info line is the whole file.
TEST(VesaLogTest, CapabilitiesPrintSigned) {
  test::TempDir dir;
  dos::FileServices files(dir.path());
  pc::AdapterProfile profile = CardWith({});
  profile.vesa->version = 0x0200;
  profile.vesa->capabilities = 0xFFFFFFFF;
  VideoRig rig(profile, &files);
  rig.video.VesaLogging = true;
  InitVideo(rig.video);
  const test::Bytes text = dir.Read("VESA.TXT");
  EXPECT_EQ(std::string(text.begin(), text.end()), "VESA info block: (ver=512,cap=-1)\r\n");
}

// All three rigs share one directory, so a file from any of them would fail the check on the
// listing.
TEST(VesaLogTest, NothingIsWrittenWhileLoggingIsOffOrWithoutAVesaBios) {
  test::TempDir dir;
  dos::FileServices files(dir.path());
  VideoRig off(pc::AdapterKind::kVesaS3, &files);
  InitVideo(off.video);
  pc::AdapterProfile wrong = pc::VesaAdapter(true);
  // One letter in the wrong case is enough to spoil the signature, so the comparison must be
  // exact.
  wrong.vesa->signature[3] = 'a';
  VideoRig bad(wrong, &files);
  bad.video.VesaLogging = true;
  InitVideo(bad.video);
  VideoRig none(pc::AdapterKind::kVga, &files);
  none.video.VesaLogging = true;
  InitVideo(none.video);
  EXPECT_TRUE(dir.List().empty());
  // Neither a wrong signature nor a missing BIOS gets a record or an accelerator.
  EXPECT_EQ(bad.video.DriverRegistry[0].DriverName, "ATI VGA Wonder");
  EXPECT_FALSE(bad.video.AcceleratorActive);
  EXPECT_EQ(bad.video.S3ChipId, 0);
  EXPECT_EQ(none.video.DriverRegistry[0].DriverName, "ATI VGA Wonder");
}

TEST(VesaLogTest, AFailedWriteStopsWithTheRunTimeError) {
  test::TempDir dir;
  dos::FileServices files(dir.path());
  files.InjectFault(2, dos::DosError::kDiskWriteError);  // 1 is the create, 2 the write
  VideoRig rig(pc::AdapterKind::kVesa, &files);
  rig.video.VesaLogging = true;
  // FAIL returns from the test, so the catch is reached only when InitVideo itself throws the
  // halt.
  try {
    InitVideo(rig.video);
    FAIL() << "no stop";
  } catch (const dos::Halt& halt) {
    EXPECT_EQ(halt.error(), dos::DosError::kDiskWriteError);
  }
}

// The card lists eight modes and three get slots. 102h, 104h and 106h are not in the driver's
// table, 107h is too large at 1280 by 1024, and 101h lacks attribute bit 0.
TEST(RegisterVesaTest, ScanRegistersOnlyTheModesOfTheTableWithinBounds) {
  VideoRig rig(CardWith({Mode(0x100, 640, 400), Mode(0x102, 800, 600), Mode(0x103, 800, 600),
                         Mode(0x104, 1024, 768), Mode(0x105, 1024, 768), Mode(0x106, 1280, 1024),
                         Mode(0x107, 1280, 1024), Mode(0x101, 640, 480, 0x001A)}));
  InitVideo(rig.video);
  const VideoDriver& vesa = rig.video.DriverRegistry[0];
  ASSERT_EQ(vesa.DriverName, "VESA");
  // Slots count from 1 and this array from 0, hence the s - 1 below. Mode 13h takes slot 1 without
  // being in the card's VESA list.
  const std::uint16_t numbers[] = {0x13, 0x100, 0x103, 0x105};
  for (std::uint16_t s = 1; s <= 4; ++s) EXPECT_EQ(vesa.Slot(s).ModeNumber, numbers[s - 1]);
  EXPECT_EQ(vesa.Slot(5).Present, 0);
  // The registry record holds only a placeholder; the real bank routine is chosen at mode set and
  // appears in ActiveDriver.
  EXPECT_EQ(vesa.SelectBank, NoBankSelect);
  EXPECT_EQ(vesa.TransferLine, TransferLineAnyDepth);
  ASSERT_TRUE(DetectAdapter(rig.video));
  EXPECT_FALSE(SetVideoMode(rig.video, 1280, 1024, 8));
  EXPECT_FALSE(SetVideoMode(rig.video, 640, 480, 8));  // 101h is not supported by this card
}

// The mode block claims 1000 by 700 for 103h, but the driver goes by the number and knows it as
// 800 by 600. Asking for the reported size therefore finds no slot.
TEST(RegisterVesaTest, TheResolutionComesFromTheModeNumber) {
  pc::VesaMode odd = Mode(0x103, 800, 600);
  odd.reported_width = 1000;
  odd.reported_height = 700;
  VideoRig rig(CardWith({odd}));
  ASSERT_TRUE(rig.Detect());
  EXPECT_FALSE(SetVideoMode(rig.video, 1000, 700, 8));
  ASSERT_TRUE(SetVideoMode(rig.video, 800, 600, 8));
  EXPECT_EQ(rig.video.ScreenGeometry.ScreenWidth, 800);
  EXPECT_EQ(rig.machine->CurrentMode(), 0x103);
}

// The factor is the number of granules in a 64 KB bank, by whole division: 64 / 4 is 16 and 64 / 3
// is 21. A reported granularity of 0 must give 1 instead of a division by zero.
TEST(VesaSetModeTest, GranularityFactorIs64DivTheGranularity) {
  for (const auto& [granularity, factor] : {std::pair{4, 16}, {16, 4}, {64, 1}, {0, 1}, {3, 21}}) {
    pc::AdapterProfile profile = pc::VesaAdapter(false);
    profile.vesa->granularity_kb = static_cast<std::uint16_t>(granularity);
    VideoRig rig(profile);
    ASSERT_TRUE(rig.Detect());
    ASSERT_TRUE(SetVideoMode(rig.video, 640, 480, 8));
    EXPECT_EQ(rig.video.GranularityFactor, factor) << granularity;
  }
}

// Window A alone serves reads and writes only when it exists and is readable and writable; any
// other report sends writes through window B.
TEST(VesaSetModeTest, WindowAAloneOnlyWhenItIsReadableAndWritable) {
  struct Case {
    std::uint8_t window_a;
    bool alone;
  };
  // Bits 0, 1 and 2 stand for exists, readable and writable, and all three must be set. 0Fh and
  // 87h show that higher bits are ignored; 03h lacks writable, 05h readable and 06h exists.
  const Case cases[] = {{0x07, true},  {0x0F, true},  {0x87, true}, {0x03, false},
                        {0x05, false}, {0x06, false}, {0x00, false}};
  // A card without a window function has its banks switched through the BIOS, so each window case
  // has two possible routines.
  for (const bool function : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.window_a) + (function ? ", window function" : ", BIOS"));
      pc::AdapterProfile profile = pc::VesaAdapter(false);
      profile.vesa->window_function = function;
      profile.vesa->window_a_attributes = c.window_a;
      // Window B exists and is writable but not readable, the partner a split setup needs for its
      // writes.
      profile.vesa->window_b_attributes = 0x05;
      VideoRig rig(profile);
      ASSERT_TRUE(rig.Detect());
      ASSERT_TRUE(SetVideoMode(rig.video, 640, 480, 8));
      const BankSelectRoutine expected =
          function ? (c.alone ? VesaBankSelectFunctionA : VesaBankSelectFunctionAB)
                   : (c.alone ? VesaBankSelectBiosA : VesaBankSelectBiosAB);
      EXPECT_EQ(rig.video.ActiveDriver.SelectBank, expected);
    }
  }
}

// The mode set asks the BIOS to clear the screen: no flag bits in the mode number.
TEST(VesaSetModeTest, EveryModeSetClearsVideoMemory) {
  // 320 by 200 is included because slot 1 is set through the plain BIOS, a separate path that must
  // clear as well.
  for (const auto& [width, height] :
       {std::pair<std::uint16_t, std::uint16_t>{640, 480}, {800, 600}, {320, 200}}) {
    VideoRig rig(pc::AdapterKind::kVesa);
    ASSERT_TRUE(rig.Detect());
    auto memory = rig.machine->VideoMemory();
    // The fill makes memory left untouched by the mode set show up as 77h.
    std::fill(memory.begin(), memory.end(), std::uint8_t{0x77});
    ASSERT_TRUE(SetVideoMode(rig.video, width, height, 8));
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == 0; }))
        << width << "x" << height;
  }
}

TEST(VesaSetModeTest, BytesPerLineComesFromTheBios) {
  pc::VesaMode wide = Mode(0x103, 800, 600);
  wide.bytes_per_line = 1024;
  VideoRig rig(CardWith({wide}));
  ASSERT_TRUE(rig.Detect());
  ASSERT_TRUE(SetVideoMode(rig.video, 800, 600, 8));
  EXPECT_EQ(rig.video.ScreenGeometry.BytesPerLine, 1024);
  std::vector<std::uint8_t> line(800, 0x5A);
  // Row 81 starts at 81 * 1024 = 82944, beyond the first 64 KB, so the transfer also has to select
  // the second bank. With the width as pitch it would start at 64800 and land elsewhere.
  rig.video.ActiveDriver.TransferLine(rig.video, line, 0, 81, 800, TransferDirection::kToScreen);
  auto memory = rig.machine->VideoMemory();
  EXPECT_EQ(memory[81 * 1024], 0x5A);
  EXPECT_EQ(memory[81 * 1024 + 799], 0x5A);
  // Only 800 pixels are sent, so the padding up to byte 1024 keeps the zero left by the mode set.
  EXPECT_EQ(memory[81 * 1024 + 800], 0);
  EXPECT_EQ(rig.machine->Frame().bytes_per_line, 1024);
}

TEST(VesaSetModeTest, ARefusedModeChangesNothing) {
  pc::VesaMode refused = Mode(0x103, 800, 600);
  // The mode is still listed and gets a slot; only the BIOS call to set it fails. Geometry and
  // bank routine may therefore change only after that call has succeeded.
  refused.settable = false;
  VideoRig rig(CardWith({Mode(0x101, 640, 480), refused}));
  ASSERT_TRUE(rig.Detect());
  ASSERT_TRUE(SetVideoMode(rig.video, 640, 480, 8));
  const BankSelectRoutine select = rig.video.ActiveDriver.SelectBank;
  EXPECT_FALSE(SetVideoMode(rig.video, 800, 600, 8));
  EXPECT_EQ(rig.video.ScreenGeometry.ScreenWidth, 640);
  EXPECT_EQ(rig.video.ScreenGeometry.ActiveSlot, 2);
  EXPECT_EQ(rig.video.ActiveDriver.SelectBank, select);
}

TEST(VesaSetModeTest, Slot1IsMode13hThroughThePlainBios) {
  pc::AdapterProfile profile = pc::VesaAdapter(false);
  // A granularity of 4 KB gives factor 16, a value that can be recognised after the switch to mode
  // 13h.
  profile.vesa->granularity_kb = 4;
  VideoRig rig(profile);
  ASSERT_TRUE(rig.Detect());
  ASSERT_TRUE(SetVideoMode(rig.video, 640, 480, 8));
  ASSERT_TRUE(SetVideoMode(rig.video, 320, 200, 8));
  EXPECT_EQ(rig.machine->CurrentMode(), 0x13);
  EXPECT_EQ(rig.video.ScreenGeometry.BytesPerLine, 320);
  EXPECT_EQ(rig.video.ScreenGeometry.ActiveSlot, 1);
  // The window state of the previous mode stays.
  EXPECT_EQ(rig.video.GranularityFactor, 16);
  EXPECT_EQ(rig.video.ActiveDriver.SelectBank, VesaBankSelectFunctionA);
  EXPECT_FALSE(VesaSetMode(rig.video, 0));
}

TEST(VesaProbeTest, AnswersVesaAllowedAndTouchesNoHardware) {
  VideoRig rig(pc::AdapterKind::kVesaS3);
  // Logging starts once the rig is built, so the log covers the two probe calls alone.
  rig.machine->LogPorts(true);
  EXPECT_TRUE(VesaProbe(rig.video));
  rig.video.VesaAllowed = false;
  EXPECT_FALSE(VesaProbe(rig.video));
  EXPECT_TRUE(rig.machine->PortLog().empty());
}

// AL = 4Fh says the function exists and AH = 0 that it succeeded. Asking about 10Fh fails on the
// second count, as this card has no such mode; a plain VGA has no VESA BIOS to answer at all.
TEST(VesaCallTest, TrueOnlyWhenAxComesBackAs004F) {
  VideoRig rig(pc::AdapterKind::kVesa);
  std::array<std::uint8_t, kVesaBlockSize> block{};
  EXPECT_TRUE(VesaCall(rig.video, 0x01, 0x101, block));
  EXPECT_FALSE(VesaCall(rig.video, 0x01, 0x10F, block));
  VideoRig plain(pc::AdapterKind::kVga);
  EXPECT_FALSE(VesaCall(plain.video, 0x00, 0, block));
}

}  // namespace
}  // namespace torvex::video
