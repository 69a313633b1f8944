/*
 * Checks how video memory beyond the 64 KB window is reached on a simulated PC. The first tests
 * select banks directly and look at the port writes, the window position and where a marker byte
 * lands. The transfer tests then set a mode, put a recording routine in place of the active
 * driver's SelectBank and move lines of pixels, comparing both the banks asked for and the bytes
 * in video memory. A rig has to detect its adapter and set a mode before the VESA bank routine is
 * in place.
 */
#include "video/banks.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "platform/pc/machine.h"
#include "tests/video/rig.h"
#include "video/driver.h"
#include "video/vesa.h"

namespace torvex::video {
namespace {

using pc::AdapterKind;
using PortWrite = pc::Machine::PortAccess;
using test::VideoRig;

PortWrite Byte(std::uint16_t port, std::uint16_t value) { return {port, value, false}; }
PortWrite Word(std::uint16_t port, std::uint16_t value) { return {port, value, true}; }

struct BankThreeCase {
  AdapterKind kind;
  std::vector<PortWrite> writes;
};

TEST(BankSelectTest, BankThreeWritesTheChipsetsRegisterValues) {
  // For bank 3, the ET4000 and the Oak take the number in both nibbles (33h), while the Oak-87
  // takes a plain 3 in two registers. Chips that count in 4 KB steps get 3 * 16 = 48 = 30h, and
  // the Cirrus with 16 KB steps gets 3 * 4 = 0Ch. The Trident gets 3 with bit 1 inverted, which is
  // 1. A word write carries the index in its low byte and the data in its high byte, so 3009h puts
  // 30h into register 09h.
  const BankThreeCase cases[] = {
      {AdapterKind::kEt4000, {Byte(0x3CD, 0x33)}},
      {AdapterKind::kOak, {Byte(0x3DE, 0x11), Byte(0x3DF, 0x33)}},
      {AdapterKind::kOak87,
       {Byte(0x3DE, 0x23), Byte(0x3DF, 0x03), Byte(0x3DE, 0x24), Byte(0x3DF, 0x03)}},
      {AdapterKind::kWd, {Word(0x3CE, 0x3009)}},
      {AdapterKind::kCirrus54_4k, {Byte(0x3CE, 0x0B), Byte(0x3CE, 0x09), Byte(0x3CF, 0x30)}},
      {AdapterKind::kCirrus54_16k, {Byte(0x3CE, 0x0B), Byte(0x3CE, 0x09), Byte(0x3CF, 0x0C)}},
      {AdapterKind::kCirrus64,
       {Byte(0x3CE, 0x0E), Byte(0x3CF, 0x30), Byte(0x3CE, 0x0F), Byte(0x3CF, 0x30)}},
      {AdapterKind::kTrident, {Word(0x3C4, 0x010E)}},
      // B2h starts at E1h: bits 0 and 5 to 7 are kept, the bank goes into bits 1 to 4.
      {AdapterKind::kAti, {Byte(0x1CE, 0xB2), Word(0x1CE, 0xE7B2)}},
  };
  for (pc::IoAddressing addressing : test::kBothAddressings) {
    for (const BankThreeCase& c : cases) {
      SCOPED_TRACE(test::SetupName(c.kind, addressing));
      VideoRig rig(c.kind, addressing);
      ASSERT_TRUE(rig.Detect());
      // Logging starts after detection, since the probes write to ports too and their accesses
      // would spoil the comparison.
      rig.machine->LogPorts(true);
      rig.video.ActiveDriver.SelectBank(rig.video, 3);
      EXPECT_EQ(rig.machine->PortLog(), c.writes);
      EXPECT_EQ(rig.video.CurrentBank, 3);
      EXPECT_EQ(rig.machine->Window().write, 3u * 65536);
    }
  }
}

// After bank n is selected, a byte written at window offset o lands at n * 65536 + o, and reads
// through the window come from there too.
void ExpectBanksLand(VideoRig& rig) {
  // The highest address tried is 11 * 65536 + 65535 = 786431, so a rig passed in here needs at
  // least 768 KB of video memory.
  const std::uint16_t banks[] = {0, 1, 3, 7, 11};
  // Both ends of the window, the two sides of a 4 KB step, and a place in the middle. A window set
  // wrongly by one 4 KB unit would put the marker elsewhere.
  const std::uint32_t offsets[] = {0, 4095, 4096, 40000, 65535};
  auto memory = rig.machine->VideoMemory();
  // Five banks times five offsets use the values 1 to 25, so no marker repeats and none equals
  // cleared memory.
  std::uint8_t marker = 1;
  for (std::uint16_t bank : banks) {
    for (std::uint32_t offset : offsets) {
      SCOPED_TRACE("bank " + std::to_string(bank) + " offset " + std::to_string(offset));
      rig.video.ActiveDriver.SelectBank(rig.video, bank);
      EXPECT_EQ(rig.video.CurrentBank, bank);
      rig.machine->WriteWindow()[offset] = marker;
      ASSERT_EQ(memory[bank * 65536u + offset], marker);
      // Where window A reads and window B writes, this also proves that the read window was moved,
      // which the check of `memory` alone would not show.
      EXPECT_EQ(rig.machine->ReadWindow()[offset], marker);
      ++marker;
    }
  }
}

class BankLandingTest : public ::testing::TestWithParam<std::tuple<AdapterKind, pc::IoAddressing>> {
};

TEST_P(BankLandingTest, AByteLandsInTheSelectedBank) {
  VideoRig rig(std::get<0>(GetParam()), std::get<1>(GetParam()));
  ASSERT_TRUE(rig.Detect());
  // Needed for the VESA adapter, whose driver record holds NoBankSelect until a mode set puts the
  // real routine into the active copy.
  ASSERT_TRUE(SetVideoMode(rig.video, 640, 480, 8));
  ExpectBanksLand(rig);
}

INSTANTIATE_TEST_SUITE_P(
    EveryBankedAdapter, BankLandingTest,
    ::testing::Combine(::testing::Values(AdapterKind::kVesaS3, AdapterKind::kAti,
                                         AdapterKind::kTrident, AdapterKind::kWd,
                                         AdapterKind::kEt4000, AdapterKind::kOak87,
                                         AdapterKind::kOak, AdapterKind::kCirrus54_4k,
                                         AdapterKind::kCirrus54_16k, AdapterKind::kCirrus64),
                       ::testing::ValuesIn(test::kBothAddressings)),
    [](const auto& param_info) {
      // GoogleTest needs a distinct name for each combination, so both the adapter and the address
      // select go into it.
      return test::SetupName(std::get<0>(param_info.param), std::get<1>(param_info.param));
    });

// One shape of VESA BIOS: whether it offers a function to call directly, and whether one window
// does both reading and writing. Those two answers decide which of the four routines is expected.
struct VesaVariant {
  const char* name;
  std::uint16_t granularity_kb;
  bool window_function;
  pc::VesaWindowLayout windows;
  BankSelectRoutine expected;
};

TEST(VesaBankSelectTest, EveryWindowVariantLandsInTheSelectedBank) {
  const VesaVariant variants[] = {
      {"function, A", 64, true, pc::VesaWindowLayout::kAReadWrite, VesaBankSelectFunctionA},
      {"function, A and B", 4, true, pc::VesaWindowLayout::kAReadBWrite, VesaBankSelectFunctionAB},
      {"BIOS, A", 16, false, pc::VesaWindowLayout::kAReadWrite, VesaBankSelectBiosA},
      {"BIOS, A and B", 4, false, pc::VesaWindowLayout::kAReadBWrite, VesaBankSelectBiosAB},
  };
  for (const VesaVariant& v : variants) {
    SCOPED_TRACE(v.name);
    pc::AdapterProfile profile = pc::VesaAdapter(false);
    profile.vesa->granularity_kb = v.granularity_kb;
    profile.vesa->window_function = v.window_function;
    profile.vesa->windows = v.windows;
    VideoRig rig(profile);
    ASSERT_TRUE(rig.Detect());
    ASSERT_TRUE(SetVideoMode(rig.video, 800, 600, 8));
    EXPECT_EQ(rig.video.ActiveDriver.SelectBank, v.expected);
    // The registry keeps NoBankSelect; only the copy changed.
    EXPECT_EQ(rig.video.DriverRegistry[0].SelectBank, NoBankSelect);
    ExpectBanksLand(rig);
    // The landing checks pass by either route, so the far call count is what tells the direct
    // function from the BIOS interrupt.
    EXPECT_EQ(rig.machine->FarCallCount() > 0, v.window_function);
  }
}

// The factor is 64 divided by the granularity in KB. Bank 3 is therefore position 16 * 3 = 48 at 4
// KB, 4 * 3 = 12 at 16 KB and 1 * 3 = 3 at 64 KB.
TEST(VesaBankSelectTest, PositionIsTheGranularityFactorTimesTheBank) {
  for (const auto& [granularity, position] : {std::pair{4, 48}, {64, 3}, {16, 12}}) {
    pc::AdapterProfile profile = pc::VesaAdapter(false);
    profile.vesa->granularity_kb = static_cast<std::uint16_t>(granularity);
    profile.vesa->window_function = false;
    VideoRig rig(profile);
    ASSERT_TRUE(rig.Detect());
    ASSERT_TRUE(SetVideoMode(rig.video, 640, 480, 8));
    rig.video.ActiveDriver.SelectBank(rig.video, 3);
    pc::CpuRegisters get;
    get.ax = 0x4F05;
    get.bx = 0x0100;  // BH = 1: report the position of window A
    rig.machine->VideoBios(get);
    EXPECT_EQ(get.dx, position) << granularity << " KB";
  }
}

TEST(BankSelectTest, NoBankSelectTouchesNothing) {
  VideoRig rig(AdapterKind::kVesa);
  rig.machine->LogPorts(true);
  NoBankSelect(rig.video, 5);
  EXPECT_EQ(rig.video.CurrentBank, kNoBank);
  EXPECT_TRUE(rig.machine->PortLog().empty());
}

// Records the banks a transfer selects, on top of the driver's own routine.
std::vector<std::uint16_t> selected_banks;
// SelectBank is a plain function pointer and can't carry captured state, so the recorder keeps its
// list and the routine behind it in globals. SetUpMode has to renew both before a transfer.
BankSelectRoutine real_select = nullptr;
void RecordingSelect(VideoSystem& video, std::uint16_t bank) {
  selected_banks.push_back(bank);
  real_select(video, bank);
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUpMode(AdapterKind kind, std::uint16_t width, std::uint16_t height) {
    rig_ = std::make_unique<VideoRig>(kind);
    ASSERT_TRUE(rig_->Detect());
    ASSERT_TRUE(SetVideoMode(rig_->video, width, height, 8));
    // Taken after the mode set, because on VESA that is the step that chooses the routine. Hooking
    // in earlier would save NoBankSelect.
    real_select = rig_->video.ActiveDriver.SelectBank;
    rig_->video.ActiveDriver.SelectBank = RecordingSelect;
    selected_banks.clear();
  }
  // Byte i is (i + 1) modulo 256, so a line shifted by a few pixels doesn't match, and the first
  // byte differs from cleared memory.
  static std::vector<std::uint8_t> Ramp(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
  }
  std::span<std::uint8_t> Memory() { return rig_->machine->VideoMemory(); }
  std::unique_ptr<VideoRig> rig_;
};

TEST_F(TransferTest, Line81At800x600SplitsOverTwoBanks) {
  for (AdapterKind kind : {AdapterKind::kEt4000, AdapterKind::kVesaS3}) {
    SetUpMode(kind, 800, 600);
    std::vector<std::uint8_t> line = Ramp(800);
    rig_->video.ActiveDriver.TransferLine(rig_->video, line, 0, 81, 800,
                                          TransferDirection::kToScreen);
    EXPECT_EQ(selected_banks, (std::vector<std::uint16_t>{0, 1}));
    ASSERT_EQ(81u * 800, 64800u);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), Memory().begin() + 64800));
    EXPECT_EQ(Memory()[64800 + 736], line[736]);  // the first of the 64 bytes in bank 1
    // And back again.
    std::vector<std::uint8_t> back(800);
    // The write left bank 1 selected, so reading the line back has to select bank 0 afresh; the
    // cleared list shows that it does.
    selected_banks.clear();
    rig_->video.ActiveDriver.TransferLine(rig_->video, back, 0, 81, 800,
                                          TransferDirection::kFromScreen);
    EXPECT_EQ(back, line);
    EXPECT_EQ(selected_banks, (std::vector<std::uint16_t>{0, 1}));
  }
}

TEST_F(TransferTest, ARunEndingOnABoundarySelectsTheNextBankAsWell) {
  SetUpMode(AdapterKind::kTrident, 1024, 768);
  std::vector<std::uint8_t> line = Ramp(1024);
  // Line 63 at 1024 bytes ends exactly at 65536.
  TransferLine8(rig_->video, line, 0, 63, 1024, TransferDirection::kToScreen);
  // The line covers 64512 to 65535, so no byte of it needs bank 1. The transfer still moves on to
  // it when it reaches the boundary, and the test pins that down.
  EXPECT_EQ(selected_banks, (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(rig_->video.CurrentBank, 1);
  EXPECT_TRUE(std::equal(line.begin(), line.end(), Memory().begin() + 63 * 1024));
  EXPECT_EQ(Memory()[65536], 0);
}

TEST_F(TransferTest, RowsAndColumnsOutsideTheScreenAreClipped) {
  SetUpMode(AdapterKind::kCirrus54_4k, 800, 600);
  std::vector<std::uint8_t> line = Ramp(50);
  // Row 600 and column 800 are the first ones outside an 800x600 screen. Nothing is left to draw
  // after clipping, so not even a bank is selected.
  TransferLine8(rig_->video, line, 0, 600, 50, TransferDirection::kToScreen);
  TransferLine8(rig_->video, line, 800, 0, 50, TransferDirection::kToScreen);
  EXPECT_TRUE(selected_banks.empty());
  EXPECT_EQ(rig_->video.CurrentBank, kNoBank);
  // From x = 790 only 10 pixels fit.
  TransferLine8(rig_->video, line, 790, 0, 50, TransferDirection::kToScreen);
  EXPECT_TRUE(std::equal(line.begin(), line.begin() + 10, Memory().begin() + 790));
  // Address 800 is the first pixel of the next row; a run that was not clipped would wrap round to
  // it.
  EXPECT_EQ(Memory()[800], 0);
}

TEST_F(TransferTest, Mode13hSelectsNoBank) {
  SetUpMode(AdapterKind::kOak, 320, 200);
  std::vector<std::uint8_t> line = Ramp(320);
  // The last row ends at 199 * 320 + 320 = 64000, below 65536, so the whole screen fits into one
  // window.
  TransferLine8(rig_->video, line, 0, 199, 320, TransferDirection::kToScreen);
  EXPECT_TRUE(selected_banks.empty());
  EXPECT_EQ(rig_->video.CurrentBank, kNoBank);
  EXPECT_TRUE(std::equal(line.begin(), line.end(), Memory().begin() + 199 * 320));
}

TEST_F(TransferTest, AnyDepthCountsBytesPerPixel) {
  SetUpMode(AdapterKind::kVesa, 640, 480);
  std::vector<std::uint8_t> line = Ramp(64);
  for (const auto& [depth, bytes] : {std::pair{16, 2}, {15, 2}, {24, 3}, {8, 1}}) {
    // Only the depth is changed, without a new mode set. Row 0 is used, so the line length of the
    // 8-bit mode plays no part in the address.
    rig_->video.ScreenGeometry.BitsPerPixel = static_cast<std::uint16_t>(depth);
    // The runs of different depths overlap. The 16-bit run fills bytes 20 to 35, and without
    // clearing, the 24-bit check that byte 29 is still 0 would fail.
    std::fill(Memory().begin(), Memory().begin() + 200, std::uint8_t{0});
    TransferLineAnyDepth(rig_->video, line, 10, 0, 8, TransferDirection::kToScreen);
    const auto first = static_cast<std::size_t>(10 * bytes);
    const auto count = static_cast<std::size_t>(8 * bytes);
    EXPECT_EQ(Memory()[first - 1], 0) << depth;
    EXPECT_TRUE(std::equal(line.begin(), line.begin() + static_cast<long>(count),
                           Memory().begin() + static_cast<long>(first)))
        << depth;
    EXPECT_EQ(Memory()[first + count], 0) << depth;
  }
}

TEST_F(TransferTest, AShortBufferIsNeverReadPastItsEnd) {
  SetUpMode(AdapterKind::kEt4000, 800, 600);
  std::vector<std::uint8_t> storage = Ramp(40);
  // The span covers half of the storage, so an overrun stays inside valid memory and shows up as a
  // wrong value instead of a crash.
  std::span<std::uint8_t> buffer(storage.data(), 20);
  TransferLine8(rig_->video, buffer, 0, 0, 40, TransferDirection::kToScreen);
  EXPECT_EQ(Memory()[19], 20);
  EXPECT_EQ(Memory()[20], 0);
  TransferLine8(rig_->video, buffer, 0, 0, 40, TransferDirection::kFromScreen);
  // Video memory holds 0 at offset 20, so a read from the screen running past the span would have
  // replaced this 21.
  EXPECT_EQ(storage[20], 21);
}

}  // namespace
}  // namespace torvex::video
