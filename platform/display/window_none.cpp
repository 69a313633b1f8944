/*
 * Satisfies the window interface without SDL2: nothing loads or opens, so Screen falls back to PNG
 * files.
 */
#include "platform/display/screen.h"
#include "platform/display/sdl_library.h"
#include "platform/display/window.h"

namespace torvex::display {

std::optional<SdlLibrary> SdlLibrary::Load(const char*) { return std::nullopt; }

std::unique_ptr<Window> Window::OpenIfDisplayReachable(std::string&, std::string&) {
  // `reason` stays empty, so Screen::WaitKey reports no failure.
  return nullptr;
}

bool WindowsBuiltIn() { return false; }

}  // namespace torvex::display
