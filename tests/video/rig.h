#pragma once

#include <memory>

#include "platform/pc/machine.h"
#include "video/driver.h"
#include "video/video_system.h"

namespace torvex::test {

// One emulated PC and the driver state over it.
struct VideoRig {
  explicit VideoRig(pc::AdapterSpec spec, dos::FileServices* files = nullptr)
      : machine(pc::MakeMachine(std::move(spec))), video(*machine, files) {}
  explicit VideoRig(pc::AdapterKind kind) : VideoRig(pc::SpecFor(kind)) {}

  // InitVideo and DetectAdapter, as the viewer's start-up does.
  bool Detect() {
    video::InitVideo(video);
    return video::DetectAdapter(video);
  }

  std::unique_ptr<pc::Machine> machine;
  video::VideoSystem video;
};

}  // namespace torvex::test
