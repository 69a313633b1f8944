/*
 * Turns screen pictures into PNG bytes or files and reads PNGs back as RGB. Palette-indexed
 * screens go through the png:: encoder, either into memory or streamed block by block to disk. RGB
 * pictures go through libpng, whose callbacks work on byte vectors, so the RGB file functions only
 * move a whole buffer to or from disk. A libpng error jumps back to the setjmp of the function
 * that began the work, which frees the structs and returns an empty result.
 */
#include "platform/display/png_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dos/file_services.h"

namespace torvex::display {
namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Passed because libpng, given a null flush function, falls back on one that treats the io pointer
// as a FILE*, and here it is a vector.
void NoFlush(png_structp) {}

struct ReadCursor {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};

void TakeBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
  // The position never passes the size, so the subtraction cannot wrap. png_error does not return:
  // it jumps to the setjmp in DecodePng, and the copy below is not reached.
  if (length > cursor->bytes->size() - cursor->position) png_error(png, "truncated");
  std::memcpy(data, cursor->bytes->data() + cursor->position, length);
  cursor->position += length;
}

// A page usually compresses to a few tens of kilobytes; a buffer of this size hands most of them
// to the system in one write.
constexpr std::size_t kPageWriteBuffer = std::size_t{64} * 1024;

}  // namespace

std::vector<std::uint8_t> EncodePng(const IndexedScreen& image) {
  return png::EncodeIndexedPng(image.Image()).bytes;
}

png::PngWrite WritePngFile(const std::filesystem::path& path, const IndexedScreen& image) {
  if (image.width <= 0 || image.height <= 0) return {.ok = false, .reason = "no graphics screen"};
  // Straight to the file: a page is written once, and the bytes need not be held. It is created
  // as the file services create theirs: a symbolic link planted at the name is replaced by the
  // file, not followed.
  const int fd = dos::CreateReplacingLink(path);
  if (fd < 0) return {.ok = false, .reason = std::strerror(errno)};
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // A failed fdopen leaves the descriptor open and ours to close; errno is kept first because
    // close may change it.
    const int error = errno;
    ::close(fd);
    return {.ok = false, .reason = std::strerror(error)};
  }
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(file, nullptr, _IOFBF, kPageWriteBuffer);
  int write_error = 0;
  png::PngWrite written = png::WriteIndexedPng(
      image.Image(), [file, &write_error](std::span<const std::uint8_t> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) return true;
        write_error = errno;
        return false;
      });
  // fclose writes out what is still buffered, so a full disk may show only here. An earlier
  // failure keeps its own reason.
  if (std::fclose(file) != 0 && written.ok) return {.ok = false, .reason = std::strerror(errno)};
  if (write_error != 0) written.reason = std::strerror(write_error);
  return written;
}

std::vector<std::uint8_t> EncodePng(const RgbImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return out;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.clear();
    return out;
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<RgbImage> DecodePng(const std::vector<std::uint8_t>& bytes) {
  // The comparison consumes nothing, so the cursor still starts at 0 and libpng reads the
  // signature itself.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  RgbImage image;
  ReadCursor cursor{&bytes, 0};
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &cursor, TakeBytes);
  png_read_info(png, info);
  // Together these bring palette, grey, 16-bit and alpha pictures to 8-bit RGB. They must be
  // requested before png_read_update_info, which recomputes the row size from them.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  // Rows are read straight into an unpadded buffer, so a row must be exactly three bytes per
  // pixel: 960 for a width of 320.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(image.width) * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    png_read_row(png, image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

bool WritePngFile(const std::filesystem::path& path, const RgbImage& image) {
  const std::vector<std::uint8_t> bytes = EncodePng(image);
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  // A failed open, write or close each leaves the stream failed, so one test at the end covers all
  // three.
  return !out.fail();
}

std::optional<RgbImage> ReadPngFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  return DecodePng(bytes);
}

}  // namespace torvex::display
