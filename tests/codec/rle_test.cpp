/*
 * Checks the run-length packer and unpacker against fixed streams, against the byte-at-a-time
 * reference and against each other. Valid input goes through Pack and Unpack, which size the
 * buffers and trim them to the returned count. Damaged streams bypass these helpers and use
 * exactly sized heap blocks, so an access past an end can be detected. The remaining tests pin the
 * size limits: the worst-case bound, the 16-bit result and the checks that stop the process.
 */
#include "codec/rle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/rle_reference.h"

namespace torvex::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pack(const Bytes& in) {
  // PackRle demands room for the worst case, however well the input packs, so the buffer starts at
  // the bound and shrinks to the count returned.
  Bytes out(PackedBound(in.size()));
  out.resize(PackRle(in, out));
  return out;
}

Bytes Unpack(const Bytes& packed, std::size_t capacity) {
  // The capacity is a hard limit: output beyond it is cut, so a caller expecting the whole data
  // must pass at least its length.
  Bytes out(capacity);
  out.resize(UnpackRle(packed, out));
  return out;
}

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }
// Values wrap from 255 to 0. With no two equal neighbours, the bytes pack as literals only.
Bytes Iota(std::uint8_t first, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(first + i));
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct TableRow {
  std::string shows;
  Bytes input;
  Bytes packed;
};

// Expected streams worked out by hand. A pair becomes a run only at the very start of the input,
// and both packet kinds end at 127 bytes. In the last row the first 0x7E is byte 127 and fills the
// literal; the two left over are too few for a run, so they stay literal.
std::vector<TableRow> Table() {
  return {
      {"single byte", {0x41}, {0x01, 0x41}},
      {"two equal leading bytes", {0x41, 0x41}, {0x82, 0x41}},
      {"leading run then literal", {0x41, 0x41, 0x42}, {0x82, 0x41, 0x01, 0x42}},
      {"pair away from the start stays literal",
       {0x42, 0x41, 0x41, 0x42},
       {0x04, 0x42, 0x41, 0x41, 0x42}},
      {"run takes back a staged byte", {0x41, 0x42, 0x42, 0x42}, {0x01, 0x41, 0x83, 0x42}},
      {"literal run literal", {0x41, 0x42, 0x42, 0x42, 0x43}, {0x01, 0x41, 0x83, 0x42, 0x01, 0x43}},
      {"run run pair",
       {0x41, 0x41, 0x42, 0x42, 0x42, 0x43, 0x43},
       {0x82, 0x41, 0x83, 0x42, 0x02, 0x43, 0x43}},
      {"longest run", Repeat(0x41, 127), {0xFF, 0x41}},
      {"byte after a full run opens a literal", Repeat(0x41, 128), {0xFF, 0x41, 0x01, 0x41}},
      {"two after a full run stay literal", Repeat(0x41, 129), {0xFF, 0x41, 0x02, 0x41, 0x41}},
      {"three after a full run", Repeat(0x41, 130), {0xFF, 0x41, 0x83, 0x41}},
      {"255 equal bytes", Repeat(0x41, 255), {0xFF, 0x41, 0xFF, 0x41, 0x01, 0x41}},
      {"longest literal", Iota(0, 127), Cat({{0x7F}, Iota(0, 127)})},
      {"largest output for 128 bytes", Iota(0, 128), Cat({{0x7F}, Iota(0, 127), {0x01, 0x7F}})},
      {"cut at a full literal hides a run", Cat({Iota(0, 0x7E), Repeat(0x7E, 3)}),
       Cat({{0x7F}, Iota(0, 127), {0x02, 0x7E, 0x7E}})},
  };
}

TEST(RleTest, TableBothWays) {
  for (const TableRow& row : Table()) {
    SCOPED_TRACE(row.shows);
    EXPECT_EQ(ReferencePack(row.input), row.packed);
    EXPECT_EQ(Pack(row.input), row.packed);
    // The 128 spare bytes let a packet that unpacks too long show up as extra output instead of
    // being cut at the expected length.
    EXPECT_EQ(Unpack(row.packed, row.input.size() + 128), row.input);
  }
}

// Covers control bytes the packer does not write but the unpacker must accept: 0 is an empty
// packet, 0x80 a literal of 128 bytes and 0x81 a run of one.
TEST(RleTest, UnpacksEveryControlByte) {
  EXPECT_EQ(Unpack({0x00}, 16), Bytes{});
  EXPECT_EQ(Unpack(Cat({{0x80}, Iota(1, 128)}), 256), Iota(1, 128));
  EXPECT_EQ(Unpack({0x81, 0x41}, 16), Bytes{0x41});
  EXPECT_EQ(Unpack({0x00, 0x02, 1, 2, 0x00, 0xFF, 9}, 300), Cat({{1, 2}, Repeat(9, 127)}));
}

TEST(RleTest, EmptyInput) {
  Bytes dest(4, 0xEE);
  EXPECT_EQ(PackRle({}, dest), 0);
  EXPECT_EQ(UnpackRle({}, dest), 0);
  // The fill value shows that neither call wrote anything into the destination.
  EXPECT_EQ(dest, Bytes(4, 0xEE));
}

// Checks the stream against what the packer may write: no control byte 0 or 128, a run of two
// only as the first packet, no packet past the end.
::testing::AssertionResult OnlyAllowedPackets(const Bytes& packed) {
  std::size_t i = 0;
  bool first = true;
  while (i < packed.size()) {
    const std::uint8_t c = packed[i];
    if (c == 0 || c == 128) return ::testing::AssertionFailure() << "control " << int{c};
    if (c == 130 && !first) return ::testing::AssertionFailure() << "run of 2 at " << i;
    // A run takes two bytes whatever its length; a literal takes its control byte plus the bytes
    // it announces. A cut last packet therefore carries i beyond the end, which the check after
    // the loop catches.
    i += c > 128 ? 2 : 1 + std::size_t{c};
    first = false;
  }
  if (i != packed.size()) return ::testing::AssertionFailure() << "last packet is cut";
  return ::testing::AssertionSuccess();
}

// Random data with runs of every length: `alphabet` values, and a run length drawn from 1 to
// `longest_run`.
Bytes RandomData(std::mt19937& rng, std::size_t length, int alphabet, int longest_run) {
  Bytes out;
  std::uniform_int_distribution<int> value(0, alphabet - 1);
  std::uniform_int_distribution<int> run(1, longest_run);
  while (out.size() < length) {
    // The last run is clipped so the result has exactly the requested length. Neighbouring runs
    // may draw the same value and merge, so a run can exceed longest_run. The factor spreads the
    // values over the byte range: an alphabet of 3 gives 0, 85 and 170.
    out.insert(out.end(), std::min<std::size_t>(run(rng), length - out.size()),
               static_cast<std::uint8_t>(value(rng) * (256 / alphabet)));
  }
  return out;
}

TEST(RleTest, RandomInputsRoundTripAndMatchTheReference) {
  std::mt19937 rng(20261223);
  std::vector<std::size_t> lengths;
  // Every short length is tried so that inputs end just before, at and after the packet limits at
  // 127 and 254 bytes.
  for (std::size_t n = 1; n <= 300; ++n) lengths.push_back(n);
  lengths.push_back(64000);
  for (int alphabet : {2, 3, 16, 256}) {
    for (int longest_run : {1, 3, 200}) {
      for (std::size_t length : lengths) {
        const Bytes input = RandomData(rng, length, alphabet, longest_run);
        const Bytes packed = Pack(input);
        SCOPED_TRACE("length " + std::to_string(length) + ", alphabet " + std::to_string(alphabet) +
                     ", runs up to " + std::to_string(longest_run));
        // Equality with the reference is stricter than a round trip, which would also accept a
        // valid stream split into different packets.
        ASSERT_EQ(packed, ReferencePack(input));
        ASSERT_LE(packed.size(), PackedBound(length));
        ASSERT_TRUE(OnlyAllowedPackets(packed));
        // The destination has exactly the original length, so unpacking must succeed without any
        // spare room.
        ASSERT_EQ(Unpack(packed, length), input);
      }
    }
  }
}

TEST(RleTest, WorstCaseFillsTheBoundExactly) {
  for (std::size_t length : {1u, 126u, 127u, 128u, 254u, 255u, 64000u}) {
    Bytes input;
    // Alternating values leave nothing to repeat, so each 127 bytes, or part of them, cost one
    // control byte: 254 bytes pack to 256, and 255 to 258.
    for (std::size_t i = 0; i < length; ++i) input.push_back(static_cast<std::uint8_t>(i % 2));
    EXPECT_EQ(Pack(input).size(), PackedBound(length)) << length;
  }
}

TEST(RleTest, PackingThatNeedsMoreThan16BitsGivesZero) {
  Bytes input(kMaxPackLength);
  // Counting bytes hold no runs, so 65535 of them need 517 control bytes as well. The total of
  // 66052 does not fit the 16-bit result, which is reported as 0.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
  Bytes dest(PackedBound(input.size()));
  EXPECT_EQ(PackRle(input, dest), 0);
  // The same length with runs fits.
  Bytes runs(kMaxPackLength, 7);
  // Rounding up counts the packets of two bytes each: 516 full runs cover 65532 bytes and the last
  // three still form a run, giving 517 packets and 1034 bytes.
  EXPECT_EQ(PackRle(runs, dest), 2 * ((kMaxPackLength + 126) / 127));
}

TEST(RleDeathTest, PackingIntoTooSmallABufferStops) {
  Bytes input(254, 1);  // would pack to 4 bytes, but the bound is what counts
  // The bound for 254 bytes is 256, so 255 is refused although it far exceeds the 4 bytes needed.
  Bytes dest(PackedBound(input.size()) - 1);
  EXPECT_DEATH(PackRle(input, dest), "destination too small");
  Bytes too_long(kMaxPackLength + 1);
  // Sized to the full bound, so that the input length is the only reason left to stop.
  Bytes big(PackedBound(too_long.size()));
  EXPECT_DEATH(PackRle(too_long, big), "longer than 65535");
}

// Damaged streams, each in a buffer of exactly its size, so that AddressSanitizer sees any read
// or write past an end.
struct DamagedCase {
  std::string what;
  Bytes stream;
  std::size_t capacity;
  Bytes expected;
};

// Whatever was unpacked before the cut must be kept. In the second case 82 07 gives two sevens,
// then the literal asks for 127 bytes and yields the three that remain.
TEST(RleTest, DamagedStreamsAreCutAtTheBufferEnds) {
  const std::vector<DamagedCase> cases = {
      {"run without its byte", {0x01, 0x41, 0x85}, 16, {0x41}},
      {"literal past the source end", {0x82, 0x07, 0x7F, 1, 2, 3}, 200, {7, 7, 1, 2, 3}},
      {"longest literal past the source end", Cat({{0x80}, Iota(0, 60)}), 200, Iota(0, 60)},
      {"run larger than the destination", {0xFF, 0x09}, 5, Repeat(9, 5)},
      {"literal larger than the destination", Cat({{0x7F}, Iota(0, 127)}), 100, Iota(0, 100)},
      {"packets after the destination is full",
       Cat({Repeat(0xFF, 4), {0x03, 1, 2, 3}}),
       3,
       {0xFF, 0xFF, 0xFF}},
      {"no destination", {0x83, 0x01}, 0, {}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An array from make_unique has no spare capacity behind its last element, unlike a vector,
    // which may have some.
    auto source = std::make_unique<std::uint8_t[]>(c.stream.size());
    std::copy(c.stream.begin(), c.stream.end(), source.get());
    auto dest = std::make_unique<std::uint8_t[]>(c.capacity);
    const std::uint16_t count =
        UnpackRle(std::span(source.get(), c.stream.size()), std::span(dest.get(), c.capacity));
    // The count must cover just the bytes written, so a wrong count fails here even when the bytes
    // are right.
    EXPECT_EQ(Bytes(dest.get(), dest.get() + count), c.expected);
  }
}

TEST(RleTest, LongDamagedStreamsStayInsideTheirBuffers) {
  // Long enough for the block-moving part of the unpacker: random control bytes, a stream that
  // unpacks to far more than the destination, and one whose last packet runs off the source.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::size_t source_size = 100 + rng() % 2000;
    // The capacity can be 0 and is drawn independently of the source size, so either buffer may
    // run out first.
    const std::size_t capacity = rng() % 3000;
    Bytes stream(source_size);
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
    auto source = std::make_unique<std::uint8_t[]>(source_size);
    std::copy(stream.begin(), stream.end(), source.get());
    auto dest = std::make_unique<std::uint8_t[]>(capacity);
    const std::uint16_t count =
        UnpackRle(std::span(source.get(), source_size), std::span(dest.get(), capacity));
    // What a careful byte loop makes of the same stream.
    Bytes expected;
    // The index moves only inside the body, because each packet consumes a different number of
    // bytes.
    for (std::size_t i = 0; i < stream.size() && expected.size() < capacity;) {
      const std::uint8_t c = stream[i++];
      if (c > 128) {
        if (i == stream.size()) break;
        for (int n = 0; n < c - 128 && expected.size() < capacity; ++n) {
          // The repeated byte is read in place and stepped over once after the loop, even when the
          // destination fills up midway.
          expected.push_back(stream[i]);
        }
        ++i;
      } else {
        for (int n = 0; n < c && i < stream.size() && expected.size() < capacity; ++n) {
          expected.push_back(stream[i++]);
        }
      }
    }
    ASSERT_EQ(Bytes(dest.get(), dest.get() + count), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace torvex::codec
