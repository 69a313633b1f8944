// Cirrus Logic chips. The 54xx opens its extensions with 12h in sequencer 06h (which reads 0Fh
// while locked) and banks through graphics 09h in 4 KB or 16 KB units, as bit 5 of graphics 0Bh
// says. The 64xx answers ECh in graphics 0Ah with 01h and banks through graphics 0Eh (read) and
// 0Fh (write) in 4 KB units.
#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

constexpr std::uint8_t kUnlock54 = 0x06;
constexpr std::uint8_t kUnlockKey54 = 0x12;
constexpr std::uint8_t kScratch54 = 0x1E;          // sequencer, bits 0 to 5 writable when open
constexpr std::uint8_t kOffset54 = 0x09;           // graphics: the bank offset
constexpr std::uint8_t kGraphicsControl54 = 0x0B;  // graphics: bit 5 selects 16 KB units
constexpr std::uint8_t kSixteenKbUnits = 0x20;
// Sequencer 0Eh: a clock numerator, open to anyone and set by the BIOS at power-on.
constexpr std::uint8_t kClockNumerator54 = 0x0E;
constexpr std::uint8_t kClockNumeratorAtPowerOn = 0x7E;

constexpr std::uint8_t kUnlock64 = 0x0A;
constexpr std::uint8_t kUnlockKey64 = 0xEC;
constexpr std::uint8_t kReadBank64 = 0x0E;
constexpr std::uint8_t kWriteBank64 = 0x0F;

WindowOffsets Cirrus54Banks(const RegisterState& registers) {
  const bool sixteen =
      (registers.Read(RegisterFile::kGraphics, kGraphicsControl54) & kSixteenKbUnits) != 0;
  const std::uint32_t offset =
      registers.Read(RegisterFile::kGraphics, kOffset54) * (sixteen ? 16384u : 4096u);
  return {offset, offset};
}

WindowOffsets Cirrus64Banks(const RegisterState& registers) {
  return {.read = registers.Read(RegisterFile::kGraphics, kReadBank64) * 4096u,
          .write = registers.Read(RegisterFile::kGraphics, kWriteBank64) * 4096u};
}

}  // namespace

AdapterProfile Cirrus54Adapter(std::uint16_t granularity_kb) {
  const std::vector<Condition> open = {{RegisterFile::kSequencer, kUnlock54, 0xFF, kUnlockKey54}};
  AdapterProfile profile;
  profile.name = granularity_kb == 16 ? "Cirrus Logic 54xx (16 KB)" : "Cirrus Logic 54xx (4 KB)";
  profile.registers = {
      {.file = RegisterFile::kSequencer,
       .index = kUnlock54,
       .initial = 0,
       .kind = RegisterKind::kKey,
       .key = kUnlockKey54,
       .unlocked_reads = kUnlockKey54,
       .locked_reads = 0x0F},
      {.file = RegisterFile::kSequencer,
       .index = kScratch54,
       .initial = 0,
       .writable_mask = 0x3F,
       .writable_when = open},
      {.file = RegisterFile::kGraphics, .index = kOffset54, .initial = 0, .writable_when = open},
      {.file = RegisterFile::kGraphics,
       .index = kGraphicsControl54,
       .initial = granularity_kb == 16 ? kSixteenKbUnits : std::uint8_t{0},
       .writable_when = open},
  };
  profile.registers.push_back({.file = RegisterFile::kSequencer,
                               .index = kClockNumerator54,
                               .initial = kClockNumeratorAtPowerOn});
  profile.banks = Cirrus54Banks;
  profile.bios_modes = {{0x5E, 640, 400}, {0x5F, 640, 480}, {0x5C, 800, 600}, {0x60, 1024, 768}};
  return profile;
}

AdapterProfile Cirrus64Adapter() {
  AdapterProfile profile;
  profile.name = "Cirrus Logic 64xx";
  profile.registers = {
      {.file = RegisterFile::kGraphics,
       .index = kUnlock64,
       .initial = 0,
       .kind = RegisterKind::kKey,
       .key = kUnlockKey64,
       .unlocked_reads = 0x01,
       .locked_reads = 0x00},
      {.file = RegisterFile::kGraphics, .index = kReadBank64, .initial = 0},
      {.file = RegisterFile::kGraphics, .index = kWriteBank64, .initial = 0},
  };
  profile.banks = Cirrus64Banks;
  profile.bios_modes = {{0x2D, 640, 400}, {0x2E, 640, 480}, {0x30, 800, 600}};
  return profile;
}

}  // namespace torvex::pc
