#include "codec/rle.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && !defined(TORVEX_PORTABLE)
#include <emmintrin.h>
#endif

namespace torvex::codec {
namespace {

constexpr std::size_t kMaxPacket = 127;  // the packer never writes a longer packet
constexpr std::size_t kNoTriple = ~std::size_t{0};
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
// How far past a packet's start the unpacker's block moves may reach: a packet carries at most
// 128 bytes, and whole blocks of 16 and 64 bytes never go beyond that.
constexpr std::size_t kBlockSlack = 128;

// A packing into too small a buffer would write past it; that is a bug in the caller, and going
// on could only corrupt memory.
[[noreturn]] void CallerError(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Bit 7 of every byte of `x` that is zero, and no other bit (exact, unlike the shorter trick
// whose borrow marks bytes next to a zero byte too).
std::uint64_t ZeroBytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// The position, counted in memory order, of the first byte marked in a non-zero `mask`.
std::size_t FirstMarkedByte(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
  }
}

// The end of the run of `value` that goes on at `from`, looking no further than `limit`.
std::size_t RunEnd(const std::uint8_t* s, std::size_t from, std::size_t limit, std::uint8_t value) {
  const std::uint64_t pattern = value * kOnes;
  std::size_t k = from;
  for (; k + 8 <= limit; k += 8) {
    std::uint64_t differs = ZeroBytes(Load64(s + k) ^ pattern) ^ (kOnes << 7);
    if (differs != 0) return k + FirstMarkedByte(differs);
  }
  while (k < limit && s[k] == value) ++k;
  return k;
}

// The first k from `from` up to (not including) `limit` at which bytes k - 1, k and k + 1 are
// equal, with k + 1 < length; kNoTriple when there is none. Such a k is where a literal gives
// its last byte back to a run.
std::size_t FindTriple(const std::uint8_t* s, std::size_t from, std::size_t limit,
                       std::size_t length) {
  const std::size_t stop = std::min(limit, length - 1);
  std::size_t k = from;
  // Eight places at a time while the loads of k - 1 to k + 8 stay inside the source.
  for (; k < stop && k + 9 <= length; k += 8) {
    const std::uint64_t middle = Load64(s + k);
    const std::uint64_t mismatch = (Load64(s + k - 1) ^ middle) | (middle ^ Load64(s + k + 1));
    const std::uint64_t triples = ZeroBytes(mismatch);
    if (triples != 0) {
      std::size_t at = k + FirstMarkedByte(triples);
      return at < stop ? at : kNoTriple;
    }
  }
  for (; k < stop; ++k) {
    if (s[k - 1] == s[k] && s[k] == s[k + 1]) return k;
  }
  return kNoTriple;
}

#if defined(__SSE2__) && !defined(TORVEX_PORTABLE)
__m128i Load128(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One bit for each of the 16 places of two blocks, set where they hold the same byte.
unsigned SameBytes(__m128i a, __m128i b) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

// Where runs and literals end, found from which neighbouring bytes are equal, for a window of 64
// places at a time: one window serves the several packets that usually lie in it, each then
// costing a few bit operations. Near the ends of the source, where a window's loads would reach
// outside it, FindTriple and RunEnd answer instead.
class Neighbours {
 public:
  Neighbours(const std::uint8_t* s, std::size_t length) : s_(s), length_(length) {}

  // FindTriple(s, from, limit, length).
  std::size_t Triple(std::size_t from, std::size_t limit) {
    const std::size_t stop = std::min(limit, length_ - 1);
    for (std::size_t k = from; k < stop; k = base_ + kWindow) {
      if (!Covers(k) && !Load(k)) return FindTriple(s_, k, limit, length_);
      const std::uint64_t triples = triples_ >> (k - base_);
      if (triples != 0) {
        const std::size_t at = k + static_cast<std::size_t>(std::countr_zero(triples));
        return at < stop ? at : kNoTriple;
      }
    }
    return kNoTriple;
  }

  // RunEnd(s, from, limit, value) for the run of the byte before `from`.
  std::size_t RunEnd(std::size_t from, std::size_t limit) {
    for (std::size_t k = from; k < limit; k = base_ + kWindow) {
      if (!Covers(k) && !Load(k)) return codec::RunEnd(s_, k, limit, s_[from - 1]);
      const std::uint64_t differs = ~equal_ >> (k - base_);
      if (differs != 0) {
        return std::min(k + static_cast<std::size_t>(std::countr_zero(differs)), limit);
      }
    }
    return limit;
  }

 private:
  static constexpr std::size_t kWindow = 64;

  bool Covers(std::size_t k) const { return k - base_ < kWindow; }

  // Takes the window of places k to k + 63: bit j of equal_ says whether byte k + j equals the
  // one before it, bit j of triples_ whether it also equals the one after it. Needs bytes k - 1
  // to k + 64.
  bool Load(std::size_t k) {
    if (k == 0 || k + kWindow + 1 > length_) {
      base_ = kNoWindow;
      return false;
    }
    std::uint64_t equal = 0;
    std::uint64_t equal_next = 0;
    for (std::size_t block = 0; block < kWindow; block += 16) {
      const __m128i before = Load128(s_ + k + block - 1);
      const __m128i here = Load128(s_ + k + block);
      const __m128i after = Load128(s_ + k + block + 1);
      equal |= std::uint64_t{SameBytes(before, here)} << block;
      equal_next |= std::uint64_t{SameBytes(here, after)} << block;
    }
    base_ = k;
    equal_ = equal;
    triples_ = equal & equal_next;
    return true;
  }

  static constexpr std::size_t kNoWindow = ~std::size_t{0} - kWindow;

  const std::uint8_t* s_;
  std::size_t length_;
  std::size_t base_ = kNoWindow;
  std::uint64_t equal_ = 0;
  std::uint64_t triples_ = 0;
};
#endif

}  // namespace

// The packer walks the stream as alternating literal and run packets. Seen from one packet at a
// time the byte-by-byte rules come to this:
//  - a stream opens with a run when its first two bytes are equal;
//  - a literal takes bytes until it holds 127, or until a byte k equals the bytes on both sides of
//    it: then byte k - 1 leaves the literal and a run starts there;
//  - a run takes equal bytes up to 127; the byte after it, equal or not, opens a literal.
std::uint16_t PackRle(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
  const std::size_t length = source.size();
  if (length > kMaxPackLength) CallerError("PackRle: source longer than 65535 bytes");
  if (dest.size() < PackedBound(length)) CallerError("PackRle: destination too small");
  if (length == 0) return 0;

  const std::uint8_t* s = source.data();
  std::uint8_t* out = dest.data();
  std::size_t written = 0;
  const std::size_t capacity = dest.size();
  auto emit_literal = [&](std::size_t from, std::size_t to) {
    const std::size_t count = to - from;
    out[written] = static_cast<std::uint8_t>(count);
    // Short literals, most of them in a detailed picture, move as one block of 16 where both
    // buffers have room; what lands past the literal is overwritten by the packets after it, or
    // lies behind the stream.
    if (count <= 16 && from + 16 <= length && written + 17 <= capacity) {
      std::memcpy(out + written + 1, s + from, 16);
    } else {
      std::memcpy(out + written + 1, s + from, count);
    }
    written += 1 + count;
  };

#if defined(__SSE2__) && !defined(TORVEX_PORTABLE)
  Neighbours neighbours(s, length);
  const auto run_end_from = [&](std::size_t from, std::size_t limit) {
    return neighbours.RunEnd(from, limit);
  };
  const auto triple_from = [&](std::size_t from, std::size_t limit) {
    return neighbours.Triple(from, limit);
  };
#else
  const auto run_end_from = [&](std::size_t from, std::size_t limit) {
    return RunEnd(s, from, limit, s[from - 1]);
  };
  const auto triple_from = [&](std::size_t from, std::size_t limit) {
    return FindTriple(s, from, limit, length);
  };
#endif

  std::size_t at = 0;  // the first byte not yet in a packet
  std::size_t run_start = 0;
  bool in_run = length > 1 && s[0] == s[1];
  std::size_t run_end = in_run ? 2 : 0;  // the bytes before it are known to be in the run
  for (;;) {
    if (in_run) {
      run_end = run_end_from(run_end, std::min(run_start + kMaxPacket, length));
      out[written] = static_cast<std::uint8_t>(128 + (run_end - run_start));
      out[written + 1] = s[run_start];
      written += 2;
      at = run_end;
      in_run = false;
      if (at >= length) break;
    }
    const std::size_t full = std::min(at + kMaxPacket, length);
    const std::size_t triple = triple_from(at + 1, full);
    if (triple == kNoTriple) {
      emit_literal(at, full);
      at = full;
      if (at >= length) break;
      continue;
    }
    if (triple - 1 > at) emit_literal(at, triple - 1);
    run_start = triple - 1;
    run_end = triple + 1;
    in_run = true;
  }
  // A stream longer than 16 bits can count cannot be stored; no real packing gives 0.
  return written > 0xFFFF ? 0 : static_cast<std::uint16_t>(written);
}

std::uint16_t UnpackRle(std::span<const std::uint8_t> source, std::span<std::uint8_t> dest) {
  const std::uint8_t* in = source.data();
  const std::size_t in_size = source.size();
  std::uint8_t* out = dest.data();
  const std::size_t capacity = std::min<std::size_t>(dest.size(), 0xFFFF);
  std::size_t i = 0;
  std::size_t produced = 0;

  // While any packet and its bytes fit on both sides with room to spare, whole blocks are moved
  // instead of exact counts: they stay inside both buffers, and what they move beyond the packet
  // is overwritten by the packets after it.
  while (i + 1 + kBlockSlack <= in_size && produced + kBlockSlack <= capacity) {
    const unsigned control = in[i];
    if (control > 128) {
      const std::size_t count = control - 128;
      const std::uint64_t pattern = in[i + 1] * kOnes;
      if (count <= 16) {
        std::memcpy(out + produced, &pattern, 8);
        std::memcpy(out + produced + 8, &pattern, 8);
      } else {
        std::memset(out + produced, in[i + 1], 128);
      }
      produced += count;
      i += 2;
    } else {
      // Short literals are the common case in detailed pictures; long ones move 64 at a time.
      if (control <= 16) {
        std::memcpy(out + produced, in + i + 1, 16);
      } else {
        std::memcpy(out + produced, in + i + 1, 64);
        if (control > 64) std::memcpy(out + produced + 64, in + i + 65, 64);
      }
      produced += control;
      i += 1 + control;
    }
  }

  // The last packets, each checked against both ends: a damaged stream is cut where it leaves a
  // buffer.
  while (i < in_size && produced < capacity) {
    const unsigned control = in[i++];
    if (control > 128) {
      if (i >= in_size) break;
      const std::size_t count = std::min<std::size_t>(control - 128, capacity - produced);
      std::memset(out + produced, in[i++], count);
      produced += count;
    } else {
      const std::size_t count = std::min({std::size_t{control}, in_size - i, capacity - produced});
      std::memcpy(out + produced, in + i, count);
      produced += count;
      i += count;
    }
  }
  return static_cast<std::uint16_t>(produced);
}

}  // namespace torvex::codec
