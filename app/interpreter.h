#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/program.h"
#include "bmp/palette.h"
#include "library/library.h"
#include "viewer/viewer.h"

namespace torvex::app {

// The command loop's state for one run: the words, how many are taken, the settings they made
// and the open library.
class Interpreter {
 public:
  Interpreter(std::span<const std::string> arguments, RunServices& platform);

  // The next word, upper-cased, or false when the words are used up.
  bool NextArgument(std::string& word);
  // The next word; stops the run with "insufficient number of parameters" when there is none.
  std::string RequireArgument();
  // Makes the chosen library the open one; a read-only library is named in the report.
  void OpenChosenLibrary();
  // DEL and DELETE.
  void Delete();
  // The standard-error line for a command whose picture the library does not hold.
  void ReportNotHeld(std::string_view name, std::string_view outcome);
  // Keeps ADD's file name, as given, for the words that may follow it.
  void RememberAddArgument();

  void PrintHelp();
  // What the switches so far ask of a graphics command.
  viewer::GraphicsRequest GraphicsRequested() const;
  // Acts on every remaining word, left to right.
  void CommandLoop();

  RunServices& platform;
  Settings settings;
  library::LibraryState library;
  bmp::GamePalette game_palette;  // the palette last loaded by ADD
  viewer::GraphicsSession graphics;

 private:
  // The standard-error line for a word that is no command, when it is a likely mistake: an option
  // of today's programs, a library file name, or a file of an unquoted ADD pattern.
  void ExplainUnknownWord(const std::string& word);

  std::span<const std::string> arguments_;
  std::size_t taken_ = 0;
  std::optional<std::string> add_argument_;  // while the words after an ADD's file are taken
  bool add_words_explained_ = false;
};

}  // namespace torvex::app
