#include "platform/pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "platform/pc/video_bios.h"

// The machine as a whole: what it is built from, the ROM, the window and what the display
// shows. The register files and ports are in registers.cpp, the video BIOS in video_bios.cpp and
// the DAC in dac.cpp.

namespace torvex::pc {
namespace {

// The registers every VGA has: sequencer 0 to 4, graphics 0 to 8, CRT controller 0 to 18h and
// attribute 0 to 14h.
constexpr int kStandardSequencer = 5;
constexpr int kStandardGraphics = 9;
constexpr int kStandardCrtc = 0x19;
constexpr int kStandardAttribute = 0x15;
// What the BIOS leaves in CRTC 11h after setting text mode 3: bit 7 write-protects CRTC 0 to 7.
constexpr std::uint8_t kVerticalRetraceEnd = 0x11;
constexpr std::uint8_t kTextModeRetraceEnd = 0x8E;

}  // namespace

Machine::Machine(AdapterProfile profile) : profile_(std::move(profile)) {
  // The slack behind the last bank keeps a window that starts near the end inside the buffer; a
  // bank beyond the memory wraps round, as the address lines of the chip would.
  memory_size_ = std::size_t{profile_.memory_bytes} + kWindowSize;
  memory_.reset(static_cast<std::uint8_t*>(std::calloc(memory_size_, 1)));
  if (!memory_) throw std::bad_alloc();
  const std::string oem = profile_.name;
  for (std::size_t i = 0; i < oem.size() && bios::kOemStringOffset + i < rom_.size(); ++i) {
    rom_[bios::kOemStringOffset + i] = static_cast<std::uint8_t>(oem[i]);
  }
  for (const auto& [offset, text] : profile_.rom_texts) {
    for (std::size_t i = 0; i < text.size() && offset + i < rom_.size(); ++i) {
      rom_[offset + i] = static_cast<std::uint8_t>(text[i]);
    }
  }
  auto standard = [](RegisterArray& file, int count) {
    for (int i = 0; i < count; ++i) file[i] = Register{true, 0, nullptr};
  };
  standard(sequencer_, kStandardSequencer);
  standard(graphics_, kStandardGraphics);
  standard(crtc_, kStandardCrtc);
  standard(attribute_, kStandardAttribute);
  crtc_[kVerticalRetraceEnd].value = kTextModeRetraceEnd;
  for (const RegisterRule& rule : profile_.registers) {
    if (RegisterArray* file = FileArray(rule.file)) {
      (*file)[rule.index & 0xFF] = Register{true, rule.initial, &rule};
    } else {
      ports_[rule.index] = rule.initial;
    }
  }
  if (profile_.s3) engine_.emplace(*profile_.s3);
  UpdateWindow();
}

std::uint8_t Machine::RomByte(std::uint16_t offset) {
  return offset < rom_.size() ? rom_[offset] : 0xFF;
}

std::span<std::uint8_t, kWindowSize> Machine::WriteWindow() {
  // The span is good until the next port write, BIOS call or far call, and no clear comes
  // before one of those, so marking its bank now covers every write made through it.
  MarkWritten(window_.write, window_.write + kWindowSize);
  return std::span<std::uint8_t, kWindowSize>(memory_.get() + window_.write, kWindowSize);
}

std::span<const std::uint8_t, kWindowSize> Machine::ReadWindow() {
  return std::span<const std::uint8_t, kWindowSize>(memory_.get() + window_.read, kWindowSize);
}

std::span<std::uint8_t> Machine::EngineMemory() {
  if (engine_ && engine_->Busy()) MarkWritten(0, profile_.memory_bytes);
  return WholeMemory();
}

void Machine::MarkWritten(std::size_t begin, std::size_t end) {
  if (written_begin_ == written_end_) {
    written_begin_ = begin;
    written_end_ = end;
    return;
  }
  written_begin_ = std::min(written_begin_, begin);
  written_end_ = std::max(written_end_, end);
}

void Machine::ClearMemory() {
  if (memory_handed_out_) {
    written_begin_ = 0;
    written_end_ = memory_size_;
  }
  std::fill(memory_.get() + written_begin_, memory_.get() + written_end_, std::uint8_t{0});
  written_begin_ = 0;
  written_end_ = 0;
}

DisplayFrame Machine::Frame() {
  if (engine_) engine_->Finish(EngineMemory(), CurrentBytesPerLine());
  DisplayFrame frame{.text_mode = true,
                     .mode = mode_,
                     .width = 0,
                     .height = 0,
                     .bytes_per_line = 0,
                     .display_start = 0,
                     .memory = WholeMemory(),
                     .dac = dac_.Entries()};
  auto graphics = [&frame](std::uint16_t width, std::uint16_t height, std::uint16_t pitch) {
    frame.text_mode = false;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = pitch;
  };
  if (const VesaMode* vesa = FindVesaMode(mode_)) {
    graphics(vesa->width, vesa->height, vesa->bytes_per_line);
  } else if (mode_ == bios::kMode13h) {
    graphics(320, 200, 320);
  } else {
    for (const BiosMode& mode : profile_.bios_modes) {
      if (mode.number == mode_) graphics(mode.width, mode.height, mode.width);
    }
  }
  return frame;
}

std::unique_ptr<Machine> MakeMachine(AdapterKind kind, IoAddressing addressing) {
  return MakeMachine(ProfileFor(kind, addressing));
}

std::unique_ptr<Machine> MakeMachine(AdapterProfile profile) {
  return std::make_unique<Machine>(std::move(profile));
}

std::unique_ptr<Machine> MachineFromEnvironment() {
  AdapterKind kind = AdapterKind::kVesaS3;
  const char* name = std::getenv("TORVEX_PC_ADAPTER");
  if (name != nullptr && *name != '\0') {
    if (const auto named = ParseAdapterKind(name)) {
      kind = *named;
    } else {
      std::fprintf(stderr, "torvex: TORVEX_PC_ADAPTER: no adapter named \"%s\"; using %s\n", name,
                   std::string(AdapterKindName(kind)).c_str());
    }
  }
  IoAddressing addressing = IoAddressing::kColour;
  const char* setup = std::getenv("TORVEX_PC_ADDRESSING");
  if (setup != nullptr && *setup != '\0') {
    if (const auto named = ParseIoAddressing(setup)) {
      addressing = *named;
    } else {
      std::fprintf(stderr, "torvex: TORVEX_PC_ADDRESSING: no addressing named \"%s\"; using %s\n",
                   setup, std::string(IoAddressingName(addressing)).c_str());
    }
  }
  return MakeMachine(kind, addressing);
}

}  // namespace torvex::pc
