/*
 * Loads a BMP file into a picture in stages: read it whole, parse the headers, check where the
 * pixel data ends, then decode against the game palette. A stage that cannot go on returns early,
 * either with a Refusal or with the separate outcome for pixel data past the end of the file.
 */
#include "bmp/bmp_loader.h"

#include <cstdint>
#include <vector>

#include "platform/dos/dos_error.h"

namespace torvex::bmp {
namespace {

// No picture of less than 64 KB needs a file anywhere near this; anything larger is not read.
constexpr std::int64_t kFileSizeLimit = std::int64_t{16} * 1024 * 1024;

LoadResult RefusedFor(Refusal refusal) {
  LoadResult result;
  result.refusal = refusal;
  return result;
}

}  // namespace

LoadResult LoadBmp(dos::FileServices& files, const GamePalette& palette,
                   std::string_view file_name) {
  dos::DosFile file;
  if (files.Open(file_name, file) != dos::DosError::kNone) {
    return RefusedFor({RefusalReason::kCannotOpen});
  }
  std::int64_t size = 0;
  dos::CheckIo(file.Size(size));
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > kFileSizeLimit) {
    dos::CheckIo(file.Close());
    return RefusedFor({RefusalReason::kFileTooLarge, size, kFileSizeLimit});
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
  dos::CheckIo(file.ReadExact(bytes));
  dos::CheckIo(file.Close());

  const HeaderResult parsed = ParseBmpHeader(bytes);
  if (!parsed.ok) return RefusedFor(parsed.refusal);
  const BmpHeader& header = parsed.header;
  // Both terms are 64-bit, so the sum cannot wrap: offset 1078 and size 5000 end at 6078, past a
  // file of 4000 bytes.
  if (header.pixel_offset + header.image_size > size) {
    LoadResult result;
    result.outcome = LoadOutcome::kPixelDataPastEnd;
    result.pixel_data_end = header.pixel_offset + header.image_size;
    result.file_size = size;
    return result;
  }
  DecodeResult decoded = DecodePixels(header, bytes, palette);
  if (!decoded.ok) return RefusedFor(decoded.refusal);
  LoadResult result;
  result.outcome = LoadOutcome::kLoaded;
  result.picture = std::move(decoded.picture);
  result.remap = std::move(decoded.remap);
  return result;
}

}  // namespace torvex::bmp
