/*
 * Moves pictures between a file of raw frames and 8-bit palette PNGs, through libpng. One path
 * reads raw frames and writes PNGs: in sequence until no whole frame is left, or on several
 * threads that compute where each frame lies and share one descriptor. Both end in WritePng and
 * report failure by exit code. The other path decodes a PNG and appends it as a raw frame, which
 * makes the input of the first; it reports failure by throwing.
 */
#include "bench/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "png/indexed_png.h"

namespace torvex::bench {
namespace {

// Raw frame: width and height as 32-bit little-endian numbers, the palette, the indices.
bool ReadRawFrame(std::FILE* in, IndexedFrame& frame) {
  std::uint8_t size[8];
  // At the end of the file nothing is read here, which is how the loop in WriteFramesAsPng comes
  // to its end.
  if (std::fread(size, 1, sizeof size, in) != sizeof size) return false;
  // Lowest byte first: 0x40 0x01 0x00 0x00 gives 64 + 256 = 320.
  frame.width = size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24;
  frame.height = size[4] | size[5] << 8 | size[6] << 16 | size[7] << 24;
  // Resized for each frame, since frames read one after another may differ in size; the length of
  // the read below follows from it.
  frame.indices.resize(static_cast<std::size_t>(frame.width) * frame.height);
  return std::fread(frame.palette.data(), 1, frame.palette.size(), in) == frame.palette.size() &&
         std::fread(frame.indices.data(), 1, frame.indices.size(), in) == frame.indices.size();
}

// With the palette these fix the size of a frame on disk: 320x200 takes 8 + 768 + 64000 = 64776
// bytes.
constexpr std::size_t kFrameHeaderBytes = 8;
constexpr std::size_t kPaletteBytes = 768;

bool WritePng(const IndexedFrame& frame, const std::filesystem::path& png,
              const PngSettings& settings) {
  std::FILE* out = std::fopen(png.c_str(), "wb");
  if (out == nullptr) return false;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = writer != nullptr ? png_create_info_struct(writer) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so every failure below ends in this
  // one branch. The order of the test matters: without a writer `info` is null as well, and
  // png_jmpbuf is not reached.
  if (info == nullptr || setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(writer, out);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(frame.width),
               static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i] = {frame.palette[3 * i], frame.palette[3 * i + 1], frame.palette[3 * i + 2]};
  }
  png_set_PLTE(writer, info, palette, 256);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(writer, settings.level);
  png_set_compression_strategy(writer, settings.strategy);
  png_write_info(writer, info);
  for (int y = 0; y < frame.height; ++y) {
    png_write_row(writer, frame.indices.data() + static_cast<std::size_t>(y) * frame.width);
  }
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  // Closing flushes what stdio still holds, so a full disk may show only here.
  return std::fclose(out) == 0;
}

// Reads at an explicit offset and leaves the descriptor's own position alone, which lets the
// workers share one descriptor. pread may return less than asked, hence the loop; an end of file
// before `length` bytes counts as failure.
bool ReadAll(int fd, std::uint8_t* into, std::size_t length, off_t at) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, into, length, at);
    if (got <= 0) return false;
    into += got;
    length -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

}  // namespace

PngSettings PageSettings() { return {png::kDeflateLevel, png::kDeflateStrategy}; }

PngSettings QarresSettings() { return {Z_DEFAULT_COMPRESSION, Z_RLE}; }

int WriteFramesOnThreads(const std::filesystem::path& frames, const std::filesystem::path& dir,
                         int threads) {
  const int fd = ::open(frames.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::uint8_t size[kFrameHeaderBytes];
  struct stat status {};
  if (!ReadAll(fd, size, sizeof size, 0) || ::fstat(fd, &status) != 0) {
    ::close(fd);
    return 1;
  }
  // Only the first frame's header is read; its size is taken for all the frames, which makes their
  // offsets computable.
  const int width = size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24;
  const int height = size[4] | size[5] << 8 | size[6] << 16 | size[7] << 24;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const std::size_t frame_bytes = kFrameHeaderBytes + kPaletteBytes + pixels;
  const auto file_bytes = static_cast<std::size_t>(status.st_size);
  // The file must be a whole number of frames: 1024 of 320x200 make 66330624 bytes, and a single
  // byte more is refused.
  if (file_bytes == 0 || file_bytes % frame_bytes != 0) {
    ::close(fd);
    return 1;
  }
  const std::size_t count = file_bytes / frame_bytes;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  // Run by each thread with its own frame buffer; only the descriptor, the counter and the flag
  // are shared.
  auto work = [&] {
    IndexedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.indices.resize(pixels);
    // The atomic increment gives each index to one thread only. After a failure the others finish
    // the picture in hand and take no further one.
    for (std::size_t i = next++; i < count && ok; i = next++) {
      // Skips the frame's header: frame 2 of 320x200 has its palette at 2 * 64776 + 8 = 129560.
      const auto at = static_cast<off_t>(i * frame_bytes + kFrameHeaderBytes);
      char name[32];
      std::snprintf(name, sizeof name, "%04zu.png", i);
      if (!ReadAll(fd, frame.palette.data(), kPaletteBytes, at) ||
          !ReadAll(fd, frame.indices.data(), pixels, at + static_cast<off_t>(kPaletteBytes)) ||
          !WritePng(frame, dir / name, QarresSettings())) {
        ok = false;
      }
    }
  };
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread works too; with `threads` at 1 or less it does
  // everything alone.
  for (int t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  // The workers use the descriptor and this function's locals by reference, so all must have ended
  // before either goes.
  for (std::thread& worker : workers) worker.join();
  ::close(fd);
  return ok ? 0 : 1;
}

int WriteFramesAsPng(const std::filesystem::path& frames, const std::filesystem::path& png,
                     bool several, const PngSettings& settings) {
  std::FILE* in = std::fopen(frames.c_str(), "rb");
  if (in == nullptr) return 1;
  IndexedFrame frame;
  int written = 0;
  bool ok = true;
  while (ok && ReadRawFrame(in, frame)) {
    char name[32];
    // Counts before writing, so names start at PAGE0001.PNG.
    std::snprintf(name, sizeof name, "PAGE%04d.PNG", ++written);
    ok = WritePng(frame, several ? png / name : png, settings);
    if (!several) break;
  }
  std::fclose(in);
  // An input without one whole frame is a failure too, not an empty success.
  return ok && written > 0 ? 0 : 1;
}

IndexedFrame ReadIndexedPng(const std::filesystem::path& png) {
  std::FILE* in = std::fopen(png.c_str(), "rb");
  if (in == nullptr) throw std::runtime_error("cannot read " + png.string());
  IndexedFrame frame;  // before the jump point, so that a jump back finds it whole
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
  // The landing point for errors in all the libpng calls below; the structures and the file are
  // released before the exception leaves.
  if (info == nullptr || setjmp(png_jmpbuf(reader))) {
    png_destroy_read_struct(&reader, &info, nullptr);
    std::fclose(in);
    throw std::runtime_error(png.string() + " is not a PNG file");
  }
  png_init_io(reader, in);
  png_read_info(reader, info);
  frame.width = static_cast<int>(png_get_image_width(reader, info));
  frame.height = static_cast<int>(png_get_image_height(reader, info));
  png_colorp colours = nullptr;
  int count = 0;
  // A palette with fewer than 256 entries is refused as well, since the copy below reads all 256.
  const bool indexed = png_get_color_type(reader, info) == PNG_COLOR_TYPE_PALETTE &&
                       png_get_bit_depth(reader, info) == 8 &&
                       png_get_PLTE(reader, info, &colours, &count) != 0 && count == 256;
  if (indexed) {
    for (int i = 0; i < 256; ++i) {
      // The colours belong to `info`, so they are copied before it is destroyed.
      frame.palette[3 * i] = colours[i].red;
      frame.palette[3 * i + 1] = colours[i].green;
      frame.palette[3 * i + 2] = colours[i].blue;
    }
    frame.indices.resize(static_cast<std::size_t>(frame.width) * frame.height);
    for (int y = 0; y < frame.height; ++y) {
      png_read_row(reader, frame.indices.data() + static_cast<std::size_t>(y) * frame.width,
                   nullptr);
    }
  }
  png_destroy_read_struct(&reader, &info, nullptr);
  std::fclose(in);
  // Thrown only now, when the reader and the file have been released.
  if (!indexed) throw std::runtime_error(png.string() + " is not an 8-bit palette PNG");
  return frame;
}

void AppendRawFrame(const std::filesystem::path& frames, const IndexedFrame& frame) {
  // Opened to append, so a caller that wants only its own frames must start without an old file.
  std::FILE* out = std::fopen(frames.c_str(), "ab");
  if (out == nullptr) throw std::runtime_error("cannot write " + frames.string());
  const auto w = static_cast<std::uint32_t>(frame.width);
  const auto h = static_cast<std::uint32_t>(frame.height);
  // Written byte by byte, so the layout does not depend on the machine's byte order.
  const std::uint8_t size[8] = {
      static_cast<std::uint8_t>(w),       static_cast<std::uint8_t>(w >> 8),
      static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24),
      static_cast<std::uint8_t>(h),       static_cast<std::uint8_t>(h >> 8),
      static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 24)};
  const bool ok =
      std::fwrite(size, 1, sizeof size, out) == sizeof size &&
      std::fwrite(frame.palette.data(), 1, frame.palette.size(), out) == frame.palette.size() &&
      std::fwrite(frame.indices.data(), 1, frame.indices.size(), out) == frame.indices.size();
  // fclose comes first in the test, so the file is closed even when a write has failed.
  if (std::fclose(out) != 0 || !ok) throw std::runtime_error("cannot write " + frames.string());
}

}  // namespace torvex::bench
