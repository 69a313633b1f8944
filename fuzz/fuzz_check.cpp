// A library file of arbitrary bytes, with leftovers of a stopped change beside it, through the
// read-only load and every check of qarres check, ls and export.
//
// Byte 0: bit 0 puts a journal beside the library, bit 1 the old copy, bit 2 the new copy, bit 3
// a BMPLIB.bak; bit 4 makes the journal the library's index (else one byte), bit 5 cuts it to
// half of that, bit 6 cuts the new copy to half the library, bit 7 has a DEL of the first whole
// picture stopped by a failing write (the operation picked by the bytes' sum) before. The rest is a
// library in the compact form of the library target (a count k of 24-byte slot records for slots 1
// to k of an otherwise empty index, then the data area; a count of 0 gives the whole file after
// it), so that the two targets share their seeds.
//
// Beyond the absence of crashes: the check and the per-slot state agree (a library without
// problems has every picture whole), nothing is written, and every whole picture goes through the
// PNG writer and back unchanged. Then the commands that write (the stopped DEL, and LIST, which
// first repairs what a stopped change left) run beside the leftovers, and every picture that was
// whole is whole afterwards, under its name and with its bytes (the one DEL was for may be gone).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/qarres/image_files.h"
#include "bmp/bmp_loader.h"
#include "fuzz/fuzz_support.h"
#include "library/names.h"
#include "library/store.h"
#include "library/view.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using torvex::library::kEntrySize;
using torvex::library::kIndexSize;

Bytes LibraryFile(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  if (data[0] == 0) return Bytes(data + 1, data + size);
  const std::size_t slots = data[0];
  Bytes file(kIndexSize, 0);
  std::size_t at = 1;
  for (std::size_t slot = 1; slot <= slots && at + kEntrySize <= size; ++slot, at += kEntrySize) {
    std::copy_n(data + at, kEntrySize,
                file.begin() + static_cast<std::ptrdiff_t>(slot * kEntrySize));
  }
  if (at < size) file.insert(file.end(), data + at, data + size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvex;
  static fuzz::Scratch scratch;
  if (size == 0) return 0;
  scratch.Reset();
  const Bytes file = LibraryFile(data + 1, size - 1);
  scratch.Write("LIB.RES", file);
  const std::uint8_t leftovers = data[0];
  if (leftovers & 1) {
    Bytes journal{1};
    if (leftovers & 16)
      journal.assign(file.begin(), file.begin() + std::min(file.size(), kIndexSize));
    if (leftovers & 32) journal.resize(journal.size() / 2);
    scratch.Write(library::JournalName("LIB.RES"), journal);
  }
  if (leftovers & 2) scratch.Write(library::OldCopyName("LIB.RES"), file);
  if (leftovers & 4) {
    scratch.Write(
        library::NewCopyName("LIB.RES"),
        Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(
                                               leftovers & 64 ? file.size() / 2 : file.size())));
  }
  if (leftovers & 8) scratch.Write(std::string(library::kBackupName), file);

  dos::FileServices files(scratch.path());
  files.SetReadOnly();
  library::LibraryView view;
  if (library::OpenLibraryView(files, "lib.res", view) != dos::DosError::kNone) {
    fuzz::Fail("an existing library does not open for reading");
  }
  const std::vector<library::LibraryProblem> problems = library::CheckLibrary(files, view);
  for (const library::LibraryProblem& problem : problems) {
    if (problem.kind.empty() || problem.text.empty()) fuzz::Fail("a problem without words");
  }

  static const bmp::GamePalette palette = [] {
    const Bytes pal = fuzz::FixedPaletteFile();
    bmp::GamePalette p;
    p.PaletteCount = static_cast<std::uint16_t>(pal[0] | pal[1] << 8);
    for (std::size_t i = 0; i < p.PaletteCount; ++i) {
      p.entries[i] = {pal[2 + i * 4], pal[3 + i * 4], pal[4 + i * 4], pal[5 + i * 4]};
    }
    return p;
  }();
  // The whole pictures by name; a name that two slots hold is left out, as FindSlot finds one.
  std::map<std::string, Bytes> whole;
  std::map<std::string, int> named;
  for (int slot = 1; view.has_index && slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
    if (entry.Clen == 0) continue;
    library::PictureData picture;
    const library::SlotState state = library::ExamineSlot(view, slot, &picture);
    if (++named[std::string(entry.Name.view())] > 1) whole.erase(std::string(entry.Name.view()));
    if (state.whole() && named[std::string(entry.Name.view())] == 1) {
      whole.emplace(std::string(entry.Name.view()),
                    Bytes(picture.produced().begin(), picture.produced().end()));
    }
    if (problems.empty() && !(state.whole() && state.size_matches)) {
      fuzz::Fail("a library without problems holds a picture that is not whole");
    }
    if (!state.whole() || !state.size_matches || entry.Width == 0 || entry.Height == 0) continue;
    qarres::IndexedRows rows;
    rows.width = entry.Width;
    rows.height = entry.Height;
    rows.stride = bmp::RoundUp4(entry.Width);
    rows.bottom_up = true;
    rows.bytes = picture.bytes;
    std::string reason;
    const std::optional<qarres::RgbaImage> back =
        qarres::DecodePng(qarres::EncodeIndexedPng(rows, palette), reason);
    if (!back || back->width != entry.Width || back->height != entry.Height) {
      fuzz::Fail("an exported picture does not read back");
    }
    for (std::uint32_t y = 0; y < back->height; ++y) {
      for (std::uint32_t x = 0; x < back->width; ++x) {
        const std::uint8_t index = picture.bytes[(back->height - 1 - y) * rows.stride + x];
        const bmp::PaletteEntry expected =
            index < palette.PaletteCount ? palette.entries[index] : bmp::PaletteEntry{};
        const std::uint8_t* got = &back->rgba[(std::size_t{y} * back->width + x) * 4];
        if (got[0] != expected.red || got[1] != expected.green || got[2] != expected.blue) {
          fuzz::Fail("an exported pixel reads back in another colour");
        }
      }
    }
  }
  const std::optional<Bytes> after = scratch.Read("LIB.RES");
  if (!after || *after != file) fuzz::Fail("the check changed the library");

  std::string deleted;
  if ((leftovers & 128) != 0) {
    for (const auto& [name, bytes] : whole) {
      if (!name.empty() && std::ranges::all_of(name, [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
          })) {
        deleted = name;
        break;
      }
    }
  }
  if (!deleted.empty()) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    dos::FileServices& writing = scratch.files();
    writing.InjectFault(writing.operations_done() + 1 + sum % 64, dos::DosError::kDiskWriteError,
                        (sum & 64) != 0);
    fuzz::Run(scratch, "DEL " + deleted);
    writing.InjectFault(0, dos::DosError::kNone);
  }
  fuzz::Run(scratch, "LIST");
  dos::FileServices again(scratch.path());
  again.SetReadOnly();
  library::LibraryView repaired;
  if (library::OpenLibraryView(again, "LIB.RES", repaired) != dos::DosError::kNone) {
    fuzz::Fail("the library does not open after a run beside the leftovers");
  }
  for (const auto& [name, bytes] : whole) {
    const std::optional<int> slot =
        repaired.has_index ? library::FindSlot(repaired.index, name) : std::nullopt;
    if (name == deleted && !slot) continue;
    library::PictureData picture;
    if (!slot || !library::ExamineSlot(repaired, *slot, &picture).whole() ||
        !std::ranges::equal(picture.produced(), bytes)) {
      fuzz::Fail("a picture that was whole is lost after a run beside the leftovers");
    }
  }
  return 0;
}
