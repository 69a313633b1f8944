#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/index.h"
#include "platform/pc/adapter.h"
#include "viewer/viewer.h"

// The emulated screens SHOW draws on, for the studio.
namespace torvex::studio {

struct ScreenMode {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct ScreenAdapter {
  pc::AdapterKind kind{};
  std::string id;    // as TORVEX_PC_ADAPTER names it
  std::string name;  // the name its driver goes by once detected; "none" when none answers
  std::vector<ScreenMode> modes;  // of SHOW's sizes, those it can set with 256 colours
};

// Every adapter of the emulated machine, each probed on a machine of its own.
std::vector<ScreenAdapter> ProbeAdapters();

// The /api/screens answer.
std::string ScreensJson(const std::vector<ScreenAdapter>& adapters);

struct ScreenPage {
  std::vector<std::uint8_t> png;  // the page, when it could be drawn
  std::string refusal;            // else why not, as the run would say it
};

// The screen SHOW draws for `entry`, whose stored rows are `picture`, on a machine with that
// adapter in a WIDTHxHEIGHT mode, with the game palette of `directory`: the PNG page the viewer
// writes for it. Nothing is written anywhere.
ScreenPage DrawShowScreen(const std::filesystem::path& directory, pc::AdapterKind adapter,
                          ScreenMode mode, const library::IndexEntry& entry,
                          viewer::PictureBuffer picture);

}  // namespace torvex::studio
