#pragma once

#include <memory>
#include <ostream>

#include "platform/pc/machine.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::pc {

inline void PrintTo(AdapterKind kind, std::ostream* out) { *out << AdapterKindName(kind); }

}  // namespace torvex::pc

namespace torvex::test {

// One emulated PC and the driver state over it.
struct VideoRig {
  explicit VideoRig(pc::AdapterProfile profile, dos::FileServices* files = nullptr)
      : machine(pc::MakeMachine(std::move(profile))), video(*machine, files) {}
  explicit VideoRig(pc::AdapterKind kind, dos::FileServices* files = nullptr)
      : VideoRig(pc::ProfileFor(kind), files) {}

  // InitVideo and DetectAdapter, as the viewer's start-up does.
  bool Detect() {
    video::InitVideo(video);
    return video::DetectAdapter(video);
  }

  std::unique_ptr<pc::Machine> machine;
  video::VideoSystem video;
};

}  // namespace torvex::test
