// An EGA: the registers take what is written but cannot be read back (only input status 1
// answers), and the BIOS has no 256-colour mode, so every probe of the driver must say no.
#include "platform/pc/adapter.h"

namespace torvex::pc {

AdapterProfile EgaAdapter() {
  AdapterProfile profile;
  profile.name = "EGA";
  profile.mode_13h = false;
  profile.write_only_registers = true;
  profile.memory_bytes = 256 * 1024;
  return profile;
}

}  // namespace torvex::pc
