/*
 * Reads BMP files and the game palette through the DOS file services, leaving the decoding to the
 * bmp code, and writes the palette's text listing. ReadBmpFile only opens and sizes a file, then
 * passes it to ReadOpenBmpFile, which also serves callers holding a file already open.
 */
#include "library/format_files.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_error.h"

namespace torvex::library {

using dos::CheckIo;

bmp::LoadResult ReadBmpFile(dos::FileServices& files, const bmp::GamePalette& palette,
                            std::string_view file_name) {
  dos::DosFile file;
  if (files.Open(file_name, file) != dos::DosError::kNone) {
    return bmp::RefusedFor({bmp::RefusalReason::kCannotOpen});
  }
  std::int64_t size = 0;
  CheckIo(file.Size(size));
  return ReadOpenBmpFile(file, size, palette);
}

bmp::LoadResult ReadOpenBmpFile(dos::DosFile& file, std::int64_t size,
                                const bmp::GamePalette& palette) {
  // Checked before the buffer is allocated, so the limit bounds the memory a file can claim; a
  // file of exactly the limit is still read.
  if (size > bmp::kBmpFileSizeLimit) {
    CheckIo(file.Close());
    return bmp::RefusedFor({bmp::RefusalReason::kFileTooLarge, size, bmp::kBmpFileSizeLimit});
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0);
  CheckIo(file.ReadExact(bytes));
  // Closed before decoding, which needs only the bytes in memory.
  CheckIo(file.Close());
  return bmp::DecodeBmp(bytes, palette);
}

bmp::GamePaletteLoad ReadGamePalette(dos::FileServices& files, bmp::GamePalette& palette) {
  dos::DosFile file;
  CheckIo(files.Open(bmp::kGamePaletteFileName, file));
  std::array<std::uint8_t, bmp::kPaletteCountSize> count_bytes{};
  CheckIo(file.ReadExact(count_bytes));
  const std::uint16_t count = bmp::ParsePaletteCount(count_bytes);
  // Nothing of a file that is not a palette is read past its count.
  if (!bmp::IsGamePaletteCount(count)) {
    (void)file.Close();
    return {.ok = false, .declared_count = count};
  }
  std::vector<std::uint8_t> table(std::size_t{count} * bmp::kColorEntrySize);
  CheckIo(file.ReadExact(table));
  CheckIo(file.Close());
  // The caller's palette is passed on only here, after the whole table is read, so a refused count
  // leaves it as it was.
  bmp::TakeGamePalette(count, table, palette);
  return {.ok = true, .declared_count = count};
}

void WritePaletteListing(dos::FileServices& files, const bmp::GamePalette& palette) {
  const std::string listing = bmp::PaletteListing(palette);
  dos::DosFile text;
  CheckIo(files.Create(bmp::kPaletteListingFileName, text));
  // Writes listing.size() bytes, so no terminating null reaches the file.
  CheckIo(
      text.Write(std::span(reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size())));
  CheckIo(text.Close());
}

}  // namespace torvex::library
