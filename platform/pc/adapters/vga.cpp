// Plain VGA: the standard registers only, mode 13h as its one 256-colour mode.
#include "platform/pc/adapter.h"

namespace torvex::pc {

AdapterSpec VgaAdapter() {
  AdapterSpec spec;
  spec.name = "VGA";
  return spec;
}

}  // namespace torvex::pc
