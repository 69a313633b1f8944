// Trident 8900: sequencer 0Bh reads the chip version; 0Eh holds the bank, and the chip inverts
// bit 1 of whatever is written there.
#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

constexpr std::uint8_t kVersionRegister = 0x0B;
constexpr std::uint8_t kModeControl1 = 0x0E;  // bits 0 to 3: the 64 KB bank

WindowOffsets TridentBanks(const RegisterState& registers) {
  const std::uint32_t bank = registers.Read(RegisterFile::kSequencer, kModeControl1) & 0x0F;
  return {bank * 65536, bank * 65536};
}

}  // namespace

AdapterProfile TridentAdapter(std::uint8_t version) {
  AdapterProfile profile;
  profile.name = version >= 3 ? "Trident 8900" : "Trident (version 2)";
  profile.registers = {
      {.file = RegisterFile::kSequencer,
       .index = kVersionRegister,
       .initial = version,
       .kind = RegisterKind::kReadOnly},
      {.file = RegisterFile::kSequencer,
       .index = kModeControl1,
       .initial = 0,
       .kind = RegisterKind::kInverting,
       .inverted_bits = 0x02},
  };
  profile.banks = TridentBanks;
  profile.bios_modes = {{0x5C, 640, 400}, {0x5D, 640, 480}, {0x5E, 800, 600}, {0x62, 1024, 768}};
  return profile;
}

}  // namespace torvex::pc
