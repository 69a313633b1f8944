#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bmp/palette.h"
#include "library/view.h"
#include "platform/dos/file_services.h"

// qarres: the libraries for today's image tools and scripts, over the same library, codec and BMP
// layers as torvex.
namespace torvex::qarres {

// The name the program's own lines on standard error begin with.
inline constexpr std::string_view kProgramName = "qarres";

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // some input was refused, or a check found problems
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or a signal like it

class Progress;

// Where the program writes, and what it knows about standard error.
struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool err_is_terminal = false;
  // A command that changes a library asks for the stop signals to set `interrupt` instead of
  // ending the process, so that the stop goes through the library's own stop path.
  const volatile std::sig_atomic_t* interrupt = nullptr;
  void (*catch_interrupts)() = nullptr;
  // The progress bar on standard error, if one is drawn: a line written there clears it first and
  // draws it again after.
  mutable Progress* bar = nullptr;

  void Out(std::string_view text) const { std::fwrite(text.data(), 1, text.size(), out); }
  // "qarres: SUBJECT: text" on standard error.
  void Error(std::string_view subject, std::string_view text) const;
};

struct Options {
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> output;   // -o
  std::optional<std::string> format;   // --format
  std::optional<std::string> palette;  // --palette
  std::optional<std::string> name;     // --name
  bool json = false;
  int scale = 1;
  std::optional<std::string> port;    // --port
  std::optional<std::string> listen;  // --listen
  bool read_only = false;             // --read-only
  bool open = false;                  // --open
};

// Where a LIBRARY argument points: the directory whose files it is looked up among (without
// regard to case, as torvex does) and its name there. The five target words name torvex's
// libraries in the current directory.
struct LibraryPlace {
  std::filesystem::path directory;
  std::string file_name;
  std::string shown;  // the argument as given, for messages
};
LibraryPlace PlaceOf(std::string_view argument);
// Why the name is not that of a library file, when it names a directory, a FIFO or a device (a
// FIFO would hold the run at its first read); empty otherwise.
std::string NotALibraryFile(const LibraryPlace& place);

// The game palette: --palette, else QARVGA.PAL beside the library, else in the current directory.
// Read only; nothing like torvex's PAL.TXT is written. Nothing, after the error line, when none
// can be read.
std::optional<bmp::GamePalette> FindPalette(const Io& io, const Options& options,
                                            const LibraryPlace* library);

// A library opened for looking at it, with the read-only file services it is read through.
struct OpenedView {
  explicit OpenedView(LibraryPlace where) : place(std::move(where)), files(place.directory) {
    files.SetReadOnly();
  }
  LibraryPlace place;
  dos::FileServices files;
  library::LibraryView view;
};

// Opens the library; false, after the error line, when it cannot be read.
bool OpenView(const Io& io, OpenedView& opened);
// OpenView for a command that reads the pictures: false, after the error line, also when the file
// is too short to hold an index.
bool OpenIndexedView(const Io& io, OpenedView& opened);

// A progress bar on standard error, shown only when it is a terminal and the work has taken more
// than a moment; cleared at the end.
class Progress {
 public:
  Progress(const Io& io, std::string_view what, std::size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Step(std::size_t done);
  // Takes the bar off the terminal's line, and puts it back.
  void Clear() const;
  void Redraw() const;

 private:
  const Io& io_;
  std::string what_;
  std::size_t total_;
  double start_ = 0;
  double last_ = 0;
  std::size_t done_ = 0;
  bool shown_ = false;
};

int RunLs(const Io& io, const Options& options);
int RunExport(const Io& io, const Options& options);
int RunCheck(const Io& io, const Options& options);
int RunPalette(const Io& io, const Options& options);
int RunSheet(const Io& io, const Options& options);
int RunImport(const Io& io, const Options& options);
int RunRename(const Io& io, const Options& options);
// The libraries of a directory on a local web server, for the studio page: the server's own
// program, qarres-serve (studio/), runs it.
int RunServe(const Io& io, const Options& options);

// The whole program over argv[1..]; returns the exit code. Without `serve`, the serve command
// hands the arguments unchanged to qarres-serve, so that no other command loads the HTTP library;
// qarres-serve passes RunServe.
int RunQarres(std::span<const std::string> arguments, const Io& io,
              int (*serve)(const Io&, const Options&) = nullptr);
// A program's main over RunQarres: the process set up as both programs need it, the run, and the
// exit code, which reports a failed flush of standard output.
int ProgramMain(int argc, char** argv, int (*serve)(const Io&, const Options&) = nullptr);

// The file name that picture `name` is exported under, before its extension: the name when every
// byte is a letter, a digit, "_" or "-", else with every other byte as %HH, so that no name makes
// a path out of the directory or a hidden file. An empty name is "%".
std::string SafeFileName(std::string_view name);

// Reads the whole of the file `path`, of at most `limit` bytes, without waiting on it: a
// directory, a FIFO or a device is refused, as is a file that cannot be opened or read. Nothing,
// with the reason in words for the person, when it cannot.
std::optional<std::vector<std::uint8_t>> ReadInputFile(const std::string& path, std::size_t limit,
                                                       std::string& reason);

// Writes `bytes` to `path` (made anew); false with the reason when it cannot.
bool WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string& reason);

}  // namespace torvex::qarres
