#include "platform/display/screen.h"
#include "platform/display/window.h"

namespace torvex::display {

std::unique_ptr<Window> Window::OpenIfDisplayReachable() { return nullptr; }

bool WindowsBuiltIn() { return false; }

}  // namespace torvex::display
