/*
 * Gives the graphics tests two kinds of hardware: a whole emulated PC already in a video mode, and
 * a bare set of ports driven by scripts. The first takes video setup through its steps in order,
 * then puts a recording function in front of the driver's bank selection, which still does the
 * real switch. The second computes nothing: reads take the next scripted value whatever the port,
 * and writes are only listed.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/pc_video.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::test {

// An emulated PC with a mode set, whose bank selections are recorded.
class VideoRig {
 public:
  // A refused mode does not throw: the result is left in mode_set, which tests check before they
  // draw.
  VideoRig(pc::AdapterKind kind, std::uint16_t width, std::uint16_t height,
           bool accelerator_allowed = true, pc::IoAddressing addressing = pc::IoAddressing::kColour)
      : machine(pc::MakeMachine(kind, addressing)), video(*machine) {
    video.AcceleratorAllowed = accelerator_allowed;
    video::InitVideo(video);
    video::DetectAdapter(video);
    mode_set = video::SetVideoMode(video, width, height, 8);
    // A driver without a bank routine is left as it is, and banks then stays empty.
    original_select_ = video.ActiveDriver.SelectBank;
    if (original_select_ != nullptr) {
      Recorder() = this;
      // The lambda captures nothing and finds its rig through Recorder(), so only one recording
      // rig may be in use at a time.
      video.ActiveDriver.SelectBank = [](video::VideoSystem& v, std::uint16_t bank) {
        Recorder()->banks.push_back(bank);
        Recorder()->original_select_(v, bank);
      };
    }
  }
  ~VideoRig() {
    if (Recorder() == this) Recorder() = nullptr;
  }
  // Recorder() holds the rig's address and video is built on *machine, so a copy would be tied to
  // the wrong rig.
  VideoRig(const VideoRig&) = delete;
  VideoRig& operator=(const VideoRig&) = delete;

  std::span<std::uint8_t> Memory() { return machine->VideoMemory(); }
  // Fills video memory with a pattern that no drawing here uses, so stray writes show.
  std::vector<std::uint8_t> Scribble(std::uint8_t value = 0x5A) {
    std::fill(Memory().begin(), Memory().end(), value);
    banks.clear();
    return std::vector<std::uint8_t>(Memory().begin(), Memory().end());
  }
  std::vector<std::uint8_t> Snapshot() {
    return std::vector<std::uint8_t>(Memory().begin(), Memory().end());
  }

  // Must stay ahead of video: members are built in declaration order, and video is constructed
  // from *machine.
  std::unique_ptr<pc::Machine> machine;
  video::VideoSystem video;
  bool mode_set = false;
  std::vector<std::uint16_t> banks;

 private:
  static VideoRig*& Recorder() {
    static VideoRig* recorder = nullptr;
    return recorder;
  }
  video::BankSelectRoutine original_select_ = nullptr;
};

// Hardware that answers status reads from a script and records every port write.
class ScriptedPc : public pc::PcVideo {
 public:
  struct Write {
    std::uint16_t port;
    std::uint16_t value;
    bool word;
    friend bool operator==(const Write&, const Write&) = default;
  };

  // A used-up script reads as 0, which ends a wait for busy bits to clear. The read is counted
  // even then.
  std::uint8_t InByte(std::uint16_t) override {
    ++byte_reads;
    if (byte_script.empty()) return 0;
    std::uint8_t value = byte_script.front();
    byte_script.pop_front();
    return value;
  }
  std::uint16_t InWord(std::uint16_t) override {
    ++word_reads;
    if (word_script.empty()) return 0;
    std::uint16_t value = word_script.front();
    word_script.pop_front();
    return value;
  }
  void OutByte(std::uint16_t port, std::uint8_t value) override {
    writes.push_back({port, value, false});
  }
  void OutWord(std::uint16_t port, std::uint16_t value) override {
    writes.push_back({port, value, true});
  }
  void VideoBios(pc::CpuRegisters&, std::span<std::uint8_t>) override {}
  void FarCall(pc::FarPointer, pc::CpuRegisters&) override {}
  std::uint8_t RomByte(std::uint16_t) override { return 0; }
  std::span<std::uint8_t, pc::kWindowSize> WriteWindow() override { return window; }
  std::span<const std::uint8_t, pc::kWindowSize> ReadWindow() override { return window; }

  std::deque<std::uint8_t> byte_script;
  std::deque<std::uint16_t> word_script;
  int byte_reads = 0;
  int word_reads = 0;
  std::vector<Write> writes;
  std::array<std::uint8_t, pc::kWindowSize> window{};
};

}  // namespace torvex::test
