/*
 * Turns stored pictures into files for use elsewhere: single PNG or BMP images, a zip archive of
 * them, one labelled sheet of a whole library, and the palette as text or as an image. A picture's
 * stored bytes are unpacked, checked against its index entry, described as an IndexedRows and
 * passed to an encoder. ExportZip takes that path through ExportPicture for each slot, while
 * DrawSheet copies the pixels into a canvas of its own. Results come back in memory together with
 * their refusals and warnings; nothing here writes to disk.
 */
#include "app/qarres/outputs.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "app/qarres/image_files.h"
#include "app/qarres/qarres.h"
#include "bmp/bmp_loader.h"
#include "sheet_font.h"

namespace torvex::qarres {

namespace {

// Each stored pixel as a square of `scale`, rows top first.
std::vector<std::uint8_t> Enlarged(const IndexedRows& rows, std::uint32_t scale) {
  const std::size_t width = std::size_t{rows.width} * scale;
  std::vector<std::uint8_t> out(width * rows.height * scale);
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    // The output runs from the top, so bottom-up input is read backwards: with a height of 3,
    // output row 0 comes from stored row 2.
    const std::uint32_t stored_row = rows.bottom_up ? rows.height - 1 - y : y;
    const std::uint8_t* source = rows.bytes.data() + std::size_t{stored_row} * rows.stride;
    std::uint8_t* first = out.data() + std::size_t{y} * scale * width;
    for (std::uint32_t x = 0; x < rows.width; ++x) {
      std::fill_n(first + std::size_t{x} * scale, scale, source[x]);
    }
    // Only the first of each `scale` output rows is filled pixel by pixel; the others are copies
    // of it.
    for (std::uint32_t copy = 1; copy < scale; ++copy) {
      std::copy_n(first, width, first + copy * width);
    }
  }
  return out;
}

}  // namespace

// The checks run from the hardest failure to the mildest. A refusal returns at once with no bytes,
// while a warning goes along with an encoded picture. The zero-size check comes after unpacking
// but before any size arithmetic is relied on.
PictureFile EncodePictureFile(const library::IndexEntry& entry, bool inside_file,
                              std::span<const std::uint8_t> stored, PictureFormat format, int scale,
                              const bmp::GamePalette& palette) {
  PictureFile encoded;
  if (!inside_file) {
    // Start is widened before Clen is added, so an entry with a Start near the 32-bit limit still
    // reports its true end.
    encoded.refusal = "its bytes (" + std::to_string(entry.Start) + " to " +
                      std::to_string(std::int64_t{entry.Start} + entry.Clen) +
                      ") lie outside the file; not exported";
    return encoded;
  }
  const library::PictureData picture = library::UnpackStoredPicture(entry, stored);
  const library::SlotState state = library::StateOf(entry, true, picture);
  if (entry.Width == 0 || entry.Height == 0) {
    encoded.refusal = "has no pixels (" + std::to_string(entry.Width) + "x" +
                      std::to_string(entry.Height) + "); not exported";
    return encoded;
  }
  // The encoders read height rows of the padded width, so this keeps them inside the unpacked
  // buffer. The comparison is with the buffer and not with Rlen; a picture that exceeds only Rlen
  // gets a warning further down.
  if (bmp::StoredSize(entry.Width, entry.Height) > picture.bytes.size()) {
    encoded.refusal = "is " + std::to_string(entry.Width) + "x" + std::to_string(entry.Height) +
                      ", which takes " +
                      std::to_string(bmp::StoredSize(entry.Width, entry.Height)) +
                      " bytes, more than its data holds (" + std::to_string(picture.bytes.size()) +
                      "); not exported";
    return encoded;
  }
  // At most one warning is given: a wrong length hides a wrong checksum, and either hides a size
  // larger than Rlen.
  if (!state.length_matches) {
    encoded.warning = "damaged: its stream gives " + std::to_string(state.produced) +
                      " bytes, not its Rlen of " + std::to_string(entry.Rlen) +
                      "; exported as it reads";
  } else if (!state.checksum_matches) {
    encoded.warning = "damaged: its bytes do not sum to its Chk; exported as it reads";
  } else if (bmp::StoredSize(entry.Width, entry.Height) > entry.Rlen) {
    // Within the room SHOW reads past Rlen: the rows past the stream come out as zeros.
    encoded.warning = "damaged: it is " + std::to_string(entry.Width) + "x" +
                      std::to_string(entry.Height) + ", which takes " +
                      std::to_string(bmp::StoredSize(entry.Width, entry.Height)) +
                      " bytes, more than its Rlen of " + std::to_string(entry.Rlen) +
                      "; exported as it reads, with zeros behind";
  }
  // Rows as SHOW draws them: padded to 4 bytes, bottom row first, whatever the stream gave and
  // zero behind it.
  IndexedRows rows;
  rows.width = entry.Width;
  rows.height = entry.Height;
  rows.stride = bmp::RoundUp4(entry.Width);
  rows.bottom_up = true;
  // This is a view and not a copy, so `picture` has to live until the encoding below is done.
  rows.bytes = picture.bytes;
  // The scale applies to PNG only; a BMP comes out at the picture's own size.
  encoded.bytes = format == PictureFormat::kBmp
                      ? EncodeIndexedBmp(rows, palette)
                      : EncodePicturePng(picture.bytes, entry.Width, entry.Height, scale, palette);
  return encoded;
}

// Expects rows as the library stores them, bottom first and padded to 4 bytes, with at least
// `height` of them in the span. A scale of 1 or less encodes them directly, and one above
// kMaxScale is capped. A picture 5 pixels wide has a stride of 8; at scale 2 it becomes 10 wide
// with a stride of 10, since enlarging drops the padding.
std::vector<std::uint8_t> EncodePicturePng(std::span<const std::uint8_t> stored_rows,
                                           std::uint32_t width, std::uint32_t height, int scale,
                                           const bmp::GamePalette& palette) {
  IndexedRows rows;
  rows.width = width;
  rows.height = height;
  rows.stride = bmp::RoundUp4(width);
  rows.bottom_up = true;
  rows.bytes = stored_rows;
  if (scale <= 1) return EncodeIndexedPng(rows, palette);
  const auto by = static_cast<std::uint32_t>(std::min(scale, kMaxScale));
  const std::vector<std::uint8_t> enlarged = Enlarged(rows, by);
  IndexedRows big;
  big.width = width * by;
  big.height = height * by;
  // Enlarged has already put the top row first, so bottom_up is not set here as it is above.
  big.stride = big.width;
  big.bytes = enlarged;
  return EncodeIndexedPng(big, palette);
}

// The slot is used as an index without a check, so the caller must pass one that exists. Whether
// the bytes could be read is passed on as `inside_file`, which turns a bad position into a
// refusal.
PictureFile ExportPicture(library::LibraryView& view, int slot, PictureFormat format, int scale,
                          const bmp::GamePalette& palette) {
  const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
  std::vector<std::uint8_t> stored;
  const bool inside_file = library::ReadStoredBytes(view, entry, stored);
  return EncodePictureFile(entry, inside_file, stored, format, scale, palette);
}

// Slots come in ascending order. Index 0 is passed over, as slots count from 1.
std::vector<int> SlotsInUse(const library::LibraryIndex& index) {
  std::vector<int> slots;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    if (index[static_cast<std::size_t>(slot)].Clen != 0) slots.push_back(slot);
  }
  return slots;
}

// Gives one name for each slot, in the order of `slots`; ExportZip depends on names[i] belonging
// to slots[i]. When slots 3 and 7 both make TREE, they become TREE.png and TREE~7.png.
std::vector<std::string> ExportFileNames(const library::LibraryIndex& index,
                                         std::span<const int> slots, PictureFormat format) {
  const std::string suffix = format == PictureFormat::kPng ? ".png" : ".bmp";
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const int slot : slots) {
    std::string base = SafeFileName(index[static_cast<std::size_t>(slot)].Name.view());
    if (!taken.insert(base).second) {
      base += '~';
      base += std::to_string(slot);
    }
    // The changed name is recorded too, so a later slot whose own name is TREE~7 gets a suffix in
    // its turn.
    taken.insert(base);
    names.push_back(base + suffix);
  }
  return names;
}

namespace {

// An archive being built in memory; libzip's handles go with it.
class ZipWriter {
 public:
  // On failure archive_ stays null, ok() is false and error_ holds the reason.
  ZipWriter() {
    zip_error_init(&error_);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (source_ == nullptr) return;
    archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error_);
    // A failed open leaves the source with the caller. It is freed here and set to null so that
    // the destructor does not free it a second time.
    if (archive_ == nullptr) {
      zip_source_free(source_);
      source_ = nullptr;
      return;
    }
    // The archive writes into the source, which outlives it.
    zip_source_keep(source_);
  }
  // An archive still open here was never finished, so it is discarded without being written. The
  // source goes last, giving up the reference that the constructor kept.
  ~ZipWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (source_ != nullptr) zip_source_free(source_);
    zip_error_fini(&error_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  bool ok() const { return archive_ != nullptr; }
  std::string Reason() { return zip_error_strerror(&error_); }

  // Adds a member that holds `bytes` (kept by the caller until Finish).
  bool Add(const std::string& name, std::span<const std::uint8_t> bytes, bool deflate) {
    // The final 0 tells libzip not to free the bytes, which stay with the caller.
    zip_source_t* member = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    if (member == nullptr) return Failed();
    const zip_int64_t at = zip_file_add(archive_, name.c_str(), member, ZIP_FL_ENC_UTF_8);
    if (at < 0) {
      // The archive takes over the member's source only when the add succeeds, so after a failure
      // it must be freed here.
      zip_source_free(member);
      return Failed();
    }
    const auto index = static_cast<zip_uint64_t>(at);
    // A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below,
    // which makes 33 here. Setting it keeps the time of the export out of the archive.
    constexpr zip_uint16_t kJanuaryFirst1980 = (0 << 9) | (1 << 5) | 1;
    constexpr zip_uint32_t kReadWrite = 0100644;  // a regular file, rw-r--r--
    // The Unix mode belongs in the upper 16 bits of the external attributes, hence the shift.
    if (zip_file_set_dostime(archive_, index, 0, kJanuaryFirst1980, 0) != 0 ||
        zip_set_file_compression(archive_, index, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) !=
            0 ||
        zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_UNIX, kReadWrite << 16) !=
            0) {
      return Failed();
    }
    return true;
  }

  // Writes the archive and takes its bytes.
  bool Finish(std::vector<std::uint8_t>& bytes) {
    // Closing is what reads the members' bytes and compresses them. It frees the archive only on
    // success, so archive_ is cleared after that and otherwise left for the destructor to discard.
    if (zip_close(archive_) != 0) return Failed();
    archive_ = nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source_, &stat) != 0 || zip_source_open(source_) != 0) {
      zip_error_set(&error_, zip_error_code_zip(zip_source_error(source_)), 0);
      return false;
    }
    bytes.resize(static_cast<std::size_t>(stat.size));
    const zip_int64_t got = zip_source_read(source_, bytes.data(), bytes.size());
    zip_source_close(source_);
    // A short read counts as a failure, since the vector was already sized for the whole archive.
    if (got != static_cast<zip_int64_t>(bytes.size())) {
      zip_error_set(&error_, ZIP_ER_READ, 0);
      return false;
    }
    return true;
  }

 private:
  // Copies the archive's error into error_, because the archive's own copy goes when the archive
  // does. It returns false so that callers can return its result directly.
  bool Failed() {
    zip_error_set(&error_, zip_error_code_zip(zip_get_error(archive_)),
                  zip_error_code_system(zip_get_error(archive_)));
    return false;
  }

  zip_error_t error_{};
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
};

}  // namespace

// A refused picture is recorded as a problem and skipped, and the rest are still packed; a damaged
// one is recorded and packed as well. Only a failure of the archive itself ends the loop, and then
// `failure` is set and no bytes are returned.
ExportArchive ExportZip(library::LibraryView& view, std::span<const int> slots,
                        PictureFormat format, int scale, const bmp::GamePalette& palette) {
  ExportArchive archive;
  const std::vector<std::string> names = ExportFileNames(view.index, slots, format);
  // The archive refers to these buffers until Finish. They are declared before `zip` so that they
  // are also destroyed after it.
  std::vector<std::vector<std::uint8_t>> members;
  members.reserve(slots.size());
  ZipWriter zip;
  bool ok = zip.ok();
  for (std::size_t i = 0; ok && i < slots.size(); ++i) {
    PictureFile file = ExportPicture(view, slots[i], format, scale, palette);
    if (!file.refusal.empty()) {
      archive.problems.push_back({slots[i], file.refusal, true});
      continue;
    }
    if (!file.warning.empty()) archive.problems.push_back({slots[i], file.warning, false});
    members.push_back(std::move(file.bytes));
    // Only BMP members are deflated; PNG data is compressed already and is stored as it is.
    ok = zip.Add(names[i], members.back(), format == PictureFormat::kBmp);
  }
  // Once an add has failed, Finish is not tried, and Reason() still tells of that first error.
  if (!ok || !zip.Finish(archive.bytes)) {
    archive.failure = "the archive cannot be made: " + zip.Reason();
    archive.bytes.clear();
  }
  return archive;
}

namespace {

constexpr std::uint32_t kGap = 8;       // around and between the cells
constexpr std::uint32_t kLabelGap = 3;  // between a picture and its name
constexpr std::uint32_t kGlyphSize = 8;
// A sheet of more pixels than this is refused rather than built (it would take that many bytes).
constexpr std::uint64_t kMaxSheetPixels = std::uint64_t{1} << 28;

// One picture and its place on the sheet. DrawSheet fills in the size and the unpacked bytes
// first, x and y when it lays out the rows, and then draws from the bytes kept here without
// reading the library again.
struct Cell {
  int slot = 0;
  std::string label;
  std::uint32_t width = 0;  // of the picture, scaled; 0 when it cannot be drawn
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  library::PictureData picture;
};

// The label can be wider than the picture: one 16 pixels wide with a 12-character name takes 96.
std::uint32_t CellWidth(const Cell& cell) {
  return std::max<std::uint32_t>(cell.width,
                                 static_cast<std::uint32_t>(cell.label.size()) * kGlyphSize);
}
std::uint32_t CellHeight(const Cell& cell) { return cell.height + kLabelGap + kGlyphSize; }

// Sets only the pixels whose font bit is 1, so the background shows through the rest. A glyph is 8
// bytes, one a row with the leftmost pixel in the high bit; "A" (65) starts at byte 520. There is
// no clipping, so the layout must have left room for the whole text.
void DrawText(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_width, std::uint32_t x,
              std::uint32_t y, std::string_view text, std::uint8_t color) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t glyph = static_cast<unsigned char>(text[i]) * std::size_t{8};
    for (std::uint32_t row = 0; row < kGlyphSize; ++row) {
      const std::uint8_t bits = kSheetFont[glyph + row];
      for (std::uint32_t column = 0; column < kGlyphSize; ++column) {
        if ((bits & (0x80 >> column)) == 0) continue;
        canvas[std::size_t{y + row} * canvas_width + x + i * kGlyphSize + column] = color;
      }
    }
  }
}

}  // namespace

// Works in three passes: measure every used slot, place the cells in rows from left to right, then
// draw them. The canvas size depends on the placement, so nothing can be drawn earlier.
SheetFile DrawSheet(library::LibraryView& view, int scale_wanted, const bmp::GamePalette& palette) {
  SheetFile sheet;
  const auto scale = static_cast<std::uint32_t>(std::clamp(scale_wanted, 1, kMaxScale));
  std::vector<Cell> cells;
  std::uint64_t area = 0;
  std::uint32_t widest = 0;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(slot)];
    if (entry.Clen == 0) continue;
    Cell cell;
    cell.slot = slot;
    cell.label = library::EscapedName(entry.Name);
    const library::SlotState state = library::ExamineSlot(view, slot, &cell.picture);
    const std::size_t needed = bmp::StoredSize(entry.Width, entry.Height);
    // What counts is whether there are enough bytes to draw; a picture that only fails its
    // checksum is drawn without a mark. One that cannot be drawn keeps a width and height of 0, so
    // its cell holds just the label.
    if (!state.inside_file || needed > cell.picture.bytes.size()) {
      sheet.damaged.push_back(cell.label);
      cell.label += " (damaged)";
    } else {
      cell.width = entry.Width * scale;
      cell.height = entry.Height * scale;
    }
    widest = std::max(widest, CellWidth(cell));
    area += std::uint64_t{CellWidth(cell) + kGap} * (CellHeight(cell) + kGap);
    cells.push_back(std::move(cell));
  }

  // Rows about as wide as the sheet is tall, and never narrower than the widest picture.
  const auto target = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(area)) * 1.2);
  // The target is kept between 320 and 8192, but the widest cell may exceed that. An area of
  // 1,000,000 gives a target of 1200; with a cell 3000 wide the sheet becomes 3016.
  const std::uint32_t width =
      std::max({widest + 2 * kGap, std::min<std::uint32_t>(std::max(target, 320u), 8192u)});
  std::uint32_t x = kGap;
  std::uint32_t y = kGap;
  std::uint32_t row_height = 0;
  for (Cell& cell : cells) {
    // The test on x keeps the first cell of a row from wrapping, which would only add an empty
    // row.
    if (x + CellWidth(cell) + kGap > width && x > kGap) {
      x = kGap;
      y += row_height + kGap;
      row_height = 0;
    }
    cell.x = x;
    cell.y = y;
    x += CellWidth(cell) + kGap;
    row_height = std::max(row_height, CellHeight(cell));
  }
  const std::uint32_t height = y + row_height + kGap;
  // Multiplied in 64 bits and checked before the canvas is allocated. A sheet of exactly 2^28
  // pixels, such as 8192x32768, still passes.
  if (std::uint64_t{width} * height > kMaxSheetPixels) {
    sheet.too_large = "the sheet would be " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels, too large; give a smaller --scale";
    return sheet;
  }

  // The sheet is drawn in the game palette itself, so every picture keeps its exact colours; the
  // background and the names take the palette's nearest to dark grey and to white.
  const bmp::PaletteSearch search(palette);
  const std::uint8_t background = search.Find(48, 48, 48).index;
  const std::uint8_t ink = search.Find(255, 255, 255).index;
  std::vector<std::uint8_t> canvas(std::size_t{width} * height, background);
  for (const Cell& cell : cells) {
    const library::IndexEntry& entry = view.index[static_cast<std::size_t>(cell.slot)];
    const std::size_t stride = bmp::RoundUp4(entry.Width);
    // Runs over sheet rows, `scale` of them for each stored row. With a height of 10 at scale 2,
    // rows 0 and 1 read stored row 9, and row 19 reads stored row 0. A damaged cell has height 0
    // and is skipped.
    for (std::uint32_t py = 0; py < cell.height; ++py) {
      // Stored rows are bottom first.
      const std::size_t stored_row = entry.Height - 1 - py / scale;
      const std::uint8_t* source = cell.picture.bytes.data() + stored_row * stride;
      std::uint8_t* target_row = canvas.data() + std::size_t{cell.y + py} * width + cell.x;
      if (scale == 1) {
        // Copies cell.width bytes and not the stride, which leaves out the padding.
        std::copy(source, source + cell.width, target_row);
        continue;
      }
      // Each stored pixel becomes `scale` pixels of the row.
      for (std::uint32_t sx = 0; sx < entry.Width; ++sx) {
        std::fill_n(target_row + std::size_t{sx} * scale, scale, source[sx]);
      }
    }
    DrawText(canvas, width, cell.x, cell.y + cell.height + kLabelGap, cell.label, ink);
  }

  // The canvas was drawn from the top down without padding, so its stride is its width.
  IndexedRows rows;
  rows.width = width;
  rows.height = height;
  rows.stride = width;
  rows.bytes = canvas;
  sheet.bytes = EncodeIndexedPng(rows, palette);
  return sheet;
}

// Writes the text form of a GIMP palette: a header, then one line a colour with red, green and
// blue in decimal, a tab and a name made from the index.
std::vector<std::uint8_t> PaletteGpl(const bmp::GamePalette& palette) {
  std::string text = "GIMP Palette\nName: QARVGA\nColumns: 16\n#\n";
  char line[64];
  for (std::size_t i = 0; i < palette.PaletteCount; ++i) {
    const bmp::PaletteEntry& entry = palette.entries[i];
    std::snprintf(line, sizeof line, "%3u %3u %3u\tIndex %zu\n", unsigned{entry.red},
                  unsigned{entry.green}, unsigned{entry.blue}, i);
    text += line;
  }
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> PalettePng(const bmp::GamePalette& palette) {
  // One pixel per colour, in index order: the map that convert -remap takes.
  std::vector<std::uint8_t> strip(palette.PaletteCount);
  // The pixel at x holds index x, so the strip shows each palette entry once.
  for (std::size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<std::uint8_t>(i);
  IndexedRows rows;
  rows.width = palette.PaletteCount;
  rows.height = 1;
  rows.stride = strip.size();
  rows.bytes = strip;
  return EncodeIndexedPng(rows, palette);
}

}  // namespace torvex::qarres
