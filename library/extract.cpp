#include <cstdint>
#include <span>
#include <string>

#include "library/commands.h"
#include "library/names.h"
#include "library/picture_data.h"

namespace torvex::library {

using dos::CheckIo;

namespace {

// The name part of NAME.OUT. The file goes to the current directory whatever the picture name
// holds, so the bytes that would make it a path ("/", "\\", ":") are written as "%" and two hex
// digits, and "%" itself too, so that the picture name can always be read back from the file name:
// "../X" becomes "..%2FX", "A%B" becomes "A%25B".
std::string OutFileStem(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string stem;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '%') {
      const auto byte = static_cast<unsigned char>(c);
      stem += '%';
      stem += kHex[byte >> 4];
      stem += kHex[byte & 0x0F];
    } else {
      stem += c;
    }
  }
  return stem;
}

}  // namespace

void ExtractPicture(LibraryState& library, std::string_view argument) {
  // The whole word is the picture name: EXTRACT SPIDER.BMP looks for "SPIDER.BMP".
  const std::string name = UpperCase(argument);
  const std::optional<int> slot = FindSlot(library.index, name);
  if (!slot) return;
  const IndexEntry& entry = library.index[*slot];

  // EXTRACT unpacks every slot, whatever its Compressed says. A damaged stream that would unpack
  // to more than Rlen is cut at the end of the buffer and what fits is written, so the file shows
  // how far the data goes.
  const PictureData picture = ReadUnpackedStream(library.file, entry);
  const std::span<const std::uint8_t> data = picture.produced();

  const std::string out_name = OutFileStem(name) + ".OUT";
  dos::DosFile out;
  CheckIo(library.files.Create(out_name, out));
  CheckIo(out.Write(data));
  CheckIo(out.Close());
  library.console.WriteLine("Extracted to " + library.console.Shown(out_name));
  if (entry.Compressed != 1) {
    library.console.Report(out_name,
                           "holds the stored bytes of " + library.console.Shown(name) +
                               " unpacked, as EXTRACT unpacks every "
                               "picture, but its slot marks them as not packed (Compressed " +
                               std::to_string(entry.Compressed) + "); \"qarres export " +
                               library.current_name + " " + library.console.Shown(name) +
                               "\" writes the picture from its stored "
                               "bytes, as SHOW draws it");
  }
}

}  // namespace torvex::library
