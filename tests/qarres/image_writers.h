#pragma once

// Image files of the formats qarres imports, written byte by byte for tests and fuzz seeds: GIF,
// TGA, PNM, and BMP kinds that only the import reads (bit fields behind 108- and 124-byte
// headers, 16-bit pixels).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/bmp/bmp_writer.h"

namespace torvex::test {

using ImageBytes = std::vector<std::uint8_t>;

inline void Put16(ImageBytes& out, std::uint32_t v) { PutU16(out, v); }

inline ImageBytes GifFile(const IndexedImage& image) {
  ImageBytes out = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(out, static_cast<std::uint32_t>(image.width));
  Put16(out, static_cast<std::uint32_t>(image.height));
  out.insert(out.end(), {0xF7, 0, 0});  // a global table of 256 colours
  for (std::size_t i = 0; i < 256; ++i) {
    const Rgb c = i < image.colors.size() ? image.colors[i] : Rgb{};
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  out.push_back(',');
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(image.width));
  Put16(out, static_cast<std::uint32_t>(image.height));
  out.push_back(0);
  out.push_back(8);  // the LZW minimum code size
  // Codes of 9 bits throughout: a clear code before the table would grow past them.
  ImageBytes codes;
  std::uint32_t bits = 0;
  int count = 0;
  auto emit = [&](std::uint32_t code) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      codes.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  };
  int since_clear = 0;
  emit(256);
  for (std::uint8_t index : image.indices) {
    if (since_clear == 250) {
      emit(256);
      since_clear = 0;
    }
    emit(index);
    ++since_clear;
  }
  emit(257);
  if (count > 0) codes.push_back(static_cast<std::uint8_t>(bits));
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, codes.size() - at);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
               codes.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  out.push_back(0);
  out.push_back(';');
  return out;
}

inline ImageBytes TgaFile(const IndexedImage& image) {
  ImageBytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // uncompressed true colour
  Put16(out, static_cast<std::uint32_t>(image.width));
  Put16(out, static_cast<std::uint32_t>(image.height));
  out.push_back(24);
  out.push_back(0);  // origin at the bottom left: rows bottom first
  for (int row = image.height - 1; row >= 0; --row) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb& c = image.colors[image.At(x, row)];
      out.insert(out.end(), {c.b, c.g, c.r});
    }
  }
  return out;
}

// With `sixteen_bits`, each sample is two bytes (most significant first), the colour's value
// times 257, which stands for the same colour.
inline ImageBytes PpmFile(const IndexedImage& image, bool sixteen_bits = false) {
  const std::string header = "P6\n" + std::to_string(image.width) + " " +
                             std::to_string(image.height) +
                             (sixteen_bits ? "\n65535\n" : "\n255\n");
  ImageBytes out(header.begin(), header.end());
  for (std::uint8_t index : image.indices) {
    const Rgb& c = image.colors[index];
    for (std::uint8_t sample : {c.r, c.g, c.b}) {
      out.push_back(sample);
      if (sixteen_bits) out.push_back(sample);
    }
  }
  return out;
}

inline ImageBytes BitFieldBmp(const IndexedImage& image, std::uint32_t header_size) {
  BmpFile bmp;
  bmp.header_size = header_size;
  bmp.width = image.width;
  bmp.height = image.height;
  bmp.bits = 32;
  bmp.compression = 3;
  bmp.pixels = StoreTrueColor(image, 32);
  ImageBytes file = EncodeBmp(bmp);
  // The masks behind the first 40 bytes of the header: red, green, blue, alpha.
  const std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  for (std::size_t m = 0; m < 4 && 40 + m * 4 < header_size; ++m) {
    for (std::size_t b = 0; b < 4; ++b) {
      file[14 + 40 + m * 4 + b] = static_cast<std::uint8_t>(masks[m] >> (8 * b));
    }
  }
  return file;
}

inline Rgb Expand555(const Rgb& color) {
  auto expand = [](std::uint8_t v) {
    const unsigned five = v >> 3;
    return static_cast<std::uint8_t>(five << 3 | five >> 2);
  };
  return {expand(color.r), expand(color.g), expand(color.b)};
}

inline ImageBytes Rgb555Bmp(const IndexedImage& image) {
  BmpFile bmp;
  bmp.width = image.width;
  bmp.height = image.height;
  bmp.bits = 16;
  const std::size_t stride = Stride(static_cast<std::size_t>(image.width) * 2);
  bmp.pixels.assign(stride * static_cast<std::size_t>(image.height), 0);
  for (int row = 0; row < image.height; ++row) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb& c = image.colors[image.At(x, image.height - 1 - row)];
      const unsigned value = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
      bmp.pixels[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x) * 2] =
          static_cast<std::uint8_t>(value);
      bmp.pixels[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x) * 2 + 1] =
          static_cast<std::uint8_t>(value >> 8);
    }
  }
  return EncodeBmp(bmp);
}

}  // namespace torvex::test
