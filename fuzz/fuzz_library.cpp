// A library file of arbitrary bytes through loading its index and every library command: LIST,
// EXTRACT of every picture, SHOW of every picture and a SLIDESHOW on an emulated screen, and DEL
// of one picture. Each run starts from the file as the input gives it.
//
// Byte 0 sets up the screen: bits 0-3 choose the adapter, bits 4-5 the resolution (800x600,
// /640, /1024, /1280), bit 6 is /NOACCEL and bit 7 /NOVESA. Most inputs are taken as a compact
// library, so that the fuzzer need not find 24600 bytes of index first: byte 1 is the number k of
// picture slots that follow as 24-byte records, placed in slots 1 to k of an otherwise empty
// index, and the remaining bytes form the data area. An input whose byte 1 is 0 gives the whole
// library file after it.
//
// Beyond the absence of crashes, what the program promises about DEL is checked: after a run whose
// index loaded, the library loads again, whatever stopped the run; and a DEL that succeeded leaves
// the file as it was in BMPLIB.bak and every other picture, byte for byte, in the library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "library/library.h"
#include "library/names.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/file_services.h"

namespace {

using torvex::library::IndexEntry;
using torvex::library::kEntrySize;
using torvex::library::kIndexSize;
using torvex::library::kLastSlot;
using torvex::library::LibraryIndex;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kLibraryName = "BMPUSER.RES";

Bytes LibraryFile(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] == 0) return {data + (size ? 1 : 0), data + size};
  std::size_t slots = data[0];
  std::size_t index_bytes = std::min(slots * kEntrySize, size - 1);
  Bytes file(kIndexSize, 0);
  std::copy(data + 1, data + 1 + index_bytes, file.begin() + kEntrySize);
  file.insert(file.end(), data + 1 + index_bytes, data + size);
  return file;
}

std::optional<LibraryIndex> IndexOf(const Bytes& file) {
  if (file.size() < kIndexSize) return std::nullopt;
  LibraryIndex index;
  torvex::library::DecodeIndex(std::span<const std::uint8_t, kIndexSize>(file.data(), kIndexSize),
                               index);
  return index;
}

// The names that can be given on a command line as one word and name a file in the scratch
// directory, each once, in slot order. Names with other bytes are still reached by SLIDESHOW.
std::vector<std::string> WordNames(const LibraryIndex& index) {
  std::vector<std::string> names;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const std::string name(index[slot].Name.view());
    if (name.empty()) continue;
    const bool one_word = std::all_of(name.begin(), name.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b > 0x20 && c != '/' && c != '\\' && c != ':';
    });
    if (one_word && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

bool IndexWasRefused(const std::string& out) {
  return out.find("Uable to load index") != std::string::npos ||
         out.find("Bad characters detected in bitmap index") != std::string::npos;
}

// True when the library loads without either index message.
bool LibraryLoads(torvex::dos::FileServices& files) {
  std::string out;
  torvex::dos::Console console(&out);
  torvex::library::LibraryState library(files, console);
  try {
    torvex::library::OpenLibrary(library, kLibraryName);
  } catch (const torvex::dos::Halt&) {
    return false;
  }
  return true;
}

// A picture as the index and the data area hold it, wherever it is stored.
using Picture = std::tuple<std::string, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t,
                           std::uint16_t, std::uint16_t, Bytes>;

std::optional<Picture> PictureAt(const IndexEntry& entry, const Bytes& file) {
  if (entry.Start < 0 || static_cast<std::size_t>(entry.Start) + entry.Clen > file.size()) {
    return std::nullopt;
  }
  const auto from = file.begin() + entry.Start;
  return Picture{std::string(entry.Name.view()),
                 entry.Clen,
                 entry.Rlen,
                 entry.Chk,
                 entry.Compressed,
                 entry.Width,
                 entry.Height,
                 Bytes(from, from + entry.Clen)};
}

// Every stored picture (Clen not 0) of a library file, sorted, leaving out slot `skipped`.
std::optional<std::vector<Picture>> StoredPictures(const LibraryIndex& index, const Bytes& file,
                                                   int skipped) {
  std::vector<Picture> pictures;
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    if (slot == skipped || index[slot].Clen == 0) continue;
    std::optional<Picture> picture = PictureAt(index[slot], file);
    if (!picture) return std::nullopt;
    pictures.push_back(std::move(*picture));
  }
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

std::string ScreenSwitches(std::uint8_t setup) {
  constexpr const char* kResolutions[] = {"", "/640 ", "/1024 ", "/1280 "};
  std::string words = kResolutions[(setup >> 4) & 3];
  if (setup & 0x40) words += "/NOACCEL ";
  if (setup & 0x80) words += "/NOVESA ";
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static torvex::fuzz::Scratch scratch;
  static const Bytes palette = torvex::fuzz::FixedPaletteFile();
  static const Bytes font = torvex::fuzz::FixedFontFile();
  if (size == 0) return 0;
  const std::uint8_t setup = data[0];
  const Bytes file = LibraryFile(data + 1, size - 1);
  const std::optional<LibraryIndex> index = IndexOf(file);
  const std::vector<std::string> names = index ? WordNames(*index) : std::vector<std::string>{};

  auto fresh = [&] {
    scratch.Reset();
    scratch.Write(kLibraryName, file);
    scratch.Write("QARVGA.PAL", palette);
    scratch.Write("font8x8.fnt", font);
  };

  std::string line = "LIST";
  for (const std::string& name : names) line += " EXTRACT " + name;
  fresh();
  torvex::fuzz::Run(scratch, line);

  line = ScreenSwitches(setup);
  for (const std::string& name : names) line += "SHOW " + name + " ";
  line += "SLIDESHOW";
  fresh();
  torvex::fuzz::RunOnScreen(scratch, line, torvex::fuzz::AdapterFromByte(setup & 0x0F));

  if (names.empty()) return 0;
  const std::string word = names[names.size() / 2];
  fresh();
  const torvex::fuzz::RunResult run = torvex::fuzz::Run(scratch, "DEL " + word + " LIST");
  if (!IndexWasRefused(run.out) && !LibraryLoads(scratch.files())) {
    torvex::fuzz::Fail("a library whose index loaded no longer loads after DEL");
  }
  const std::string removed = torvex::library::PictureNameOf(torvex::library::UpperCase(word));
  if (run.exit_code != 0 || run.out.find(removed + " deleted.") == std::string::npos) return 0;
  if (scratch.Read("BMPLIB.bak") != file) torvex::fuzz::Fail("BMPLIB.bak differs from the library");
  const std::optional<int> removed_slot = torvex::library::FindSlot(*index, removed);
  const std::optional<Bytes> after = scratch.Read(kLibraryName);
  if (!removed_slot || !after) torvex::fuzz::Fail("DEL reported a picture it could not remove");
  const auto kept = StoredPictures(*index, file, *removed_slot);
  if (!kept) torvex::fuzz::Fail("DEL went through over a picture that is not in the file");
  const std::optional<LibraryIndex> index_after = IndexOf(*after);
  if (!index_after || StoredPictures(*index_after, *after, 0) != kept) {
    torvex::fuzz::Fail("DEL lost or changed a picture it was not asked to remove");
  }
  return 0;
}
