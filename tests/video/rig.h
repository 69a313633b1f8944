#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "platform/pc/machine.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::pc {

inline void PrintTo(AdapterKind kind, std::ostream* out) { *out << AdapterKindName(kind); }
inline void PrintTo(IoAddressing addressing, std::ostream* out) {
  *out << IoAddressingName(addressing);
}

}  // namespace torvex::pc

namespace torvex::test {

// One emulated PC and the driver state over it.
struct VideoRig {
  explicit VideoRig(pc::AdapterProfile profile, dos::FileServices* files = nullptr)
      : machine(pc::MakeMachine(std::move(profile))), video(*machine, files) {}
  explicit VideoRig(pc::AdapterKind kind, dos::FileServices* files = nullptr)
      : VideoRig(pc::ProfileFor(kind), files) {}
  VideoRig(pc::AdapterKind kind, pc::IoAddressing addressing)
      : VideoRig(pc::ProfileFor(kind, addressing)) {}

  // InitVideo and DetectAdapter, as the viewer's start-up does.
  bool Detect() {
    video::InitVideo(video);
    return video::DetectAdapter(video);
  }

  std::unique_ptr<pc::Machine> machine;
  video::VideoSystem video;
};

// Both setups a card can be in: the CRT controller at 3D4h (colour) or at 3B4h (mono).
inline constexpr pc::IoAddressing kBothAddressings[] = {pc::IoAddressing::kColour,
                                                        pc::IoAddressing::kMono};

// A test name part for an adapter in a setup: "et4000_mono".
inline std::string SetupName(pc::AdapterKind kind, pc::IoAddressing addressing) {
  std::string name(pc::AdapterKindName(kind));
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name + "_" + std::string(pc::IoAddressingName(addressing));
}

}  // namespace torvex::test
