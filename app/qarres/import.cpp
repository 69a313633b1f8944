#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "app/qarres/image_files.h"
#include "app/qarres/import_file.h"
#include "app/qarres/qarres.h"
#include "bmp/bmp_loader.h"
#include "library/commands.h"
#include "library/names.h"
#include "library/picture_data.h"
#include "library/store.h"
#include "platform/byte_io.h"

namespace torvex::qarres {

namespace {

// Import files are read whole; none that a library could take comes near this.
constexpr std::size_t kMaxImportFile = 64u << 20;

std::string TooLarge(std::uint32_t width, std::uint32_t height) {
  return "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
         ", which takes " + std::to_string(std::uint64_t{bmp::RoundUp4(width)} * height) +
         " bytes, more than the " + std::to_string(library::kMaxPictureBytes) +
         " a library picture may";
}

bool FitsLibrary(const ImageSize& size) {
  return std::uint64_t{bmp::RoundUp4(size.width)} * size.height <= library::kMaxPictureBytes;
}

// The BMP header's version, bits and compression, for a refusal that says what the file is.
std::string DescribeBmp(std::span<const std::uint8_t> file) {
  ByteReader in(file);
  in.Seek(14);
  const std::uint32_t header = in.U32();
  if (!in.ok()) return "a BMP file cut short inside its header";
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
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

// A 52- or 56-byte BMP header (the 40 bytes, then the red, green, blue and, in 56, alpha masks)
// as the 108-byte one that begins with the same fields, the rest zero. stb_image reads the masks
// of the shorter two from behind the header, where only a 40-byte header has them.
std::vector<std::uint8_t> AsVersion4Header(std::vector<std::uint8_t> file) {
  ByteReader in(file);
  in.Seek(10);
  const std::uint32_t offset = in.U32();
  const std::uint32_t header = in.U32();
  if (!in.ok() || (header != 52 && header != 56) || file.size() < 14 + header) return file;
  const std::size_t added = 108 - header;
  file.insert(file.begin() + 14 + header, added, 0);
  ByteWriter out(std::span<std::uint8_t>(file).subspan(2, 16));
  out.U32(static_cast<std::uint32_t>(file.size()));
  out.U32(0);
  out.U32(offset + static_cast<std::uint32_t>(added));
  out.U32(108);
  return file;
}

// A decoded image as the library stores a picture: game palette indices by ADD's best-fit rule,
// rows bottom first and padded to 4 bytes with index 0 (where ADD of an 8-bit BMP whose colour
// table starts with the game palette's colour 0 has the same).
ImportedFile FromRgba(const RgbaImage& image, const bmp::GamePalette& palette) {
  ImportedFile loaded;
  const bmp::PaletteSearch search(palette);
  bmp::Picture picture;
  picture.Width = static_cast<std::uint16_t>(image.width);
  picture.Height = static_cast<std::uint16_t>(image.height);
  const std::size_t stride = bmp::RoundUp4(image.width);
  picture.pixels.assign(stride * image.height, 0);
  std::unordered_map<std::uint32_t, std::uint8_t> matched;
  std::size_t inexact = 0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* source = image.rgba.data() + std::size_t{y} * image.width * 4;
    std::uint8_t* target = picture.pixels.data() + (image.height - 1 - y) * stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = source + std::size_t{x} * 4;
      if (pixel[3] != 0xFF) {
        loaded.refusal = "the pixel at " + std::to_string(x) + "," + std::to_string(y) +
                         " is not opaque (alpha " + std::to_string(pixel[3]) +
                         "); a library picture has no transparency";
        return loaded;
      }
      const std::uint32_t rgb =
          std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
      auto found = matched.find(rgb);
      if (found == matched.end()) {
        const bmp::BestFit fit = search.Find(pixel[0], pixel[1], pixel[2]);
        if (!fit.exact) ++inexact;
        found = matched.emplace(rgb, fit.index).first;
      }
      target[x] = found->second;
    }
  }
  if (inexact > 0) {
    loaded.note = std::to_string(inexact) + " of " + std::to_string(matched.size()) +
                  " colours have no exact match in the palette; mapped to the nearest";
  }
  loaded.picture = std::move(picture);
  return loaded;
}

}  // namespace

ImportedFile ReadImportFile(dos::FileServices& inputs, const bmp::GamePalette& palette,
                            const std::string& path) {
  ImportedFile loaded;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    loaded.refusal = std::strerror(errno);
    return loaded;
  }
  std::vector<std::uint8_t> file;
  file.assign(std::istreambuf_iterator<char>(in), {});
  if (file.size() > kMaxImportFile) {
    loaded.refusal = "larger than any picture a library holds";
    return loaded;
  }

  std::string reason;
  if (IsBmp(file)) {
    // What torvex's own reader takes is stored exactly as ADD stores it.
    bmp::LoadResult result;
    try {
      result = bmp::LoadBmp(inputs, palette, path);
    } catch (const dos::Halt&) {
      loaded.refusal = "cannot be read";
      return loaded;
    }
    if (result.outcome == bmp::LoadOutcome::kPixelDataPastEnd) {
      loaded.refusal = "the pixel data its header declares runs past the end of the file";
      return loaded;
    }
    if (result.outcome == bmp::LoadOutcome::kLoaded) {
      // The reader's own bound is the 64 KB of a DOS segment, not what a library picture may
      // take: the store's limit applies to every format alike.
      const ImageSize size{result.picture.Width, result.picture.Height};
      if (!FitsLibrary(size)) {
        loaded.refusal = TooLarge(size.width, size.height);
        return loaded;
      }
      if (!result.remap.unmatched.empty() || result.remap.inexact_colors != 0) {
        loaded.note = "colours without an exact match in the palette were mapped to the nearest";
      }
      loaded.picture = std::move(result.picture);
      return loaded;
    }
  }

  if (IsBmp(file)) file = AsVersion4Header(std::move(file));
  std::optional<ImageSize> size;
  std::optional<RgbaImage> image;
  if (IsPng(file)) {
    size = PngSize(file, reason);
    if (size && FitsLibrary(*size)) image = DecodePng(file, reason);
  } else {
    size = StbSize(file, reason);
    if (size && FitsLibrary(*size)) image = DecodeWithStb(file, reason);
  }
  if (size && !FitsLibrary(*size)) {
    loaded.refusal = TooLarge(size->width, size->height);
  } else if (!image) {
    loaded.refusal =
        IsBmp(file) ? DescribeBmp(file) + " that cannot be read (" + reason + ")" : reason;
  } else {
    loaded = FromRgba(*image, palette);
  }
  return loaded;
}

namespace {

// The picture name a file is stored under, or nothing when it breaks the index's name rules.
std::optional<std::string> PictureNameFor(const Options& options, const std::string& path,
                                          std::string& reason) {
  std::string name;
  if (options.name) {
    name = library::UpperCase(*options.name);
    if (name.size() > library::kNameCapacity) {
      reason = "the name \"" + *options.name + "\" is longer than the 8 characters a name holds";
      return std::nullopt;
    }
  } else {
    name = library::PictureNameOf(library::UpperCase(path));
  }
  library::PictureName stored;
  stored.Assign(name);
  if (name.empty()) {
    reason = "gives an empty picture name";
    return std::nullopt;
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x21) {
      reason = "the picture name \"" + name + "\" holds a space or a control byte";
      return std::nullopt;
    }
  }
  if (!library::NameIsValid(stored)) {
    reason = "the picture name holds a byte from 80h to FEh, which the index does not take";
    return std::nullopt;
  }
  return name;
}

std::string AsOurNotices(std::string& notices) {
  std::string out;
  std::size_t at = 0;
  while (at < notices.size()) {
    std::size_t end = notices.find('\n', at);
    if (end == std::string::npos) end = notices.size();
    std::string line = notices.substr(at, end - at);
    if (line.starts_with("torvex: ")) line = "qarres: " + line.substr(8);
    out += line + "\n";
    at = end + 1;
  }
  notices.clear();
  return out;
}

}  // namespace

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
  const std::optional<bmp::GamePalette> palette = FindPalette(io, options, &place);
  if (!palette) return kExitRefused;

  if (io.catch_interrupts != nullptr) io.catch_interrupts();
  dos::FileServices files(place.directory);
  files.WatchInterrupt(io.interrupt);
  dos::FileServices inputs;
  inputs.SetReadOnly();
  std::string lines;
  dos::Console console(&lines);
  library::LibraryState library(files, console);
  std::string notices;
  library.notices = &notices;
  auto flush_notices = [&] {
    if (!notices.empty()) std::fputs(AsOurNotices(notices).c_str(), io.err);
  };

  int code = kExitOk;
  const std::vector<std::string> paths(options.operands.begin() + 1, options.operands.end());
  try {
    library::OpenLibrary(library, place.file_name);
    library::HoldLibrary(library);
    flush_notices();
    Progress progress(io, "importing", paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      std::string reason;
      const std::optional<std::string> name = PictureNameFor(options, path, reason);
      ImportedFile loaded;
      if (name) loaded = ReadImportFile(inputs, *palette, path);
      if (!name || !loaded.picture) {
        io.Error(path, (name ? loaded.refusal : reason) + "; not imported");
        code = kExitRefused;
        continue;
      }
      if (!loaded.note.empty()) io.Error(path, loaded.note);
      const bool replacing = library::FindSlot(library.index, *name).has_value();
      lines.clear();
      const library::StoreOutcome outcome =
          library::StorePicture(library, *name, replacing, *loaded.picture);
      flush_notices();
      switch (outcome) {
        case library::StoreOutcome::kStored:
          io.Out((replacing ? "Replacing " : "Adding ") + *name + lines);
          break;
        case library::StoreOutcome::kNoPixels:
          io.Error(path, "the picture has no pixels; not imported");
          code = kExitRefused;
          break;
        case library::StoreOutcome::kTooLarge:
          io.Error(path,
                   TooLarge(loaded.picture->Width, loaded.picture->Height) + "; not imported");
          code = kExitRefused;
          break;
        case library::StoreOutcome::kNoFreeSlot:
          io.Error(path, "the library's 1024 slots are all in use; not imported");
          code = kExitRefused;
          break;
        case library::StoreOutcome::kPastIndexReach:
          io.Error(path, "the library is past the 2 GiB its index can point into; not imported");
          code = kExitRefused;
          break;
      }
      progress.Step(i + 1);
    }
    library::CloseLibrary(library);
    flush_notices();
  } catch (const dos::Halt& halt) {
    files.WatchInterrupt(nullptr);
    library::WriteBackAfterStop(library);
    flush_notices();
    // An orderly stop (an index that does not load) has said why on the library's console.
    std::string why =
        halt.is_run_time_error() ? std::string(dos::DescribeError(halt.error())) : lines;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    std::replace(why.begin(), why.end(), '\n', ' ');
    io.Error(place.shown, why);
    return kExitRefused;
  }
  return code;
}

}  // namespace torvex::qarres
