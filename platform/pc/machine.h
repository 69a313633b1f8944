#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/pc/adapter.h"
#include "platform/pc/dac.h"
#include "platform/pc/pc_video.h"
#include "platform/pc/ports.h"
#include "platform/pc/s3_engine.h"

namespace torvex::pc {

// What the display shows now, for the code that puts it in front of a person.
struct DisplayFrame {
  bool text_mode = true;     // mode 3 (or any mode not drawn from video memory)
  std::uint16_t mode = 3;    // the BIOS or VESA mode number
  std::uint16_t width = 0;   // graphics modes: pixels per line
  std::uint16_t height = 0;  // lines
  std::uint16_t bytes_per_line = 0;
  std::uint32_t display_start = 0;       // linear address of the top left pixel
  std::span<const std::uint8_t> memory;  // the whole video memory
  std::span<const DacEntry, 256> dac;
};

// Where the far routine that a VESA card offers to move its windows lives.
inline constexpr FarPointer kVesaWindowFunction{0x2A40, 0xC000};

// The emulated PC video subsystem: one adapter, its registers, BIOS, ROM, video memory, DAC and
// (on S3 cards) the drawing engine.
class Machine : public PcVideo, private RegisterState {
 public:
  explicit Machine(AdapterProfile profile);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const AdapterProfile& Profile() const override { return profile_; }

  std::uint8_t InByte(std::uint16_t port) override;
  std::uint16_t InWord(std::uint16_t port) override;
  void OutByte(std::uint16_t port, std::uint8_t value) override;
  void OutWord(std::uint16_t port, std::uint16_t value) override;
  void VideoBios(CpuRegisters& registers, std::span<std::uint8_t> es_di = {}) override;
  void FarCall(FarPointer target, CpuRegisters& registers) override;
  std::uint8_t RomByte(std::uint16_t offset) override;
  std::span<std::uint8_t, kWindowSize> WriteWindow() override;
  std::span<const std::uint8_t, kWindowSize> ReadWindow() override;

  // The display as a person would see it now. Time passes before anyone looks, so a queued
  // accelerator command has finished by then.
  DisplayFrame Frame();

  // Test access: the registers and video memory as the hardware holds them. Whoever holds the
  // memory may write any of it at any time, so from then on every clear clears all of it.
  std::uint8_t RegisterValue(RegisterFile file, std::uint16_t index) const {
    return Read(file, index);
  }
  std::span<std::uint8_t> VideoMemory() {
    memory_handed_out_ = true;
    return WholeMemory();
  }
  WindowOffsets Window() const { return window_; }
  std::uint16_t CurrentMode() const { return mode_; }
  // Every port write in order while logging is on, and every read too when asked for, for tests
  // that check what a routine did. A read logs the value it returned.
  struct PortAccess {
    std::uint16_t port;
    std::uint16_t value;
    bool word;
    bool read = false;
    bool operator==(const PortAccess&) const = default;
  };
  const std::vector<PortAccess>& PortLog() const { return port_log_; }
  void LogPorts(bool on, bool with_reads = false) {
    log_ports_ = on;
    log_reads_ = on && with_reads;
    port_log_.clear();
  }
  std::uint32_t FarCallCount() const { return far_calls_; }
  const S3Engine* Engine() const { return engine_ ? &*engine_ : nullptr; }

 private:
  struct Register {
    bool present = false;
    std::uint8_t value = 0xFF;
    const RegisterRule* rule = nullptr;
  };
  using RegisterArray = std::array<Register, 256>;

  std::uint8_t Read(RegisterFile file, std::uint16_t index) const override;
  std::uint16_t VesaWindowPosition(int window) const override { return vesa_window_[window & 1]; }

  RegisterArray* FileArray(RegisterFile file);
  const RegisterArray* FileArray(RegisterFile file) const;
  void Write(RegisterFile file, std::uint16_t index, std::uint8_t value);
  void PortOut(std::uint16_t port, std::uint8_t value);
  std::uint8_t PortIn(std::uint16_t port);
  bool Holds(const Condition& condition) const;
  // 3B0h or 3D0h: where the CRT controller, mode control and input status 1 answer now.
  std::uint16_t CrtcBlock() const {
    return (profile_.misc_output & 0x01) != 0 ? port::kColourBlock : port::kMonoBlock;
  }
  std::uint16_t ModeControlPort() const {
    return static_cast<std::uint16_t>(CrtcBlock() + port::kModeControlOffset);
  }
  enum class CrtcPort : std::uint8_t { kNone, kIndex, kData, kModeControl, kStatus, kUnselected };
  CrtcPort Decode(std::uint16_t port) const;
  void UpdateWindow();
  std::span<std::uint8_t> WholeMemory() { return {memory_.get(), profile_.memory_bytes}; }
  // What the engine may draw into; it draws only while it has work queued.
  std::span<std::uint8_t> EngineMemory();
  void MarkWritten(std::size_t begin, std::size_t end);
  // Zero video memory, as a mode set without the keep bit does.
  void ClearMemory();

  void SetBiosMode(CpuRegisters& registers);
  void VesaFunction(CpuRegisters& registers, std::span<std::uint8_t> es_di);
  bool VesaSetWindow(std::uint8_t window, std::uint16_t position);
  const VesaMode* FindVesaMode(std::uint16_t number) const;
  std::uint16_t CurrentBytesPerLine() const;

  struct FreeMemory {
    void operator()(std::uint8_t* memory) const { std::free(memory); }
  };

  AdapterProfile profile_;
  // Video memory and the slack behind it, taken zeroed from the system and left untouched until
  // written: most of a card's memory is never drawn on in a run, and a mode set clears only the
  // part written since the last clear. Outside [written_begin_, written_end_) every byte is zero.
  std::unique_ptr<std::uint8_t[], FreeMemory> memory_;
  std::size_t memory_size_ = 0;
  std::size_t written_begin_ = 0;
  std::size_t written_end_ = 0;
  bool memory_handed_out_ = false;
  std::array<std::uint8_t, 0x8000> rom_{};
  RegisterArray sequencer_{}, graphics_{}, crtc_{}, attribute_{}, oak_{}, ati_{};
  std::map<std::uint16_t, std::uint8_t> ports_;  // the last byte written to each plain port
  std::uint8_t sequencer_index_ = 0, graphics_index_ = 0, crtc_index_ = 0, oak_index_ = 0,
               ati_index_ = 0, attribute_index_ = 0;
  std::uint8_t mono_alias_index_ = 0;  // 3B4h in a colour setup (crtc_register_at_mono_ports)
  bool attribute_data_next_ = false;   // the attribute controller's index/data flip-flop
  std::uint8_t status_toggle_ = 0;
  Dac dac_;
  std::uint16_t mode_ = 3;
  std::array<std::uint16_t, 2> vesa_window_{};
  WindowOffsets window_;
  std::optional<S3Engine> engine_;
  std::vector<PortAccess> port_log_;
  bool log_ports_ = false;
  bool log_reads_ = false;
  std::uint32_t far_calls_ = 0;
};

std::unique_ptr<Machine> MakeMachine(AdapterKind kind = AdapterKind::kVesaS3,
                                     IoAddressing addressing = IoAddressing::kColour);
std::unique_ptr<Machine> MakeMachine(AdapterProfile profile);

// The machine a run uses: the adapter named by TORVEX_PC_ADAPTER, or the VESA card with S3, set
// up for colour or mono addressing as TORVEX_PC_ADDRESSING says ("colour" unless "mono"). An
// unknown name is reported on standard error and the default is used.
std::unique_ptr<Machine> MachineFromEnvironment();

}  // namespace torvex::pc
