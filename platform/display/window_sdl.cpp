#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/display/screen.h"
#include "platform/display/sdl_library.h"
#include "platform/display/window.h"

namespace torvex::display {

struct SdlLibrary::Functions {
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_Quit) Quit = nullptr;
  decltype(&SDL_WasInit) WasInit = nullptr;
  decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver = nullptr;
  decltype(&SDL_WaitEventTimeout) WaitEventTimeout = nullptr;
  decltype(&SDL_CreateWindow) CreateWindow = nullptr;
  decltype(&SDL_DestroyWindow) DestroyWindow = nullptr;
  decltype(&SDL_SetWindowSize) SetWindowSize = nullptr;
  decltype(&SDL_RaiseWindow) RaiseWindow = nullptr;
  decltype(&SDL_GetWindowSurface) GetWindowSurface = nullptr;
  decltype(&SDL_UpdateWindowSurface) UpdateWindowSurface = nullptr;
  decltype(&SDL_CreateRGBSurfaceWithFormat) CreateRGBSurfaceWithFormat = nullptr;
  decltype(&SDL_FreeSurface) FreeSurface = nullptr;
  decltype(&SDL_UpperBlitScaled) BlitScaled = nullptr;  // what SDL_BlitScaled stands for
};

namespace {

template <typename Function>
bool Look(void* handle, const char* name, Function& function) {
  void* address = ::dlsym(handle, name);
  function = reinterpret_cast<Function>(address);
  return address != nullptr;
}

}  // namespace

std::optional<SdlLibrary> SdlLibrary::Load(const char* file_name) {
  // A library that is used stays loaded for the rest of the process: SDL and the display libraries
  // it brings in may leave exit handlers and threads behind that must not outlive their code.
  void* handle = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  auto functions = std::make_shared<Functions>();
  Functions& f = *functions;
  const bool complete =
      Look(handle, "SDL_SetHint", f.SetHint) && Look(handle, "SDL_InitSubSystem", f.InitSubSystem) &&
      Look(handle, "SDL_QuitSubSystem", f.QuitSubSystem) && Look(handle, "SDL_Quit", f.Quit) &&
      Look(handle, "SDL_WasInit", f.WasInit) &&
      Look(handle, "SDL_GetCurrentVideoDriver", f.GetCurrentVideoDriver) &&
      Look(handle, "SDL_WaitEventTimeout", f.WaitEventTimeout) &&
      Look(handle, "SDL_CreateWindow", f.CreateWindow) &&
      Look(handle, "SDL_DestroyWindow", f.DestroyWindow) &&
      Look(handle, "SDL_SetWindowSize", f.SetWindowSize) &&
      Look(handle, "SDL_RaiseWindow", f.RaiseWindow) &&
      Look(handle, "SDL_GetWindowSurface", f.GetWindowSurface) &&
      Look(handle, "SDL_UpdateWindowSurface", f.UpdateWindowSurface) &&
      Look(handle, "SDL_CreateRGBSurfaceWithFormat", f.CreateRGBSurfaceWithFormat) &&
      Look(handle, "SDL_FreeSurface", f.FreeSurface) &&
      Look(handle, "SDL_UpperBlitScaled", f.BlitScaled);
  if (!complete) {
    ::dlclose(handle);
    return std::nullopt;
  }
  return SdlLibrary(std::move(functions));
}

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
  explicit SdlWindow(SdlLibrary sdl) : sdl_(std::move(sdl)) {}
  ~SdlWindow() override {
    Hide();
    // SDL_Quit, not only the video subsystem's: it also ends the session bus connection that the
    // video subsystem opened, which would otherwise stay allocated at exit.
    sdl_.f().Quit();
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
      if (sdl_.f().WaitEventTimeout(&event, kInterruptCheckMs) == 0) {
        if (sdl_.f().WasInit(SDL_INIT_EVENTS) == 0) break;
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
    if (shown_ != nullptr) sdl_.f().FreeSurface(shown_);
    shown_ = nullptr;
    if (window_ != nullptr) sdl_.f().DestroyWindow(window_);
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
      window_ = sdl_.f().CreateWindow("TORVEX", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height, SDL_WINDOW_SHOWN);
      if (window_ == nullptr) return false;
    } else {
      sdl_.f().SetWindowSize(window_, width, height);
    }
    if (shown_ != nullptr) sdl_.f().FreeSurface(shown_);
    shown_ = sdl_.f().CreateRGBSurfaceWithFormat(0, image.width, image.height, 24,
                                            SDL_PIXELFORMAT_RGB24);
    if (shown_ == nullptr) return false;
    for (int y = 0; y < image.height; ++y) {
      auto* row = static_cast<std::uint8_t*>(shown_->pixels) + y * shown_->pitch;
      std::copy_n(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3,
                  static_cast<std::size_t>(image.width) * 3, row);
    }
    sdl_.f().RaiseWindow(window_);
    Present();
    return true;
  }

  void Present() {
    if (window_ == nullptr || shown_ == nullptr) return;
    SDL_Surface* target = sdl_.f().GetWindowSurface(window_);
    if (target == nullptr) return;
    sdl_.f().BlitScaled(shown_, nullptr, target, nullptr);
    sdl_.f().UpdateWindowSurface(window_);
  }

  SdlLibrary sdl_;
  SDL_Window* window_ = nullptr;
  SDL_Surface* shown_ = nullptr;
  int pending_characters_ = 0;
};

}  // namespace

std::unique_ptr<Window> Window::OpenIfDisplayReachable() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return nullptr;
  }
  std::optional<SdlLibrary> sdl = SdlLibrary::Load(kSdlLibraryName);
  if (!sdl) return nullptr;
  const SdlLibrary::Functions& f = sdl->f();
  f.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (f.InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  // The stand-in drivers reach no person.
  const std::string_view driver = f.GetCurrentVideoDriver();
  if (driver == "dummy" || driver == "offscreen" || driver == "evdev") {
    f.QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlWindow>(std::move(*sdl));
}

bool WindowsBuiltIn() { return true; }

}  // namespace torvex::display
