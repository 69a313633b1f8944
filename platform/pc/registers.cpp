/*
 * Answers port reads and writes of the emulated adapter from its stored register state. An access
 * is first sorted by whether it falls on a CRT controller port, then by port number; a write to an
 * index port latches the number that later data accesses use to pick a register. Register access
 * goes through one Read and one Write, which apply the profile's rules for absent, locked, masked
 * and inverted registers. Writes that may change bank selection end by recomputing the window, so
 * the memory view follows the registers. Word accesses split into two byte accesses, except at the
 * S3 engine's ports.
 */
#include <algorithm>
#include <utility>

#include "platform/pc/machine.h"
#include "platform/pc/ports.h"

// The register files behind their index ports, the plain ports, and the address decode of the
// CRT controller block.

namespace torvex::pc {

// The cast is sound because this overload runs on a non-const Machine, so the array it finds is
// not const either.
Machine::RegisterArray* Machine::FileArray(RegisterFile file) {
  return const_cast<RegisterArray*>(std::as_const(*this).FileArray(file));
}

// Null means the file has no array, and Read and Write then use the map of plain ports, keyed by
// the full port number. Both redirect kModeControl before asking.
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
    // Looking up with find keeps this const: a port without an entry reads FFh and gains none.
    const auto found = ports_.find(index);
    return found == ports_.end() ? 0xFF : found->second;
  }
  const Register& reg = (*registers)[index & 0xFF];
  if (!reg.present) return 0xFF;
  // A key register does not show its stored byte; it gives one fixed answer while that byte equals
  // the key and another while it does not.
  if (reg.rule != nullptr && reg.rule->kind == RegisterKind::kKey) {
    return reg.value == reg.rule->key ? reg.rule->unlocked_reads : reg.rule->locked_reads;
  }
  return reg.value;
}

// Goes through Read, so a condition on a key register tests its locked or unlocked answer, and an
// absent register counts as FFh. With mask 0Fh and value 05h, A5h passes and A6h fails.
bool Machine::Holds(const Condition& condition) const {
  return (Read(condition.file, condition.index) & condition.mask) == condition.value;
}

// Does not recompute the window itself; a caller whose write may move a bank must call
// UpdateWindow afterwards.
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
  // All conditions must hold, and they are tested before anything is stored, so a register that
  // guards itself is judged by its old value.
  for (const Condition& condition : rule.writable_when) {
    if (!Holds(condition)) return;
  }
  const auto mask = rule.writable_mask;
  switch (rule.kind) {
    // Bits outside the mask keep their old state: A5h written with 3Ch under mask 0Fh becomes ACh.
    case RegisterKind::kPlain:
      reg.value = static_cast<std::uint8_t>((reg.value & ~mask) | (value & mask));
      break;
    case RegisterKind::kReadOnly: break;
    // The whole byte is stored, whatever the mask, so writing anything but the key locks the
    // register again.
    case RegisterKind::kKey: reg.value = value; break;
    // The flipped bits are what gets stored and read back: F0h written with 05h, mask 0Fh and
    // inverted bits 02h, becomes F7h.
    case RegisterKind::kInverting:
      reg.value =
          static_cast<std::uint8_t>((reg.value & ~mask) | ((value ^ rule.inverted_bits) & mask));
      break;
  }
}

// The offsets wrap at the end of video memory, so with 512 KB an offset of 90000h becomes 10000h.
// The memory size must not be zero.
void Machine::UpdateWindow() {
  WindowOffsets window = profile_.banks != nullptr ? profile_.banks(*this) : WindowOffsets{};
  window.read %= profile_.memory_bytes;
  window.write %= profile_.memory_bytes;
  window_ = window;
}

// kNone sends the caller on to its own port switch, which is how 3DEh still reaches the Oak index
// although it lies in the colour block. With the colour block selected, 3B5h gives kUnselected.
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
  const std::uint8_t value = PortIn(port);
  if (log_reads_) port_log_.push_back({port, value, false, true});
  return value;
}

std::uint8_t Machine::PortIn(std::uint16_t port) {
  // Returns before any side effect of the read. Input status 1 must get through because reading it
  // resets the attribute flip-flop, and the engine status because reading it advances the engine.
  if (profile_.write_only_registers && port != port::kS3StatusCommand &&
      Decode(port) != CrtcPort::kStatus) {
    return 0xFF;
  }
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
      // This index is separate from crtc_index_, so using the alias does not disturb the selection
      // at the regular address.
      if (port == port::kMonoCrtc) return mono_alias_index_;
      if (port == port::kMonoCrtc + 1 &&
          mono_alias_index_ == *profile_.crtc_register_at_mono_ports) {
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
    // The latch keeps six bits but only the low five number a register: 30h selects register 10h.
    case port::kAttributeRead: return Read(RegisterFile::kAttribute, attribute_index_ & 0x1F);
    case port::kMiscOutputRead: return profile_.misc_output;
    case port::kDacWriteIndex: return dac_.WriteIndex();
    case port::kDacData: return dac_.ReadData();
    case port::kS3StatusCommand:
      // A byte read carries only the FIFO bits, since the busy bit, 0200h, is cut off; it still
      // advances the engine one step.
      if (engine_)
        return static_cast<std::uint8_t>(
            engine_->ReadStatus(EngineMemory(), CurrentBytesPerLine()));
      return 0xFF;
    default: break;
  }
  // Other stored ports read FFh here, though rule conditions can still see their values through
  // Read.
  if (std::find(profile_.readable_ports.begin(), profile_.readable_ports.end(), port) !=
      profile_.readable_ports.end()) {
    return Read(RegisterFile::kPort, port);
  }
  return 0xFF;
}

std::uint16_t Machine::InWord(std::uint16_t port) {
  std::uint16_t value = 0;
  // Takes all 16 bits in a single status read, so the engine advances one step, not two.
  if (engine_ && port == port::kS3StatusCommand) {
    value = engine_->ReadStatus(EngineMemory(), CurrentBytesPerLine());
  } else {
    value = static_cast<std::uint16_t>(PortIn(port) |
                                       (PortIn(static_cast<std::uint16_t>(port + 1)) << 8));
  }
  if (log_reads_) port_log_.push_back({port, value, true, true});
  return value;
}

void Machine::OutByte(std::uint16_t port, std::uint8_t value) {
  if (log_ports_) port_log_.push_back({port, value, false});
  PortOut(port, value);
}

void Machine::OutWord(std::uint16_t port, std::uint16_t value) {
  if (log_ports_) port_log_.push_back({port, value, true});
  // Engine registers are queued whole. Byte writes to these ports do not come this way and land
  // among the plain ports.
  if (engine_ && S3Engine::IsEnginePort(port)) {
    engine_->Write(port, value);
    return;
  }
  // The low byte goes first so that the index is latched before its data arrives: 1102h at 3C4h
  // selects register 02h, then writes 11h to it.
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
      if (port == port::kMonoCrtc + 1 &&
          mono_alias_index_ == *profile_.crtc_register_at_mono_ports) {
        // The alias reaches the same CRTC register, under the same rule, as the regular data port.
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
    // Bit 0 of this value selects the CRTC block, so a write here can move those ports for the
    // accesses that follow.
    case port::kMiscOutputWrite: profile_.misc_output = value; break;
    case port::kDacReadIndex: dac_.SetReadIndex(value); break;
    case port::kDacWriteIndex: dac_.SetWriteIndex(value); break;
    case port::kDacData: dac_.WriteData(value); break;
    default: Write(RegisterFile::kPort, port, value); break;
  }
  // The bank callback is handed the whole machine and may look at any register, so the window is
  // recomputed after each write that gets this far.
  UpdateWindow();
}

}  // namespace torvex::pc
