#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvex::codec {

// The packed stream of a library picture: packets, each a control byte C and then either C
// literal bytes (C = 0 to 128) or one byte that stands for C - 128 copies of itself (C = 129 to
// 255). No header, no end marker; the index slot carries both lengths.

// The most bytes PackRle can write for `length` input bytes: every 127 bytes without a run cost
// one control byte extra.
constexpr std::size_t PackedBound(std::size_t length) { return length + (length + 126) / 127; }

// The longest input PackRle takes; picture data and the lengths in the index are 16-bit.
inline constexpr std::size_t kMaxPackLength = 65535;

// Packs `source` into `dest` and returns the number of bytes written. The packets chosen are fixed
// byte for byte (a run of two only opens a stream, elsewhere a run needs three equal bytes, a full
// packet of 127 is always cut and the next byte opens a literal), because the stored lengths
// depend on them.
//
// `dest` must hold PackedBound(source.size()) bytes and `source` at most kMaxPackLength; anything
// else is a caller's mistake and ends the process rather than write outside `dest`. An empty
// source packs to nothing. When the packed form would not fit a 16-bit length (only input near
// 64 KB without runs comes close) the result is 0, which no real packing yields. Bytes of `dest`
// behind the result may be overwritten.
std::uint16_t PackRle(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

// Unpacks `source` into `dest` and returns the number of bytes produced. The stream is not trusted:
// a packet that runs past the end of `source` yields what is there, and output stops when `dest`
// is full (or at 65535 bytes, the most the result can count), so a damaged stream is cut short,
// never read or written out of bounds. Bytes of `dest` behind the result may be overwritten.
std::uint16_t UnpackRle(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest);

}  // namespace torvex::codec
