#include "bmp/bmp_loader.h"

#include <cstdint>
#include <vector>

namespace torvex::bmp {
namespace {

// No picture of less than 64 KB needs a file anywhere near this; anything larger is not read.
constexpr std::int64_t kFileSizeLimit = 16 * 1024 * 1024;

}  // namespace

bool LoadBmp(dos::FileServices& files, dos::Console& out, const GamePalette& palette,
             std::string_view file_name, Picture& picture) {
  dos::DosFile file;
  if (files.Open(file_name, file) != dos::DosError::kNone) return false;
  std::int64_t size = 0;
  dos::CheckIo(file.Size(size));
  if (size > kFileSizeLimit) {
    dos::CheckIo(file.Close());
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
  dos::CheckIo(file.ReadExact(bytes));
  dos::CheckIo(file.Close());

  const HeaderResult parsed = ParseBmpHeader(bytes);
  if (!parsed.ok) return false;
  const BmpHeader& header = parsed.header;
  if (header.pixel_offset + header.image_size > size) {
    out.WriteLine("File too small!");
    throw dos::Halt::Orderly();
  }
  DecodeResult decoded = DecodePixels(header, bytes, palette, out);
  if (!decoded.ok) return false;
  picture = std::move(decoded.picture);
  return true;
}

}  // namespace torvex::bmp
