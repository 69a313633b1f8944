/*
 * Shows stored pictures on a 256-colour screen, either one by name or all of them in pages with
 * captions. A session connects the devices, builds the viewer state on first use and sets the
 * mode; only then can anything be drawn. Each picture is read from the library, flipped from
 * bottom-first to top-first rows in its own buffer, and clipped to the screen geometry that the
 * mode set left behind. Drawing relies on that geometry, so the order is start, read, flip, draw,
 * wait for a key, return to text mode. A missing display or mode ends the run by throwing a halt.
 */
#include "viewer/viewer.h"

#include <algorithm>
#include <array>
#include <string>

#include "graphics/blit.h"
#include "graphics/dac.h"
#include "library/names.h"
#include "library/picture_data.h"
#include "platform/dos/dos_error.h"

namespace torvex::viewer {
namespace {

constexpr std::uint16_t kTextForeground = 14;
constexpr std::uint16_t kTextBackground = 0;
constexpr std::uint16_t kCellWidth = 8;

// Slide-show layout.
constexpr std::uint16_t kRowGap = 24;        // added to the row height when a new row starts
// The caption starts 3 rows below the picture, so with 8-row cells it ends at row 11, inside these
// 12.
constexpr std::uint16_t kRoomBelow = 12;     // kept below a picture in the page test
constexpr std::uint16_t kCaptionOffset = 3;  // from the picture's bottom to its caption
constexpr std::uint16_t kPictureGap = 16;    // added to the width before rounding up to 8

// Rows of `width` the buffer holds whole: a damaged index may claim more than was stored.
std::uint32_t RowsHeld(std::size_t buffer_size, std::uint16_t width, std::uint32_t height) {
  // The stride is the width padded to a multiple of 4. For width 10 it is 12, so a 100-byte buffer
  // holds 8 whole rows, whatever height is claimed. Width 0 gives stride 0 and must return before
  // the division.
  const std::uint32_t stride = graphics::SourceStride(width);
  if (stride == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::size_t>(height, buffer_size / stride));
}

// Draws a picture (rows top first) at (x, y), clipped to the screen, so that a picture larger than
// the screen or placed partly off it never reaches outside the visible video memory.
void DrawPicture(ViewerState& viewer, std::int32_t x, std::int32_t y, std::uint16_t width,
                 std::uint16_t height, std::span<const std::uint8_t> pixels) {
  const auto& geometry = viewer.video.ScreenGeometry;
  // At one byte per pixel, a line shorter than the screen width also limits drawing; otherwise a
  // row would run on into the next line.
  const std::int32_t screen_width = std::min(geometry.ScreenWidth, geometry.BytesPerLine);
  const std::int32_t screen_height = geometry.ScreenHeight;
  const std::int32_t rows = static_cast<std::int32_t>(RowsHeld(pixels.size(), width, height));

  const std::int32_t left = std::max(x, 0);
  const std::int32_t top = std::max(y, 0);
  // The sums are done in 32 bits, so a large x plus a large width cannot wrap round and pass as
  // visible.
  const std::int32_t right = std::min(x + width, screen_width);
  const std::int32_t bottom = std::min(y + rows, screen_height);
  if (left >= right || top >= bottom) return;
  const auto clipped_width = static_cast<std::uint16_t>(right - left);
  const auto clipped_height = static_cast<std::uint16_t>(bottom - top);
  // Cutting rows off the bottom only lowers the row count, so the original pixels still serve. A
  // cut at the left, right or top changes the starting byte or the row width and needs the copy
  // below.
  if (left == x && top == y && clipped_width == width) {
    graphics::BlitImage(viewer.video, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                        width, clipped_height, pixels);
    return;
  }
  // Only part of it is on the screen: the visible part is copied into a picture of its own.
  const std::uint32_t stride = graphics::SourceStride(width);
  const std::uint32_t clipped_stride = graphics::SourceStride(clipped_width);
  std::vector<std::uint8_t> visible(static_cast<std::size_t>(clipped_stride) * clipped_height);
  for (std::int32_t row = 0; row < clipped_height; ++row) {
    // With x = -10 and width 100, left is 0 and 90 columns remain. Each copy starts 10 bytes into
    // its source row and lands in a row of stride 92, whose 2 padding bytes stay zero.
    const std::uint8_t* from = pixels.data() + static_cast<std::size_t>(top - y + row) * stride +
                               static_cast<std::size_t>(left - x);
    std::copy_n(from, clipped_width,
                visible.begin() + static_cast<std::ptrdiff_t>(row) * clipped_stride);
  }
  graphics::BlitImage(viewer.video, static_cast<std::uint16_t>(left),
                      static_cast<std::uint16_t>(top), clipped_width, clipped_height, visible);
}

// Text in the viewer's colours; characters whose cell would leave the screen are not drawn, since
// the text drawing itself does not clip.
void DrawScreenText(ViewerState& viewer, std::uint16_t x, std::uint16_t y, std::string_view text) {
  const auto& geometry = viewer.video.ScreenGeometry;
  // A line of text is drawn at full cell height or not at all. The sum is widened so that a y near
  // 65535 cannot wrap to a small value.
  if (static_cast<std::uint32_t>(y) + graphics::NextCellHeight(viewer.text) > geometry.ScreenHeight)
    return;
  std::size_t fitting = 0;
  // From x = 5 on a 640-pixel screen 79 characters fit, ending at 637; an 80th would end at 645.
  while (fitting < text.size() &&
         x + kCellWidth * (fitting + 1) <= std::min(geometry.ScreenWidth, geometry.BytesPerLine)) {
    ++fitting;
  }
  graphics::DrawText(viewer.video, viewer.text, x, y, text.substr(0, fitting), kTextForeground,
                     kTextBackground);
}

// Shared by the two places that stop a run, so a missing display and a missing mode print the same
// line.
std::string UnableMessage(std::uint16_t width, std::uint16_t height) {
  return "unable to initialize " + std::to_string(width) + "x" + std::to_string(height) +
         " graphics";
}

}  // namespace

void StartGraphics(ViewerState& viewer, std::uint16_t requested_width,
                   std::uint16_t requested_height) {
  if (!viewer.GraphicsStarted) {
    video::InitVideo(viewer.video);
    // The result is not used here; whether the command goes on is decided by the mode set below.
    video::DetectAdapter(viewer.video);
    viewer.font_missing = !graphics::LoadFont8x8(viewer.text);
    viewer.GraphicsStarted = true;
  }
  if (!video::SetVideoMode(viewer.video, requested_width, requested_height, 8)) {
    viewer.library.console.WriteLine(UnableMessage(requested_width, requested_height));
    viewer.library.console.Report(
        std::to_string(requested_width) + "x" + std::to_string(requested_height),
        "the emulated adapter has no such mode with 256 colours; another switch (/640, /1024) "
        "or another adapter (TORVEX_PC_ADAPTER) may have it; the run stops here");
    throw dos::Halt::Orderly();
  }
  if (viewer.font_missing) {
    viewer.font_missing = false;
    std::string looked = "the current directory, " + viewer.library.files.current_dir().string();
    if (!viewer.text.installed_fonts.empty()) {
      looked += ", nor in " + viewer.text.installed_fonts.string();
    }
    viewer.library.console.Report(
        "font8x8.fnt",
        "not found in " + looked + "; the names and messages on the screen are left blank");
  }
  // Loaded for every command, after the mode set, which brings its own default colours. The load
  // stands first in the condition so that it still runs once a miss has been reported.
  if (!graphics::LoadDacPalette(viewer.video.hardware, viewer.library.files, "QARVGA.PAL") &&
      !viewer.palette_miss_reported) {
    viewer.palette_miss_reported = true;
    viewer.library.console.Report(
        "QARVGA.PAL", "the game palette could not be read from the current directory, " +
                          viewer.library.files.current_dir().string() +
                          "; the pictures are shown in the mode's default colours");
  }
}

PictureBuffer ReadPicture(library::LibraryState& library, int slot) {
  const library::IndexEntry& entry = library.index[static_cast<std::size_t>(slot)];
  // The count is not looked at: a short stream leaves the rest of the buffer zero.
  return PictureBuffer{library::ReadStoredPicture(library.store.file(), entry).bytes};
}

void FlipRows(std::span<std::uint8_t> buffer, std::int16_t width, std::int16_t height) {
  // Casting back restores widths above 32767: a stored 40000 arrives as -25536 and becomes 40000
  // again.
  const std::uint16_t row_width = static_cast<std::uint16_t>(width);
  const std::size_t stride = graphics::SourceStride(row_width);
  // A negative height returns here too, so the unsigned cast below never sees one.
  if (height < 2 || stride == 0) return;
  // DrawPicture counts rows the same way. If only 150 of 200 rows are held, row 0 swaps with row
  // 149 and the drawn part starts at the top without a gap.
  const auto rows = static_cast<std::int32_t>(
      RowsHeld(buffer.size(), row_width, static_cast<std::uint32_t>(height)));
  std::array<std::uint8_t, 1024> row_buffer;
  // With an odd number of rows the two indexes meet at the middle row, which stays where it is.
  for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::uint8_t* upper = buffer.data() + static_cast<std::size_t>(top) * stride;
    std::uint8_t* lower = buffer.data() + static_cast<std::size_t>(bottom) * stride;
    // A stride of 2500 is swapped in pieces of 1024, 1024 and 452 bytes, so the fixed buffer is
    // enough for any width.
    for (std::size_t done = 0; done < stride; done += row_buffer.size()) {
      const std::size_t piece = std::min(row_buffer.size(), stride - done);
      std::copy_n(upper + done, piece, row_buffer.begin());
      std::copy_n(lower + done, piece, upper + done);
      std::copy_n(row_buffer.begin(), piece, lower + done);
    }
  }
}

bool ShowPicture(ViewerState& viewer, std::int16_t x, std::int16_t y, std::string_view name) {
  const std::string upper_name = library::UpperCase(name);
  const std::optional<int> slot = library::FindSlot(viewer.library.index, upper_name);
  if (!slot) {
    DrawScreenText(viewer, 5, 5, "Cannot find picture: " + upper_name);
    return false;
  }
  const library::IndexEntry& entry = viewer.library.index[static_cast<std::size_t>(*slot)];
  PictureBuffer picture = ReadPicture(viewer.library, *slot);
  FlipRows(picture.pixels, static_cast<std::int16_t>(entry.Width),
           static_cast<std::int16_t>(entry.Height));
  DrawPicture(viewer, x, y, entry.Width, entry.Height, picture.pixels);
  return true;
}

// The picture is taken by value, so flipping it leaves a copy kept by the caller in stored order.
void ShowPictureBuffer(ViewerState& viewer, const library::IndexEntry& entry,
                       PictureBuffer picture) {
  FlipRows(picture.pixels, static_cast<std::int16_t>(entry.Width),
           static_cast<std::int16_t>(entry.Height));
  DrawPicture(viewer, 0, 0, entry.Width, entry.Height, picture.pixels);
}

void SlideShow(ViewerState& viewer) {
  const auto& geometry = viewer.video.ScreenGeometry;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t row_height = 0;
  int page = 1;
  for (int slot = 1; slot <= library::kLastSlot; ++slot) {
    const library::IndexEntry& entry = viewer.library.index[static_cast<std::size_t>(slot)];
    if (entry.Name.empty()) continue;
    const std::uint16_t w = entry.Width;
    const std::uint16_t h = entry.Height;
    PictureBuffer picture = ReadPicture(viewer.library, slot);
    FlipRows(picture.pixels, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h));

    // The picture counts for the row it may be about to leave.
    if (row_height < h) row_height = h;
    // A picture that ends exactly at the right edge stays: on an 800-pixel screen at x = 640,
    // width 160 fits and 161 starts a new row. Because the new picture already counts, a 150-row
    // one after a 100-row row moves y down by 174.
    if (static_cast<std::uint16_t>(x + w) > geometry.ScreenWidth) {
      y = static_cast<std::uint16_t>(y + row_height + kRowGap);
      row_height = h;
      x = 0;
    }
    // The row height is kept across the page change.
    if (static_cast<std::uint16_t>(y + h + kRoomBelow) > geometry.ScreenHeight) {
      viewer.keyboard.Describe("SLIDESHOW page " + std::to_string(page));
      viewer.keyboard.WaitKey();
      ++page;
      graphics::ClearScreen(viewer.video, 0);
      // Only the position restarts. With a kept row height of 200, the next row on this page
      // starts at 224 or lower.
      x = 0;
      y = 0;
    }
    DrawPicture(viewer, x, y, w, h, picture.pixels);
    DrawScreenText(viewer, x, static_cast<std::uint16_t>(y + h + kCaptionOffset),
                   entry.Name.view());
    // Width 100 advances x by 120, so the gap is 16 to 23 pixels and x stays a multiple of 8.
    x = static_cast<std::uint16_t>(x + RoundUp8(static_cast<std::uint16_t>(w + kPictureGap)));
  }
  // The last page has no page change to wait for it. A library without named pictures also waits
  // here once, as page 1.
  viewer.keyboard.Describe("SLIDESHOW page " + std::to_string(page));
  viewer.keyboard.WaitKey();
}

ViewerState& GraphicsSession::Begin(const GraphicsRequest& request) {
  // The answer is kept even when it holds null pointers, so the connector is called at most once.
  // Without a connector the empty devices lead to the halt below.
  if (!devices_) devices_ = connect_ ? connect_() : GraphicsDevices{};
  if (devices_->video == nullptr || devices_->keyboard == nullptr) {
    library_.console.WriteLine(UnableMessage(request.width, request.height));
    throw dos::Halt::Orderly();
  }
  // Built once and kept, because its flags record what has been set up and reported. The font path
  // must be in place before StartGraphics first loads the font.
  if (!viewer_) {
    viewer_.emplace(library_, *devices_->video, *devices_->keyboard);
    viewer_->text.installed_fonts = devices_->installed_fonts;
  }
  // The driver reads the switches when it is set up, at the first graphics command of the run.
  devices_->video->VesaAllowed = request.VesaAllowed;
  devices_->video->AcceleratorAllowed = request.AcceleratorAllowed;
  StartGraphics(*viewer_, request.width, request.height);
  return *viewer_;
}

// Must follow a successful Begin, since it uses the viewer state without testing for it. Mode 3 is
// the BIOS 80x25 colour text mode.
void GraphicsSession::End() {
  video::BiosSetMode(viewer_->video, 3);
  viewer_->keyboard.ScreenChanged();
}

void GraphicsSession::Show(const GraphicsRequest& request, std::string_view name) {
  ViewerState& viewer = Begin(request);
  const std::string upper_name = library::UpperCase(name);
  if (ShowPicture(viewer, 0, 0, upper_name)) {
    viewer.keyboard.Describe("SHOW " + upper_name);
  } else {
    // A missing name is not an error for the run: the message stays on the screen until the key
    // wait ends, then text mode returns as usual.
    viewer.keyboard.Describe("SHOW " + upper_name, upper_name,
                             "no picture of that name in " + library_.current_name +
                                 " (the screen says \"Cannot find picture\"); LIST shows the "
                                 "names it holds");
  }
  viewer.keyboard.WaitKey();
  End();
}

void GraphicsSession::SlideShow(const GraphicsRequest& request) {
  ViewerState& viewer = Begin(request);
  // The namespace is needed, since a plain SlideShow here would find this member function instead
  // of the free one.
  viewer::SlideShow(viewer);
  End();
}

}  // namespace torvex::viewer
