// Western Digital WD90C00: "VGA=" in the ROM; the paradise registers open with three unlock
// values (graphics 0Fh, CRTC 29h, sequencer 06h); graphics 09h holds the bank in 4 KB units.
// The chip takes its CRTC lock PR10 at 3B4h/3B5h in a colour setup too.
#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

constexpr std::uint16_t kSignatureOffset = 0x7D;
constexpr std::uint8_t kPr5 = 0x0F;   // graphics: 05h in bits 0 to 2 opens PR0 to PR4
constexpr std::uint8_t kPr0a = 0x09;  // graphics: bank offset in 4 KB units
constexpr std::uint8_t kPr10 = 0x29;  // CRTC: 85h opens PR11 to PR17
constexpr std::uint8_t kPr12 = 0x2B;  // CRTC: a scratch register
constexpr std::uint8_t kPr20 = 0x06;  // sequencer: 48h opens PR21 to PR35
// What PR20 holds before anyone unlocks it: any value but 48h keeps the registers shut.
constexpr std::uint8_t kPr20Locked = 0x5A;
// Sequencer: bit 6 reads back the inverse of what was written, so clearing it leaves it set and
// setting it clears it; the probe's second try at the bit is the one that tells this chip.
constexpr std::uint8_t kPr31 = 0x12;
constexpr std::uint8_t kPr31Bit6 = 0x40;

WindowOffsets WdBanks(const RegisterState& registers) {
  const std::uint32_t offset = registers.Read(RegisterFile::kGraphics, kPr0a) * 4096u;
  return {offset, offset};
}

}  // namespace

AdapterProfile WdAdapter() {
  AdapterProfile profile;
  profile.name = "Western Digital WD90C00";
  profile.rom_texts = {{kSignatureOffset, "VGA="}};
  profile.registers = {
      {.file = RegisterFile::kGraphics, .index = kPr5, .initial = 0},
      {.file = RegisterFile::kCrtc, .index = kPr10, .initial = 0},
      {.file = RegisterFile::kSequencer, .index = kPr20, .initial = kPr20Locked},
      {.file = RegisterFile::kGraphics,
       .index = kPr0a,
       .initial = 0,
       .writable_when = {{RegisterFile::kGraphics, kPr5, 0x07, 0x05}}},
      {.file = RegisterFile::kCrtc,
       .index = kPr12,
       .initial = 0,
       .writable_when = {{RegisterFile::kCrtc, kPr10, 0xFF, 0x85}}},
      {.file = RegisterFile::kSequencer,
       .index = kPr31,
       .initial = kPr31Bit6,
       .kind = RegisterKind::kInverting,
       .inverted_bits = kPr31Bit6,
       .writable_when = {{RegisterFile::kSequencer, kPr20, 0xFF, 0x48}}},
  };
  profile.crtc_register_at_mono_ports = kPr10;
  profile.banks = WdBanks;
  profile.bios_modes = {{0x5E, 640, 400}, {0x5F, 640, 480}};
  return profile;
}

}  // namespace torvex::pc
