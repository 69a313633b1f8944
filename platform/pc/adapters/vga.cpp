// Plain VGA: the standard registers only, mode 13h as its one 256-colour mode.
#include "platform/pc/adapter.h"

namespace torvex::pc {

AdapterProfile VgaAdapter() {
  AdapterProfile profile;
  profile.name = "VGA";
  return profile;
}

}  // namespace torvex::pc
