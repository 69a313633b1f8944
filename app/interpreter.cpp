/*
 * Runs a command line as a small program: the words are taken left to right and each is acted on
 * before the next is looked at. A word is tried as a command first, then as a target library, then
 * as a switch; targets and switches only change the settings, which the commands after them read.
 * Commands share one cursor into the words, so a command that takes an argument moves the loop
 * past it. An unknown word is reported and the run goes on, while a missing argument or a failed
 * operation leaves by an exception.
 */
#include "app/interpreter.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "library/commands.h"
#include "library/library.h"
#include "library/names.h"

namespace torvex::app {
namespace {

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. An entry's word has to be in upper case, because it is compared with words that
// NextArgument has already upper-cased.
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
                  // This has to follow RequireArgument with no other word taken in between, since
                  // it reads the word at the cursor. It also has to happen inside the command,
                  // because CommandLoop clears the remembered argument just before running it.
                  it.RememberAddArgument();
                }},
    CommandWord{"LIST",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::ListLibrary(it.library);
                }},
    CommandWord{"DEL", [](Interpreter& it) { it.Delete(); }},
    CommandWord{"DELETE", [](Interpreter& it) { it.Delete(); }},
    CommandWord{"EXTRACT",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  const std::string name = it.RequireArgument();
                  // The lookup only adds the explanation on standard error; ExtractPicture is
                  // called whether or not the name was found.
                  if (!library::FindSlot(it.library.index, name)) {
                    it.ReportNotHeld(name, "nothing was extracted");
                  }
                  library::ExtractPicture(it.library, name);
                }},
    CommandWord{"SHOW",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  const std::string name = it.RequireArgument();
                  // No lock is held while the screen waits for a key.
                  library::CommitAndRelease(it.library);
                  it.graphics.Show(it.GraphicsRequested(), name);
                }},
    CommandWord{"SLIDESHOW",
                [](Interpreter& it) {
                  it.OpenChosenLibrary();
                  library::CommitAndRelease(it.library);
                  it.graphics.SlideShow(it.GraphicsRequested());
                }},
    CommandWord{"HELP", [](Interpreter& it) { it.PrintHelp(); }},
};

// A switch is handed the settings alone, so it can neither take an argument nor touch the open
// library.
struct SwitchWord {
  std::string_view word;
  void (*apply)(Settings&);
};

// Each size switch sets width and height together, so the last one given decides both: after /640
// /1024 a SHOW asks for 1024 by 768. With no size switch the defaults in Settings stand, 800 by
// 600.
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

// The session is built on the library, which is therefore declared before it in the class. The
// lambda keeps `this`, so the object must stay where it was built, and the span only refers to the
// caller's words, which must outlive it.
Interpreter::Interpreter(std::span<const std::string> arguments, RunServices& platform_services)
    : platform(platform_services),
      library(platform_services.files, platform_services.console),
      graphics(library,
               [this] {
                 // The display is started at the first request for devices and at most once: after
                 // a successful start the function is cleared, and a given video system skips it
                 // altogether. The pointers are read after the start because it fills them in;
                 // with no starter they may still be null.
                 if (platform.video == nullptr && platform.start_display) {
                   platform.start_display(platform);
                   platform.start_display = nullptr;
                 }
                 return viewer::GraphicsDevices{platform.video, platform.keyboard,
                                                platform.installed_fonts};
               }),
      arguments_(arguments) {}

bool Interpreter::NextArgument(std::string& word) {
  if (taken_ >= arguments_.size()) return false;
  // Only the copy handed out is upper-cased. The word as typed stays in arguments_ at taken_ - 1,
  // where the reports and the file search pick it up.
  word = library::UpperCase(arguments_[taken_++]);
  return true;
}

std::string Interpreter::RequireArgument() {
  std::string word;
  if (!NextArgument(word)) {
    platform.console.WriteLine("insufficient number of parameters");
    // Throwing spares the callers a check for an empty result. The commands open their library
    // before asking, so a final ADD without a file has already opened it when the run stops here.
    throw dos::Halt::Orderly();
  }
  return word;
}

void Interpreter::OpenChosenLibrary() {
  const std::string& name = settings.ChosenLibraryName;
  try {
    library::OpenLibrary(library, name);
  } catch (const dos::Halt& halt) {
    // Only an access denial that names no file yet gets the advice on read-only libraries. Any
    // other halt, or one that already says which file it concerns, passes on unchanged.
    if (halt.error() != dos::DosError::kAccessDenied || !halt.file().empty()) throw;
    throw halt.About(name,
                     "torvex opens a library for writing, even to list it, and this one "
                     "is read-only: make it writable (chmod u+w " +
                         name +
                         "), or read it with \"qarres ls\" or \"qarres export\", "
                         "which only read");
  }
}

void Interpreter::Delete() {
  OpenChosenLibrary();
  const std::string argument = RequireArgument();
  // DeletePicture gets the argument as taken, while the report shows the picture name derived from
  // it. A picture that is not held does not stop the run; the words after it are still acted on.
  if (!library::DeletePicture(library, argument)) {
    ReportNotHeld(library::PictureNameOf(argument), "nothing was deleted");
  }
}

void Interpreter::ReportNotHeld(std::string_view name, std::string_view outcome) {
  platform.console.Report(name, "no picture of that name in " + library.current_name + ", so " +
                                    std::string(outcome) + "; LIST shows the names it holds");
}

void Interpreter::RememberAddArgument() {
  // The spelling as typed is kept because it is later compared with, and quoted beside, real file
  // names. At least one word must have been taken, or the subtraction would wrap around.
  add_argument_ = arguments_[taken_ - 1];
  add_words_explained_ = false;
}

// Must be called before another word is taken: `word` is the upper-cased form used for the tests,
// and the cursor gives the typed form used in the messages. The cases are tried in order and the
// first that fits ends the search.
void Interpreter::ExplainUnknownWord(const std::string& word) {
  const std::string& as_given = arguments_[taken_ - 1];
  if (word == "--HELP" || word == "-H" || word == "--VERSION") {
    platform.console.Report(as_given,
                            "torvex takes no options: its help is the command HELP "
                            "(torvex HELP), its manual \"man torvex\"; this is torvex "
                            "version " TORVEX_VERSION);
    return;
  }
  if (word.ends_with(".RES")) {
    platform.console.Report(
        as_given,
        "torvex takes no library file names: it works on the libraries of the current "
        "directory, which the targets choose (/USER for BMPUSER.RES, /MAIN, /BIGPIC, /BIGPIC1, "
        "/BIGPIC2); cd to the library's directory and run torvex there, or read it from here with "
        "\"qarres ls " +
            as_given + "\"");
    return;
  }
  // Only words after an ADD can be its expanded files, and one explanation per ADD is enough even
  // if the shell produced a hundred names. Switches and targets in between do not end this state;
  // the next command word does.
  if (!add_argument_ || add_words_explained_) return;
  // Words after ADD's file that are files of the same directory and extension: the shell has
  // expanded an unquoted pattern, and ADD had only the first of its files.
  const std::string_view added = *add_argument_;
  const std::size_t added_name = added.find_last_of("/\\") + 1;
  const std::size_t added_extension = added.rfind('.');
  const std::string_view directory = added.substr(0, added_name);
  // A dot before the name belongs to a directory: in "v1.2/pic" the dot is at 2 and the name at 5,
  // so there is no extension.
  const std::string_view extension =
      added_extension == std::string_view::npos || added_extension < added_name
          ? ""
          : added.substr(added_extension);
  const std::string upper_given = library::UpperCase(as_given);
  // Directory and extension are compared without regard to case. The search for a further
  // separator starts behind the directory, so a file in a subdirectory is turned down: a single *
  // would not have produced it.
  if (!upper_given.starts_with(library::UpperCase(directory)) ||
      !upper_given.ends_with(library::UpperCase(extension)) ||
      as_given.find_first_of("/\\", directory.size()) != std::string::npos) {
    return;
  }
  // A search that fails says nothing either way, and is no reason to stop the run.
  bool exists = false;
  // The word has to name an existing file, otherwise a mistyped command after ADD would be taken
  // for one.
  if (platform.files.SearchFinds(as_given, exists) != dos::DosError::kNone || !exists) return;
  add_words_explained_ = true;
  platform.console.Report(as_given,
                          "a file, not a command: the shell expanded an unquoted wildcard, so ADD "
                          "was given only its first file, " +
                              std::string(added) +
                              "; quote the pattern so that torvex expands "
                              "it: ADD '" +
                              std::string(directory) + "*" + std::string(extension) + "'");
}

void Interpreter::PrintHelp() {
  for (std::string_view line : HelpLines()) platform.console.WriteLine(line);
}

// Returns a copy of the settings at this moment. The casts lose nothing, as the sizes set by the
// defaults and the switches are all positive.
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
        // Cleared before the command runs, so that an ADD can set it anew and any other command
        // ends the explanations for an earlier one.
        add_argument_.reset();
        command.run(*this);
        known = true;
        break;
      }
    }
    if (!known) {
      // A target only records the name; the file is opened by the next command that needs it. In
      // ADD A.BMP /MAIN LIST the picture goes to BMPUSER.RES and LIST shows the library /MAIN
      // stands for.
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
      platform.console.WriteLine("unrecognized command: " + word + ". Type HELP for help");
      ExplainUnknownWord(word);
    }
  }
}

}  // namespace torvex::app
