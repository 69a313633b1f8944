#include "platform/pc/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pc/vesa_blocks.h"

namespace torvex::pc {
namespace {

void SetMode(Machine& machine, std::uint8_t mode) {
  CpuRegisters registers;
  registers.ax = mode;
  machine.VideoBios(registers);
}

std::uint8_t GetMode(Machine& machine) {
  CpuRegisters registers;
  registers.ax = 0x0F00;
  machine.VideoBios(registers);
  return registers.al();
}

TEST(MachineTest, DacKeepsSixBitsAndStepsThroughEntries) {
  auto machine = MakeMachine(AdapterKind::kVga);
  machine->OutByte(0x3C8, 5);
  for (std::uint8_t v : std::initializer_list<std::uint8_t>{0xFF, 0x40, 0x3F, 0x01, 0x02, 0x03})
    machine->OutByte(0x3C9, v);
  const DisplayFrame frame = machine->Frame();
  EXPECT_EQ(frame.dac[5].red, 0x3F);
  EXPECT_EQ(frame.dac[5].green, 0x00);
  EXPECT_EQ(frame.dac[5].blue, 0x3F);
  EXPECT_EQ(frame.dac[6].blue, 0x03);
  machine->OutByte(0x3C7, 6);
  EXPECT_EQ(machine->InByte(0x3C9), 0x01);
  EXPECT_EQ(machine->InByte(0x3C9), 0x02);
}

// Entries of the VGA BIOS's default colours as its documentation lists them: the EGA colours
// (colour 6 brown), the greys, and hues of the colour wheel at each saturation and intensity.
TEST(DefaultDacTableTest, HoldsTheStandardVgaColours) {
  struct Entry {
    int index;
    DacEntry colour;
  };
  const Entry entries[] = {
      {0, {0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x2A}},
      {2, {0x00, 0x2A, 0x00}},
      {3, {0x00, 0x2A, 0x2A}},
      {4, {0x2A, 0x00, 0x00}},
      {5, {0x2A, 0x00, 0x2A}},
      {6, {0x2A, 0x15, 0x00}},
      {7, {0x2A, 0x2A, 0x2A}},
      {8, {0x15, 0x15, 0x15}},
      {9, {0x15, 0x15, 0x3F}},
      {10, {0x15, 0x3F, 0x15}},
      {11, {0x15, 0x3F, 0x3F}},
      {12, {0x3F, 0x15, 0x15}},
      {13, {0x3F, 0x15, 0x3F}},
      {14, {0x3F, 0x3F, 0x15}},
      {15, {0x3F, 0x3F, 0x3F}},
      {16, {0x00, 0x00, 0x00}},
      {17, {0x05, 0x05, 0x05}},
      {18, {0x08, 0x08, 0x08}},
      {19, {0x0B, 0x0B, 0x0B}},
      {20, {0x0E, 0x0E, 0x0E}},
      {21, {0x11, 0x11, 0x11}},
      {22, {0x14, 0x14, 0x14}},
      {23, {0x18, 0x18, 0x18}},
      {24, {0x1C, 0x1C, 0x1C}},
      {25, {0x20, 0x20, 0x20}},
      {26, {0x24, 0x24, 0x24}},
      {27, {0x28, 0x28, 0x28}},
      {28, {0x2D, 0x2D, 0x2D}},
      {29, {0x32, 0x32, 0x32}},
      {30, {0x38, 0x38, 0x38}},
      {31, {0x3F, 0x3F, 0x3F}},
      // High intensity, full saturation: blue, on round the wheel, and the last step to blue.
      {32, {0x00, 0x00, 0x3F}},
      {33, {0x10, 0x00, 0x3F}},
      {35, {0x2F, 0x00, 0x3F}},
      {36, {0x3F, 0x00, 0x3F}},
      {38, {0x3F, 0x00, 0x1F}},
      {40, {0x3F, 0x00, 0x00}},
      {42, {0x3F, 0x1F, 0x00}},
      {44, {0x3F, 0x3F, 0x00}},
      {45, {0x2F, 0x3F, 0x00}},
      {48, {0x00, 0x3F, 0x00}},
      {50, {0x00, 0x3F, 0x1F}},
      {52, {0x00, 0x3F, 0x3F}},
      {53, {0x00, 0x2F, 0x3F}},
      {55, {0x00, 0x10, 0x3F}},
      // The other blocks, each at its first hue (blue) and one further on.
      {56, {0x1F, 0x1F, 0x3F}},
      {66, {0x3F, 0x2F, 0x1F}},
      {80, {0x2D, 0x2D, 0x3F}},
      {91, {0x3F, 0x3A, 0x2D}},
      {104, {0x00, 0x00, 0x1C}},
      {109, {0x1C, 0x00, 0x15}},
      {128, {0x0E, 0x0E, 0x1C}},
      {148, {0x0E, 0x1C, 0x1C}},
      {152, {0x14, 0x14, 0x1C}},
      {170, {0x14, 0x1C, 0x18}},
      {176, {0x00, 0x00, 0x10}},
      {187, {0x10, 0x0C, 0x00}},
      {200, {0x08, 0x08, 0x10}},
      {223, {0x08, 0x0A, 0x10}},
      {224, {0x0B, 0x0B, 0x10}},
      {247, {0x0B, 0x0C, 0x10}},
  };
  const DacTable& table = DefaultDacTable();
  for (const Entry& e : entries) {
    EXPECT_EQ(table[e.index], e.colour) << "entry " << e.index;
  }
  for (int i = 248; i < 256; ++i) EXPECT_EQ(table[i], DacEntry{}) << "entry " << i;
}

// A real video BIOS loads its default colours whatever mode it sets, so a program that loads
// fewer than 256 colours (or none) shows the rest in those.
TEST(MachineTest, EveryModeSetLoadsTheDefaultColours) {
  for (AdapterKind kind : AllAdapterKinds()) {
    SCOPED_TRACE(std::string(AdapterKindName(kind)));
    auto machine = MakeMachine(kind);
    EXPECT_TRUE(std::ranges::equal(machine->Frame().dac, DefaultDacTable()));  // at power-on
    auto scribble = [&machine] {
      machine->OutByte(0x3C8, 0);
      for (int i = 0; i < 3 * 256; ++i) machine->OutByte(0x3C9, 0x21);
    };
    std::vector<std::uint16_t> bios_modes = {0x03};
    if (machine->Profile().mode_13h) bios_modes.insert(bios_modes.end(), {0x13, 0x13 | 0x80});
    for (const BiosMode& mode : machine->Profile().bios_modes) bios_modes.push_back(mode.number);
    for (std::uint16_t mode : bios_modes) {
      scribble();
      SetMode(*machine, static_cast<std::uint8_t>(mode));
      EXPECT_TRUE(std::ranges::equal(machine->Frame().dac, DefaultDacTable())) << mode;
    }
    if (const auto& vesa = machine->Profile().vesa) {
      for (const VesaMode& mode : vesa->modes) {
        scribble();
        CpuRegisters set;
        set.ax = 0x4F02;
        set.bx = mode.number;
        machine->VideoBios(set);
        ASSERT_EQ(set.ax, 0x004F);
        EXPECT_TRUE(std::ranges::equal(machine->Frame().dac, DefaultDacTable())) << mode.number;
      }
    }
    // A mode the BIOS does not have changes nothing, the colours included.
    scribble();
    SetMode(*machine, 0x7F);
    EXPECT_EQ(machine->Frame().dac[0], (DacEntry{0x21, 0x21, 0x21}));
  }
}

TEST(MachineTest, BiosSetsItsOwnModesAndRefusesOthers) {
  auto machine = MakeMachine(AdapterKind::kTrident);
  EXPECT_TRUE(machine->Frame().text_mode);
  SetMode(*machine, 0x5E);
  EXPECT_EQ(GetMode(*machine), 0x5E);
  DisplayFrame frame = machine->Frame();
  EXPECT_FALSE(frame.text_mode);
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.height, 600);
  EXPECT_EQ(frame.bytes_per_line, 800);
  EXPECT_GE(frame.memory.size(), 1024u * 1024);
  SetMode(*machine, 0x30);  // another chip's mode: nothing changes
  EXPECT_EQ(GetMode(*machine), 0x5E);
  machine->VideoMemory()[100] = 7;
  SetMode(*machine, 0x13 | 0x80);  // bit 7: keep video memory
  EXPECT_EQ(machine->VideoMemory()[100], 7);
  SetMode(*machine, 0x03);
  EXPECT_EQ(machine->VideoMemory()[100], 0);
  EXPECT_TRUE(machine->Frame().text_mode);
}

// A mode set clears only what was written since the clear before it, so every way of writing
// must be seen: banks far apart, and memory that someone holds and writes after a clear.
TEST(MachineTest, AModeSetClearsWhateverWasWrittenSinceTheLastClear) {
  auto machine = MakeMachine(AdapterKind::kVesa);
  auto vesa = [&machine](std::uint16_t function, std::uint16_t bx, std::uint16_t dx = 0) {
    CpuRegisters registers;
    registers.ax = function;
    registers.bx = bx;
    registers.dx = dx;
    machine->VideoBios(registers);
    ASSERT_EQ(registers.ax, 0x004F);
  };
  auto written = [&machine] {
    std::vector<std::size_t> at;
    const auto memory = machine->Frame().memory;
    for (std::size_t i = 0; i < memory.size(); ++i) {
      if (memory[i] != 0) at.push_back(i);
    }
    return at;
  };
  vesa(0x4F02, 0x103);
  const std::uint32_t last_bank = machine->Profile().memory_bytes / 65536 - 1;
  vesa(0x4F05, 0, static_cast<std::uint16_t>(last_bank));
  machine->WriteWindow()[0xFFFF] = 1;
  vesa(0x4F05, 0, 3);
  machine->WriteWindow()[7] = 2;
  vesa(0x4F05, 0, 1);
  machine->WriteWindow()[0] = 3;
  vesa(0x4F02, 0x103 | 0x8000);  // keeps video memory
  EXPECT_EQ(written(),
            (std::vector<std::size_t>{65536, 3 * 65536 + 7, last_bank * 65536 + 0xFFFF}));
  SetMode(*machine, 0x13);
  EXPECT_TRUE(written().empty());

  const std::span<std::uint8_t> held = machine->VideoMemory();
  SetMode(*machine, 0x13);
  held[std::size_t{5} * 65536] = 4;
  SetMode(*machine, 0x03);
  EXPECT_TRUE(written().empty());
}

TEST(MachineTest, AbsentRegistersReadFFhAndIgnoreWrites) {
  auto machine = MakeMachine(AdapterKind::kVga);
  machine->OutByte(0x3C4, 0x0E);
  machine->OutByte(0x3C5, 0x00);
  EXPECT_EQ(machine->InByte(0x3C5), 0xFF);
  machine->OutByte(0x3C4, 0x02);  // a standard register reads back
  machine->OutByte(0x3C5, 0x0F);
  EXPECT_EQ(machine->InByte(0x3C5), 0x0F);
  EXPECT_EQ(machine->RomByte(0x31), 0x00);
}

TEST(MachineTest, AttributeControllerFlipFlopResetsOnStatusRead) {
  auto machine = MakeMachine(AdapterKind::kEt4000);
  machine->InByte(0x3DA);
  machine->OutByte(0x3C0, 0x16);
  machine->OutByte(0x3C0, 0x10);  // data
  machine->OutByte(0x3C0, 0x16);  // index again
  EXPECT_EQ(machine->InByte(0x3C1), 0x10);
  machine->OutByte(0x3C0, 0x00);  // data: now 0
  machine->InByte(0x3DA);
  machine->OutByte(0x3C0, 0x16);
  EXPECT_EQ(machine->InByte(0x3C1), 0x00);
}

// The CRT controller, the mode control port and input status 1 answer at 3Bxh or 3Dxh, as bit 0
// of the miscellaneous output register says; the other address reaches nothing.
TEST(MachineTest, CrtcPortsAnswerOnlyAtTheSelectedAddress) {
  struct Setup {
    IoAddressing addressing;
    std::uint16_t selected, other;  // 3B0h or 3D0h
  };
  for (const Setup& setup :
       {Setup{IoAddressing::kColour, 0x3D0, 0x3B0}, Setup{IoAddressing::kMono, 0x3B0, 0x3D0}}) {
    SCOPED_TRACE(std::string(IoAddressingName(setup.addressing)));
    auto machine = MakeMachine(AdapterKind::kEt4000, setup.addressing);
    EXPECT_EQ(machine->InByte(0x3CC) & 0x01, setup.addressing == IoAddressing::kColour ? 1 : 0);
    const auto port = [](std::uint16_t base, int offset) {
      return static_cast<std::uint16_t>(base + offset);
    };
    machine->OutByte(port(setup.selected, 4), 0x01);
    machine->OutByte(port(setup.selected, 5), 0x4F);
    EXPECT_EQ(machine->InByte(port(setup.selected, 5)), 0x4F);
    EXPECT_EQ(machine->InByte(port(setup.other, 4)), 0xFF);
    EXPECT_EQ(machine->InByte(port(setup.other, 5)), 0xFF);
    machine->OutByte(port(setup.other, 4), 0x01);
    machine->OutByte(port(setup.other, 5), 0x00);
    EXPECT_EQ(machine->RegisterValue(RegisterFile::kCrtc, 0x01), 0x4F);
    EXPECT_EQ(machine->InByte(port(setup.selected, 4)), 0x01);

    // Only the selected status port returns the attribute flip-flop to the index.
    machine->InByte(port(setup.selected, 0x0A));
    machine->OutByte(0x3C0, 0x16);  // index
    EXPECT_EQ(machine->InByte(port(setup.other, 0x0A)), 0xFF);
    machine->OutByte(0x3C0, 0x10);  // still data
    EXPECT_EQ(machine->RegisterValue(RegisterFile::kAttribute, 0x16), 0x10);

    // The ET4000 key opens the extensions only at the selected mode control port.
    machine->OutByte(0x3BF, 0x03);
    machine->OutByte(port(setup.other, 8), 0xA0);
    machine->OutByte(port(setup.selected, 4), 0x33);
    machine->OutByte(port(setup.selected, 5), 0x05);
    EXPECT_EQ(machine->InByte(port(setup.selected, 5)), 0x00);
    machine->OutByte(port(setup.selected, 8), 0xA0);
    machine->OutByte(port(setup.selected, 5), 0x05);
    EXPECT_EQ(machine->InByte(port(setup.selected, 5)), 0x05);
  }
  // Writing the miscellaneous output register moves the controller.
  auto machine = MakeMachine(AdapterKind::kVga);
  machine->OutByte(0x3D4, 0x01);
  machine->OutByte(0x3D5, 0x4F);
  machine->OutByte(0x3C2, 0x62);
  EXPECT_EQ(machine->InByte(0x3D5), 0xFF);
  machine->OutByte(0x3B4, 0x01);
  EXPECT_EQ(machine->InByte(0x3B5), 0x4F);
}

// The WD90C00 takes its PR10 lock (CRTC 29h) at 3B5h even in a colour setup, and nothing else
// there.
TEST(MachineTest, WdTakesItsCrtcLockAt3B4hInAColourSetup) {
  auto machine = MakeMachine(AdapterKind::kWd);
  machine->OutWord(0x3B4, 0x8529);
  EXPECT_EQ(machine->RegisterValue(RegisterFile::kCrtc, 0x29), 0x85);
  EXPECT_EQ(machine->InByte(0x3B5), 0x85);
  machine->OutWord(0x3B4, 0x4F01);
  EXPECT_EQ(machine->RegisterValue(RegisterFile::kCrtc, 0x01), 0x00);
  EXPECT_EQ(machine->InByte(0x3B5), 0xFF);
  // The other card's mono address is not decoded at all.
  auto other = MakeMachine(AdapterKind::kEt4000);
  other->OutWord(0x3B4, 0x4F01);
  EXPECT_EQ(other->RegisterValue(RegisterFile::kCrtc, 0x01), 0x00);
  // In a mono setup the colour address is dead for the WD too.
  auto mono = MakeMachine(AdapterKind::kWd, IoAddressing::kMono);
  mono->OutWord(0x3D4, 0x8529);
  EXPECT_EQ(mono->RegisterValue(RegisterFile::kCrtc, 0x29), 0x00);
  mono->OutWord(0x3B4, 0x8529);
  EXPECT_EQ(mono->RegisterValue(RegisterFile::kCrtc, 0x29), 0x85);
}

TEST(MachineTest, TsengReadsAndWritesThroughSeparateBanks) {
  auto machine = MakeMachine(AdapterKind::kEt4000);
  machine->OutByte(0x3CD, 0x52);  // read bank 5, write bank 2
  machine->WriteWindow()[10] = 0xAB;
  EXPECT_EQ(machine->VideoMemory()[2 * 65536 + 10], 0xAB);
  machine->VideoMemory()[5 * 65536 + 10] = 0xCD;
  EXPECT_EQ(machine->ReadWindow()[10], 0xCD);
}

TEST(MachineTest, VesaWindowsAnswerAsTheirLayoutAllows) {
  auto machine = MakeMachine(AdapterKind::kVesa);
  CpuRegisters set_b;
  set_b.ax = 0x4F05;
  set_b.bx = 0x0001;
  set_b.dx = 2;
  machine->VideoBios(set_b);
  EXPECT_NE(set_b.ax, 0x004F);  // a card with window A alone has no window B

  AdapterProfile split = VesaAdapter(false);
  split.vesa->windows = VesaWindowLayout::kAReadBWrite;
  split.vesa->granularity_kb = 4;
  auto card = MakeMachine(split);
  CpuRegisters call;
  call.bx = 0x0001;
  call.dx = 32;  // 128 KB
  card->FarCall(kVesaWindowFunction, call);
  EXPECT_NE(call.dx, 32);  // the window function is free to change DX, and does
  EXPECT_EQ(card->Window().write, 131072u);
  EXPECT_EQ(card->Window().read, 0u);
}

// The driver and the BIOS model share one description of each block; the offsets are the VBE
// layout's, which a real BIOS fills and a real driver reads.
TEST(VesaBlocksTest, ControllerInfoFieldsSitAtTheirVbeOffsets) {
  const VesaControllerInfo info{.VbeSignature = {'V', 'E', 'S', 'A'},
                                .VbeVersion = 0x0102,
                                .OemStringPtr = {0x0100, 0xC000},
                                .Capabilities = 0x89ABCDEF,
                                .VideoModePtr = {0x0180, 0xC000},
                                .TotalMemory = 32};
  std::vector<std::uint8_t> block(256, 0xEE);
  EncodeVesaControllerInfo(info, block);
  const std::vector<std::uint8_t> expected = {'V',  'E',  'S',  'A',  0x02, 0x01, 0x00,
                                              0x01, 0x00, 0xC0, 0xEF, 0xCD, 0xAB, 0x89,
                                              0x80, 0x01, 0x00, 0xC0, 0x20, 0x00, 0x00};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
  EXPECT_EQ(block[0xFF], 0x00);
  const VesaControllerInfo back = DecodeVesaControllerInfo(block);
  EXPECT_EQ(back.Capabilities, 0x89ABCDEFu);
  EXPECT_EQ(back.VideoModePtr.offset, 0x0180);
  EXPECT_EQ(back.TotalMemory, 32);
}

TEST(VesaBlocksTest, ModeInfoFieldsSitAtTheirVbeOffsets) {
  const VesaModeInfo info{.ModeAttributes = 0x011B,
                          .WinAAttributes = 0x07,
                          .WinGranularity = 0x0040,
                          .WinFuncPtr = {0x2A40, 0xC000},
                          .BytesPerScanLine = 0x0320,
                          .YResolution = 0x0258,
                          .BitsPerPixel = 8,
                          .BankSize = 0x11,
                          .Reserved = 1};
  std::vector<std::uint8_t> block(256, 0xEE);
  EncodeVesaModeInfo(info, block);
  const std::vector<std::pair<std::size_t, std::uint8_t>> bytes = {
      {0x00, 0x1B}, {0x01, 0x01}, {0x02, 0x07}, {0x04, 0x40}, {0x0C, 0x40}, {0x0D, 0x2A},
      {0x0E, 0x00}, {0x0F, 0xC0}, {0x10, 0x20}, {0x11, 0x03}, {0x14, 0x58}, {0x15, 0x02},
      {0x19, 0x08}, {0x1C, 0x11}, {0x1E, 0x01}, {0x1F, 0x00}, {0xFF, 0x00}};
  for (const auto& [offset, value] : bytes) EXPECT_EQ(block[offset], value) << offset;
  const VesaModeInfo back = DecodeVesaModeInfo(block);
  EXPECT_EQ(back.WinFuncPtr.segment, 0xC000);
  EXPECT_EQ(back.BytesPerScanLine, 0x0320);
  EXPECT_EQ(back.BankSize, 0x11);
  // A short buffer gets the fields that fit whole, and reading it gives zero for the rest.
  std::vector<std::uint8_t> short_block(0x11, 0xEE);
  EncodeVesaModeInfo(info, short_block);
  EXPECT_EQ(short_block[0x0F], 0xC0);
  EXPECT_EQ(short_block[0x10], 0x00);
  EXPECT_EQ(DecodeVesaModeInfo(short_block).BytesPerScanLine, 0);
}

TEST(MachineTest, EveryAdapterHasANameThatParsesBack) {
  for (AdapterKind kind : AllAdapterKinds()) {
    EXPECT_EQ(ParseAdapterKind(AdapterKindName(kind)), kind);
  }
  EXPECT_EQ(AllAdapterKinds().size(), 14u);
  EXPECT_FALSE(ParseAdapterKind("s3").has_value());
}

TEST(MachineTest, TheEnvironmentChoosesTheAdapter) {
  ::setenv("TORVEX_PC_ADAPTER", "oak", 1);
  EXPECT_EQ(MachineFromEnvironment()->Profile().name, "Oak");
  ::setenv("TORVEX_PC_ADAPTER", "no-such-card", 1);
  EXPECT_EQ(MachineFromEnvironment()->Profile().name, VesaAdapter(true).name);
  ::unsetenv("TORVEX_PC_ADAPTER");
  auto machine = MachineFromEnvironment();
  EXPECT_TRUE(machine->Profile().vesa.has_value());
  EXPECT_TRUE(machine->Profile().s3.has_value());
  EXPECT_EQ(machine->InByte(0x3CC) & 0x01, 1);

  ::setenv("TORVEX_PC_ADDRESSING", "mono", 1);
  ::setenv("TORVEX_PC_ADAPTER", "et4000", 1);
  machine = MachineFromEnvironment();
  EXPECT_EQ(machine->Profile().name, "Tseng ET4000");
  EXPECT_EQ(machine->InByte(0x3CC) & 0x01, 0);
  ::setenv("TORVEX_PC_ADDRESSING", "colour", 1);
  EXPECT_EQ(MachineFromEnvironment()->InByte(0x3CC) & 0x01, 1);
  ::setenv("TORVEX_PC_ADDRESSING", "MONO", 1);  // unknown: the colour setup, and a line says so
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MachineFromEnvironment()->InByte(0x3CC) & 0x01, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "torvex: TORVEX_PC_ADDRESSING: no addressing named \"MONO\"; using colour\n");
  ::unsetenv("TORVEX_PC_ADDRESSING");
  ::unsetenv("TORVEX_PC_ADAPTER");
}

}  // namespace
}  // namespace torvex::pc
