// An image file of arbitrary bytes through every reader of qarres import (torvex's own BMP reader,
// libpng, the PNM reader, stb_image for BMP, GIF and TGA), then through ADD's store step into a
// fresh library.
//
// Byte 0 chooses the palette: even, the sample palette; odd, a palette of 16 colours (so that most
// colours need the best fit). The rest is the file.
//
// Beyond the absence of crashes: a picture that a reader gives is rows padded to 4 bytes of at
// most 64000 bytes in all, it is stored, and the library it lands in then passes every check.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/qarres/import_file.h"
#include "bmp/palette_file.h"
#include "fuzz/fuzz_support.h"
#include "library/commands.h"
#include "library/library.h"
#include "library/picture_data.h"
#include "library/view.h"

namespace {

// The fixed palette file, read by the palette file's own parser.
torvex::bmp::GamePalette PaletteOf(const std::vector<std::uint8_t>& file) {
  namespace bmp = torvex::bmp;
  const std::span<const std::uint8_t> bytes(file);
  bmp::GamePalette palette;
  palette.PaletteCount = bmp::ParsePaletteCount(bytes.first<bmp::kPaletteCountSize>());
  const std::size_t count = std::min<std::size_t>(palette.PaletteCount, palette.entries.size());
  bmp::ParsePaletteEntries(bytes.subspan(bmp::kPaletteCountSize, count * bmp::kColorEntrySize),
                           palette.entries);
  return palette;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvex;
  static fuzz::Scratch scratch;
  if (size == 0) return 0;
  scratch.Reset();
  static const bmp::GamePalette sample = PaletteOf(fuzz::FixedPaletteFile());
  static const bmp::GamePalette sixteen = [] {
    bmp::GamePalette palette = sample;
    palette.PaletteCount = 16;
    return palette;
  }();
  const bmp::GamePalette& palette = data[0] % 2 == 0 ? sample : sixteen;
  const qarres::ImportedFile file =
      qarres::DecodeImportFile(palette, std::span<const std::uint8_t>(data + 1, size - 1));
  if (!file.picture) {
    if (file.refusal.empty()) fuzz::Fail("a refused file without a reason");
    return 0;
  }
  const bmp::Picture& picture = *file.picture;
  if (picture.pixels.size() != bmp::StoredSize(picture.Width, picture.Height)) {
    fuzz::Fail("the rows are not padded to 4 bytes");
  }

  std::string lines;
  dos::Console console(&lines);
  library::LibraryState state(scratch.files(), console);
  std::string notices;
  state.store.SendNoticesTo(&notices);
  library::OpenLibrary(state, "LIB.RES");
  const library::StoreOutcome outcome = library::StorePicture(state, "PIC", false, picture);
  library::CloseLibrary(state);
  if (picture.pixels.empty() != (outcome == library::StoreOutcome::kNoPixels)) {
    fuzz::Fail("a picture with pixels not stored, or one without stored");
  }
  if (picture.pixels.size() > library::kMaxPictureBytes) fuzz::Fail("a picture too large read");
  if (outcome != library::StoreOutcome::kStored) return 0;

  library::LibraryView view;
  if (library::OpenLibraryView(scratch.files(), "LIB.RES", view) != dos::DosError::kNone) {
    fuzz::Fail("the library cannot be opened again");
  }
  if (!library::CheckLibrary(scratch.files(), view).empty()) {
    fuzz::Fail("an imported picture makes a library that fails its check");
  }
  library::PictureData stored;
  library::ExamineSlot(view, 1, &stored);
  if (std::vector(stored.produced().begin(), stored.produced().end()) != picture.pixels) {
    fuzz::Fail("the stored picture does not unpack to what was read");
  }
  return 0;
}
