#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/file_services.h"
#include "platform/keyboard.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::app {

// The name the program's own lines on standard error begin with.
inline constexpr std::string_view kProgramName = "torvex";

// What the words of the command line set up for the commands after them.
struct Settings {
  std::string ChosenLibraryName = "BMPUSER.RES";
  std::int16_t RequestedWidth = 800;
  std::int16_t RequestedHeight = 600;
  bool VesaAllowed = true;
  bool AcceleratorAllowed = true;
};

// The services of the machine a run works on.
struct RunServices {
  dos::FileServices& files;
  dos::Console& console;
  // The video hardware and the key wait of SHOW and SLIDESHOW. A run without them has no
  // graphics screen: those commands then stop as they do when the mode cannot be set.
  video::VideoSystem* video = nullptr;
  Keyboard* keyboard = nullptr;
  // Sets up `video` and `keyboard` when the first graphics command needs them, so that a run of
  // library commands never builds the emulated PC. Empty when they are given from the start.
  std::function<void(RunServices&)> start_display = {};
  // Where the fonts installed with the program are, for a current directory that has none.
  std::filesystem::path installed_fonts = {};
};

// The words of a DOS command tail: maximal runs of characters above 20h. Quotes mean nothing.
std::vector<std::string> SplitCommandTail(std::string_view tail);

// One run of the program over its argument words; returns the exit code.
int RunProgram(std::span<const std::string> arguments, RunServices& platform);

// The banner line and the help text, as printed.
std::string_view BannerLine();
std::span<const std::string_view> HelpLines();

}  // namespace torvex::app
