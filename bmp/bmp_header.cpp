#include "bmp/bmp_header.h"

#include <algorithm>

#include "platform/byte_io.h"

namespace torvex::bmp {
namespace {

constexpr std::uint16_t kSignature = 19778;  // "BM"
constexpr std::uint32_t kWindowsHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 12;
constexpr std::uint16_t kUncompressed = 0;
constexpr std::uint16_t kRle8 = 1;
constexpr std::uint16_t kRle4 = 2;
constexpr std::uint16_t kBitFieldsCompression = 3;

// The information header in the Windows layout (bytes 0 to 39), then the colour table.
constexpr std::size_t kInfoBlockSize = 40 + kColorTableSize;  // 1064
constexpr std::size_t kWidthField = 4;
constexpr std::size_t kHeightField = 8;
constexpr std::size_t kBitsField = 14;
constexpr std::size_t kColorTable = 40;

HeaderResult Refused(RefusalReason reason, std::int64_t value = 0, std::int64_t limit = 0) {
  return {.ok = false, .header = {}, .refusal = {reason, value, limit}};
}

bool StartsWith(std::span<const std::uint8_t> file, std::initializer_list<std::uint8_t> bytes) {
  return file.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), file.begin());
}

// The formats a file that is no BMP is most likely in.
RefusalReason OtherFormat(std::span<const std::uint8_t> file) {
  if (StartsWith(file, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    return RefusalReason::kPngSignature;
  }
  if (StartsWith(file, {'G', 'I', 'F', '8'})) return RefusalReason::kGifSignature;
  if (StartsWith(file, {0xFF, 0xD8, 0xFF})) return RefusalReason::kJpegSignature;
  return RefusalReason::kNoBmpSignature;
}

}  // namespace

HeaderResult ParseBmpHeader(std::span<const std::uint8_t> file) {
  const auto file_size = static_cast<std::int64_t>(file.size());
  ByteReader in(file);
  const std::uint16_t signature = in.U16();
  in.Skip(8);
  const std::int32_t pixel_offset = in.I32();
  if (!in.ok()) return Refused(RefusalReason::kFileHeaderCut);
  if (signature != kSignature) return Refused(OtherFormat(file), signature);
  // The offset is taken whole, so that a far offset is never taken for a near one.
  if (pixel_offset < static_cast<std::int32_t>(kFileHeaderSize) || pixel_offset > file_size) {
    return Refused(RefusalReason::kPixelOffset, pixel_offset);
  }
  // The bytes between the file header and the pixel data.
  const std::int64_t header_span = std::int64_t{pixel_offset} - std::int64_t{kFileHeaderSize};

  const std::uint32_t header_size = in.U32();
  if (!in.ok()) return Refused(RefusalReason::kInfoHeaderCut);

  BmpHeader header;
  header.pixel_offset = pixel_offset;
  std::array<std::uint8_t, kInfoBlockSize> info{};
  if (header_size == kWindowsHeaderSize) {
    in.Seek(kFileHeaderSize + 16);
    const std::uint32_t compression = in.U32();
    const std::uint32_t data_size = in.U32();
    if (!in.ok()) return Refused(RefusalReason::kInfoHeaderCut);
    header.compression = static_cast<std::uint16_t>(compression);
    if (header.compression == kBitFieldsCompression) return Refused(RefusalReason::kBitFields);
    if (header.compression != kUncompressed && header.compression != kRle8 &&
        header.compression != kRle4) {
      return Refused(RefusalReason::kCompression, header.compression);
    }
    // The size field is taken as the unsigned count it is, so a huge one reads as too big for
    // the file rather than as a negative size.
    header.image_size = data_size != 0 ? std::int64_t{data_size} : file_size - pixel_offset;
    // The header, its colour table and whatever lies before the pixels, as far as the block holds.
    const auto span = static_cast<std::size_t>(
        std::min<std::int64_t>(header_span, static_cast<std::int64_t>(kInfoBlockSize)));
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(kFileHeaderSize), span, info.begin());
  } else if (header_size == kOs2HeaderSize) {
    const std::uint16_t width = in.U16();
    const std::uint16_t height = in.U16();
    const std::uint16_t planes = in.U16();
    const std::uint16_t bits = in.U16();
    if (!in.ok()) return Refused(RefusalReason::kInfoHeaderCut);
    header.os2 = true;
    // 2 to the power of the depth, cut to the 256 entries of the block.
    const std::size_t color_count = bits == 24 ? 0u : bits >= 8 ? 256u : 1u << bits;
    header.image_size = file_size - pixel_offset;
    ByteWriter windows(info);
    windows.U32(kWindowsHeaderSize);
    windows.U32(width);
    windows.U32(height);
    windows.U16(planes);  // byte 12
    windows.U16(bits);
    // Three-byte entries become blue, green, red, 0. Only those before the pixel data are
    // colours: a table shorter than the depth declares leaves the rest black, as in a Windows
    // file, instead of taking pixels for colours.
    for (std::size_t i = 0; i < color_count; ++i) {
      std::array<std::uint8_t, 3> entry{};
      if (static_cast<std::int64_t>(in.position() + entry.size()) > pixel_offset) break;
      if (!in.Bytes(entry)) break;
      std::copy(entry.begin(), entry.end(),
                info.begin() + static_cast<std::ptrdiff_t>(kColorTable + i * 4));
    }
  } else {
    return Refused(RefusalReason::kHeaderVersion, header_size);
  }
  ByteReader block(info);
  block.Seek(kWidthField);
  header.width = block.I32();
  block.Seek(kHeightField);
  header.height = block.I32();
  block.Seek(kBitsField);
  header.bits = block.U16();
  std::copy(info.begin() + kColorTable, info.end(), header.colors.begin());
  return {.ok = true, .header = header, .refusal = {}};
}

}  // namespace torvex::bmp
