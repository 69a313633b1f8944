#include "tests/qarres/qarres_run.h"

#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace torvex::test {

QarresRun RunQarres(const TempDir& dir, std::string_view shell_arguments) {
  QarresRun run;
  const std::string err_file = (dir / ".qarres-stderr").string();
  const std::string command = "cd '" + dir.path().string() + "' && '" QARRES_BIN "' " +
                              std::string(shell_arguments) + " </dev/null 2>'" + err_file + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot start " << command;
    return run;
  }
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_file, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  std::remove(err_file.c_str());
  return run;
}

Bytes SamplePaletteFile() {
  std::ifstream in(TORVEX_SAMPLES_DIR "/QARVGA.PAL", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<Rgb> SamplePaletteColors() {
  const Bytes file = SamplePaletteFile();
  std::vector<Rgb> colors;
  const std::size_t count = file[0] | std::size_t{file[1]} << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &file[2 + i * 4];
    colors.push_back({entry[2], entry[1], entry[0]});
  }
  return colors;
}

EntryBytes EntryOf(const Bytes& library_file, std::string_view name) {
  const library::LibraryIndex index = IndexOf(library_file);
  const std::optional<int> slot = library::FindSlot(index, name);
  if (!slot) return {};
  const library::IndexEntry& entry = index[static_cast<std::size_t>(*slot)];
  EntryBytes bytes;
  const auto start = static_cast<std::size_t>(entry.Start);
  if (start + entry.Clen <= library_file.size()) {
    bytes.stored.assign(library_file.begin() + static_cast<std::ptrdiff_t>(start),
                        library_file.begin() + static_cast<std::ptrdiff_t>(start + entry.Clen));
  }
  bytes.rlen = entry.Rlen;
  bytes.chk = entry.Chk;
  bytes.width = entry.Width;
  bytes.height = entry.Height;
  bytes.compressed = entry.Compressed;
  return bytes;
}

namespace {

void Put16(Bytes& out, std::uint32_t v) { PutU16(out, v); }

Bytes SimplifiedPng(png_image& image, const void* pixels, const void* colormap) {
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
  out.resize(size);
  return out;
}

}  // namespace

Bytes PngFile(const IndexedImage& image, bool with_alpha, std::uint8_t alpha) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = with_alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Bytes pixels;
  for (std::uint8_t index : image.indices) {
    const Rgb& c = image.colors[index];
    pixels.insert(pixels.end(), {c.r, c.g, c.b});
    if (with_alpha) pixels.push_back(alpha);
  }
  return SimplifiedPng(png, pixels.data(), nullptr);
}

RgbPicture DecodeRgbPng(const Bytes& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  RgbPicture picture;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
    ADD_FAILURE() << "not a PNG";
    return picture;
  }
  png.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(png));
  EXPECT_TRUE(png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr));
  return picture;
}

Bytes PalettePng(const IndexedImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = static_cast<png_uint_32>(image.colors.size());
  Bytes colormap;
  for (const Rgb& c : image.colors) colormap.insert(colormap.end(), {c.r, c.g, c.b});
  return SimplifiedPng(png, image.indices.data(), colormap.data());
}

Bytes GifFile(const IndexedImage& image) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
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
  Bytes codes;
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

Bytes TgaFile(const IndexedImage& image) {
  Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // uncompressed true colour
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

Bytes PpmFile(const IndexedImage& image) {
  const std::string header =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  Bytes out(header.begin(), header.end());
  for (std::uint8_t index : image.indices) {
    const Rgb& c = image.colors[index];
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  return out;
}

Bytes BitFieldBmp(const IndexedImage& image, std::uint32_t header_size) {
  BmpFile bmp;
  bmp.header_size = header_size;
  bmp.width = image.width;
  bmp.height = image.height;
  bmp.bits = 32;
  bmp.compression = 3;
  bmp.pixels = StoreTrueColor(image, 32);
  Bytes file = EncodeBmp(bmp);
  // The masks behind the first 40 bytes of the header: red, green, blue, alpha.
  const std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  for (std::size_t m = 0; m < 4; ++m) {
    for (std::size_t b = 0; b < 4; ++b) {
      file[14 + 40 + m * 4 + b] = static_cast<std::uint8_t>(masks[m] >> (8 * b));
    }
  }
  return file;
}

Rgb Expand555(const Rgb& color) {
  auto expand = [](std::uint8_t v) {
    const unsigned five = v >> 3;
    return static_cast<std::uint8_t>(five << 3 | five >> 2);
  };
  return {expand(color.r), expand(color.g), expand(color.b)};
}

Bytes Rgb555Bmp(const IndexedImage& image) {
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
