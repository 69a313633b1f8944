#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/index.h"
#include "tests/support/temp_dir.h"

// Library files made and taken apart by tests, through the library's own index record.
namespace torvex::test {

// One picture to put in a library made by LibraryBytes.
struct StoredPicture {
  std::string name;
  Bytes stored;  // the bytes of the data area
  std::uint16_t rlen = 0;
  std::uint16_t chk = 0;
  std::uint8_t compressed = 1;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// A picture whose bytes are stored as they are, not packed: one row as wide as the bytes.
StoredPicture UnpackedPicture(std::string name, Bytes stored);

// `size` bytes of a sequence of their own for each `seed`, so that stored bytes copied to the wrong
// place or cut short show.
Bytes PatternBytes(int seed, std::size_t size);

// The bytes of a library file with the pictures in slots 1 to n, stored back to back.
Bytes LibraryBytes(const std::vector<StoredPicture>& pictures);
// The index of library file bytes.
library::LibraryIndex IndexOf(const Bytes& file);
// Name -> stored bytes of every slot of a library file that has a name and a Clen whose bytes
// lie inside the file (the first slot of a name counts). Slots naming bytes the file does not
// hold are left out, so a picture is "in" a file only when its bytes can be read back.
std::map<std::string, Bytes> StoredPictures(const Bytes& file);

// `data` as PackRle packs it.
Bytes Packed(const Bytes& data);

}  // namespace torvex::test
