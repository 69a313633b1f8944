// An arbitrary palette file and an arbitrary font file through their loaders: the game palette
// that ADD reads (ReadGamePalette), the same file into the DAC (LoadDacPalette), and the font
// files of the text drawing (LoadFont8x8, and the 8x12 and 8x14 fonts that selecting them loads),
// the fonts then drawn on an emulated screen.
//
// Byte 0: bits 0-2 say which of font8x8.fnt, font8x12.fnt and font8x14.fnt exist, bit 3 leaves
// QARVGA.PAL out. Byte 1 is the order in which text asks for fonts: four requests of two bits
// each, low bits first, 1 to 3 naming the 8x8, 8x12 and 8x14 font and 0 a kind that is no font.
// Bytes 2 and 3 give the palette file's length (little-endian, cut to what the input holds); its
// bytes follow, and the rest is the font file, the same bytes under each font name that exists.
//
// What the DAC loader promises is checked: when it answers true the DAC holds the file's colours,
// each component cut to 6 bits, and when it answers false the DAC is as it was.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bmp/palette.h"
#include "fuzz/fuzz_support.h"
#include "graphics/dac.h"
#include "graphics/text.h"
#include "library/format_files.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_error.h"
#include "platform/dos/file_services.h"
#include "platform/pc/machine.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using torvex::dos::Halt;

std::array<torvex::pc::DacEntry, 256> DacOf(torvex::pc::Machine& machine) {
  const torvex::pc::DisplayFrame frame = machine.Frame();
  std::array<torvex::pc::DacEntry, 256> dac;
  std::copy(frame.dac.begin(), frame.dac.end(), dac.begin());
  return dac;
}

bool SameDac(const std::array<torvex::pc::DacEntry, 256>& a,
             const std::array<torvex::pc::DacEntry, 256>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
    return x.red == y.red && x.green == y.green && x.blue == y.blue;
  });
}

void CheckDacPalette(torvex::pc::Machine& machine, torvex::dos::FileServices& files,
                     const Bytes* palette_file) {
  const auto before = DacOf(machine);
  bool loaded = false;
  try {
    loaded = torvex::graphics::LoadDacPalette(machine, files, "QARVGA.PAL");
  } catch (const Halt&) {
    return;  // a short file stops the run; what reached the DAC by then is no longer promised
  }
  const auto after = DacOf(machine);
  if (!loaded) {
    if (!SameDac(before, after)) torvex::fuzz::Fail("a refused palette changed the DAC");
    return;
  }
  if (palette_file == nullptr)
    torvex::fuzz::Fail("the DAC loader read a palette that is not there");
  const Bytes& file = *palette_file;
  const std::size_t count = file[0] | file[1] << 8;
  auto expected = before;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &file[2 + 4 * i];
    expected[i] = {static_cast<std::uint8_t>(entry[2] >> 2),
                   static_cast<std::uint8_t>(entry[1] >> 2),
                   static_cast<std::uint8_t>(entry[0] >> 2)};
  }
  if (!SameDac(expected, after)) torvex::fuzz::Fail("the DAC does not hold the palette loaded");
}

// The screen the fonts are drawn on, set up once: what the drawing leaves in video memory makes
// no difference to the next input.
struct Screen {
  Screen() : machine(torvex::pc::MakeMachine(torvex::pc::AdapterKind::kVesaS3)), video(*machine) {
    torvex::video::InitVideo(video);
    torvex::video::DetectAdapter(video);
    if (!torvex::video::SetVideoMode(video, 640, 480, 8)) {
      torvex::fuzz::Fail("no 640x480 mode on the emulated adapter");
    }
  }
  std::unique_ptr<torvex::pc::Machine> machine;
  torvex::video::VideoSystem video;
};

// Characters of the requested font, among them the first and the last code, once at the top of
// the screen and once across the boundary of the first 64 KB bank.
void DrawWithFont(torvex::video::VideoSystem& video, torvex::graphics::TextState& text,
                  std::uint8_t kind) {
  text.RequestedFont = kind;
  static const std::string characters = [] {
    std::string codes;
    for (int code = 0; code < 256; code += 17) codes += static_cast<char>(code);
    return codes;
  }();
  const auto boundary_line = static_cast<std::uint16_t>(65536 / video.ScreenGeometry.BytesPerLine);
  torvex::graphics::DrawText(video, text, 0, 0, characters, 15, 1);
  torvex::graphics::DrawText(video, text, 600, static_cast<std::uint16_t>(boundary_line - 5),
                             characters.substr(0, 5), 15, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static torvex::fuzz::Scratch scratch;
  static Screen screen;
  if (size < 4) return 0;
  const std::uint8_t setup = data[0];
  const std::uint8_t requests = data[1];
  const std::size_t palette_size = std::min<std::size_t>(data[2] | data[3] << 8, size - 4);
  const Bytes palette(data + 4, data + 4 + palette_size);
  const Bytes font(data + 4 + palette_size, data + size);
  const bool palette_present = (setup & 0x08) == 0;

  scratch.Reset();
  if (palette_present) scratch.Write("QARVGA.PAL", palette);
  constexpr const char* kFontNames[] = {"font8x8.fnt", "font8x12.fnt", "font8x14.fnt"};
  for (int i = 0; i < 3; ++i) {
    if (setup & (1 << i)) scratch.Write(kFontNames[i], font);
  }
  torvex::dos::FileServices& files = scratch.files();
  std::string out;
  torvex::dos::Console console(&out);

  torvex::bmp::GamePalette game_palette;
  try {
    if (torvex::library::ReadGamePalette(files, game_palette).ok) {
      torvex::library::WritePaletteListing(files, game_palette);
    }
  } catch (const Halt&) {
    // A damaged palette stops the run, with its message or the run-time error report.
  }

  CheckDacPalette(*screen.machine, files, palette_present ? &palette : nullptr);

  torvex::graphics::TextState text(files);
  try {
    torvex::graphics::LoadFont8x8(text);
  } catch (const Halt&) {
  }
  for (int request = 0; request < 4; ++request) {
    // Kind 7 is no font: text goes on in whatever the last font left.
    const int chosen = (requests >> (2 * request)) & 3;
    const auto kind = static_cast<std::uint8_t>(chosen == 0 ? 7 : chosen);
    try {
      DrawWithFont(screen.video, text, kind);
    } catch (const Halt&) {
      // Selecting a font whose file is short stops the run.
    }
  }
  return 0;
}
