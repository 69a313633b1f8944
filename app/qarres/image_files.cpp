#include "app/qarres/image_files.h"

#include <png.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "png/indexed_png.h"

namespace torvex::qarres {

namespace {

// Low byte first, as BMP fields are stored; bits above the sixteenth are dropped.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Low half first: 2835 is 0B13h and goes out as 13 0B 00 00.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

struct PngReadContext {
  std::span<const std::uint8_t> file;
  std::size_t position = 0;
  std::string error;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool palette = false;
  // Where the pixels go, four bytes each or, with `colours`, one index each; null: the header only.
  std::vector<std::uint8_t>* pixels = nullptr;
  std::array<std::array<std::uint8_t, 4>, 256>* colours = nullptr;
};

void ReadFromSpan(png_structp png, png_bytep data, png_size_t length) {
  auto* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
  // position never passes the file size, so the subtraction cannot wrap, whereas position + length
  // could. png_error does not return, so the copy below runs only when the bytes are there.
  if (length > context->file.size() - context->position) {
    png_error(png, "the file ends inside the image");
  }
  std::memcpy(data, context->file.data() + context->position, length);
  context->position += length;
}

void OnPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
  // Keeps the first message, the one nearest the cause. The handler has to leave by the jump, as
  // libpng does not allow an error function to return.
  if (context->error.empty()) context->error = message;
  png_longjmp(png, 1);
}
// Dropped, so a file that merely draws warnings still decodes and libpng prints nothing itself.
void OnPngWarning(png_structp, png_const_charp) {}

bool ReadPngSteps(png_structp png, png_infop info, PngReadContext* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, context, ReadFromSpan);
  png_read_info(png, info);
  context->width = png_get_image_width(png, info);
  context->height = png_get_image_height(png, info);
  context->palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  if (context->pixels == nullptr) return true;

  std::size_t pixel_bytes = 4;
  if (context->colours != nullptr) {
    if (!context->palette) png_error(png, "not a palette image");
    png_set_packing(png);  // one index to a byte
    pixel_bytes = 1;
    // The entries past the palette's count are left black, as libpng's expansion reads them.
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    png_get_tRNS(png, info, &alphas, &alpha_count, nullptr);
    for (int i = 0; i < 256; ++i) {
      std::array<std::uint8_t, 4>& colour = (*context->colours)[static_cast<std::size_t>(i)];
      if (i < count) colour = {entries[i].red, entries[i].green, entries[i].blue, 0xFF};
      colour[3] = i < alpha_count ? alphas[i] : 0xFF;
    }
  } else {
    png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t row_bytes = std::size_t{context->width} * pixel_bytes;
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row layout");
  context->pixels->resize(row_bytes * context->height);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < context->height; ++y) {
      png_read_row(png, context->pixels->data() + std::size_t{y} * row_bytes, nullptr);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

// Reads the header and, where `context` says where they go, the pixels; false, with `reason` set,
// when the file is not a PNG that decodes.
bool ReadPng(PngReadContext& context, std::string& reason) {
  if (!IsPng(context.file)) {
    reason = "not a PNG file";
    return false;
  }
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  // A hostile header may claim any size; the caller checks the size before asking for pixels.
  png_set_user_limits(png, 1u << 16, 1u << 16);
  const bool ok = ReadPngSteps(png, info, &context);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) reason = "damaged PNG (" + context.error + ")";
  return ok;
}

std::optional<RgbaImage> StbDecode(std::span<const std::uint8_t> file, std::string& reason) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // The pixels come as the file holds them, and are made RGBA here: the library's own change of
  // channels takes 16-bit PNM samples for 8-bit ones and reads past what it allocated.
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 0);
  if (pixels == nullptr) {
    reason = std::string("the image does not decode (") + stbi_failure_reason() + ")";
    return std::nullopt;
  }
  if (channels < 1 || channels > 4) {
    stbi_image_free(pixels);
    reason = "the image has " + std::to_string(channels) + " channels";
    return std::nullopt;
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t count = std::size_t{image.width} * image.height;
  image.rgba.resize(count * 4);
  const auto per_pixel = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < count; ++i) {
    const stbi_uc* in = pixels + i * per_pixel;
    std::uint8_t* out = image.rgba.data() + i * 4;
    // One channel is grey, two grey and alpha, three red, green and blue.
    const bool grey = channels <= 2;
    out[0] = in[0];
    out[1] = grey ? in[0] : in[1];
    out[2] = grey ? in[0] : in[2];
    out[3] = channels == 2 ? in[1] : channels == 4 ? in[3] : 0xFF;
  }
  stbi_image_free(pixels);
  return image;
}

}  // namespace

bool IsPng(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return file.size() >= 8 && std::equal(kSignature, kSignature + 8, file.begin());
}

// Two letters are a weak sign: other data may begin with them too, so a true result still leaves
// the reading to decide.
bool IsBmp(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

std::vector<std::uint8_t> EncodeIndexedPng(const IndexedRows& rows,
                                           const bmp::GamePalette& palette) {
  std::array<png::Rgb, png::kPaletteSize> colors{};
  for (std::size_t i = 0; i < palette.PaletteCount && i < colors.size(); ++i) {
    colors[i] = {palette.entries[i].red, palette.entries[i].green, palette.entries[i].blue};
  }
  std::vector<const std::uint8_t*> row_starts(rows.height);
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    const std::uint32_t stored_row = rows.bottom_up ? rows.height - 1 - y : y;
    row_starts[y] = rows.bytes.data() + std::size_t{stored_row} * rows.stride;
  }
  png::EncodedPng encoded = png::EncodeIndexedPng(
      {.width = rows.width, .height = rows.height, .palette = colors, .rows = row_starts},
      rows.width * std::size_t{rows.height} / 2 + 1024);
  // Our own rows and sizes cannot make libpng fail but by running out of memory.
  if (!encoded.ok) throw std::bad_alloc();
  return std::move(encoded.bytes);
}

std::vector<std::uint8_t> EncodeIndexedBmp(const IndexedRows& rows,
                                           const bmp::GamePalette& palette) {
  constexpr std::uint32_t kPixelOffset = 14 + 40 + bmp::kColorTableSize;
  const auto image_size = static_cast<std::uint32_t>(rows.stride * rows.height);
  std::vector<std::uint8_t> out;
  out.reserve(kPixelOffset + image_size);
  out.push_back('B');
  out.push_back('M');
  PutU32(out, kPixelOffset + image_size);
  // Two reserved 16-bit fields, written as one.
  PutU32(out, 0);
  PutU32(out, kPixelOffset);
  PutU32(out, 40);
  PutU32(out, rows.width);
  PutU32(out, rows.height);  // positive: bottom row first
  PutU16(out, 1);
  PutU16(out, 8);
  PutU32(out, 0);  // uncompressed
  PutU32(out, image_size);
  PutU32(out, 2835);  // 72 dots per inch
  PutU32(out, 2835);
  // Zero colours used stands for the full table at 8 bits per pixel, and the zero after it marks
  // no colour as more important.
  PutU32(out, 0);
  PutU32(out, 0);
  for (std::size_t i = 0; i < bmp::kColorCount; ++i) {
    const bmp::PaletteEntry entry =
        i < palette.PaletteCount ? palette.entries[i] : bmp::PaletteEntry{};
    // BMP tables run blue, green, red and a spare byte, the reverse of the PNG palette order.
    out.push_back(entry.blue);
    out.push_back(entry.green);
    out.push_back(entry.red);
    out.push_back(0);
  }
  // Takes exactly image_size bytes; rows.bytes must hold at least that many, and more are left
  // out.
  out.insert(out.end(), rows.bytes.begin(), rows.bytes.begin() + image_size);
  return out;
}

std::optional<ImageSize> PngSize(std::span<const std::uint8_t> file, std::string& reason) {
  PngReadContext context;
  context.file = file;
  if (!ReadPng(context, reason)) return std::nullopt;
  return ImageSize{context.width, context.height, context.palette};
}

std::optional<RgbaImage> DecodePng(std::span<const std::uint8_t> file, std::string& reason) {
  RgbaImage image;
  PngReadContext context;
  context.file = file;
  context.pixels = &image.rgba;
  if (!ReadPng(context, reason)) return std::nullopt;
  image.width = context.width;
  image.height = context.height;
  return image;
}

std::optional<PaletteImage> DecodePalettePng(std::span<const std::uint8_t> file,
                                             std::string& reason) {
  PaletteImage image;
  PngReadContext context;
  context.file = file;
  context.pixels = &image.indices;
  context.colours = &image.colours;
  if (!ReadPng(context, reason)) return std::nullopt;
  image.width = context.width;
  image.height = context.height;
  return image;
}

std::optional<ImageSize> StbSize(std::span<const std::uint8_t> file, std::string& reason) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // stb_image takes the length as an int, so the size is tested before the cast on the next line.
  if (file.size() > static_cast<std::size_t>(INT32_MAX) ||
      stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &width, &height,
                            &channels) == 0) {
    reason = "not an image in a format read here (PNG, BMP, GIF, TGA, PNM)";
    return std::nullopt;
  }
  return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<RgbaImage> DecodeWithStb(std::span<const std::uint8_t> file, std::string& reason) {
  std::optional<RgbaImage> image = StbDecode(file, reason);
  if (!image) return image;
  // stb_image takes every byte past the end of its input for a zero and so invents the pixels of
  // a cut file. Behind a file that is whole, other bytes change nothing; behind a cut one they
  // become pixels.
  std::vector<std::uint8_t> padded(file.begin(), file.end());
  padded.resize(file.size() + 256, 0xFF);
  std::string ignored;
  const std::optional<RgbaImage> again = StbDecode(padded, ignored);
  if (!again || again->rgba != image->rgba) {
    reason = "the file ends inside its pixel data: it is cut short";
    return std::nullopt;
  }
  return image;
}

}  // namespace torvex::qarres
