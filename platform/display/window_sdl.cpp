#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/display/screen.h"
#include "platform/display/window.h"

namespace torvex::display {
namespace {

// Small modes are shown at least this wide, scaled by a whole factor so that every emulated pixel
// stays a sharp block.
constexpr int kSmallestShownWidth = 640;
// How often a key wait looks whether the run has been interrupted.
constexpr int kInterruptCheckMs = 50;

bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT:
    case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK: case SDLK_MODE:
      return true;
    default:
      return false;
  }
}

class SdlWindow final : public Window {
 public:
  ~SdlWindow() override {
    Hide();
    // SDL_Quit, not only the video subsystem's: it also ends the session bus connection that the
    // video subsystem opened, which would otherwise stay allocated at exit.
    SDL_Quit();
  }

  bool WaitKey(const RgbImage& image, const volatile std::sig_atomic_t* interrupt) override {
    if (pending_characters_ > 0) {
      --pending_characters_;
      return true;
    }
    if (image.rgb.empty()) return true;
    if (!Show(image)) {
      Hide();
      return false;
    }
    SDL_Event event;
    for (;;) {
      // A signal does not wake the event wait, so the flag is looked at between short waits.
      // Once interrupted, the wait ends as a key would end it; the run stops at its next file
      // operation.
      if (interrupt != nullptr && *interrupt != 0) return true;
      if (SDL_WaitEventTimeout(&event, kInterruptCheckMs) == 0) {
        if (SDL_WasInit(SDL_INIT_EVENTS) == 0) break;
        continue;  // only the time was up
      }
      switch (event.type) {
        case SDL_KEYDOWN:
          if (IsModifier(event.key.keysym.sym)) break;
          // Keys without a character of their own come as two: a zero and the scan code.
          if ((event.key.keysym.sym & SDLK_SCANCODE_MASK) != 0) pending_characters_ = 1;
          return true;
        case SDL_QUIT:
          Hide();
          return true;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            Hide();
            return true;
          }
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED) Present();
          break;
        default:
          break;
      }
    }
    // The event queue itself has failed: no key can come from this window any more.
    Hide();
    return false;
  }

  void Hide() override {
    if (shown_ != nullptr) SDL_FreeSurface(shown_);
    shown_ = nullptr;
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  bool Show(const RgbImage& image) {
    const int scale = image.width < kSmallestShownWidth
                          ? (kSmallestShownWidth + image.width - 1) / image.width
                          : 1;
    const int width = image.width * scale;
    const int height = image.height * scale;
    if (window_ == nullptr) {
      window_ = SDL_CreateWindow("TORVEX", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height, SDL_WINDOW_SHOWN);
      if (window_ == nullptr) return false;
    } else {
      SDL_SetWindowSize(window_, width, height);
    }
    if (shown_ != nullptr) SDL_FreeSurface(shown_);
    shown_ = SDL_CreateRGBSurfaceWithFormat(0, image.width, image.height, 24,
                                            SDL_PIXELFORMAT_RGB24);
    if (shown_ == nullptr) return false;
    for (int y = 0; y < image.height; ++y) {
      auto* row = static_cast<std::uint8_t*>(shown_->pixels) + y * shown_->pitch;
      std::copy_n(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3,
                  static_cast<std::size_t>(image.width) * 3, row);
    }
    SDL_RaiseWindow(window_);
    Present();
    return true;
  }

  void Present() {
    if (window_ == nullptr || shown_ == nullptr) return;
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (target == nullptr) return;
    SDL_BlitScaled(shown_, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(window_);
  }

  SDL_Window* window_ = nullptr;
  SDL_Surface* shown_ = nullptr;
  int pending_characters_ = 0;
};

}  // namespace

std::unique_ptr<Window> Window::OpenIfDisplayReachable() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  // The stand-in drivers reach no person.
  const std::string_view driver = SDL_GetCurrentVideoDriver();
  if (driver == "dummy" || driver == "offscreen" || driver == "evdev") {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlWindow>();
}

bool WindowsBuiltIn() { return true; }

}  // namespace torvex::display
