/*
 * Runs a BMP file's bytes through header parsing, a bounds check and pixel decoding, and turns the
 * first failure, or the decoded picture, into one LoadResult.
 */
#include "bmp/bmp_loader.h"

#include <utility>

namespace torvex::bmp {

LoadResult RefusedFor(Refusal refusal) {
  LoadResult result;
  // The outcome keeps its default, kRefused.
  result.refusal = refusal;
  return result;
}

LoadResult DecodeBmp(std::span<std::uint8_t> file, const GamePalette& palette) {
  const auto size = static_cast<std::int64_t>(file.size());
  const HeaderResult parsed = ParseBmpHeader(file);
  if (!parsed.ok) return RefusedFor(parsed.refusal);
  const BmpHeader& header = parsed.header;
  // DecodePixels cuts its span from the file by these two values, so this check must precede it.
  // An end equal to the size passes: 1078 + 100 fits 1178 bytes.
  if (header.pixel_offset + header.image_size > size) {
    LoadResult result;
    result.outcome = LoadOutcome::kPixelDataPastEnd;
    result.pixel_data_end = header.pixel_offset + header.image_size;
    result.file_size = size;
    return result;
  }
  DecodeResult decoded = DecodePixels(header, file, palette);
  if (!decoded.ok) return RefusedFor(decoded.refusal);
  LoadResult result;
  result.outcome = LoadOutcome::kLoaded;
  result.picture = std::move(decoded.picture);
  result.remap = std::move(decoded.remap);
  return result;
}

}  // namespace torvex::bmp
