#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "app/qarres/image_files.h"
#include "app/qarres/qarres.h"
#include "bmp/bmp_loader.h"
#include "library/names.h"
#include "library/work_ahead.h"

namespace torvex::qarres {

namespace {

enum class Format { kPng, kBmp };

struct Job {
  int slot = 0;
  std::filesystem::path path;
};

struct Encoded {
  std::vector<std::uint8_t> file;
  std::string refusal;  // set: nothing to write
  std::string warning;
  std::string write_failure;  // set: the file could not be written
};

std::optional<Format> FormatNamed(std::string_view word) {
  if (word == "png") return Format::kPng;
  if (word == "bmp") return Format::kBmp;
  return std::nullopt;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Encoded Encode(const library::IndexEntry& entry, bool inside_file,
               std::span<const std::uint8_t> stored, Format format,
               const bmp::GamePalette& palette) {
  Encoded encoded;
  if (!inside_file) {
    encoded.refusal = "its bytes (" + std::to_string(entry.Start) + " to " +
                      std::to_string(std::int64_t{entry.Start} + entry.Clen) +
                      ") lie outside the file; not exported";
    return encoded;
  }
  const library::PictureData picture = library::UnpackStoredPicture(entry, stored);
  const library::SlotState state = library::StateOf(entry, true, picture);
  if (entry.Width == 0 || entry.Height == 0) {
    encoded.refusal = "has no pixels (" + std::to_string(entry.Width) + "x" +
                      std::to_string(entry.Height) + "); not exported";
    return encoded;
  }
  // Rows as SHOW draws them: padded to 4 bytes, bottom row first, whatever the stream gave and
  // zero behind it.
  IndexedRows rows;
  rows.width = entry.Width;
  rows.height = entry.Height;
  rows.stride = bmp::RoundUp4(entry.Width);
  rows.bottom_up = true;
  rows.bytes = picture.bytes;
  if (bmp::StoredSize(entry.Width, entry.Height) > picture.bytes.size()) {
    encoded.refusal = "is " + std::to_string(entry.Width) + "x" + std::to_string(entry.Height) +
                      ", which takes " +
                      std::to_string(bmp::StoredSize(entry.Width, entry.Height)) +
                      " bytes, more than its data holds (" + std::to_string(picture.bytes.size()) +
                      "); not exported";
    return encoded;
  }
  if (!state.length_matches) {
    encoded.warning = "damaged: its stream gives " + std::to_string(state.produced) +
                      " bytes, not its Rlen of " + std::to_string(entry.Rlen) +
                      "; exported as it reads";
  } else if (!state.checksum_matches) {
    encoded.warning = "damaged: its bytes do not sum to its Chk; exported as it reads";
  }
  encoded.file =
      format == Format::kPng ? EncodeIndexedPng(rows, palette) : EncodeIndexedBmp(rows, palette);
  return encoded;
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

  // -o FILE when it names an image file that is not a directory, -o - for standard output, and
  // -o DIR otherwise.
  const std::filesystem::path output = options.output.value_or(".");
  std::error_code ec;
  const std::string extension = Lower(output.extension().string());
  const bool to_stdout = options.output == "-";
  const bool is_directory = options.output && (options.output->ends_with('/') ||
                                               std::filesystem::is_directory(output, ec));
  const bool to_file = to_stdout || (options.output && !is_directory && !extension.empty());
  if (to_file && !to_stdout && extension != ".png" && extension != ".bmp") {
    io.Error(output.string(),
             "-o FILE takes a name ending in .png or .bmp (for a directory, end it with /)");
    return kExitUsage;
  }
  std::optional<Format> format = FormatNamed(
      options.format.value_or(to_file && !to_stdout ? extension.substr(1) : std::string("png")));
  if (!format) {
    io.Error("--format", "takes png or bmp, not \"" + options.format.value_or("") + "\"");
    return kExitUsage;
  }
  const std::string suffix = *format == Format::kPng ? ".png" : ".bmp";

  if (!OpenIndexedView(io, opened)) return kExitRefused;
  library::LibraryView& view = opened.view;

  int code = kExitOk;
  std::vector<int> slots;
  if (names.empty()) {
    for (int slot = 1; slot <= library::kLastSlot; ++slot) {
      if (view.index[static_cast<std::size_t>(slot)].Clen != 0) slots.push_back(slot);
    }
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
  if (to_file && slots.size() != 1) {
    io.Error(output.string(), std::string(to_stdout ? "-o -" : "-o FILE") +
                                  " takes exactly one picture; give -o DIR for " +
                                  std::to_string(slots.size()));
    return kExitUsage;
  }
  if (slots.empty()) return code;

  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, &place);
  if (!palette) return kExitRefused;
  if (!to_file && !std::filesystem::is_directory(output, ec)) {
    std::filesystem::create_directories(output, ec);
    if (ec) {
      io.Error(output.string(), ec.message());
      return kExitRefused;
    }
  }

  std::vector<Job> jobs;
  std::set<std::string> taken;
  for (int slot : slots) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
    Job job;
    job.slot = slot;
    if (to_file) {
      job.path = output;
    } else {
      // A name met again (a damaged index) gets its slot number, so no file is written twice.
      std::string base = SafeFileName(entry.Name.view());
      if (!taken.insert(base).second) base += "~" + std::to_string(slot);
      taken.insert(base);
      job.path = output / (base + suffix);
    }
    jobs.push_back(std::move(job));
  }

  // Each worker reads the stored bytes of its picture (one at a time: the view has one file
  // position), packs them into an image and writes its own file, so that neither the reading nor
  // the writing of a thousand files waits on one thread. Every path is a different file, and what
  // the user sees, the lines on standard error in slot order and the exit code, is the caller's,
  // so it does not depend on the threads.
  std::mutex reading;
  Progress progress(io, "exporting", jobs.size());
  library::OrderedWork<Encoded>(
      jobs.size(), std::max(1U, std::thread::hardware_concurrency()),
      [&](std::size_t i) {
        const library::IndexEntry& entry = view.index[static_cast<std::size_t>(jobs[i].slot)];
        std::vector<std::uint8_t> stored;
        bool inside_file = false;
        {
          std::lock_guard lock(reading);
          inside_file = library::ReadStoredBytes(view, entry, stored);
        }
        Encoded encoded = Encode(entry, inside_file, stored, *format, *palette);
        // A file that cannot be written leaves its reason in write_failure. Standard output is
        // the caller's.
        if (encoded.refusal.empty() && !to_stdout) {
          (void)WriteWholeFile(jobs[i].path, encoded.file, encoded.write_failure);
          encoded.file = {};
        }
        return encoded;
      },
      [&](std::size_t i, Encoded& encoded) {
        const library::IndexEntry& entry = view.index[static_cast<std::size_t>(jobs[i].slot)];
        const std::string subject = place.shown + ": " + library::EscapedName(entry.Name);
        if (!encoded.refusal.empty()) {
          io.Error(subject, encoded.refusal);
          code = kExitRefused;
        } else {
          if (!encoded.warning.empty()) {
            io.Error(subject, encoded.warning);
            code = kExitRefused;
          }
          if (to_stdout) {
            io.Out({reinterpret_cast<const char*>(encoded.file.data()), encoded.file.size()});
          } else if (!encoded.write_failure.empty()) {
            io.Error(jobs[i].path.string(), encoded.write_failure);
            code = kExitRefused;
          }
        }
        progress.Step(i + 1);
      });
  return code;
}

}  // namespace torvex::qarres
