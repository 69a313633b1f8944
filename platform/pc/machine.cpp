#include "platform/pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/pc/ports.h"
#include "platform/pc/vesa_mode_info.h"

namespace torvex::pc {
namespace {

constexpr std::uint8_t kTextMode = 0x03;
constexpr std::uint8_t kMode13h = 0x13;
constexpr std::uint8_t kBiosKeepMemory = 0x80;  // AL bit 7 of function 00h: do not clear
constexpr std::uint16_t kVesaKeepMemory = 0x8000;
constexpr std::uint16_t kVesaLinearFrame = 0x4000;
constexpr std::uint16_t kVesaOk = 0x004F;
constexpr std::uint16_t kVesaFailed = 0x014F;
constexpr std::uint16_t kWindowSegment = 0xA000;
constexpr std::uint16_t kOemStringOffset = 0x0100;
constexpr std::uint16_t kModeListOffset = 0x0180;

// The registers every VGA has: sequencer 0 to 4, graphics 0 to 8, CRT controller 0 to 18h and
// attribute 0 to 14h.
constexpr int kStandardSequencer = 5;
constexpr int kStandardGraphics = 9;
constexpr int kStandardCrtc = 0x19;
constexpr int kStandardAttribute = 0x15;

void Put16(std::span<std::uint8_t> buffer, std::size_t at, std::uint16_t value) {
  if (at + 1 < buffer.size()) {
    buffer[at] = static_cast<std::uint8_t>(value);
    buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}
void Put8(std::span<std::uint8_t> buffer, std::size_t at, std::uint8_t value) {
  if (at < buffer.size()) buffer[at] = value;
}

}  // namespace

Machine::Machine(AdapterProfile profile) : profile_(std::move(profile)) {
  // The slack behind the last bank keeps a window that starts near the end inside the buffer; a
  // bank beyond the memory wraps round, as the address lines of the chip would.
  memory_.assign(std::size_t{profile_.memory_bytes} + kWindowSize, 0);
  const std::string oem = profile_.name;
  for (std::size_t i = 0; i < oem.size() && kOemStringOffset + i < rom_.size(); ++i) {
    rom_[kOemStringOffset + i] = static_cast<std::uint8_t>(oem[i]);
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

Machine::RegisterArray* Machine::FileArray(RegisterFile file) {
  return const_cast<RegisterArray*>(std::as_const(*this).FileArray(file));
}

const Machine::RegisterArray* Machine::FileArray(RegisterFile file) const {
  switch (file) {
    case RegisterFile::kSequencer: return &sequencer_;
    case RegisterFile::kGraphics: return &graphics_;
    case RegisterFile::kCrtc: return &crtc_;
    case RegisterFile::kAttribute: return &attribute_;
    case RegisterFile::kOak: return &oak_;
    case RegisterFile::kAti: return &ati_;
    case RegisterFile::kPort:
    case RegisterFile::kModeControl: return nullptr;
  }
  return nullptr;
}

std::uint8_t Machine::Read(RegisterFile file, std::uint16_t index) const {
  if (file == RegisterFile::kModeControl) {
    return Read(RegisterFile::kPort, ModeControlPort());
  }
  const RegisterArray* registers = FileArray(file);
  if (registers == nullptr) {
    const auto found = ports_.find(index);
    return found == ports_.end() ? 0xFF : found->second;
  }
  const Register& reg = (*registers)[index & 0xFF];
  if (!reg.present) return 0xFF;
  if (reg.rule != nullptr && reg.rule->kind == RegisterKind::kKey) {
    return reg.value == reg.rule->key ? reg.rule->unlocked_reads : reg.rule->locked_reads;
  }
  return reg.value;
}

bool Machine::Holds(const Condition& condition) const {
  return (Read(condition.file, condition.index) & condition.mask) == condition.value;
}

void Machine::Write(RegisterFile file, std::uint16_t index, std::uint8_t value) {
  if (file == RegisterFile::kModeControl) {
    Write(RegisterFile::kPort, ModeControlPort(), value);
    return;
  }
  RegisterArray* registers = FileArray(file);
  if (registers == nullptr) {
    ports_[index] = value;
    return;
  }
  Register& reg = (*registers)[index & 0xFF];
  if (!reg.present) return;
  if (reg.rule == nullptr) {
    reg.value = value;
    return;
  }
  const RegisterRule& rule = *reg.rule;
  for (const Condition& condition : rule.writable_when) {
    if (!Holds(condition)) return;
  }
  const auto mask = rule.writable_mask;
  switch (rule.kind) {
    case RegisterKind::kPlain:
      reg.value = static_cast<std::uint8_t>((reg.value & ~mask) | (value & mask));
      break;
    case RegisterKind::kReadOnly: break;
    case RegisterKind::kKey: reg.value = value; break;
    case RegisterKind::kInverting:
      reg.value =
          static_cast<std::uint8_t>((reg.value & ~mask) | ((value ^ rule.inverted_bits) & mask));
      break;
  }
}

void Machine::UpdateWindow() {
  WindowOffsets window = profile_.banks ? profile_.banks(*this) : WindowOffsets{};
  window.read %= profile_.memory_bytes;
  window.write %= profile_.memory_bytes;
  window_ = window;
}

Machine::CrtcPort Machine::Decode(std::uint16_t port) const {
  const auto block = static_cast<std::uint16_t>(port & 0xFFF0);
  if (block != port::kMonoBlock && block != port::kColourBlock) return CrtcPort::kNone;
  CrtcPort unit = CrtcPort::kNone;
  switch (port & 0x0F) {
    case port::kCrtcOffset: unit = CrtcPort::kIndex; break;
    case port::kCrtcOffset + 1: unit = CrtcPort::kData; break;
    case port::kModeControlOffset: unit = CrtcPort::kModeControl; break;
    case port::kInputStatus1Offset: unit = CrtcPort::kStatus; break;
    default: return CrtcPort::kNone;
  }
  // The other address is not decoded at all: reads float to FFh and writes go nowhere.
  return block == CrtcBlock() ? unit : CrtcPort::kUnselected;
}

std::uint8_t Machine::InByte(std::uint16_t port) {
  switch (Decode(port)) {
    case CrtcPort::kIndex: return crtc_index_;
    case CrtcPort::kData: return Read(RegisterFile::kCrtc, crtc_index_);
    case CrtcPort::kModeControl: break;  // write-only, unless the profile says otherwise
    case CrtcPort::kStatus:
      // Input status 1: reading it returns the attribute controller to its index state. The
      // display-enable and retrace bits change from read to read, so a wait for either ends.
      attribute_data_next_ = false;
      status_toggle_ ^= 0x09;
      return status_toggle_;
    case CrtcPort::kUnselected:
      if (!profile_.crtc_register_at_mono_ports) return 0xFF;
      if (port == port::kMonoCrtc) return mono_alias_index_;
      if (port == port::kMonoCrtc + 1 && mono_alias_index_ == *profile_.crtc_register_at_mono_ports) {
        return Read(RegisterFile::kCrtc, mono_alias_index_);
      }
      return 0xFF;
    case CrtcPort::kNone: break;
  }
  switch (port) {
    case port::kSequencer: return sequencer_index_;
    case port::kSequencerData: return Read(RegisterFile::kSequencer, sequencer_index_);
    case port::kGraphics: return graphics_index_;
    case port::kGraphicsData: return Read(RegisterFile::kGraphics, graphics_index_);
    case port::kOakExtended: return oak_index_;
    case port::kOakExtendedData: return Read(RegisterFile::kOak, oak_index_);
    case port::kAtiExtended: return ati_index_;
    case port::kAtiExtendedData: return Read(RegisterFile::kAti, ati_index_);
    case port::kAttribute: return attribute_index_;
    case port::kAttributeRead: return Read(RegisterFile::kAttribute, attribute_index_ & 0x1F);
    case port::kMiscOutputRead: return profile_.misc_output;
    case port::kDacWriteIndex: return dac_.WriteIndex();
    case port::kDacData: return dac_.ReadData();
    case port::kS3StatusCommand:
      if (engine_) return static_cast<std::uint8_t>(InWord(port));
      return 0xFF;
    default: break;
  }
  if (std::find(profile_.readable_ports.begin(), profile_.readable_ports.end(), port) !=
      profile_.readable_ports.end()) {
    return Read(RegisterFile::kPort, port);
  }
  return 0xFF;
}

std::uint16_t Machine::InWord(std::uint16_t port) {
  if (engine_ && port == port::kS3StatusCommand) {
    return engine_->ReadStatus(VideoMemory(), CurrentBytesPerLine());
  }
  const std::uint8_t low = InByte(port);
  const std::uint8_t high = InByte(static_cast<std::uint16_t>(port + 1));
  return static_cast<std::uint16_t>(low | (high << 8));
}

void Machine::OutByte(std::uint16_t port, std::uint8_t value) {
  if (log_ports_) port_log_.push_back({port, value, false});
  PortOut(port, value);
}

void Machine::OutWord(std::uint16_t port, std::uint16_t value) {
  if (log_ports_) port_log_.push_back({port, value, true});
  if (engine_ && S3Engine::IsEnginePort(port)) {
    engine_->Write(port, value);
    return;
  }
  PortOut(port, static_cast<std::uint8_t>(value));
  PortOut(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

void Machine::PortOut(std::uint16_t port, std::uint8_t value) {
  switch (Decode(port)) {
    case CrtcPort::kIndex: crtc_index_ = value; return;
    case CrtcPort::kData:
      Write(RegisterFile::kCrtc, crtc_index_, value);
      UpdateWindow();
      return;
    case CrtcPort::kModeControl:
      Write(RegisterFile::kModeControl, 0, value);
      UpdateWindow();
      return;
    case CrtcPort::kStatus: return;  // feature control, which no model has
    case CrtcPort::kUnselected:
      if (!profile_.crtc_register_at_mono_ports) return;
      if (port == port::kMonoCrtc) mono_alias_index_ = value;
      if (port == port::kMonoCrtc + 1 && mono_alias_index_ == *profile_.crtc_register_at_mono_ports) {
        Write(RegisterFile::kCrtc, mono_alias_index_, value);
        UpdateWindow();
      }
      return;
    case CrtcPort::kNone: break;
  }
  switch (port) {
    case port::kSequencer: sequencer_index_ = value; break;
    case port::kSequencerData: Write(RegisterFile::kSequencer, sequencer_index_, value); break;
    case port::kGraphics: graphics_index_ = value; break;
    case port::kGraphicsData: Write(RegisterFile::kGraphics, graphics_index_, value); break;
    case port::kOakExtended: oak_index_ = value; break;
    case port::kOakExtendedData: Write(RegisterFile::kOak, oak_index_, value); break;
    case port::kAtiExtended: ati_index_ = value; break;
    case port::kAtiExtendedData: Write(RegisterFile::kAti, ati_index_, value); break;
    case port::kAttribute:
      // One port for index and data: a flip-flop decides which this write is.
      if (attribute_data_next_) {
        Write(RegisterFile::kAttribute, attribute_index_ & 0x1F, value);
      } else {
        attribute_index_ = static_cast<std::uint8_t>(value & 0x3F);
      }
      attribute_data_next_ = !attribute_data_next_;
      break;
    case port::kMiscOutputWrite: profile_.misc_output = value; break;
    case port::kDacReadIndex: dac_.SetReadIndex(value); break;
    case port::kDacWriteIndex: dac_.SetWriteIndex(value); break;
    case port::kDacData: dac_.WriteData(value); break;
    default: Write(RegisterFile::kPort, port, value); break;
  }
  UpdateWindow();
}

std::uint8_t Machine::RomByte(std::uint16_t offset) {
  return offset < rom_.size() ? rom_[offset] : 0xFF;
}

std::span<std::uint8_t, kWindowSize> Machine::WriteWindow() {
  return std::span<std::uint8_t, kWindowSize>(memory_.data() + window_.write, kWindowSize);
}

std::span<const std::uint8_t, kWindowSize> Machine::ReadWindow() {
  return std::span<const std::uint8_t, kWindowSize>(memory_.data() + window_.read, kWindowSize);
}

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
  const bool known = mode == kTextMode || mode == kMode13h ||
                     std::any_of(profile_.bios_modes.begin(), profile_.bios_modes.end(),
                                 [mode](const BiosMode& m) { return m.number == mode; });
  // A mode the BIOS does not have leaves the adapter as it was; function 0Fh then tells.
  if (!known) return;
  mode_ = mode;
  if (engine_) engine_->Finish(VideoMemory(), CurrentBytesPerLine());
  // Every mode set loads the default colours; a program that wants others sets them afterwards.
  dac_.LoadDefaults();
  if ((registers.al() & kBiosKeepMemory) == 0) {
    std::fill(memory_.begin(), memory_.end(), std::uint8_t{0});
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
      std::fill(es_di.begin(), es_di.end(), std::uint8_t{0});
      for (std::size_t i = 0; i < 4; ++i) {
        Put8(es_di, i, static_cast<std::uint8_t>(vesa.signature[i]));
      }
      Put16(es_di, 0x04, vesa.version);
      Put16(es_di, 0x06, kOemStringOffset);
      Put16(es_di, 0x08, 0xC000);
      Put16(es_di, 0x0A, static_cast<std::uint16_t>(vesa.capabilities));
      Put16(es_di, 0x0C, static_cast<std::uint16_t>(vesa.capabilities >> 16));
      Put16(es_di, 0x0E, kModeListOffset);
      Put16(es_di, 0x10, 0xC000);
      Put16(es_di, 0x12, static_cast<std::uint16_t>(profile_.memory_bytes / kWindowSize));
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
          .WinAAttributes = static_cast<std::uint8_t>(split ? 0x03 : 0x07),
          .WinBAttributes = static_cast<std::uint8_t>(split ? 0x05 : 0x00),
          .WinGranularity = vesa.granularity_kb,
          .WinSize = vesa.window_kb,
          .WinASegment = kWindowSegment,
          .WinBSegment = split ? kWindowSegment : std::uint16_t{0},
          .WinFuncPtr = vesa.window_function ? kVesaWindowFunction : FarPointer{},
          .BytesPerScanLine = mode->bytes_per_line,
          .XResolution = mode->reported_width ? mode->reported_width : mode->width,
          .YResolution = mode->reported_height ? mode->reported_height : mode->height,
          .XCharSize = 8,
          .YCharSize = 16,
          .NumberOfPlanes = 1,
          .BitsPerPixel = 8,
          .NumberOfBanks = 1,
          .MemoryModel = 4,  // packed pixel
          .BankSize = 0,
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
      if (engine_) engine_->Finish(VideoMemory(), CurrentBytesPerLine());
      mode_ = mode->number;
      dac_.LoadDefaults();
      vesa_window_ = {0, 0};
      UpdateWindow();
      if ((registers.bx & kVesaKeepMemory) == 0) {
        std::fill(memory_.begin(), memory_.end(), std::uint8_t{0});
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

DisplayFrame Machine::Frame() {
  if (engine_) engine_->Finish(VideoMemory(), CurrentBytesPerLine());
  DisplayFrame frame{.text_mode = true,
                     .mode = mode_,
                     .width = 0,
                     .height = 0,
                     .bytes_per_line = 0,
                     .display_start = 0,
                     .memory = VideoMemory(),
                     .dac = dac_.Entries()};
  auto graphics = [&frame](std::uint16_t width, std::uint16_t height, std::uint16_t pitch) {
    frame.text_mode = false;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = pitch;
  };
  if (const VesaMode* vesa = FindVesaMode(mode_)) {
    graphics(vesa->width, vesa->height, vesa->bytes_per_line);
  } else if (mode_ == kMode13h) {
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
      std::fprintf(stderr, "TORVEX_PC_ADAPTER: no adapter named \"%s\"; using %s\n", name,
                   std::string(AdapterKindName(kind)).c_str());
    }
  }
  IoAddressing addressing = IoAddressing::kColour;
  const char* setup = std::getenv("TORVEX_PC_ADDRESSING");
  if (setup != nullptr && *setup != '\0') {
    if (const auto named = ParseIoAddressing(setup)) {
      addressing = *named;
    } else {
      std::fprintf(stderr, "TORVEX_PC_ADDRESSING: no addressing named \"%s\"; using %s\n", setup,
                   std::string(IoAddressingName(addressing)).c_str());
    }
  }
  return MakeMachine(kind, addressing);
}

}  // namespace torvex::pc
