// ATI VGA Wonder: known by its ROM signature; banks in extended register B2h at 1CEh/1CFh.
#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

constexpr std::uint16_t kSignatureOffset = 0x31;
constexpr std::uint8_t kBankRegister = 0xB2;  // bits 1 to 4: the 64 KB bank

WindowOffsets AtiBanks(const RegisterState& registers) {
  const std::uint32_t bank = (registers.Read(RegisterFile::kAti, kBankRegister) >> 1) & 0x0F;
  return {bank * 65536, bank * 65536};
}

}  // namespace

AdapterProfile AtiAdapter() {
  AdapterProfile profile;
  profile.name = "ATI VGA Wonder";
  profile.rom_texts = {{kSignatureOffset, "761295520"}};
  // The other bits of B2h belong to other functions; a bank switch must keep them.
  profile.registers = {{.file = RegisterFile::kAti, .index = kBankRegister, .initial = 0xE1}};
  profile.banks = AtiBanks;
  profile.bios_modes = {{0x61, 640, 400}, {0x62, 640, 480}, {0x63, 800, 600}};
  return profile;
}

}  // namespace torvex::pc
