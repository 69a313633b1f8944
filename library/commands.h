#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "library/library.h"

namespace torvex::library {

// LIST: the index of the open library as a table, with totals and the compression ratio.
void ListLibrary(LibraryState& library);

// EXTRACT: writes the unpacked data of the picture named by `argument` to NAME.OUT. A name that is
// not in the library does nothing.
void ExtractPicture(LibraryState& library, std::string_view argument);

// True when a directory search for `name` (which may hold a directory and wildcards) finds any
// entry at all, a directory or the volume label included.
bool SearchFinds(dos::FileServices& files, std::string_view name);

// Removes the first picture called `name` by rebuilding the library without it: the remaining
// pictures are copied, in slot order and without gaps, into a new file that then takes the
// library's name, and the file as it was becomes "BMPLIB.bak". False, touching no file, when
// there is no such picture. Expects the library to be open; on true it is open on the new file.
// A picture to store in place of the one removed, in the same rewrite: its slot (Start aside) and
// its stored bytes. It takes the first free slot and goes to the end of the file.
struct Replacement {
  IndexEntry entry;
  std::span<const std::uint8_t> stored;
};
bool RemovePicture(LibraryState& library, std::string_view name,
                   const std::optional<Replacement>& replacement = std::nullopt);
// The same removal of the picture in slot `slot`, when it holds a picture named `expected` once
// the library is held (false, touching no file, when it does not): for a caller that named the
// picture by its slot, as it saw the index before.
bool RemovePictureAt(LibraryState& library, int slot, std::string_view expected);

// DEL and DELETE: removes the picture named by the name part of the DOS path `argument`. False
// when the library holds no picture of that name.
bool DeletePicture(LibraryState& library, std::string_view argument);

// ADD: loads the game palette, then adds every file that `argument` (a name with a directory and
// wildcards, if any) matches.
void AddFiles(LibraryState& library, bmp::GamePalette& palette, std::string_view argument);
// Adds one BMP file as the picture named after it, replacing a picture of that name. True when
// the picture was stored.
bool AddPicture(LibraryState& library, const bmp::GamePalette& palette, std::string_view file_name);

enum class StoreOutcome { kStored, kNoPixels, kTooLarge, kNoFreeSlot, kPastIndexReach };
// What ADD does with a picture once it is read: refuses one without pixels or above 64000 bytes,
// packs it, checks the packing by unpacking it again, and then either rewrites the library
// without the picture it replaces and with this one at the end, or appends the stream to the
// library and fills the first free slot. Each outcome has its line on the library's console, as
// ADD prints it after "Adding NAME"; `source` names the file in a line on standard error (the
// picture's name when empty).
StoreOutcome StorePicture(LibraryState& library, std::string_view name, bool replacing,
                          const bmp::Picture& picture, std::string_view source = {});

}  // namespace torvex::library
