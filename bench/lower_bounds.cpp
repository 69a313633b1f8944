/*
 * Runs three plain sequential jobs over files, each reporting 0 for success and 1 for failure. One
 * copies a file through a single buffer, one loads numbered BMPs and packs them in memory, and one
 * decodes numbered PNGs and appends their packed form to an output file. Both packing jobs unpack
 * every result and compare it with the source pixels before going on, and stop at the first
 * mismatch. PNG decoding goes through libpng with a memory reader, so each file is read whole
 * before decoding starts.
 */
#include "bench/lower_bounds.h"

#include <fcntl.h>
#include <png.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "codec/rle.h"
#include "library/format_files.h"
#include "platform/dos/file_services.h"

namespace torvex::bench {

int CopyThroughBuffer(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    // Zero from read means end of file and a negative value an error, so only zero leaves the copy
    // successful.
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // write may take fewer bytes than offered; if it takes 4096 of 10000, the next call starts at
    // offset 4096 with 5904 left.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put <= 0) return 1;
      done += put;
    }
  }
  ::close(in);
  // close stands first so that it runs even when the copy failed, and its own error also counts as
  // failure.
  return ::close(out) == 0 && ok ? 0 : 1;
}

// The palette is read before the loop because every BMP load takes it. Nothing packed is written
// out.
int ReadPackVerify(int count) {
  // One core: the first this process may run on.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // If the affinity can't be read, the run goes on unpinned.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      (void)::sched_setaffinity(0, sizeof one, &one);
      break;
    }
  }
  dos::FileServices files;
  bmp::GamePalette palette;
  if (!library::ReadGamePalette(files, palette).ok) return 1;
  library::WritePaletteListing(files, palette);
  // Both buffers are sized once for the largest input and reused for each picture.
  std::vector<std::uint8_t> packed(codec::PackedBound(codec::kMaxPackLength));
  std::vector<std::uint8_t> unpacked(codec::kMaxPackLength);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "PAL\\P%04d.BMP", i);
    const bmp::LoadResult loaded = library::ReadBmpFile(files, palette, name);
    if (loaded.outcome != bmp::LoadOutcome::kLoaded) return 1;
    const std::vector<std::uint8_t>& pixels = loaded.picture.pixels;
    const std::uint16_t length = codec::PackRle(pixels, packed);
    const std::uint16_t back =
        codec::UnpackRle(std::span(packed).first(length), std::span(unpacked));
    // The length is compared first, since the reused buffer may hold bytes of an earlier picture
    // past `back`.
    if (back != pixels.size() || !std::equal(pixels.begin(), pixels.end(), unpacked.begin())) {
      return 1;
    }
  }
  return 0;
}

namespace {

struct PngInMemory {
  std::vector<std::uint8_t> file;
  std::size_t position = 0;
};

void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* in = static_cast<PngInMemory*>(png_get_io_ptr(png));
  // png_error doesn't return: it jumps to the setjmp in DecodeSteps. With 10 bytes in the file and
  // position 8, a request for 4 exceeds the 2 left and ends the decode.
  if (length > in->file.size() - in->position) png_error(png, "short file");
  std::memcpy(data, in->file.data() + in->position, length);
  in->position += length;
}

// The picture's indices, bottom row first in rows padded to 4 bytes; empty when the file is not
// an 8-bit palette PNG. The steps that can jump back own nothing with a destructor.
bool DecodeSteps(png_structp png, png_infop info, PngInMemory* in,
                 std::vector<std::uint8_t>* pixels) {
  // Must precede the libpng calls below, whose errors land here as a nonzero return.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, in, ReadFromMemory);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE ||
      png_get_bit_depth(png, info) != 8 || png_get_interlace_type(png, info) != 0) {
    return false;
  }
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Rounds up to a multiple of 4: width 318 gives 320, and 320 stays 320.
  const std::size_t stride = (width + 3) & ~std::size_t{3};
  pixels->assign(stride * height, 0);
  for (png_uint_32 y = 0; y < height; ++y) {
    // PNG rows arrive top first, so with height 200 row 0 goes to slot 199 and row 199 to slot 0.
    png_read_row(png, pixels->data() + (height - 1 - y) * stride, nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

bool DecodeIndexedPng(PngInMemory& in, std::vector<std::uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const bool ok = info != nullptr && DecodeSteps(png, info, &in, &pixels);
  // Runs on success and failure alike, and accepts the null pointers left by a failed create.
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace

// The packed pictures go to `library` back to back with no index. A failure partway leaves those
// already written in the file.
int DecodePackVerify(const std::filesystem::path& dir, int count,
                     const std::filesystem::path& library) {
  const int out = ::open(library.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  std::vector<std::uint8_t> packed(codec::PackedBound(codec::kMaxPackLength));
  std::vector<std::uint8_t> unpacked(codec::kMaxPackLength);
  std::vector<std::uint8_t> pixels;
  PngInMemory in;
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P%04d.png", i);
    std::FILE* file = std::fopen((dir / name).c_str(), "rb");
    if (file == nullptr) {
      ok = false;
      break;
    }
    in.file.resize(static_cast<std::size_t>(std::filesystem::file_size(dir / name)));
    // `in` is reused, so reading must restart at the first byte of each file.
    in.position = 0;
    ok = std::fread(in.file.data(), 1, in.file.size(), file) == in.file.size();
    std::fclose(file);
    // The size limit is checked before packing because `unpacked` holds only kMaxPackLength bytes.
    ok = ok && DecodeIndexedPng(in, pixels) && pixels.size() <= codec::kMaxPackLength;
    if (!ok) break;
    const std::uint16_t length = codec::PackRle(pixels, packed);
    const std::uint16_t back =
        codec::UnpackRle(std::span(packed).first(length), std::span(unpacked));
    // The write comes last, so a picture that fails the comparison is never stored; a short write
    // counts as failure.
    ok = back == pixels.size() && std::equal(pixels.begin(), pixels.end(), unpacked.begin()) &&
         ::write(out, packed.data(), length) == length;
  }
  ok = ok && ::fsync(out) == 0;
  return ::close(out) == 0 && ok ? 0 : 1;
}

}  // namespace torvex::bench
