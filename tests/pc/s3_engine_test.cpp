#include "platform/pc/s3_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/pc/machine.h"

namespace torvex::pc {
namespace {

// An S3 card in its 800x600 VESA mode.
std::unique_ptr<Machine> S3At800x600(std::uint8_t chip_id = 0x90) {
  AdapterProfile profile = VesaAdapter(false);
  AddS3(profile, {.chip_id = chip_id});
  auto machine = MakeMachine(std::move(profile));
  CpuRegisters registers;
  registers.ax = 0x4F02;
  registers.bx = 0x103;
  machine->VideoBios(registers);
  return machine;
}

void QueueFill(Machine& machine, std::uint16_t left, std::uint16_t top, std::uint16_t right,
               std::uint16_t bottom, std::uint16_t colour) {
  machine.OutWord(0xA6E8, colour);
  machine.OutWord(0xBAE8, 0x0027);
  machine.OutWord(0x86E8, left);
  machine.OutWord(0x82E8, top);
  machine.OutWord(0x96E8, static_cast<std::uint16_t>(right - left - 1));
  machine.OutWord(0xBEE8, static_cast<std::uint16_t>(bottom - top - 1));
  machine.OutWord(0x9AE8, 0x40B3);
}

TEST(S3EngineTest, AFillLandsOnlyAfterSomeStatusReads) {
  auto machine = S3At800x600();
  QueueFill(*machine, 10, 2, 20, 4, 0x0155);
  auto memory = machine->VideoMemory();
  // The processor writes into the rectangle without waiting: the fill overwrites it later.
  machine->WriteWindow()[2 * 800 + 12] = 0x77;
  EXPECT_EQ(memory[2 * 800 + 10], 0);
  int reads = 0;
  while ((machine->InWord(0x9AE8) & 0x0201) != 0) ++reads;
  EXPECT_GT(reads, 1);
  for (std::uint32_t y = 2; y < 4; ++y) {
    for (std::uint32_t x = 10; x < 20; ++x) EXPECT_EQ(memory[y * 800 + x], 0x55) << x << "," << y;
  }
  EXPECT_EQ(memory[2 * 800 + 9], 0);
  EXPECT_EQ(memory[2 * 800 + 20], 0);
  EXPECT_EQ(memory[4 * 800 + 10], 0);
  EXPECT_EQ(machine->Engine()->FillsDone(), 1u);
}

TEST(S3EngineTest, StatusShowsTheFifoAndTheBusyEngine) {
  auto machine = S3At800x600();
  EXPECT_EQ(machine->InWord(0x9AE8), 0);
  QueueFill(*machine, 0, 0, 1, 1, 3);
  // Seven entries taken: bits 0 to 6 set, bit 7 (FIFO full) clear.
  EXPECT_EQ(machine->InByte(0x9AE8), 0x7F);
  const std::uint16_t status = machine->InWord(0x9AE8);
  EXPECT_NE(status & 0x0200, 0);
  EXPECT_EQ(status & 0xF800, 0);  // not a C or D family chip
  machine->Frame();               // a person looking gives the engine time to finish
  EXPECT_EQ(machine->InWord(0x9AE8), 0);
  EXPECT_EQ(machine->VideoMemory()[0], 3);
  EXPECT_EQ(machine->VideoMemory()[1], 0);
  EXPECT_EQ(machine->VideoMemory()[800], 0);
}

// What the engine draws is video memory like any other: the next mode set clears it, whether the
// fill was still queued then or had landed before.
TEST(S3EngineTest, AModeSetClearsWhatTheEngineDrew) {
  for (const bool landed_before : {false, true}) {
    SCOPED_TRACE(landed_before ? "landed before" : "queued at the mode set");
    auto machine = S3At800x600();
    QueueFill(*machine, 0, 100, 800, 200, 9);
    if (landed_before) {
      EXPECT_EQ(machine->Frame().memory[std::size_t{150} * 800], 9);
    }
    CpuRegisters registers;
    registers.ax = 0x4F02;
    registers.bx = 0x103;
    machine->VideoBios(registers);
    const auto memory = machine->Frame().memory;
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(S3EngineTest, FamilyCDReportsTheHighFifoBits) {
  auto machine = S3At800x600(0xC1);
  QueueFill(*machine, 0, 0, 8, 8, 1);
  EXPECT_EQ(machine->InWord(0x9AE8) & 0xF800, 0xF800);
}

TEST(S3EngineTest, AWriteToAFullFifoIsLost) {
  auto machine = S3At800x600();
  for (int i = 0; i < 9; ++i) machine->OutWord(0xA6E8, 1);
  EXPECT_EQ(machine->InByte(0x9AE8), 0xFF);
  EXPECT_EQ(machine->Engine()->LostWrites(), 1u);
}

TEST(S3EngineTest, WithoutAnS3ChipTheEnginePortsAreDead) {
  auto machine = MakeMachine(AdapterKind::kVesa);
  EXPECT_EQ(machine->Engine(), nullptr);
  EXPECT_EQ(machine->InByte(0x9AE8), 0xFF);
}

}  // namespace
}  // namespace torvex::pc
