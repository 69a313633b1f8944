/*
 * Writes rows of palette indices as a PNG through libpng, passing the bytes to a sink as they are
 * made. WriteIndexedPng checks the image, copies the palette and owns the libpng structures, while
 * WriteSteps makes the calls that may fail and long-jump back into it. One WriteContext is both
 * libpng's error pointer and its I/O pointer, so it carries the sink in and the first error
 * message out. EncodeIndexedPng takes the same path with a sink that appends to a vector.
 */
#include "png/indexed_png.h"

#include <png.h>
#include <zlib.h>

namespace torvex::png {
namespace {

struct WriteContext {
  const ByteSink* sink = nullptr;
  std::string error;
};

// Must not return, since libpng cannot go on after an error: the jump lands at the setjmp in
// WriteSteps. An earlier message is kept, as it names the first cause.
void OnError(png_structp png, png_const_charp message) {
  auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
  if (context->error.empty()) context->error = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ToSink(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
  // A refusal becomes a libpng error, which ends WriteSteps with false instead of compressing the
  // remaining rows for nothing.
  if (!(*context->sink)(std::span<const std::uint8_t>(data, length))) {
    png_error(png, "the bytes could not be written");
  }
}

void NoFlush(png_structp) {}

// The header gives the strategy as a bare number; the build stops here if it differs from zlib's.
static_assert(kDeflateLevel == 6 && kDeflateStrategy == Z_RLE);

// libpng reports errors by a long jump, so the steps that can fail run in a function that owns
// nothing with a destructor; what they make lives in the caller's objects.
bool WriteSteps(png_structp png, png_infop info, const IndexedImage& image, const png_color* colors,
                WriteContext* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, context, ToSink, NoFlush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colors, static_cast<int>(kPaletteSize));
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, kDeflateLevel);
  png_set_compression_strategy(png, kDeflateStrategy);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.rows[y]);
  png_write_end(png, info);
  return true;
}

}  // namespace

PngWrite WriteIndexedPng(const IndexedImage& image, const ByteSink& sink) {
  if (image.width == 0 || image.height == 0 || image.rows.size() < image.height) {
    return {.ok = false, .reason = "the image has no pixels"};
  }
  std::array<png_color, kPaletteSize> colors{};
  for (std::size_t i = 0; i < kPaletteSize; ++i) {
    colors[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
  }
  WriteContext context{.sink = &sink, .error = {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
  if (png == nullptr) return {.ok = false, .reason = "libpng cannot start: out of memory"};
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) context.error = "out of memory";
  const bool ok = info != nullptr && WriteSteps(png, info, image, colors.data(), &context);
  png_destroy_write_struct(&png, &info);
  if (ok) return {.ok = true, .reason = {}};
  return {.ok = false, .reason = context.error};
}

EncodedPng EncodeIndexedPng(const IndexedImage& image, std::size_t expected_size) {
  EncodedPng encoded;
  encoded.bytes.reserve(expected_size);
  const PngWrite written = WriteIndexedPng(image, [&](std::span<const std::uint8_t> bytes) {
    encoded.bytes.insert(encoded.bytes.end(), bytes.begin(), bytes.end());
    return true;
  });
  encoded.ok = written.ok;
  encoded.reason = written.reason;
  // A failed write may already have delivered its first bytes, and a partial file is not handed
  // out.
  if (!encoded.ok) encoded.bytes.clear();
  return encoded;
}

}  // namespace torvex::png
