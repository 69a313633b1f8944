// A library file of arbitrary bytes through loading its index and the library commands.
//
// Most inputs are taken as a compact library, so that the fuzzer need not find 24600 bytes of
// index first: byte 0 is the number k of picture slots that follow as 24-byte records, placed in
// slots 1 to k of an otherwise empty index, and the remaining bytes form the data area. An input
// whose first byte is 0 is the whole library file as it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "library/index.h"

namespace {

std::vector<std::uint8_t> LibraryFile(const std::uint8_t* data, std::size_t size) {
  using torvex::library::kEntrySize;
  using torvex::library::kIndexSize;
  if (size == 0 || data[0] == 0) return {data + (size ? 1 : 0), data + size};
  std::size_t slots = data[0];
  std::size_t index_bytes = std::min(slots * kEntrySize, size - 1);
  std::vector<std::uint8_t> file(kIndexSize, 0);
  std::copy(data + 1, data + 1 + index_bytes, file.begin() + kEntrySize);
  file.insert(file.end(), data + 1 + index_bytes, data + size);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const torvex::fuzz::Scratch scratch;
  scratch.Reset();
  std::vector<std::uint8_t> file = LibraryFile(data, size);
  scratch.Write("BMPUSER.RES", file.data(), file.size());
  torvex::fuzz::Run(scratch.path(), "LIST");
  return 0;
}
