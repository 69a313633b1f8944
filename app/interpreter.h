#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "app/program.h"
#include "bmp/palette.h"
#include "library/index.h"
#include "viewer/viewer.h"

namespace torvex::app {

// The command loop's state for one run: the words, how many are taken, the settings they made
// and the open library.
class Interpreter {
 public:
  Interpreter(std::span<const std::string> arguments, Platform& platform);

  // The next word, upper-cased, or false when the words are used up.
  bool NextArgument(std::string& word);
  // The next word; stops the run with "insufficient number of parameters" when there is none.
  std::string RequireArgument();
  // Makes the chosen library the open one.
  void OpenChosenLibrary();

  void PrintHelp();
  // What the switches so far ask of a graphics command.
  viewer::GraphicsRequest GraphicsRequested() const;
  // Acts on every remaining word, left to right.
  void CommandLoop();

  Platform& platform;
  Settings settings;
  library::LibraryState library;
  bmp::GamePalette game_palette;  // the palette last loaded by ADD
  viewer::GraphicsSession graphics;

 private:
  std::span<const std::string> arguments_;
  std::size_t taken_ = 0;
};

}  // namespace torvex::app
