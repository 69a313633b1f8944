#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvex {

// Reads little-endian fields from a byte buffer. Every read checks that the bytes are there; a
// read past the end fails (and leaves the reader failed) instead of inventing zeros.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - position_ : 0; }

  bool Seek(std::size_t position) {
    if (position > bytes_.size()) ok_ = false;
    if (ok_) position_ = position;
    return ok_;
  }
  bool Skip(std::size_t count) { return Seek(position_ + count); }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Take(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

  // Copies out.size() bytes; fails as a whole when they are not all there.
  bool Bytes(std::span<std::uint8_t> out) {
    if (!Has(out.size())) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[position_ + i];
    position_ += out.size();
    return true;
  }

 private:
  bool Has(std::size_t count) {
    if (ok_ && count > bytes_.size() - position_) ok_ = false;
    return ok_;
  }
  std::uint32_t Take(std::size_t count) {
    if (!Has(count)) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      value |= static_cast<std::uint32_t>(bytes_[position_ + i]) << (8 * i);
    }
    position_ += count;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

// Writes little-endian fields into a byte buffer of fixed size; the caller sizes it for the
// record, and a write past its end is a programming error caught by the bounds check.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }

  void U8(std::uint8_t value) { Put(value, 1); }
  void U16(std::uint16_t value) { Put(value, 2); }
  void U32(std::uint32_t value) { Put(value, 4); }
  void I32(std::int32_t value) { Put(static_cast<std::uint32_t>(value), 4); }
  void Bytes(std::span<const std::uint8_t> in) {
    if (!ok_ || in.size() > bytes_.size() - position_) {
      ok_ = false;
      return;
    }
    for (std::size_t i = 0; i < in.size(); ++i) bytes_[position_ + i] = in[i];
    position_ += in.size();
  }

 private:
  void Put(std::uint32_t value, std::size_t count) {
    if (!ok_ || count > bytes_.size() - position_) {
      ok_ = false;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      bytes_[position_ + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    position_ += count;
  }

  std::span<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace torvex
