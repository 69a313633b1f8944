/*
 * Runs the program under test through a shell, and makes and reads the files the tests compare.
 * Plain PNG files go through libpng's simplified interface in SimplifiedPng. Those with 16-bit
 * samples, a chosen bit depth, interlacing or indices outside the palette need the lower-level
 * calls. There the public function creates and destroys the libpng structures, an inner function
 * makes the calls that may jump out on an error, and AppendPng collects the output. Failures are
 * recorded in the running test and the helper still returns a value.
 */
#include "tests/qarres/qarres_run.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace torvex::test {

// The arguments go to the shell as they stand, so callers quote names with spaces themselves.
// Standard output comes back through the pipe; popen carries only one stream, so standard error
// goes to a file. Input is /dev/null, so the program cannot wait for a terminal.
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
  // The value -1 stands for a shell that did not exit normally, which no real exit code can equal.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_file, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  // Removed so that the file does not turn up when a test lists the directory.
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
  // The count is two bytes, low byte first, and the shift binds tighter than the OR: bytes 10h and
  // 00h give 16.
  const std::size_t count = file[0] | std::size_t{file[1]} << 8;
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of four bytes follow the count, so entry 15 starts at byte 62. They hold blue, green
    // and red in that order, and the fourth byte is not used.
    const std::uint8_t* entry = &file[2 + i * 4];
    colors.push_back({entry[2], entry[1], entry[0]});
  }
  return colors;
}

// Returns the bytes as the library holds them, without unpacking. An unknown name gives an empty
// result. If the entry's range runs past the end of the file, only the stored bytes stay empty and
// the other fields are still filled.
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

Bytes SimplifiedPng(png_image& image, const void* pixels, const void* colormap) {
  png_alloc_size_t size = 0;
  // The first call only measures, so the buffer can be allocated before the second one writes. The
  // row stride of 0 means rows follow each other without gaps.
  EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colormap));
  // The second call sets size to the number of bytes it wrote, and the buffer is cut to that.
  out.resize(size);
  return out;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  // The pointer is the Bytes object given to png_set_write_fn. libpng calls this many times for
  // one file, so the data is appended.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The libpng steps, in a function of their own for its long jump on an error.
bool WritePng16(png_structp png, png_infop info, int width, int height, int color_type,
                std::vector<png_byte>* rows, Bytes* out) {
  // setjmp returns 0 when first called. An error in a later libpng call jumps back here with a
  // non-zero value, and the function reports false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
               color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The row length follows from the data, so rows must hold exactly height rows of equal length.
  // Three RGB pixels, for example, take 18 bytes.
  const std::size_t row_bytes = rows->size() / static_cast<std::size_t>(height);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, rows->data() + static_cast<std::size_t>(y) * row_bytes);
  }
  png_write_end(png, info);
  return true;
}

bool WritePalettePng(png_structp png, png_infop info, const IndexedImage& image, int bit_depth,
                     const Bytes& alphas, bool interlaced, Bytes* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendPng, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), bit_depth, PNG_COLOR_TYPE_PALETTE,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> entries;
  for (const Rgb& c : image.colors) entries.push_back({c.r, c.g, c.b});
  png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
  // The alphas belong to the first palette entries; entries beyond the end of the list count as
  // opaque.
  if (!alphas.empty()) {
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_set_check_for_invalid_index(png, 0);  // indices past the palette are written as they are
  png_write_info(png, info);
  // The indices are held one to a byte, and packing lets libpng squeeze them into 1, 2 or 4 bits.
  png_set_packing(png);
  // Adam7 takes seven passes and a plain file one. Every pass is given all the rows, and libpng
  // picks the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < image.height; ++y) {
      png_write_row(png, image.indices.data() + static_cast<std::size_t>(y) * image.width);
    }
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

Bytes RawPalettePng(const IndexedImage& image, int bit_depth, const Bytes& alphas,
                    bool interlaced) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // EXPECT lets the function go on after a failure, so the libpng structures are destroyed either
  // way.
  EXPECT_TRUE(WritePalettePng(png, info, image, bit_depth, alphas, interlaced, &out));
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes RgbaPng(int width, int height, const Bytes& rgba) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGBA;
  return SimplifiedPng(png, rgba.data(), nullptr);
}

Bytes Png16File(int width, int height, int color_type, const std::vector<std::uint16_t>& samples) {
  std::vector<png_byte> rows;
  for (std::uint16_t sample : samples) {
    // PNG stores 16-bit samples high byte first, so 1234h becomes 12h and then 34h.
    rows.push_back(static_cast<png_byte>(sample >> 8));
    rows.push_back(static_cast<png_byte>(sample));
  }
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  EXPECT_TRUE(WritePng16(png, info, width, height, color_type, &rows, &out));
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes PngFile(const IndexedImage& image, bool with_alpha, std::uint8_t alpha) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = with_alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Bytes pixels;
  // Indices are replaced by their colours, so the file has no palette. With alpha, every pixel
  // gets the same value beside its unchanged colour.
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
  // The format must be set before the size is computed, since PNG_IMAGE_SIZE depends on it: RGB
  // takes three bytes per pixel.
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
  // Here the pixels are the indices themselves, one byte each, and the colours travel separately
  // in the colour map.
  return SimplifiedPng(png, image.indices.data(), colormap.data());
}

}  // namespace torvex::test
