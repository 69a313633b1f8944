#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "app/qarres/image_files.h"
#include "app/qarres/import_file.h"
#include "app/qarres/imports.h"
#include "app/qarres/outputs.h"
#include "app/qarres/qarres.h"
#include "bmp/bmp_header.h"
#include "bmp/bmp_pixels.h"
#include "library/commands.h"
#include "library/library.h"
#include "library/names.h"
#include "library/picture_data.h"
#include "platform/byte_io.h"
#include "runtime/stop.h"

namespace torvex::qarres {

namespace {

// Import files are read whole; none that a library could take comes near this.
constexpr std::size_t kMaxImportFile = 64u << 20;

// The BMP header's version, bits and compression, for a refusal that says what the file is.
std::string DescribeBmp(std::span<const std::uint8_t> file) {
  ByteReader in(file);
  in.Seek(14);
  const std::uint32_t header = in.U32();
  if (!in.ok()) return "a BMP file cut short inside its header";
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  // The 12-byte header has 16-bit sizes, which puts its bit count at offset 10, and it has no
  // compression field, so that stays 0. The longer headers have the count at offset 14 with
  // compression right behind it.
  if (header == 12) {
    in.Seek(14 + 10);
    bits = in.U16();
  } else {
    in.Seek(14 + 14);
    bits = in.U16();
    compression = in.U32();
  }
  return "a BMP with a " + std::to_string(header) + "-byte header, " + std::to_string(bits) +
         " bits per pixel and compression " + std::to_string(compression);
}

// A BMP whose header is one of the later Windows versions (52, 56, 108 or 124 bytes), without bit
// fields, as the 40-byte header those begin with: the fields past the 40 bytes (masks that only
// bit fields use, colour space) do not change how its pixels read. Other files come back as they
// are.
std::vector<std::uint8_t> AsWindowsHeader(std::span<const std::uint8_t> file) {
  ByteReader in(file);
  in.Seek(10);
  const std::uint32_t offset = in.U32();
  const std::uint32_t header = in.U32();
  in.Seek(14 + 16);
  const std::uint32_t compression = in.U32();
  std::vector<std::uint8_t> bytes(file.begin(), file.end());
  if (!in.ok() || (header != 52 && header != 56 && header != 108 && header != 124) ||
      compression == 3 || offset < 14 + header || file.size() < 14 + header) {
    return bytes;
  }
  const std::size_t removed = header - 40;
  bytes.erase(bytes.begin() + 14 + 40, bytes.begin() + 14 + header);
  ByteWriter out(std::span<std::uint8_t>(bytes).subspan(2, 16));
  out.U32(static_cast<std::uint32_t>(bytes.size()));
  out.U32(0);
  out.U32(offset - static_cast<std::uint32_t>(removed));
  out.U32(40);
  return bytes;
}

// Why torvex's reader cannot decode pixels whose header it took, and what to do.
std::string DecodeRefusal(const bmp::Refusal& refusal) {
  using Reason = bmp::RefusalReason;
  switch (refusal.reason) {
    case Reason::kTopDownRunLength:
      return "it is run-length encoded with its rows top row first, which BMP files may not be; "
             "write it bottom row first or uncompressed";
    case Reason::kRowsBeyondData:
      return "it holds " + std::to_string(refusal.limit) +
             " bytes of pixel data where its rows "
             "need " +
             std::to_string(refusal.value) + ": the file is cut short";
    case Reason::kWidth:
      return "it is " + std::to_string(refusal.value) + " pixels wide; a picture is 0 to 65535";
    case Reason::kHeight:
      return "it is " + std::to_string(refusal.value) + " rows high; a picture has 0 to 65535";
    default: break;
  }
  return "its pixels cannot be read";
}

// A 52- or 56-byte BMP header (the 40 bytes, then the red, green, blue and, in 56, alpha masks)
// as the 108-byte one that begins with the same fields, the rest zero. stb_image reads the masks
// of the shorter two from behind the header, where only a 40-byte header has them.
std::vector<std::uint8_t> AsVersion4Header(std::vector<std::uint8_t> file) {
  ByteReader in(file);
  in.Seek(10);
  const std::uint32_t offset = in.U32();
  const std::uint32_t header = in.U32();
  // Other header sizes, and files too short for the header they declare, come back unchanged.
  if (!in.ok() || (header != 52 && header != 56) || file.size() < 14 + header) return file;
  const std::size_t added = 108 - header;
  file.insert(file.begin() + 14 + header, added, 0);
  // These 16 bytes, from offset 2, are the file size, the reserved fields, the pixel offset and
  // the header size. The pixels moved by the inserted length, so the offset has to grow by the
  // same amount.
  ByteWriter out(std::span<std::uint8_t>(file).subspan(2, 16));
  out.U32(static_cast<std::uint32_t>(file.size()));
  out.U32(0);
  out.U32(offset + static_cast<std::uint32_t>(added));
  out.U32(108);
  return file;
}

// ADD's best-fit rule for colours met one by one, each colour searched for once; counts the
// distinct colours met and those without an exact match.
class ColourMatcher {
 public:
  explicit ColourMatcher(const bmp::GamePalette& palette)
      : search_(palette), recent_colour_(kRecentSize, 0), recent_index_(kRecentSize, 0) {}

  std::uint8_t Index(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const std::uint32_t rgb = std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
    const std::size_t slot = (rgb * 0x9E3779B1u) >> (32 - kRecentBits);
    if (recent_colour_[slot] != (rgb | kKnown)) {
      auto found = matched_.find(rgb);
      if (found == matched_.end()) {
        const bmp::BestFit fit = search_.Find(red, green, blue);
        if (!fit.exact) ++inexact_;
        found = matched_.emplace(rgb, fit.index).first;
      }
      recent_colour_[slot] = rgb | kKnown;
      recent_index_[slot] = found->second;
    }
    return recent_index_[slot];
  }

  // What the import says of the colours met, or nothing when every one matched exactly.
  std::string Note() const {
    if (inexact_ == 0) return {};
    return std::to_string(inexact_) + " of " + std::to_string(matched_.size()) +
           " colours have no exact match in the palette; mapped to the nearest";
  }

 private:
  // In front of the map, a table of the colours met lately by a hash of their value: a picture
  // holds a few hundred colours at most, and a look here costs no division and no pointer.
  static constexpr unsigned kRecentBits = 12;
  static constexpr std::size_t kRecentSize = std::size_t{1} << kRecentBits;
  static constexpr std::uint32_t kKnown = 1u << 24;  // marks a taken entry; no colour has this bit

  const bmp::PaletteSearch search_;
  std::unordered_map<std::uint32_t, std::uint8_t> matched_;
  std::size_t inexact_ = 0;
  std::vector<std::uint32_t> recent_colour_;
  std::vector<std::uint8_t> recent_index_;
};

// Refuses `loaded` for the pixel at x,y.
void RefuseNotOpaque(ImportedFile& loaded, std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
  loaded.refusal = "the pixel at " + std::to_string(x) + "," + std::to_string(y) +
                   " is not opaque (alpha " + std::to_string(alpha) + ")";
  loaded.hint =
      "a library picture has no transparency, so flatten it on black first (convert IN "
      "-background black -flatten OUT)";
}

// A picture of the image's size, rows bottom first and padded to 4 bytes with index 0 (where ADD
// of an 8-bit BMP whose colour table starts with the game palette's colour 0 has the same).
bmp::Picture BlankPicture(std::uint32_t width, std::uint32_t height) {
  bmp::Picture picture;
  picture.Width = static_cast<std::uint16_t>(width);
  picture.Height = static_cast<std::uint16_t>(height);
  picture.pixels.assign(bmp::StoredSize(width, height), 0);
  return picture;
}

// A decoded image as the library stores a picture: game palette indices by ADD's best-fit rule.
ImportedFile FromRgba(const RgbaImage& image, const bmp::GamePalette& palette) {
  ImportedFile loaded;
  ColourMatcher matcher(palette);
  bmp::Picture picture = BlankPicture(image.width, image.height);
  const std::size_t stride = bmp::RoundUp4(image.width);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* source = image.rgba.data() + std::size_t{y} * image.width * 4;
    std::uint8_t* target = picture.pixels.data() + (image.height - 1 - y) * stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = source + std::size_t{x} * 4;
      if (pixel[3] != 0xFF) {
        RefuseNotOpaque(loaded, x, y, pixel[3]);
        return loaded;
      }
      target[x] = matcher.Index(pixel[0], pixel[1], pixel[2]);
    }
  }
  loaded.note = matcher.Note();
  loaded.picture = std::move(picture);
  return loaded;
}

// Whether every entry of the image's palette is opaque and in the game palette exactly, with
// `mapped` then the game palette's index of each: no pixel has to be looked at before translation.
bool AllEntriesExact(const PaletteImage& image, const bmp::GamePalette& palette,
                     std::array<std::uint8_t, 256>& mapped) {
  const bmp::PaletteSearch search(palette);
  for (std::size_t entry = 0; entry < mapped.size(); ++entry) {
    const std::array<std::uint8_t, 4>& colour = image.colours[entry];
    if (colour[3] != 0xFF) return false;
    const bmp::BestFit fit = search.Find(colour[0], colour[1], colour[2]);
    if (!fit.exact) return false;
    mapped[entry] = fit.index;
  }
  return true;
}

// The same for an image of palette indices, each palette entry mapped once: the picture, the
// refusal and the note are those of the image's colours pixel by pixel.
ImportedFile FromPalette(const PaletteImage& image, const bmp::GamePalette& palette) {
  ImportedFile loaded;
  const std::span<const std::uint8_t> indices(image.indices);
  std::array<std::uint8_t, 256> mapped{};
  if (!AllEntriesExact(image, palette, mapped)) {
    // Only the entries that pixels use count: for the first pixel that is not opaque, and for the
    // colours without an exact match.
    std::array<bool, 256> used{};
    for (const std::uint8_t entry : indices) used[entry] = true;
    bool opaque = true;
    for (std::size_t entry = 0; entry < used.size(); ++entry) {
      if (used[entry] && image.colours[entry][3] != 0xFF) opaque = false;
    }
    if (!opaque) {
      const auto first = static_cast<std::size_t>(
          std::find_if(indices.begin(), indices.end(),
                       [&](std::uint8_t entry) { return image.colours[entry][3] != 0xFF; }) -
          indices.begin());
      RefuseNotOpaque(loaded, static_cast<std::uint32_t>(first % image.width),
                      static_cast<std::uint32_t>(first / image.width),
                      image.colours[indices[first]][3]);
      return loaded;
    }
    ColourMatcher matcher(palette);
    for (std::size_t entry = 0; entry < used.size(); ++entry) {
      const std::array<std::uint8_t, 4>& colour = image.colours[entry];
      if (used[entry]) mapped[entry] = matcher.Index(colour[0], colour[1], colour[2]);
    }
    loaded.note = matcher.Note();
  }
  // The sizes in locals: a store through a byte pointer could otherwise change them.
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  bmp::Picture picture = BlankPicture(image.width, image.height);
  const std::size_t stride = bmp::RoundUp4(image.width);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* source = indices.data() + y * width;
    std::uint8_t* target = picture.pixels.data() + (height - 1 - y) * stride;
    for (std::size_t x = 0; x < width; ++x) target[x] = mapped[source[x]];
  }
  loaded.picture = std::move(picture);
  return loaded;
}

}  // namespace

ImportedFile DecodeImportFile(const bmp::GamePalette& palette, std::span<const std::uint8_t> file) {
  ImportedFile loaded;
  if (IsBmp(file)) {
    // What torvex's own reader takes is stored exactly as ADD stores it.
    std::vector<std::uint8_t> windows = AsWindowsHeader(file);
    const bmp::HeaderResult parsed = bmp::ParseBmpHeader(windows);
    if (parsed.ok) {
      const bmp::BmpHeader& header = parsed.header;
      const std::int64_t rows = header.height < 0 ? -std::int64_t{header.height} : header.height;
      if (header.width >= 0) {
        loaded.width = static_cast<std::uint32_t>(header.width);
        loaded.height = static_cast<std::uint32_t>(rows);
        loaded.refusal = library::PictureTooLarge(static_cast<std::uint64_t>(header.width),
                                                  static_cast<std::uint64_t>(rows));
        if (!loaded.refusal.empty()) return loaded;
      }
      if (header.pixel_offset + header.image_size > static_cast<std::int64_t>(windows.size())) {
        loaded.refusal = "the pixel data its header declares ends at byte " +
                         std::to_string(header.pixel_offset + header.image_size) +
                         " of a file of " + std::to_string(windows.size()) +
                         ": the file is cut short";
        return loaded;
      }
      bmp::DecodeResult decoded = bmp::DecodePixels(header, windows, palette);
      if (decoded.ok) {
        if (!decoded.remap.unmatched.empty() || decoded.remap.inexact_colors != 0) {
          loaded.note = "colours without an exact match in the palette were mapped to the nearest";
        }
        loaded.picture = std::move(decoded.picture);
        return loaded;
      }
      // Pixels that torvex's reader has no decoder for (16-bit ones) are left to stb_image.
      if (decoded.refusal.reason != bmp::RefusalReason::kPixelFormat) {
        loaded.refusal =
            DescribeBmp(file) + " that cannot be read: " + DecodeRefusal(decoded.refusal);
        return loaded;
      }
    }
  }

  std::vector<std::uint8_t> stb_file;
  if (IsBmp(file)) {
    stb_file = AsVersion4Header({file.begin(), file.end()});
    file = stb_file;
  }
  std::string reason;
  std::optional<ImageSize> size;
  if (IsPng(file)) {
    size = PngSize(file, reason);
  } else if (IsPnm(file)) {
    size = PnmSize(file, reason);
  } else {
    size = StbSize(file, reason);
  }
  std::optional<RgbaImage> image;
  if (size) {
    // The size is settled from the header alone, before any pixel is decoded.
    loaded.width = size->width;
    loaded.height = size->height;
    loaded.refusal = library::PictureTooLarge(size->width, size->height);
    if (!loaded.refusal.empty()) return loaded;
    if (IsPng(file) && size->palette) {
      const std::optional<PaletteImage> indexed = DecodePalettePng(file, reason);
      if (indexed) return FromPalette(*indexed, palette);
      loaded.refusal = reason;
      return loaded;
    }
    image = IsPng(file)   ? DecodePng(file, reason)
            : IsPnm(file) ? DecodePnm(file, reason)
                          : DecodeWithStb(file, reason);
  }
  if (!image) {
    loaded.refusal =
        IsBmp(file) ? DescribeBmp(file) + " that cannot be read (" + reason + ")" : reason;
    return loaded;
  }
  return FromRgba(*image, palette);
}

namespace {

// The bytes of the file `path`, or why it cannot be read.
ImportUpload ReadUpload(const std::string& path) {
  ImportUpload upload;
  upload.file = path;
  std::string reason;
  std::optional<std::vector<std::uint8_t>> bytes = ReadInputFile(path, kMaxImportFile, reason);
  if (bytes) {
    upload.bytes = std::move(*bytes);
  } else {
    upload.unreadable = ImportRefusal{
        reason, reason == "is a directory" ? "name the files it holds, as in DIR/*.png" : ""};
  }
  return upload;
}

}  // namespace

namespace {

// The picture name a file is stored under, or nothing, with the refusal, when it breaks the
// index's name rules.
std::optional<std::string> PictureNameFor(const std::optional<std::string>& given,
                                          std::string_view file, ImportRefusal& refusal) {
  std::string name;
  if (given) {
    name = library::UpperCase(*given);
    if (name.size() > library::kNameCapacity) {
      refusal = {"the name \"" + *given + "\" is longer than the 8 characters a name holds",
                 "give a shorter one"};
      return std::nullopt;
    }
  } else {
    name = library::PictureNameOfFile(file);
  }
  if (name.empty()) {
    refusal = {"gives an empty picture name", "give it one with --name"};
    return std::nullopt;
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x21) {
      refusal = {"the picture name \"" + name + "\" holds a space or a control byte",
                 "give it another with --name"};
      return std::nullopt;
    }
  }
  if (!library::IndexTakesName(name)) {
    refusal = {"the picture name holds a byte from 80h to FEh, which the index does not take",
               "give it one of ASCII letters and digits with --name"};
    return std::nullopt;
  }
  return name;
}

// Why the store step did not take a picture it was given.
ImportRefusal OutcomeRefusal(library::StoreOutcome outcome, const bmp::Picture& picture) {
  switch (outcome) {
    case library::StoreOutcome::kNoPixels: return {"the picture has no pixels", ""};
    case library::StoreOutcome::kTooLarge:
      return {library::PictureTooLarge(picture.Width, picture.Height), ""};
    case library::StoreOutcome::kNoFreeSlot:
      return {"the library's 1024 slots are all in use",
              "remove pictures, or import into another library"};
    case library::StoreOutcome::kPastIndexReach:
      return {"the library is past the 2 GiB its index can point into", ""};
    case library::StoreOutcome::kStored: break;
  }
  return {};
}

// The file's pixels in the colours it holds, as the readers other than torvex's own decode them:
// what the preview counts the colours without an exact match in. Nothing for a file only
// torvex's reader decodes (a run-length encoded BMP).
std::optional<RgbaImage> SourceColours(std::span<const std::uint8_t> file) {
  std::string reason;
  if (IsPng(file)) return DecodePng(file, reason);
  if (IsPnm(file)) return DecodePnm(file, reason);
  std::vector<std::uint8_t> stb_file;
  if (IsBmp(file)) {
    stb_file = AsVersion4Header({file.begin(), file.end()});
    file = stb_file;
  }
  return DecodeWithStb(file, reason);
}

// Every colour of `image` without an exact match, with the index its pixels have in `picture`
// and how many they are, by colour value.
std::vector<InexactColour> InexactColours(const RgbaImage& image, const bmp::Picture& picture,
                                          const bmp::GamePalette& palette) {
  const bmp::PaletteSearch search(palette);
  std::map<std::uint32_t, InexactColour> found;
  std::unordered_map<std::uint32_t, bool> exact;
  const std::size_t stride = bmp::RoundUp4(image.width);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
      const std::uint32_t rgb =
          std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
      auto known = exact.find(rgb);
      if (known == exact.end()) {
        known = exact.emplace(rgb, search.Find(pixel[0], pixel[1], pixel[2]).exact).first;
      }
      if (known->second) continue;
      InexactColour& colour = found[rgb];
      colour.rgb = {pixel[0], pixel[1], pixel[2]};
      colour.index = picture.pixels[(image.height - 1 - y) * stride + x];
      ++colour.pixels;
    }
  }
  std::vector<InexactColour> colours;
  colours.reserve(found.size());
  for (const auto& [rgb, colour] : found) colours.push_back(colour);
  return colours;
}

}  // namespace

ImportPreview PreviewImport(std::span<const std::uint8_t> file, std::string_view file_name,
                            const std::optional<std::string>& name,
                            const library::LibraryIndex& index, const bmp::GamePalette& palette) {
  ImportPreview preview;
  const ImportedFile loaded = DecodeImportFile(palette, file);
  ImportRefusal name_refusal;
  const std::optional<std::string> picture_name = PictureNameFor(name, file_name, name_refusal);
  if (picture_name) {
    preview.name = *picture_name;
    preview.replaces = library::FindSlot(index, *picture_name);
  }
  preview.note = loaded.note;
  preview.width = loaded.width;
  preview.height = loaded.height;
  preview.bytes = bmp::StoredSize(loaded.width, loaded.height);
  if (!loaded.picture) {
    preview.refusal = {loaded.refusal, loaded.hint};
    return preview;
  }
  const bmp::Picture& picture = *loaded.picture;
  preview.width = picture.Width;
  preview.height = picture.Height;
  preview.bytes = picture.pixels.size();
  if (!picture_name) {
    preview.refusal = name_refusal;
    return preview;
  }
  if (picture.pixels.empty()) {
    preview.refusal = OutcomeRefusal(library::StoreOutcome::kNoPixels, picture);
    return preview;
  }
  if (picture.pixels.size() > library::kMaxPictureBytes) {
    preview.refusal = OutcomeRefusal(library::StoreOutcome::kTooLarge, picture);
    return preview;
  }
  preview.png = EncodePicturePng(picture.pixels, picture.Width, picture.Height, 1, palette);
  const std::optional<RgbaImage> source = SourceColours(file);
  preview.inexact_known =
      source && source->width == picture.Width && source->height == picture.Height;
  if (preview.inexact_known) preview.inexact = InexactColours(*source, picture, palette);
  bool slot_free = false;
  for (int slot = 1; slot <= library::kLastSlot && !slot_free; ++slot) {
    slot_free = index[static_cast<std::size_t>(slot)].Clen == 0;
  }
  if (!preview.replaces && !slot_free) {
    preview.refusal = OutcomeRefusal(library::StoreOutcome::kNoFreeSlot, picture);
    return preview;
  }
  preview.accepted = true;
  return preview;
}

ImportResult StoreImports(const LibraryPlace& place, const bmp::GamePalette& palette,
                          std::size_t count, const std::function<ImportUpload(std::size_t)>& take,
                          const volatile std::sig_atomic_t* interrupt,
                          const ImportListener& listener) {
  ImportResult result;
  dos::FileServices files(place.directory);
  files.WatchInterrupt(interrupt);
  std::string lines;
  dos::Console console(&lines, nullptr, kProgramName);
  library::LibraryState library(files, console);
  std::string notices;
  library.store.SendNoticesTo(&notices);
  auto flush_notices = [&] {
    if (notices.empty()) return;
    result.notices += notices;
    if (listener.notices) listener.notices(notices);
    notices.clear();
  };
  auto error = [&](std::string_view file, std::string_view text) {
    if (listener.error) listener.error(file, text);
  };
  auto step = [&](std::size_t done) {
    if (listener.step) listener.step(done);
  };
  auto refuse = [&](const std::string& file, const ImportRefusal& refusal) {
    error(file, refusal.Line() + "; not imported");
    result.refused.push_back({file, refusal});
  };

  library::NamesStored names;
  result.stop = runtime::RunToStop(library, [&] {
    library::OpenLibrary(library, place.file_name);
    library::HoldLibrary(library);
    flush_notices();
    for (std::size_t i = 0; i < count; ++i) {
      // A stop asked for between files is taken before the next one, as within one.
      if (interrupt != nullptr && *interrupt != 0) {
        throw dos::Halt::RunTimeError(dos::DosError::kInterrupted);
      }
      const ImportUpload upload = take(i);
      ImportedFile loaded;
      if (upload.unreadable) {
        loaded.refusal = upload.unreadable->reason;
        loaded.hint = upload.unreadable->hint;
      } else {
        loaded = DecodeImportFile(palette, upload.bytes);
      }
      ImportRefusal refusal{loaded.refusal, loaded.hint};
      const std::optional<std::string> name =
          loaded.picture ? PictureNameFor(upload.name, upload.file, refusal) : std::nullopt;
      if (!name) {
        refuse(upload.file, refusal);
        step(i + 1);
        continue;
      }
      if (!loaded.note.empty()) error(upload.file, loaded.note);
      const bool replacing = library::FindSlot(library.index, *name).has_value();
      lines.clear();
      const library::StoreOutcome outcome =
          library::StorePicture(library, *name, replacing, *loaded.picture);
      flush_notices();
      if (outcome == library::StoreOutcome::kStored) {
        if (listener.out) listener.out((replacing ? "Replacing " : "Adding ") + *name + lines);
        result.stored.push_back({upload.file, 0, *name, replacing});
        if (const std::string again = names.Record(*name, upload.file, "import"); !again.empty()) {
          error(upload.file, again);
          ++result.name_clashes;
        }
      } else {
        refuse(upload.file, OutcomeRefusal(outcome, *loaded.picture));
      }
      step(i + 1);
    }
    library::CloseLibrary(library);
    flush_notices();
  });
  flush_notices();
  // The slots as the library was saved: sorted by name at the end of the run.
  for (StoredImport& stored : result.stored) {
    stored.slot = library::FindSlot(library.index, stored.name).value_or(0);
  }
  if (result.stop) {
    if (result.stop->error() == dos::DosError::kOutOfMemory) {
      result.stop_reason = "out of memory; the pictures imported before stay in the library";
    } else {
      // An orderly stop (an index that does not load) has said why on the library's console.
      result.stop_reason = result.stop->is_run_time_error()
                               ? std::string(dos::DescribeError(result.stop->error()))
                               : lines;
      while (!result.stop_reason.empty() && result.stop_reason.back() == '\n') {
        result.stop_reason.pop_back();
      }
      std::replace(result.stop_reason.begin(), result.stop_reason.end(), '\n', ' ');
    }
  }
  return result;
}

int RunImport(const Io& io, const Options& options) {
  if (options.operands.size() < 2) {
    io.Error("import", "needs a LIBRARY and one FILE or more (see qarres import --help)");
    return kExitUsage;
  }
  if (options.name && options.operands.size() != 2) {
    io.Error("--name", "names one picture; give one FILE with it");
    return kExitUsage;
  }
  const LibraryPlace place = PlaceOf(options.operands[0]);
  if (place.file_name.empty()) {
    io.Error(place.shown, "not a file name");
    return kExitUsage;
  }
  if (const std::string why = NotALibraryFile(place); !why.empty()) {
    io.Error(place.shown, why);
    return kExitRefused;
  }
  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, &place);
  if (!palette) return kExitRefused;

  if (io.catch_interrupts != nullptr) io.catch_interrupts();
  const std::vector<std::string> paths(options.operands.begin() + 1, options.operands.end());
  // The bar starts with the first file's step, so that a wait for the library's lock is not
  // counted as work.
  std::optional<Progress> progress;
  ImportListener listener;
  listener.out = [&](std::string_view line) { io.Out(line); };
  listener.error = [&](std::string_view file, std::string_view text) { io.Error(file, text); };
  listener.notices = [&](std::string_view lines) {
    std::fwrite(lines.data(), 1, lines.size(), io.err);
  };
  listener.step = [&](std::size_t done) {
    if (!progress) progress.emplace(io, "importing", paths.size());
    progress->Step(done);
  };
  const ImportResult result = StoreImports(
      place, *palette, paths.size(),
      [&](std::size_t i) {
        ImportUpload upload = ReadUpload(paths[i]);
        upload.name = options.name;
        return upload;
      },
      io.interrupt, listener);
  progress.reset();
  if (result.stop) {
    io.Error(place.shown, result.stop_reason);
    return result.stop->error() == dos::DosError::kInterrupted ? kExitInterrupted : kExitRefused;
  }
  return result.refused.empty() && result.name_clashes == 0 ? kExitOk : kExitRefused;
}

}  // namespace torvex::qarres
