#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/rle.h"
#include "library/commands.h"
#include "library/names.h"

namespace torvex::library {

using dos::CheckIo;

void ExtractPicture(LibraryState& library, std::string_view argument) {
  // The whole word is the picture name: EXTRACT SPIDER.BMP looks for "SPIDER.BMP".
  const std::string name = UpperCase(argument);
  const std::optional<int> slot = FindSlot(library.index, name);
  if (!slot) return;
  const IndexEntry& entry = library.index[*slot];

  std::vector<std::uint8_t> stored(entry.Clen);
  CheckIo(library.file.Seek(entry.Start));
  CheckIo(library.file.ReadExact(stored));

  // A slot that is not marked as packed holds the picture itself, the way SHOW draws it, so its
  // bytes go out unchanged; unpacking them would turn them into noise.
  std::vector<std::uint8_t> unpacked;
  std::span<const std::uint8_t> data = stored;
  if (entry.Compressed == 1) {
    // Room for Rlen and a little slack. A damaged stream that would unpack to more is cut at the
    // end of the buffer and what fits is written, so the file shows how far the data goes.
    unpacked.resize(std::size_t{entry.Rlen} + 128);
    data = std::span<const std::uint8_t>(unpacked).first(codec::UnpackRle(stored, unpacked));
  }

  const std::string out_name = name + ".OUT";
  dos::DosFile out;
  CheckIo(library.files.Create(out_name, out));
  CheckIo(out.Write(data));
  CheckIo(out.Close());
  library.console.WriteLine("Extracted to " + out_name);
}

}  // namespace torvex::library
