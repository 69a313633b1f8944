// The Netpbm formats: PBM, PGM and PPM, plain (P1 to P3) and raw (P4 to P6), read by their own
// definition. Each sample is a fraction of its maximum value (1 to 65535), and becomes the 8-bit
// value nearest to that fraction of 255.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/qarres/image_files.h"

namespace torvex::qarres {

namespace {

// Reads one file front to back. Header must succeed before Pixels runs: it sets the kind, the size
// and the maximum, and leaves at_ where the raster begins. IsPnm must hold before Header, which
// reads the second byte without checking the length.
class PnmReader {
 public:
  explicit PnmReader(std::span<const std::uint8_t> file) : file_(file) {}

  bool Header(std::string& reason) {
    kind_ = file_[1] - '0';
    at_ = 2;
    const char* const what[] = {"width", "height", "maximum value"};
    std::uint32_t* const fields[] = {&width_, &height_, &maxval_};
    const int count = bitmap() ? 2 : 3;
    for (int i = 0; i < count; ++i) {
      SkipSpaceAndComments();
      if (!Number(*fields[i], 0xFFFFFFFF)) {
        reason = "the PNM header ends or breaks off before its " + std::string(what[i]);
        return false;
      }
    }
    // A bitmap's header stops after the height. A maximum of 1 lets it pass the range check below
    // and share the scaling in Pixels, where 0 gives 0 and 1 gives 255.
    if (bitmap()) maxval_ = 1;
    if (width_ == 0 || height_ == 0) {
      reason = "the PNM header declares " + std::to_string(width_) + "x" + std::to_string(height_) +
               " pixels; a picture has at least one";
      return false;
    }
    if (maxval_ == 0 || maxval_ > 65535) {
      reason = "the PNM header declares a maximum value of " + std::to_string(maxval_) +
               "; the format allows 1 to 65535";
      return false;
    }
    // The raster of a raw file begins after the one white-space byte that ends the header.
    if (raw()) {
      if (at_ >= file_.size() || !IsSpace(file_[at_])) {
        reason = "the PNM header does not end in a white-space byte";
        return false;
      }
      // Exactly one byte is passed, not a run of white space: a first sample of 10 or 35 would
      // look like a line feed or the start of a comment.
      ++at_;
    }
    return true;
  }

  bool Pixels(RgbaImage& image, std::string& reason) {
    image.width = width_;
    image.height = height_;
    const int channels = kind_ == 3 || kind_ == 6 ? 3 : 1;
    const std::uint64_t samples = std::uint64_t{width_} * height_ * channels;
    // Filling with 0xFF makes every pixel opaque, as the loop below writes only the three colour
    // bytes.
    image.rgba.assign(std::size_t{width_} * height_ * 4, 0xFF);
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        std::uint8_t* pixel = image.rgba.data() + (std::size_t{y} * width_ + x) * 4;
        for (int c = 0; c < channels; ++c) {
          std::uint32_t sample = 0;
          if (!Sample(x, sample)) {
            // Counts the samples before the missing one: in a colour picture 4 wide, failing at x
            // 1, y 2, c 0 gives (2 * 4 + 1) * 3 = 27.
            const std::uint64_t read = (std::uint64_t{y} * width_ + x) * channels + c;
            reason = "the PNM pixel data ends after " + std::to_string(read) + " of its " +
                     std::to_string(samples) + " samples";
            return false;
          }
          // Checked before scaling, since a larger sample would give a value above 255 that the
          // cast to 8 bits would wrap.
          if (sample > maxval_) {
            reason = "the PNM sample at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                     std::to_string(sample) + ", above the file's maximum value of " +
                     std::to_string(maxval_);
            return false;
          }
          // In a bitmap 1 is black.
          if (bitmap()) sample = 1 - sample;
          // Adding half the maximum rounds to nearest: sample 3 of 31 is (765 + 15) / 31 = 25,
          // where plain division gives 24. The largest case, 65535 * 255 + 32767, still fits in 32
          // bits.
          const auto value = static_cast<std::uint8_t>((sample * 255 + maxval_ / 2) / maxval_);
          if (channels == 1) {
            pixel[0] = pixel[1] = pixel[2] = value;
          } else {
            pixel[c] = value;
          }
        }
      }
    }
    return true;
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  bool bitmap() const { return kind_ == 1 || kind_ == 4; }
  bool raw() const { return kind_ >= 4; }
  static bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  static bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

  // A comment is skipped up to its line end, which the next pass takes as white space, so comments
  // and blanks may follow each other in any number.
  void SkipSpaceAndComments() {
    while (at_ < file_.size()) {
      if (file_[at_] == '#') {
        while (at_ < file_.size() && file_[at_] != '\n' && file_[at_] != '\r') ++at_;
      } else if (IsSpace(file_[at_])) {
        ++at_;
      } else {
        return;
      }
    }
  }

  // A decimal number; false when there is none or it exceeds `most`.
  bool Number(std::uint32_t& value, std::uint64_t most) {
    if (at_ >= file_.size() || !IsDigit(file_[at_])) return false;
    std::uint64_t n = 0;
    while (at_ < file_.size() && IsDigit(file_[at_])) {
      n = n * 10 + (file_[at_++] - '0');
      // Checked after each digit, so a long run of digits cannot overflow n; on failure value
      // keeps what it had.
      if (n > most) return false;
    }
    value = static_cast<std::uint32_t>(n);
    return true;
  }

  // The next sample of the raster, `x` being the column it belongs to.
  bool Sample(std::uint32_t x, std::uint32_t& sample) {
    if (kind_ == 1) {
      // Plain bitmap digits need no space between them.
      SkipSpaceAndComments();
      if (at_ >= file_.size() || (file_[at_] != '0' && file_[at_] != '1')) return false;
      sample = file_[at_++] - '0';
      return true;
    }
    if (!raw()) {
      SkipSpaceAndComments();
      return Number(sample, 0xFFFFFFFF);
    }
    if (kind_ == 4) {
      // Rows of bits, most significant first, each row filling whole bytes.
      if (x == 0) bit_ = 0;
      // A new byte is fetched every eighth bit and at each row's start. A row 10 wide takes two
      // bytes, and the last 6 bits of the second are dropped by the reset at x 0.
      if (bit_ == 0) {
        if (at_ >= file_.size()) return false;
        byte_ = file_[at_++];
      }
      sample = (byte_ >> (7 - bit_)) & 1;
      bit_ = (bit_ + 1) % 8;
      return true;
    }
    if (maxval_ < 256) {
      if (at_ >= file_.size()) return false;
      sample = file_[at_++];
      return true;
    }
    // at_ never passes the end of the file, so this unsigned subtraction cannot wrap. The high
    // byte comes first: 1 then 2 is 258.
    if (file_.size() - at_ < 2) return false;
    sample = std::uint32_t{file_[at_]} << 8 | file_[at_ + 1];
    at_ += 2;
    return true;
  }

  std::span<const std::uint8_t> file_;
  std::size_t at_ = 0;
  int kind_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t maxval_ = 0;
  std::uint8_t byte_ = 0;
  int bit_ = 0;
};

}  // namespace

bool IsPnm(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '6';
}

// Reads the header alone, so the size is known without allocating pixels. When IsPnm fails, reason
// is left as it was.
std::optional<ImageSize> PnmSize(std::span<const std::uint8_t> file, std::string& reason) {
  PnmReader reader(file);
  if (!IsPnm(file) || !reader.Header(reason)) return std::nullopt;
  return ImageSize{reader.width(), reader.height()};
}

std::optional<RgbaImage> DecodePnm(std::span<const std::uint8_t> file, std::string& reason) {
  PnmReader reader(file);
  RgbaImage image;
  if (!IsPnm(file) || !reader.Header(reason) || !reader.Pixels(image, reason)) return std::nullopt;
  return image;
}

}  // namespace torvex::qarres
