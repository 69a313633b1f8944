// Oak chips, extended registers at 3DEh/3DFh. The OTI-087 has separate write and read bank
// registers 23h and 24h; earlier chips pack both banks into register 11h.
#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

constexpr std::uint8_t kMemoryMapping = 0x0D;  // bits 3 to 5 writable on every Oak
constexpr std::uint8_t kPackedBanks = 0x11;    // bits 0 to 3 write bank, 4 to 7 read bank
constexpr std::uint8_t kWriteBank87 = 0x23;
constexpr std::uint8_t kReadBank87 = 0x24;

WindowOffsets Oak87Banks(const RegisterState& registers) {
  return {.read = registers.Read(RegisterFile::kOak, kReadBank87) * 65536u,
          .write = registers.Read(RegisterFile::kOak, kWriteBank87) * 65536u};
}

WindowOffsets OakBanks(const RegisterState& registers) {
  const std::uint32_t banks = registers.Read(RegisterFile::kOak, kPackedBanks);
  return {.read = (banks >> 4) * 65536, .write = (banks & 0x0F) * 65536};
}

const std::vector<BiosMode> kOakModes = {{0x53, 640, 480}, {0x54, 800, 600}};

}  // namespace

AdapterProfile Oak87Adapter() {
  AdapterProfile profile;
  profile.name = "Oak-87";
  profile.registers = {
      {.file = RegisterFile::kOak, .index = kMemoryMapping, .initial = 0},
      {.file = RegisterFile::kOak, .index = kWriteBank87, .initial = 0, .writable_mask = 0x1F},
      {.file = RegisterFile::kOak, .index = kReadBank87, .initial = 0, .writable_mask = 0x1F},
  };
  profile.banks = Oak87Banks;
  profile.bios_modes = kOakModes;
  return profile;
}

AdapterProfile OakAdapter() {
  AdapterProfile profile;
  profile.name = "Oak";
  profile.registers = {
      {.file = RegisterFile::kOak, .index = kMemoryMapping, .initial = 0},
      {.file = RegisterFile::kOak, .index = kPackedBanks, .initial = 0},
  };
  profile.banks = OakBanks;
  profile.bios_modes = kOakModes;
  return profile;
}

}  // namespace torvex::pc
