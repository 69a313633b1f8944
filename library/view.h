#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/index.h"
#include "library/picture_data.h"
#include "platform/dos/file_services.h"

// A library opened only to be looked at: nothing is written, created, repaired or locked for a
// change, so it works on a read-only file, in a read-only directory and on a read-only mount,
// and leaves the file's bytes and times as they were.
namespace torvex::library {

struct LibraryView {
  std::string disk_name;  // the file's name as spelt on disk
  dos::DosFile file;      // open for reading only
  std::int64_t file_size = 0;
  // The index as the file holds it, undecoded past what the file holds; has_index is false when
  // the file is shorter than an index.
  LibraryIndex index{};
  bool has_index = false;
  std::vector<std::uint8_t> index_bytes;  // the first bytes of the file, up to an index's worth
  // The files that a change of the library makes beside it for a while, found there while the
  // index was read under the lock: no run was changing the library then, so they are what a
  // stopped change left.
  std::vector<std::string> leftovers;
};

// Opens library `name` (looked up in `files`' current directory, without regard to case) for
// reading and reads its index, and looks for what a stopped change left beside it, under a shared
// lock, as readers of a library do. `on_wait` is called once when another run holds the library
// for a change and the read has to wait for it.
dos::DosError OpenLibraryView(dos::FileServices& files, std::string_view name, LibraryView& view,
                              const std::function<void()>& on_wait = {});

// How one slot's picture stands against the rules its index entry states.
struct SlotState {
  bool inside_file = false;       // Start and Clen lie in the data behind the index
  bool length_matches = false;    // the stream gives exactly Rlen bytes (a stored picture is Rlen)
  bool checksum_matches = false;  // Chk is the sum of those bytes, by the Chk rule
  bool size_matches = false;      // Width and Height are what Rlen holds: rows padded to 4 bytes
  std::size_t produced = 0;       // the bytes the stream gives

  bool whole() const { return inside_file && length_matches && checksum_matches; }
};

// The stored bytes of `entry`, when they lie inside the file behind the index (false otherwise,
// with nothing read); a failed read is a run-time error.
bool ReadStoredBytes(LibraryView& view, const IndexEntry& entry, std::vector<std::uint8_t>& stored);
// How `entry` stands, given whether its bytes lie inside the file and what they unpacked to.
SlotState StateOf(const IndexEntry& entry, bool inside_file, const PictureData& picture);

// Reads and unpacks slot `slot`. `picture` receives what comes out (empty when the bytes are not
// inside the file); a failed read is a run-time error, as for every read.
SlotState ExamineSlot(LibraryView& view, int slot, PictureData* picture = nullptr);

// One thing wrong with a library. `slot` is 0 for the library as a whole.
struct LibraryProblem {
  int slot = 0;
  std::string kind;  // a short fixed word, for scripts: "bad-name", "checksum", ...
  std::string text;  // what is wrong, for a person
};

// Checks every slot and the files beside the library against what a whole library is:
// - the index is all there and every name is one the index load takes,
// - each picture's bytes lie behind the index inside the file, unpack to exactly Rlen bytes whose
//   sum is Chk, and fill Height rows of Width pixels padded to 4 bytes,
// - no two pictures share bytes or a name, no slot is named but free or in use without a name,
// - the library is not the half-made one that a removal stopped half way leaves (an all-zero index
//   with pictures behind it), and no file that a change of it makes for a while is left beside it.
std::vector<LibraryProblem> CheckLibrary(dos::FileServices& files, LibraryView& view);

// A name's bytes for a reader: printable ASCII as it is, a backslash and every other byte as \xHH.
std::string EscapedName(const PictureName& name);

}  // namespace torvex::library
