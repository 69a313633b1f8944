#include "platform/pc/video_bios.h"

#include <algorithm>

#include "platform/pc/machine.h"
#include "platform/pc/vesa_blocks.h"

// INT 10h: the mode set and query of the BIOS, the VESA extension, and the far-called window
// function of a VESA card.

namespace torvex::pc {
namespace {

using bios::kMode13h;
using bios::kModeListOffset;
using bios::kOemStringOffset;
using bios::kRomSegment;
using bios::kTextMode;
using bios::kWindowSegment;
constexpr std::uint8_t kBiosKeepMemory = 0x80;  // AL bit 7 of function 00h: do not clear
constexpr std::uint16_t kVesaKeepMemory = 0x8000;
constexpr std::uint16_t kVesaLinearFrame = 0x4000;
constexpr std::uint16_t kVesaOk = 0x004F;
constexpr std::uint16_t kVesaFailed = 0x014F;

}  // namespace

void Machine::VideoBios(CpuRegisters& registers, std::span<std::uint8_t> es_di) {
  switch (registers.ah()) {
    case 0x00: SetBiosMode(registers); break;
    case 0x0F:
      // AH: columns of the text screen, AL: the mode, BH: the page.
      registers.ax = static_cast<std::uint16_t>(0x5000 | (mode_ & 0xFF));
      registers.bx &= 0x00FF;
      break;
    case 0x4F:
      // A BIOS without the extension leaves AX as it was, which is not 004Fh.
      if (profile_.vesa) VesaFunction(registers, es_di);
      break;
    default: break;
  }
}

void Machine::SetBiosMode(CpuRegisters& registers) {
  const auto mode = static_cast<std::uint8_t>(registers.al() & ~kBiosKeepMemory);
  const bool known = mode == kTextMode || (mode == kMode13h && profile_.mode_13h) ||
                     std::any_of(profile_.bios_modes.begin(), profile_.bios_modes.end(),
                                 [mode](const BiosMode& m) { return m.number == mode; });
  // A mode the BIOS does not have leaves the adapter as it was; function 0Fh then tells.
  if (!known) return;
  mode_ = mode;
  if (engine_) engine_->Finish(EngineMemory(), CurrentBytesPerLine());
  // Every mode set loads the default colours; a program that wants others sets them afterwards.
  dac_.LoadDefaults();
  if ((registers.al() & kBiosKeepMemory) == 0) {
    ClearMemory();
  }
}

const VesaMode* Machine::FindVesaMode(std::uint16_t number) const {
  if (!profile_.vesa) return nullptr;
  for (const VesaMode& mode : profile_.vesa->modes) {
    if (mode.number == number) return &mode;
  }
  return nullptr;
}

std::uint16_t Machine::CurrentBytesPerLine() const {
  if (const VesaMode* vesa = FindVesaMode(mode_)) return vesa->bytes_per_line;
  if (mode_ == kMode13h) return 320;
  for (const BiosMode& mode : profile_.bios_modes) {
    if (mode.number == mode_) return mode.width;
  }
  return 0;
}

bool Machine::VesaSetWindow(std::uint8_t window, std::uint16_t position) {
  if (window > 1) return false;
  if (window == 1 && profile_.vesa->windows == VesaWindowLayout::kAReadWrite) return false;
  vesa_window_[window] = position;
  UpdateWindow();
  return true;
}

void Machine::VesaFunction(CpuRegisters& registers, std::span<std::uint8_t> es_di) {
  const VesaProfile& vesa = *profile_.vesa;
  switch (registers.al()) {
    case 0x00: {
      VesaControllerInfo info{
          .VbeVersion = vesa.version,
          .OemStringPtr = {kOemStringOffset, kRomSegment},
          .Capabilities = vesa.capabilities,
          .VideoModePtr = {kModeListOffset, kRomSegment},
          .TotalMemory = static_cast<std::uint16_t>(profile_.memory_bytes / kWindowSize),
      };
      std::copy(std::begin(vesa.signature), std::end(vesa.signature), info.VbeSignature.begin());
      EncodeVesaControllerInfo(info, es_di);
      registers.ax = kVesaOk;
      return;
    }
    case 0x01: {
      const VesaMode* mode = FindVesaMode(registers.cx);
      if (mode == nullptr) {
        registers.ax = kVesaFailed;
        return;
      }
      const bool split = vesa.windows == VesaWindowLayout::kAReadBWrite;
      const VesaModeInfo info{
          .ModeAttributes = mode->attributes,
          .WinAAttributes = vesa.window_a_attributes.value_or(split ? 0x03 : 0x07),
          .WinBAttributes = vesa.window_b_attributes.value_or(split ? 0x05 : 0x00),
          .WinGranularity = vesa.granularity_kb,
          .WinSize = vesa.window_kb,
          .WinASegment = kWindowSegment,
          .WinBSegment = split ? kWindowSegment : std::uint16_t{0},
          .WinFuncPtr = vesa.window_function ? kVesaWindowFunction : FarPointer{},
          .BytesPerScanLine = mode->bytes_per_line,
          .XResolution = mode->reported_width != 0 ? mode->reported_width : mode->width,
          .YResolution = mode->reported_height != 0 ? mode->reported_height : mode->height,
          .XCharSize = vesa.char_width,
          .YCharSize = vesa.char_height,
          .NumberOfPlanes = vesa.planes,
          .BitsPerPixel = 8,
          .NumberOfBanks = vesa.banks,
          .MemoryModel = 4,  // packed pixel
          .BankSize = vesa.bank_size_kb,
          .NumberOfImagePages = 0,
          .Reserved = 1,
      };
      EncodeVesaModeInfo(info, es_di);
      registers.ax = kVesaOk;
      return;
    }
    case 0x02: {
      const VesaMode* mode = FindVesaMode(registers.bx & 0x3FFF);
      if (mode == nullptr || !mode->settable || (registers.bx & kVesaLinearFrame) != 0) {
        registers.ax = kVesaFailed;
        return;
      }
      if (engine_) engine_->Finish(EngineMemory(), CurrentBytesPerLine());
      mode_ = mode->number;
      dac_.LoadDefaults();
      vesa_window_ = {0, 0};
      UpdateWindow();
      if ((registers.bx & kVesaKeepMemory) == 0) {
        ClearMemory();
      }
      registers.ax = kVesaOk;
      return;
    }
    case 0x03:
      registers.bx = mode_;
      registers.ax = kVesaOk;
      return;
    case 0x05:
      if (registers.bh() == 0) {
        registers.ax = VesaSetWindow(registers.bl(), registers.dx) ? kVesaOk : kVesaFailed;
      } else if (registers.bh() == 1 && registers.bl() <= 1) {
        registers.dx = vesa_window_[registers.bl()];
        registers.ax = kVesaOk;
      } else {
        registers.ax = kVesaFailed;
      }
      return;
    default: registers.ax = kVesaFailed; return;
  }
}

void Machine::FarCall(FarPointer target, CpuRegisters& registers) {
  ++far_calls_;
  if (!profile_.vesa || !profile_.vesa->window_function ||
      target.offset != kVesaWindowFunction.offset ||
      target.segment != kVesaWindowFunction.segment) {
    return;  // no routine of ours lives there
  }
  if (registers.bh() == 0) VesaSetWindow(registers.bl(), registers.dx);
  // The routine is free to leave AX and DX changed, and ours does, so that a caller that counts
  // on DX surviving is caught.
  registers.ax = kVesaOk;
  registers.dx = static_cast<std::uint16_t>(~registers.dx);
}

}  // namespace torvex::pc
