#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/qarres/qarres.h"
#include "bmp/palette.h"
#include "library/index.h"

// Import in two steps on files held in memory: a preview that writes nothing, and the store of a
// set of files into a library, the step that qarres import itself takes for the files it reads.
namespace torvex::qarres {

// Why a file is not imported, as import says it: what is wrong and, where there is one, what to
// do about it.
struct ImportRefusal {
  std::string reason;
  std::string hint;
  // "reason; hint", or the reason alone.
  std::string Line() const { return hint.empty() ? reason : reason + "; " + hint; }
};

// A colour of the file without an exact match in the game palette: the index it was mapped to
// and how many pixels have it.
struct InexactColour {
  std::array<std::uint8_t, 3> rgb{};
  std::uint8_t index = 0;
  std::size_t pixels = 0;
};

// What importing one file would do.
struct ImportPreview {
  bool accepted = false;
  ImportRefusal refusal;  // when not accepted
  std::string name;       // the picture name it takes (empty when it has none)
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytes = 0;  // what the picture takes as stored, rows padded to 4 bytes
  // The colours without an exact match, by colour; `inexact_known` is false for the one kind of
  // file whose source colours only torvex's reader decodes (a run-length encoded BMP), where
  // `note` alone says that some colours were mapped to the nearest.
  std::vector<InexactColour> inexact;
  bool inexact_known = true;
  std::string note;
  std::optional<int> replaces;    // the slot of the picture of that name, which it replaces
  std::vector<std::uint8_t> png;  // the picture as remapped, as export writes it (scale 1)
};

// The preview of `file` (its bytes) named `file_name` (the upload's or the path's: the picture
// is named after it as ADD names it, unless `name` is given) against `index` and the game palette.
// Nothing is written.
ImportPreview PreviewImport(std::span<const std::uint8_t> file, std::string_view file_name,
                            const std::optional<std::string>& name,
                            const library::LibraryIndex& index, const bmp::GamePalette& palette);

// One file to store: its name (the upload's, or the path as given), its bytes, and the picture
// name to give it (unset: the one its file name makes). `unreadable` is set, instead of the bytes,
// for a file that could not be read.
struct ImportUpload {
  std::string file;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> name;
  std::optional<ImportRefusal> unreadable;
};

struct StoredImport {
  std::string file;
  int slot = 0;  // in the library as saved at the end
  std::string name;
  bool replaced = false;
};
struct RefusedImport {
  std::string file;
  ImportRefusal refusal;
};

// What a store of files did. `stop` is set when the run ended early (an interrupt, a failed file
// operation, an index that does not load): `stop_reason` then says why in one line, and what was
// stored before it stays in the library. `notices` holds the lines of the store for standard
// error (a library made anew, a repair).
struct ImportResult {
  std::vector<StoredImport> stored;
  std::vector<RefusedImport> refused;
  std::optional<dos::Halt> stop;
  std::string stop_reason;
  std::string notices;
  std::size_t name_clashes = 0;  // files stored under a name an earlier file of the run took
};

// Where the store's lines go as it works, for a command that prints them in their turn; each may
// be left empty.
struct ImportListener {
  std::function<void(std::string_view line)> out;  // a stored picture's line, as ADD prints it
  // A line for standard error about file `file`: a refusal, a note about its colours, a name
  // two files made.
  std::function<void(std::string_view file, std::string_view text)> error;
  std::function<void(std::string_view lines)> notices;  // the store's own lines, as they come
  std::function<void(std::size_t done)> step;
};

// Stores `count` files in library `place` in order, through ADD's store step under the library's
// lock and journal: `take(i)` gives file i, read when its turn comes. Each is decoded, named and
// stored as qarres import stores it, so the library's bytes are those qarres import of the same
// files with the same names gives. `interrupt` (may be null) stops the run before the next file
// and within a file's store.
ImportResult StoreImports(const LibraryPlace& place, const bmp::GamePalette& palette,
                          std::size_t count, const std::function<ImportUpload(std::size_t)>& take,
                          const volatile std::sig_atomic_t* interrupt,
                          const ImportListener& listener = {});

}  // namespace torvex::qarres
