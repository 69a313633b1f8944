#include "platform/pc/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  for (std::uint8_t v : std::initializer_list<std::uint8_t>{0xFF, 0x40, 0x3F, 0x01, 0x02, 0x03}) machine->OutByte(0x3C9, v);
  const DisplayFrame frame = machine->Frame();
  EXPECT_EQ(frame.dac[5].red, 0x3F);
  EXPECT_EQ(frame.dac[5].green, 0x00);
  EXPECT_EQ(frame.dac[5].blue, 0x3F);
  EXPECT_EQ(frame.dac[6].blue, 0x03);
  machine->OutByte(0x3C7, 6);
  EXPECT_EQ(machine->InByte(0x3C9), 0x01);
  EXPECT_EQ(machine->InByte(0x3C9), 0x02);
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

TEST(MachineTest, EveryAdapterHasANameThatParsesBack) {
  for (AdapterKind kind : AllAdapterKinds()) {
    EXPECT_EQ(ParseAdapterKind(AdapterKindName(kind)), kind);
  }
  EXPECT_EQ(AllAdapterKinds().size(), 13u);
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
}

}  // namespace
}  // namespace torvex::pc
