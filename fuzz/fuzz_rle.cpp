// Arbitrary streams and destination sizes through UnpackRle, and arbitrary data through PackRle
// and back.
//
// Bytes 0 to 2 give the destination size (little-endian, 17 bits, so that sizes past the 16-bit
// count are reached); the rest is the stream. Every buffer is a heap block of exactly its size, so
// that AddressSanitizer sees a read or write one byte past it. Both operations are compared with
// the packet rules applied one byte at a time: UnpackRle must yield what they yield, cut at its
// destination, and PackRle must write exactly the packets they choose, which must unpack to the
// data again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codec/rle.h"
#include "fuzz/fuzz_support.h"
#include "tests/codec/rle_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using torvex::codec::ReferencePack;
using torvex::codec::ReferenceUnpack;

// A heap block of exactly `size` bytes (std::vector may round its capacity up).
struct ExactBuffer {
  explicit ExactBuffer(std::size_t n) : size(n), bytes(std::make_unique<std::uint8_t[]>(n)) {}
  std::span<std::uint8_t> span() { return {bytes.get(), size}; }
  std::size_t size;
  std::unique_ptr<std::uint8_t[]> bytes;
};

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void CheckUnpack(std::span<const std::uint8_t> stream, std::size_t capacity) {
  ExactBuffer source(stream.size());
  std::copy(stream.begin(), stream.end(), source.bytes.get());
  ExactBuffer dest(capacity);
  const std::uint16_t produced = torvex::codec::UnpackRle(source.span(), dest.span());
  if (produced > capacity) torvex::fuzz::Fail("UnpackRle counts more than its destination holds");
  const Bytes expected = ReferenceUnpack(stream, capacity);
  if (!SameBytes(dest.span().first(produced), expected)) {
    torvex::fuzz::Fail("UnpackRle differs from the packet rules");
  }
}

void CheckRoundTrip(std::span<const std::uint8_t> data) {
  data = data.first(std::min(data.size(), torvex::codec::kMaxPackLength));
  ExactBuffer source(data.size());
  std::copy(data.begin(), data.end(), source.bytes.get());
  ExactBuffer packed(torvex::codec::PackedBound(data.size()));
  const std::uint16_t length = torvex::codec::PackRle(source.span(), packed.span());
  const Bytes expected = ReferencePack(data);
  if (expected.size() > 0xFFFF) {
    if (length != 0) torvex::fuzz::Fail("PackRle counts a stream longer than 16 bits");
    return;
  }
  if (!SameBytes(packed.span().first(length), expected)) {
    torvex::fuzz::Fail("PackRle chose other packets than the packet rules");
  }
  ExactBuffer stream(length);
  std::copy_n(packed.bytes.get(), length, stream.bytes.get());
  ExactBuffer unpacked(data.size());
  const std::uint16_t produced = torvex::codec::UnpackRle(stream.span(), unpacked.span());
  if (produced > data.size() || !SameBytes(unpacked.span().first(produced), data)) {
    torvex::fuzz::Fail("a packed stream does not unpack to its data");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t capacity = data[0] | data[1] << 8 | (data[2] & 1u) << 16;
  const std::span<const std::uint8_t> stream(data + 3, size - 3);
  CheckUnpack(stream, capacity);
  CheckRoundTrip(stream);
  return 0;
}
