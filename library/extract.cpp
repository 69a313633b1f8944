#include <cstdint>
#include <span>
#include <string>

#include "library/commands.h"
#include "library/names.h"
#include "library/picture_data.h"

namespace torvex::library {

using dos::CheckIo;

void ExtractPicture(LibraryState& library, std::string_view argument) {
  // The whole word is the picture name: EXTRACT SPIDER.BMP looks for "SPIDER.BMP".
  const std::string name = UpperCase(argument);
  const std::optional<int> slot = FindSlot(library.index, name);
  if (!slot) return;
  const IndexEntry& entry = library.index[*slot];

  // A damaged stream that would unpack to more than Rlen is cut at the end of the buffer and
  // what fits is written, so the file shows how far the data goes.
  const PictureData picture = ReadStoredPicture(library.file, entry);
  const std::span<const std::uint8_t> data = picture.produced();

  const std::string out_name = name + ".OUT";
  dos::DosFile out;
  CheckIo(library.files.Create(out_name, out));
  CheckIo(out.Write(data));
  CheckIo(out.Close());
  library.console.WriteLine("Extracted to " + out_name);
}

}  // namespace torvex::library
