#include "bench/png_writer.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/fixtures.h"

namespace torvex::bench {

int WriteFrameAsPng(const std::filesystem::path& frame, int width, int height,
                    const std::filesystem::path& png) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  std::vector<png_byte> rgb(row_bytes * static_cast<std::size_t>(height));
  std::FILE* in = std::fopen(frame.c_str(), "rb");
  if (in == nullptr) return 1;
  const bool read = std::fread(rgb.data(), 1, rgb.size(), in) == rgb.size();
  std::fclose(in);
  if (!read) return 1;

  std::FILE* out = std::fopen(png.c_str(), "wb");
  if (out == nullptr) return 1;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    std::fclose(out);
    return 1;
  }
  png_init_io(writer, out);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  for (int y = 0; y < height; ++y) png_write_row(writer, rgb.data() + y * row_bytes);
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return std::fclose(out) == 0 ? 0 : 1;
}

void PngToRawFrame(const std::filesystem::path& png, const std::filesystem::path& frame, int& width,
                   int& height) {
  std::FILE* in = std::fopen(png.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot read " + png.string());
  std::vector<png_byte> rgb;  // before the jump point, so that a jump back finds it whole
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(reader))) {
    png_destroy_read_struct(&reader, &info, nullptr);
    std::fclose(in);
    throw std::runtime_error(png.string() + " is not a PNG file");
  }
  png_init_io(reader, in);
  png_read_info(reader, info);
  width = static_cast<int>(png_get_image_width(reader, info));
  height = static_cast<int>(png_get_image_height(reader, info));
  const bool rgb8 = png_get_color_type(reader, info) == PNG_COLOR_TYPE_RGB &&
                    png_get_bit_depth(reader, info) == 8;
  if (rgb8) {
    rgb.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      png_read_row(reader, rgb.data() + static_cast<std::size_t>(y) * width * 3, nullptr);
    }
  }
  png_destroy_read_struct(&reader, &info, nullptr);
  std::fclose(in);
  if (!rgb8) throw std::runtime_error(png.string() + " is not an 8-bit RGB PNG");
  WriteFile(frame, Bytes(rgb.begin(), rgb.end()));
}

}  // namespace torvex::bench
