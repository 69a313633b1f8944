#include <algorithm>
#include <mutex>
#include <thread>

#include "app/qarres/outputs.h"
#include "app/qarres/qarres.h"
#include "library/names.h"
#include "library/work_ahead.h"

namespace torvex::qarres {

namespace {

struct Job {
  int slot = 0;
  std::filesystem::path path;
};

// A picture's file, once the worker has written it.
struct Written {
  PictureFile file;
  std::string write_failure;  // set: the file could not be written
};

std::optional<PictureFormat> FormatNamed(std::string_view word) {
  if (word == "png") return PictureFormat::kPng;
  if (word == "bmp") return PictureFormat::kBmp;
  return std::nullopt;
}

// Changes A to Z alone, so the result does not depend on the locale and other bytes pass through.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int RunExport(const Io& io, const Options& options) {
  if (options.operands.empty()) {
    io.Error("export", "needs a LIBRARY (see qarres export --help)");
    return kExitUsage;
  }
  OpenedView opened(PlaceOf(options.operands[0]));
  const LibraryPlace& place = opened.place;
  const std::vector<std::string> names(options.operands.begin() + 1, options.operands.end());

  // -o FILE when it names an image file or an archive that is not a directory, -o - for standard
  // output, and -o DIR otherwise.
  const std::filesystem::path output = options.output.value_or(".");
  std::error_code ec;
  const std::string extension = Lower(output.extension().string());
  const bool to_stdout = options.output == "-";
  const bool is_directory = options.output && (options.output->ends_with('/') ||
                                               std::filesystem::is_directory(output, ec));
  const bool to_file = to_stdout || (options.output && !is_directory && !extension.empty());
  const bool to_archive = to_file && extension == ".zip";
  if (to_file && !to_stdout && !to_archive && extension != ".png" && extension != ".bmp") {
    io.Error(output.string(),
             "-o FILE takes a name ending in .png, .bmp or .zip (for a "
             "directory, end it with /)");
    return kExitUsage;
  }
  const std::optional<PictureFormat> format = FormatNamed(options.format.value_or(
      to_file && !to_stdout && !to_archive ? extension.substr(1) : std::string("png")));
  if (!format) {
    io.Error("--format", "takes png or bmp, not \"" + options.format.value_or("") + "\"");
    return kExitUsage;
  }
  if (*format == PictureFormat::kBmp && options.scale != 1) {
    io.Error("--scale",
             "enlarges PNG files; a BMP file is written at the picture's own size, "
             "as ADD reads it back");
    return kExitUsage;
  }

  if (!OpenIndexedView(io, opened)) return kExitRefused;
  library::LibraryView& view = opened.view;

  int code = kExitOk;
  std::vector<int> slots;
  if (names.empty()) {
    slots = SlotsInUse(view.index);
  } else {
    for (const std::string& name : names) {
      // Names are matched as torvex matches a command word: upper-cased, then exactly.
      const std::optional<int> slot = library::FindSlot(view.index, library::UpperCase(name));
      if (!slot || view.index[static_cast<std::size_t>(*slot)].Clen == 0) {
        io.Error(place.shown, name + ": no such picture");
        code = kExitRefused;
        continue;
      }
      slots.push_back(*slot);
    }
  }
  if (to_file && !to_archive && slots.size() != 1) {
    io.Error(output.string(), std::string(to_stdout ? "-o -" : "-o FILE") +
                                  " takes exactly one picture; give -o DIR for " +
                                  std::to_string(slots.size()));
    return kExitUsage;
  }
  if (slots.empty()) return code;

  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, &place);
  if (!palette) return kExitRefused;
  auto subject = [&](int slot) {
    return place.shown + ": " +
           library::EscapedName(view.index[static_cast<std::size_t>(slot)].Name);
  };

  if (to_archive) {
    const ExportArchive archive = ExportZip(view, slots, *format, options.scale, *palette);
    for (const ExportProblem& problem : archive.problems) {
      io.Error(subject(problem.slot), problem.text);
      code = kExitRefused;
    }
    std::string reason = archive.failure;
    if (reason.empty()) (void)WriteWholeFile(output, archive.bytes, reason);
    if (!reason.empty()) {
      io.Error(output.string(), reason);
      return kExitRefused;
    }
    return code;
  }

  if (!to_file && !std::filesystem::is_directory(output, ec)) {
    std::filesystem::create_directories(output, ec);
    if (ec) {
      io.Error(output.string(), ec.message());
      return kExitRefused;
    }
  }

  std::vector<Job> jobs;
  const std::vector<std::string> files = ExportFileNames(view.index, slots, *format);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    jobs.push_back({slots[i], to_file ? output : output / files[i]});
  }

  // Each worker reads the stored bytes of its picture (one at a time: the view has one file
  // position), packs them into an image and writes its own file, so that neither the reading nor
  // the writing of a thousand files waits on one thread. Every path is a different file, and what
  // the user sees, the lines on standard error in slot order and the exit code, is the caller's,
  // so it does not depend on the threads.
  std::mutex reading;
  Progress progress(io, "exporting", jobs.size());
  library::OrderedWork<Written>(
      jobs.size(), std::max(1U, std::thread::hardware_concurrency()),
      [&](std::size_t i) {
        const library::IndexEntry& entry = view.index[static_cast<std::size_t>(jobs[i].slot)];
        std::vector<std::uint8_t> stored;
        bool inside_file = false;
        {
          std::lock_guard lock(reading);
          inside_file = library::ReadStoredBytes(view, entry, stored);
        }
        Written written{
            EncodePictureFile(entry, inside_file, stored, *format, options.scale, *palette), {}};
        // A file that cannot be written leaves its reason in write_failure. Standard output is
        // the caller's.
        if (written.file.refusal.empty() && !to_stdout) {
          (void)WriteWholeFile(jobs[i].path, written.file.bytes, written.write_failure);
          written.file.bytes = {};
        }
        return written;
      },
      [&](std::size_t i, Written& written) {
        const PictureFile& file = written.file;
        if (!file.refusal.empty()) {
          io.Error(subject(jobs[i].slot), file.refusal);
          code = kExitRefused;
        } else {
          if (!file.warning.empty()) {
            io.Error(subject(jobs[i].slot), file.warning);
            code = kExitRefused;
          }
          if (to_stdout) {
            io.Out({reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()});
          } else if (!written.write_failure.empty()) {
            io.Error(jobs[i].path.string(), written.write_failure);
            code = kExitRefused;
          }
        }
        progress.Step(i + 1);
      });
  return code;
}

}  // namespace torvex::qarres
