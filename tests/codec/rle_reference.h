#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvex::codec {

// The packet rules applied one byte at a time, as the format describes them: the yardsticks the
// fast packer and unpacker are checked against, in the tests and by the fuzz target.

// The packer with one byte of look-ahead. PackRle must give exactly the same stream.
std::vector<std::uint8_t> ReferencePack(std::span<const std::uint8_t> in);

// The unpacker, cut where the stream or a destination of `capacity` bytes (at most 65535) ends.
std::vector<std::uint8_t> ReferenceUnpack(std::span<const std::uint8_t> in, std::size_t capacity);

}  // namespace torvex::codec
