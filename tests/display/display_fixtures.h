#pragma once

#include "platform/display/frame_image.h"
#include "tests/support/test_support.h"
#include "tests/viewer/viewer_fixtures.h"

namespace torvex::test {

// A 250x180 picture whose pixels differ from their neighbours, stored packed as TIGER.
const Image& Tiger();

// A library holding TIGER, the game palette and the solid 8x8 font, ready for SHOW and SLIDESHOW.
void PrepareTigerDirectory(const TempDir& dir);

// The 800x600 screen of SHOW TIGER as a person sees it: the picture at 0, 0 through the game
// palette, colour 0 everywhere else.
display::RgbImage ShownTiger();

}  // namespace torvex::test
