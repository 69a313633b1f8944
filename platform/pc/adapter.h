#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/pc_video.h"

namespace torvex::pc {

// The adapters the emulated PC can be fitted with.
enum class AdapterKind {
  kVesaS3,        // VESA BIOS card with an S3 accelerator (the default machine)
  kVesa,          // VESA BIOS card without an accelerator
  kAti,           // ATI VGA Wonder
  kTrident,       // Trident 8900
  kTrident2,      // a Trident whose version register reads 2
  kWd,            // Western Digital WD90C00
  kEt4000,        // Tseng ET4000
  kOak87,         // Oak OTI-087
  kOak,           // an earlier Oak
  kCirrus54_4k,   // Cirrus Logic 54xx, 4 KB bank granularity
  kCirrus54_16k,  // Cirrus Logic 54xx, 16 KB bank granularity
  kCirrus64,      // Cirrus Logic 64xx
  kVga,           // plain VGA
  kEga,           // an EGA: no 256-colour mode at all
};

// The register files reached through an index port and the data port above it, plus kPort for
// plain ports, whose index is the port number.
enum class RegisterFile : std::uint8_t {
  kSequencer,  // 3C4h/3C5h
  kGraphics,   // 3CEh/3CFh
  kCrtc,       // 3D4h/3D5h (colour) or 3B4h/3B5h (mono), as the I/O address select picks
  kAttribute,  // 3C0h (index and data through one flip-flop), read at 3C1h
  kOak,        // 3DEh/3DFh
  kAti,        // 1CEh/1CFh
  kPort,       // a plain port: the last byte written to it
  // The mode control port, 3D8h or 3B8h as the I/O address select picks (index unused): the
  // last byte written to the one that answers now.
  kModeControl,
};

// Bit 0 of the miscellaneous output register, the I/O address select: whether the CRT
// controller, the mode control port and input status 1 answer at 3Dxh (colour) or 3Bxh (mono).
enum class IoAddressing : std::uint8_t {
  kColour,
  kMono,
};

// A fact about the registers that must hold, e.g. an unlock value in place.
struct Condition {
  RegisterFile file = RegisterFile::kSequencer;
  std::uint16_t index = 0;
  std::uint8_t mask = 0xFF;
  std::uint8_t value = 0;
};

enum class RegisterKind : std::uint8_t {
  kPlain,      // the bits of writable_mask take what is written; the rest keep their value
  kReadOnly,   // reads `initial`, ignores writes
  kKey,        // reads unlocked_reads while the last byte written equals `key`, else locked_reads
  kInverting,  // stores the written byte with inverted_bits flipped, so they read back inverted
};

// One register a model has beyond nothing at all. Registers no rule names are absent: they read
// FFh and ignore writes, which is how a chip says "not mine" to another chip's probe.
struct RegisterRule {
  RegisterFile file = RegisterFile::kSequencer;
  std::uint16_t index = 0;
  std::uint8_t initial = 0;
  std::uint8_t writable_mask = 0xFF;
  RegisterKind kind = RegisterKind::kPlain;
  std::uint8_t key = 0;
  std::uint8_t unlocked_reads = 0;
  std::uint8_t locked_reads = 0;
  std::uint8_t inverted_bits = 0;
  // Writes are ignored unless these hold (an extended register behind an unlock sequence).
  std::vector<Condition> writable_when = {};
};

// Where the window looks into video memory: linear byte offsets of the bytes that window offset
// 0 reads and writes.
struct WindowOffsets {
  std::uint32_t read = 0;
  std::uint32_t write = 0;
};

struct AdapterProfile;
class RegisterState;
// Decodes the bank registers of a chip.
using BankDecoder = WindowOffsets (*)(const RegisterState& registers);

// One mode the adapter's BIOS sets with function 00h.
struct BiosMode {
  std::uint8_t number = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// One mode of a VESA BIOS, with what 4F01h reports about it.
struct VesaMode {
  std::uint16_t number = 0;
  std::uint16_t width = 0;  // what the card displays
  std::uint16_t height = 0;
  std::uint16_t bytes_per_line = 0;
  std::uint16_t attributes = 0x001B;  // supported, colour, graphics, no text output
  // What the mode information block claims; 0 means the displayed size.
  std::uint16_t reported_width = 0;
  std::uint16_t reported_height = 0;
  bool settable = true;  // false: 4F02h refuses it although 4F01h describes it
};

enum class VesaWindowLayout : std::uint8_t {
  kAReadWrite,   // window A reads and writes; no window B
  kAReadBWrite,  // window A reads, window B writes, at the same segment
};

struct VesaProfile {
  std::uint16_t version = 0x0102;
  std::uint32_t capabilities = 0;
  std::uint16_t granularity_kb = 64;
  std::uint16_t window_kb = 64;
  VesaWindowLayout windows = VesaWindowLayout::kAReadWrite;
  // What 4F01h reports for the windows; unset, what the layout gives: 07h and 00h for window A
  // alone, 03h and 05h for A reading and B writing.
  std::optional<std::uint8_t> window_a_attributes;
  std::optional<std::uint8_t> window_b_attributes;
  // The rest of what 4F01h reports about every mode, which the card itself does not act on.
  std::uint8_t char_width = 8;
  std::uint8_t char_height = 16;
  std::uint8_t planes = 1;
  std::uint8_t banks = 1;
  std::uint8_t bank_size_kb = 0;
  bool window_function = true;  // whether 4F01h offers a far routine to move the window
  char signature[4] = {'V', 'E', 'S', 'A'};
  std::vector<VesaMode> modes;
};

// The S3 part of a card: the extended CRTC registers and the drawing engine.
struct S3Profile {
  std::uint8_t chip_id = 0x90;
  // Some clones leave CRTC 35h writable while 38h is locked; the detection must refuse them.
  bool lock_holds = true;
  // How many status reads the engine takes to start a queued command once it has all its
  // register writes, so that a processor write made without waiting is caught in the act.
  int start_delay_reads = 3;
};

// Everything that makes one adapter model: its ROM texts, registers, bank decoding and BIOS.
struct AdapterProfile {
  std::string name;
  std::vector<std::pair<std::uint16_t, std::string>> rom_texts;  // at offsets of C000h
  std::vector<RegisterRule> registers;
  std::vector<std::uint16_t> readable_ports;  // plain ports that read back the last byte written
  BankDecoder banks = nullptr;                // nullptr: the window always shows bank 0
  std::vector<BiosMode> bios_modes;           // besides 03h (text) and 13h
  bool mode_13h = true;                       // whether the BIOS sets 320x200 in 256 colours
  // An EGA's registers cannot be read back: every port but input status 1 floats to FFh.
  bool write_only_registers = false;
  std::optional<VesaProfile> vesa;
  std::optional<S3Profile> s3;
  std::uint8_t misc_output = 0x63;  // bit 0 set: the CRT controller sits at 3D4h
  // A CRTC register that the chip also takes at 3B4h/3B5h in a colour setup. The WD90C00 decodes
  // its PR10 lock there whatever the address select, and its unlock sequence relies on that.
  std::optional<std::uint8_t> crtc_register_at_mono_ports;
  std::uint32_t memory_bytes = 2 * 1024 * 1024;
};

// The register files and plain ports of a machine, as the bank decoders read them.
class RegisterState {
 public:
  virtual ~RegisterState() = default;
  // The value the register reads now (FFh when the model has no such register).
  virtual std::uint8_t Read(RegisterFile file, std::uint16_t index) const = 0;
  // The window position (in granularity units) last set for VESA window 0 (A) or 1 (B).
  virtual std::uint16_t VesaWindowPosition(int window) const = 0;
  virtual const AdapterProfile& Profile() const = 0;
};

// The models, one function each (platform/pc/adapters/).
AdapterProfile VesaAdapter(bool with_s3);
AdapterProfile AtiAdapter();
AdapterProfile TridentAdapter(std::uint8_t version);
AdapterProfile WdAdapter();
AdapterProfile Et4000Adapter();
AdapterProfile Oak87Adapter();
AdapterProfile OakAdapter();
AdapterProfile Cirrus54Adapter(std::uint16_t granularity_kb);
AdapterProfile Cirrus64Adapter();
AdapterProfile VgaAdapter();
AdapterProfile EgaAdapter();

// Fits the S3 registers and drawing engine to a card.
void AddS3(AdapterProfile& profile, const S3Profile& s3);

// One row of the table of adapters (platform/pc/adapters/adapters.cpp), which everything that
// lists, names or builds the adapters reads.
struct AdapterEntry {
  std::string_view name;  // how a run chooses it: "vesa-s3", "trident2", ...
  AdapterKind kind;
  AdapterProfile (*factory)();
};
std::span<const AdapterEntry> AdapterTable();

AdapterProfile ProfileFor(AdapterKind kind);
// The same card with its I/O address select set for a colour or a monochrome setup.
AdapterProfile ProfileFor(AdapterKind kind, IoAddressing addressing);
std::optional<AdapterKind> ParseAdapterKind(std::string_view name);
std::string_view AdapterKindName(AdapterKind kind);
std::span<const AdapterKind> AllAdapterKinds();
// "colour" and "mono", as a run chooses the addressing.
std::optional<IoAddressing> ParseIoAddressing(std::string_view name);
std::string_view IoAddressingName(IoAddressing addressing);

}  // namespace torvex::pc
