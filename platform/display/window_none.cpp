/*
 * Turns down each request for SDL2 or a window, leaving screens to PNG files.
 */
#include "platform/display/screen.h"
#include "platform/display/sdl_library.h"
#include "platform/display/window.h"

namespace torvex::display {

std::optional<SdlLibrary> SdlLibrary::Load(const char*) { return std::nullopt; }

// With `reason` empty, Screen::WaitKey reports no failed window.
WindowOpening Window::OpenIfDisplayReachable() { return {}; }

bool WindowsBuiltIn() { return false; }

}  // namespace torvex::display
