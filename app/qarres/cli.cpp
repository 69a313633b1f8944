/*
 * Turns the argument words into one Options value and runs the command they name. All words are
 * parsed before anything runs, so options may stand before or after the command and a bad one ends
 * the run before any file is touched. The table of commands supplies the dispatch as well as the
 * help texts. Options are not tied to commands here: the parser accepts each of them with any
 * command and leaves it to the command to use it. Whatever a command throws as a halt or a
 * standard exception is turned into an error line and an exit code.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <new>

#include "app/qarres/qarres.h"

#ifndef QARRES_VERSION
// Has to be a string literal, quotes included, because the version line is formed by joining
// adjacent literals.
#define QARRES_VERSION "0"
#endif

namespace torvex::qarres {

namespace {

// The word is matched exactly, case included. The usage is a single line without a line end, which
// the printing code adds; the help text brings its own, the last one included.
struct CommandEntry {
  std::string_view word;
  int (*run)(const Io&, const Options&);
  std::string_view usage;
  std::string_view help;
};

// The order here is the order in which --help lists the commands. An entry is all the dispatch
// needs, but a new option must also be added to the parser in RunQarres.
constexpr std::array kCommands = {
    CommandEntry{"ls", RunLs, "qarres ls LIBRARY [--json]",
                 "Lists the pictures of LIBRARY: slot, name, width, height, Start, Clen, Rlen,\n"
                 "Chk, and whether the picture is whole (its stream unpacks to exactly Rlen\n"
                 "bytes and Chk matches). Names are escaped (\\xHH) where they hold control\n"
                 "bytes or bytes above 7Eh.\n"
                 "  --json   one JSON document instead (see qarres-ls.md, in share/doc/torvex\n"
                 "           where qarres is installed, or docs/ in its source)\n"},
    CommandEntry{"export", RunExport,
                 "qarres export LIBRARY [NAME...] [-o DIR | -o FILE | -o FILE.zip] "
                 "[--format png|bmp] [--scale N] [--palette FILE]",
                 "Writes pictures of LIBRARY (every one, without NAMEs) as 8-bit indexed PNG\n"
                 "files in the game palette, rows top first, or as 8-bit BMP files that\n"
                 "torvex ADD reads back.\n"
                 "  -o DIR          the directory to write NAME.png into (default: .); names\n"
                 "                  that are not safe file names are written with %HH escapes\n"
                 "  -o FILE         the file for a single picture: a .png or .bmp name (its\n"
                 "                  extension sets the format), or - for standard output\n"
                 "  -o FILE.zip     one ZIP archive holding the files -o DIR would write\n"
                 "  --format F      png (the default) or bmp\n"
                 "  --scale N       each pixel as a square of N (1 to 16) in a PNG file\n"
                 "  --palette FILE  the game palette (default: QARVGA.PAL beside the library,\n"
                 "                  else in the current directory)\n"},
    CommandEntry{"import", RunImport,
                 "qarres import LIBRARY FILE... [--name NAME] [--palette FILE]",
                 "Stores each FILE in LIBRARY as torvex ADD stores a picture: remapped to the\n"
                 "game palette by ADD's best-fit rule, packed, replacing a picture of the same\n"
                 "name. Reads PNG, BMP (every header version), GIF, TGA and PNM. The picture is\n"
                 "named after the file (without directory and extension, cut to 8 characters,\n"
                 "upper-cased). A library that does not exist is made.\n"
                 "  --name NAME     the picture's name (one FILE only)\n"
                 "  --palette FILE  the game palette (default as for export)\n"},
    CommandEntry{
        "rename", RunRename, "qarres rename LIBRARY NAME NEW",
        "Gives picture NAME of LIBRARY the name NEW (upper-cased, as torvex takes a\n"
        "word). NEW follows ADD's rules for a picture name: 1 to 8 characters, no\n"
        "space, control byte, \".\", \"\\\", \"/\" or \":\", none from 80h to FEh; a name\n"
        "another picture has is refused. Only the index changes, through the same\n"
        "journal as every change of a library; the picture's bytes stay as they are.\n"},
    CommandEntry{"check", RunCheck, "qarres check LIBRARY [--json]",
                 "Checks LIBRARY against the rules of a whole library: names, pictures inside\n"
                 "the file, streams that unpack to exactly Rlen bytes, Chk, overlapping data,\n"
                 "duplicate names, a library left half-made by a hard stop and files a stopped\n"
                 "change left beside it. Prints one line per problem and exits 1 when there is\n"
                 "any.\n"
                 "  --json   the problems as one JSON document\n"},
    CommandEntry{"palette", RunPalette, "qarres palette [--palette FILE] -o FILE.gpl | FILE.png",
                 "Writes the game palette as a GIMP palette (.gpl) or as a PNG strip of one\n"
                 "pixel per colour (for convert -remap).\n"
                 "  --palette FILE  the game palette (default: QARVGA.PAL in the current\n"
                 "                  directory)\n"},
    CommandEntry{"sheet", RunSheet, "qarres sheet LIBRARY -o FILE.png [--scale N]",
                 "Draws every picture of LIBRARY into one PNG, each with its name beneath it.\n"
                 "  --scale N       enlarges every picture N times (1 to 16)\n"
                 "  --palette FILE  the game palette (default as for export)\n"},
    CommandEntry{"serve", RunServe,
                 "qarres serve [DIR] [--port N] [--listen ADDR] [--read-only] [--open]",
                 "Serves the libraries of DIR (default: the current directory) to the studio\n"
                 "page in a browser, and to scripts (see studio-api.md, in share/doc/torvex\n"
                 "where qarres is installed, or docs/ in its source). Prints the address to\n"
                 "open, with the token every request needs; Ctrl-C or a kill stops it.\n"
                 "  --port N        the port (default: a free one)\n"
                 "  --listen ADDR   the address to listen on (default: 127.0.0.1); any other\n"
                 "                  than a loopback one lets other machines try the token\n"
                 "  --read-only     refuses every change\n"
                 "  --open          opens the address with xdg-open\n"},
};

void PrintHelp(const Io& io) {
  std::string text =
      "qarres: the picture libraries (.RES) of QAR for today's image tools and scripts\n\n";
  // The usage lines come from the table, so a new command shows up here by itself. The sentence
  // below on which commands only read is plain text and has to be kept in step by hand.
  for (const CommandEntry& command : kCommands) text += "  " + std::string(command.usage) + "\n";
  text +=
      "  qarres --help | --version | COMMAND --help\n\n"
      "LIBRARY is any path, or /USER, /MAIN, /BIGPIC, /BIGPIC1, /BIGPIC2 for torvex's\n"
      "libraries in the current directory; names are found without regard to case.\n"
      "ls, export, check, palette and sheet only read: they work on a read-only library.\n\n"
      "Exit codes: 0 success, 1 some input was refused or the check found problems,\n"
      "2 a usage error, 130 stopped by Ctrl-C. Errors go to standard error as \"qarres: FILE: "
      "reason\".\n";
  io.Out(text);
}

// Options that take a value, by every spelling.
bool TakesValue(std::string_view option) {
  // An option listed here also needs its assignment in RunQarres; without one its value would be
  // taken from the command line and dropped. The count is written out, so a ninth spelling does
  // not compile until it is raised.
  constexpr std::array<std::string_view, 8> kWithValues = {
      "-o", "--output", "--format", "--palette", "--name", "--scale", "--port", "--listen"};
  return std::ranges::any_of(kWithValues, [&](std::string_view o) { return option == o; });
}

}  // namespace

int RunQarres(std::span<const std::string> arguments, const Io& io) {
  Options options;
  bool help = false;
  bool version = false;
  bool options_done = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // A copy, because an option written with = is cut down to its name below.
    std::string word = arguments[i];
    // A lone "-" counts as an operand, and the test for an empty word has to come before the look
    // at its first character. The first operand becomes the command. An empty one leaves the
    // command still empty, so in "" ls LIB the command is ls.
    if (options_done || word.empty() || word[0] != '-' || word == "-") {
      if (options.command.empty()) {
        options.command = word;
      } else {
        options.operands.push_back(word);
      }
      continue;
    }
    // Everything behind "--" is an operand, which is how a picture whose name starts with a dash
    // can be given: export LIB -- -X asks for the picture -X.
    if (word == "--") {
      options_done = true;
      continue;
    }
    std::optional<std::string> value;
    // Only long options are split, and at the first =, so --output=a=b has the value "a=b". A
    // short -o=x stays whole and ends as an unknown option.
    if (const std::size_t equals = word.find('=');
        word.starts_with("--") && equals != std::string::npos) {
      value = word.substr(equals + 1);
      word.resize(equals);
    }
    // Help and version are only noted at this point. Parsing goes on, so an unknown option later
    // in the line is still a usage error.
    if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--read-only") {
      options.read_only = true;
    } else if (word == "--open") {
      options.open = true;
    } else if (TakesValue(word)) {
      // With --name= the value is present but empty, so the next word is left alone. Without an =
      // the next word is taken whatever it looks like: --name --json sets the name to "--json".
      // Advancing the index keeps the loop from reading that word again.
      if (!value) {
        if (i + 1 >= arguments.size()) {
          io.Error(word, "needs a value (see qarres --help)");
          return kExitUsage;
        }
        value = arguments[++i];
      }
      // One branch serves all options with a value, so the name is compared once more here. A
      // repeated option overwrites the earlier value. Apart from the scale, the values are stored
      // as text and not checked.
      if (word == "-o" || word == "--output") options.output = value;
      if (word == "--format") options.format = value;
      if (word == "--palette") options.palette = value;
      if (word == "--name") options.name = value;
      if (word == "--port") options.port = value;
      if (word == "--listen") options.listen = value;
      if (word == "--scale") {
        int scale = 0;
        const std::string_view text = *value;
        // from_chars skips no blanks and takes no plus sign, and it stops at the first character
        // that is not a digit. Comparing `end` with the end of the text therefore refuses "2x",
        // the error code refuses an empty text or a number too large for an int, and the range
        // test refuses 0, -1 and 17.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
        if (error != std::errc() || end != text.data() + text.size() || scale < 1 || scale > 16) {
          io.Error("--scale", "takes a whole number from 1 to 16, not \"" + *value + "\"");
          return kExitUsage;
        }
        options.scale = scale;
      }
    } else {
      // The word has already lost its value here, so --foo=3 is reported as --foo.
      io.Error(word, "unknown option (see qarres --help)");
      return kExitUsage;
    }
  }

  // Version goes first, ahead of both the help and the command: ls --version prints the version
  // and lists nothing.
  if (version) {
    io.Out("qarres " QARRES_VERSION "\n");
    return kExitOk;
  }
  if (options.command.empty()) {
    // Help without a command is a success on the normal output; no words at all is a usage error.
    if (help) {
      PrintHelp(io);
      return kExitOk;
    }
    io.Error("", "no command given (see qarres --help)");
    return kExitUsage;
  }
  for (const CommandEntry& command : kCommands) {
    if (options.command != command.word) continue;
    // Answered before the command runs, so COMMAND --help works without the operands the command
    // would otherwise ask for.
    if (help) {
      io.Out("usage: " + std::string(command.usage) + "\n\n" + std::string(command.help));
      return kExitOk;
    }
    try {
      return command.run(io, options);
    } catch (const dos::Halt& halt) {
      // A halt is reported against the first operand, for most commands the library; without
      // operands the command word stands in.
      io.Error(options.operands.empty() ? command.word : options.operands[0],
               dos::DescribeError(halt.error()));
      return kExitRefused;
    } catch (const std::bad_alloc&) {
      io.Error(command.word, "out of memory");
      return kExitRefused;
    } catch (const std::exception& error) {
      // A failure of the file system (a directory that vanished meanwhile) ends the command with
      // its reason, never the program with an abort.
      io.Error(command.word, error.what());
      return kExitRefused;
    }
  }
  // Reached only when no table entry matched, with or without --help, so asking for help on an
  // unknown command is a usage error too.
  io.Error(options.command, "unknown command (see qarres --help)");
  return kExitUsage;
}

}  // namespace torvex::qarres
