// Tseng ET4000: 03h to 3BFh and A0h to the mode control port (3D8h in a colour setup, 3B8h in a
// mono one) open the extended registers; port 3CDh selects the write bank (bits 0 to 3) and the
// read bank (bits 4 to 7) apart.
#include "platform/pc/adapter.h"
#include "platform/pc/ports.h"

namespace torvex::pc {
namespace {

constexpr std::uint8_t kAttributeMisc = 0x16;         // bit 4 is the one the probe toggles
constexpr std::uint8_t kExtendedStartAddress = 0x33;  // CRTC, bits 0 to 3 writable once opened

WindowOffsets TsengBanks(const RegisterState& registers) {
  const std::uint32_t select = registers.Read(RegisterFile::kPort, port::kTsengSegmentSelect);
  return {.read = (select >> 4) * 65536, .write = (select & 0x0F) * 65536};
}

}  // namespace

AdapterProfile Et4000Adapter() {
  AdapterProfile profile;
  profile.name = "Tseng ET4000";
  profile.registers = {
      {.file = RegisterFile::kPort, .index = port::kTsengSegmentSelect, .initial = 0},
      {.file = RegisterFile::kAttribute, .index = kAttributeMisc, .initial = 0},
      {.file = RegisterFile::kCrtc,
       .index = kExtendedStartAddress,
       .initial = 0,
       .writable_mask = 0x0F,
       .writable_when = {{RegisterFile::kPort, port::kHerculesCompatibility, 0xFF, 0x03},
                         {RegisterFile::kModeControl, 0, 0xFF, 0xA0}}},
  };
  profile.readable_ports = {port::kTsengSegmentSelect};
  profile.banks = TsengBanks;
  profile.bios_modes = {
      {0x2F, 640, 400}, {0x2E, 640, 480}, {0x30, 800, 600}, {0x38, 1024, 768}, {0x2D, 640, 350}};
  return profile;
}

}  // namespace torvex::pc
