// What a freshly started machine's registers read through the ports: what the BIOS leaves in the
// standard ones, and each chip's extensions locked, as the probes must find them.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/machine.h"

namespace torvex::pc {
namespace {

// One row of the table: `index` is written to `index_port`, and the port just above it must then
// read `reads`.
struct PowerOn {
  AdapterKind kind;
  std::uint16_t index_port;
  std::uint8_t index;
  std::uint8_t reads;
  const char* what;
};

TEST(PowerOnTest, EveryModelStartsAsItsChipDoes) {
  // The same index is asked of neighbouring models to tell them apart: CRTC 30h reads 90h with the
  // S3 chip and FFh without, and 3DEh index 23h reads 00h on an Oak-87 and FFh on the earlier Oak.
  const PowerOn table[] = {
      {AdapterKind::kVga, 0x3D4, 0x11, 0x8E, "CRTC 11h after mode 3, CRTC 0 to 7 protected"},
      {AdapterKind::kVesaS3, 0x3D4, 0x11, 0x8E, "CRTC 11h"},
      {AdapterKind::kEga, 0x3D4, 0x11, 0xFF, "nothing reads back on an EGA"},
      {AdapterKind::kEga, 0x3C4, 0x02, 0xFF, "the sequencer neither"},
      {AdapterKind::kVesaS3, 0x3D4, 0x38, 0x00, "S3 registers locked"},
      {AdapterKind::kVesaS3, 0x3D4, 0x30, 0x90, "S3 chip id"},
      {AdapterKind::kVesa, 0x3D4, 0x30, 0xFF, "no S3 chip"},
      {AdapterKind::kTrident, 0x3C4, 0x0B, 0x03, "Trident version"},
      {AdapterKind::kTrident2, 0x3C4, 0x0B, 0x02, "Trident version"},
      {AdapterKind::kWd, 0x3CE, 0x0F, 0x00, "PR5 locked"},
      {AdapterKind::kWd, 0x3D4, 0x29, 0x00, "PR10 locked"},
      {AdapterKind::kWd, 0x3C4, 0x06, 0x5A, "PR20 locked, with a value no probe writes"},
      {AdapterKind::kWd, 0x3C4, 0x12, 0x40, "PR31"},
      {AdapterKind::kCirrus54_4k, 0x3C4, 0x06, 0x0F, "54xx extensions locked"},
      {AdapterKind::kCirrus54_4k, 0x3C4, 0x0E, 0x7E, "54xx clock numerator"},
      {AdapterKind::kCirrus54_16k, 0x3CE, 0x0B, 0x20, "16 KB bank units"},
      {AdapterKind::kCirrus64, 0x3CE, 0x0A, 0x00, "64xx extensions locked"},
      {AdapterKind::kAti, 0x1CE, 0xB2, 0xE1, "ATI B2h: the bits beside the bank"},
      {AdapterKind::kEt4000, 0x3D4, 0x33, 0x00, "ET4000 extended start address"},
      {AdapterKind::kOak87, 0x3DE, 0x23, 0x00, "Oak-87 write bank"},
      {AdapterKind::kOak, 0x3DE, 0x23, 0xFF, "no 23h on an earlier Oak"},
  };
  for (const PowerOn& row : table) {
    SCOPED_TRACE(std::string(AdapterKindName(row.kind)) + ": " + row.what);
    // A new machine for each row, since the index written for one row would otherwise carry over
    // to the next.
    auto machine = MakeMachine(row.kind);
    machine->OutByte(row.index_port, row.index);
    // The data port follows the index port, so index port 3D4h is read at 3D5h and 1CEh at 1CFh.
    // The sum is an int, hence the cast.
    EXPECT_EQ(machine->InByte(static_cast<std::uint16_t>(row.index_port + 1)), row.reads);
  }
}

// An EGA has no mode 13h: the BIOS leaves text mode set and says so.
TEST(PowerOnTest, AnEgaRefusesMode13h) {
  auto machine = MakeMachine(AdapterKind::kEga);
  CpuRegisters set;
  // AH = 00h sets the mode in AL, here 13h.
  set.ax = 0x0013;
  machine->VideoBios(set);
  // A second register set, so that AL cannot still hold a value from the request above.
  CpuRegisters get;
  // AH = 0Fh asks for the current mode, which comes back in AL.
  get.ax = 0x0F00;
  machine->VideoBios(get);
  EXPECT_EQ(get.al(), 0x03);
  // The picture itself must be text too, not just the mode number the BIOS reports.
  EXPECT_TRUE(machine->Frame().text_mode);
}

}  // namespace
}  // namespace torvex::pc
