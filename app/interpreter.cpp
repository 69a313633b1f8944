/*
 * Carries out the command-line words from left to right. CommandLoop looks each word up among the
 * commands, then the library targets, then the switches; a command pulls its argument out of the
 * same word sequence, so that word is not looked up itself. Targets and switches only change
 * settings, which the commands after them read, so they have to stand before the command they are
 * meant for. The library is opened by the commands that work on it, not by the target word.
 */
#include "app/interpreter.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/commands.h"
#include "library/names.h"
#include "library/store.h"

namespace torvex::app {
namespace {

struct CommandWord {
  std::string_view word;
  void (*run)(Interpreter&);
};

// The command words. A command that takes an argument opens the library first, so the word after
// it is its argument whatever it looks like.
constexpr std::array kCommands = {
    CommandWord{"ADD",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  const std::string pattern = it.RequireArgument();
                  library::AddFiles(it.library, it.game_palette, pattern);
                }},
    CommandWord{"LIST",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::ListLibrary(it.library);
                }},
    CommandWord{"DEL",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::DeletePicture(it.library, it.RequireArgument());
                }},
    CommandWord{"DELETE",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::DeletePicture(it.library, it.RequireArgument());
                }},
    CommandWord{"EXTRACT",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::ExtractPicture(it.library, it.RequireArgument());
                }},
    CommandWord{"SHOW",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  const std::string name = it.RequireArgument();
                  // No lock is held while the screen waits for a key.
                  library::ShareLibrary(it.library);
                  it.graphics.Show(it.GraphicsRequested(), name);
                }},
    CommandWord{"SLIDESHOW",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::ShareLibrary(it.library);
                  it.graphics.SlideShow(it.GraphicsRequested());
                }},
    CommandWord{"HELP", [](Interpreter& it) { it.PrintHelp(); }},
};

struct SwitchWord {
  std::string_view word;
  void (*apply)(Settings&);
};

// Each size switch sets width and height together, so the last one given wins: /640 /1024 ends at
// 1024 by 768. No word sets the two flags again once they are cleared.
constexpr std::array kSwitches = {
    SwitchWord{"/640",
               [](Settings& s) {
                 s.RequestedWidth = 640;
                 s.RequestedHeight = 480;
               }},
    SwitchWord{"/1024",
               [](Settings& s) {
                 s.RequestedWidth = 1024;
                 s.RequestedHeight = 768;
               }},
    SwitchWord{"/1280",
               [](Settings& s) {
                 s.RequestedWidth = 1280;
                 s.RequestedHeight = 1024;
               }},
    SwitchWord{"/NOACCEL", [](Settings& s) { s.AcceleratorAllowed = false; }},
    SwitchWord{"/NOVESA", [](Settings& s) { s.VesaAllowed = false; }},
};

}  // namespace

Interpreter::Interpreter(std::span<const std::string> arguments, Platform& platform_services)
    : platform(platform_services),
      library(platform_services.files, platform_services.console),
      graphics(library,
               [this] {
                 // Builds the display only if the platform came without one and can make it.
                 // Clearing start_display once it returns keeps a callback that set no video from
                 // being tried again; with neither video nor callback the Display carries a null
                 // video.
                 if (platform.video == nullptr && platform.start_display) {
                   platform.start_display(platform);
                   platform.start_display = nullptr;
                 }
                 return viewer::Display{platform.video, platform.keyboard};
               }),
      arguments_(arguments) {}

// Upper-casing here makes commands, targets and switches match in any case, and it applies to
// arguments such as file names too. When no word is left, the caller's string stays as it was.
bool Interpreter::NextArgument(std::string& word) {
  if (taken_ >= arguments_.size()) return false;
  word = library::UpperCase(arguments_[taken_++]);
  return true;
}

std::string Interpreter::RequireArgument() {
  std::string word;
  if (!NextArgument(word)) {
    platform.console.WriteLine("insufficient number of parameters");
    // By now the command has opened the library; RunProgram catches this stop and calls
    // WriteBackAfterStop for it.
    throw dos::Halt::Orderly();
  }
  return word;
}

void Interpreter::OpenChosenLibrary() { library::OpenLibrary(library, settings.ChosenLibraryName); }

void Interpreter::PrintHelp() {
  for (std::string_view line : HelpLines()) platform.console.WriteLine(line);
}

viewer::GraphicsRequest Interpreter::GraphicsRequested() const {
  return {static_cast<std::uint16_t>(settings.RequestedWidth),
          static_cast<std::uint16_t>(settings.RequestedHeight), settings.VesaAllowed,
          settings.AcceleratorAllowed};
}

void Interpreter::CommandLoop() {
  settings.ChosenLibraryName = "BMPUSER.RES";
  std::string word;
  while (NextArgument(word)) {
    bool known = false;
    for (const CommandWord& command : kCommands) {
      if (word == command.word) {
        command.run(*this);
        known = true;
        break;
      }
    }
    if (!known) {
      // A target only records the name; the next command opens it. /MAIN LIST /BIGPIC LIST
      // therefore lists two libraries in one run.
      if (const auto library_name = library::TargetLibraryName(word)) {
        settings.ChosenLibraryName = std::string(*library_name);
        known = true;
      }
    }
    for (const SwitchWord& switch_word : kSwitches) {
      if (!known && word == switch_word.word) {
        switch_word.apply(settings);
        known = true;
      }
    }
    if (!known) {
      // An unknown word does not stop the run. After a mistyped command its argument is looked up
      // as well, so AD SPIDER.BMP prints two such lines.
      platform.console.WriteLine("unrecognized command: " + word + ". Type HELP for help");
    }
  }
}

}  // namespace torvex::app
