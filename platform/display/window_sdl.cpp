#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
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
  decltype(&SDL_UpperBlit) Blit = nullptr;  // what SDL_BlitSurface stands for
  decltype(&SDL_FillRect) FillRect = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_GetDisplayUsableBounds) GetDisplayUsableBounds = nullptr;
  decltype(&SDL_SetWindowTitle) SetWindowTitle = nullptr;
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
      Look(handle, "SDL_SetHint", f.SetHint) &&
      Look(handle, "SDL_InitSubSystem", f.InitSubSystem) &&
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
      Look(handle, "SDL_FreeSurface", f.FreeSurface) && Look(handle, "SDL_UpperBlit", f.Blit) &&
      Look(handle, "SDL_FillRect", f.FillRect) && Look(handle, "SDL_GetError", f.GetError) &&
      Look(handle, "SDL_GetDisplayUsableBounds", f.GetDisplayUsableBounds) &&
      Look(handle, "SDL_SetWindowTitle", f.SetWindowTitle);
  if (!complete) {
    ::dlclose(handle);
    return std::nullopt;
  }
  return SdlLibrary(std::move(functions));
}

namespace {

// How often a key wait looks whether the run has been interrupted.
constexpr int kInterruptCheckMs = 50;

bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
    case SDLK_MODE: return true;
    default: return false;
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

  bool WaitKey(const RgbImage& image, std::string_view title,
               const volatile std::sig_atomic_t* interrupt,
               const std::function<void()>& on_shown) override {
    if (pending_characters_ > 0) {
      --pending_characters_;
      return true;
    }
    if (image.rgb.empty()) return true;
    if (!Show(image, title)) {
      Hide();
      return false;
    }
    if (on_shown) on_shown();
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
        case SDL_QUIT: Hide(); return true;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            Hide();
            return true;
          }
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
              event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            Present();
          }
          break;
        default: break;
      }
    }
    // The event queue itself has failed: no key can come from this window any more.
    Hide();
    return false;
  }

  void Hide() override {
    FreeScaled();
    if (shown_ != nullptr) sdl_.f().FreeSurface(shown_);
    shown_ = nullptr;
    shown_width_ = 0;
    shown_height_ = 0;
    if (window_ != nullptr) sdl_.f().DestroyWindow(window_);
    window_ = nullptr;
  }

 private:
  bool Show(const RgbImage& image, std::string_view title) {
    const std::string title_text(title);
    if (window_ == nullptr || image.width != shown_width_ || image.height != shown_height_) {
      const int scale = FittingScale(image);
      const int width = image.width * scale;
      const int height = image.height * scale;
      if (window_ == nullptr) {
        window_ = sdl_.f().CreateWindow(title_text.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, width, height,
                                        SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (window_ == nullptr) return false;
      } else {
        sdl_.f().SetWindowSize(window_, width, height);
      }
      shown_width_ = image.width;
      shown_height_ = image.height;
    }
    sdl_.f().SetWindowTitle(window_, title_text.c_str());
    if (shown_ != nullptr) sdl_.f().FreeSurface(shown_);
    shown_ = sdl_.f().CreateRGBSurfaceWithFormat(0, image.width, image.height, 24,
                                                 SDL_PIXELFORMAT_RGB24);
    if (shown_ == nullptr) return false;
    for (int y = 0; y < image.height; ++y) {
      auto* row = static_cast<std::uint8_t*>(shown_->pixels) + std::ptrdiff_t{y} * shown_->pitch;
      std::copy_n(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3,
                  static_cast<std::size_t>(image.width) * 3, row);
    }
    FreeScaled();
    sdl_.f().RaiseWindow(window_);
    Present();
    return true;
  }

  // The largest whole scale at which the image fits the desktop's usable area (at least 1).
  int FittingScale(const RgbImage& image) const {
    SDL_Rect usable{};
    if (sdl_.f().GetDisplayUsableBounds(0, &usable) != 0) return 1;
    return std::max(1, std::min(usable.w / image.width, usable.h / image.height));
  }

  void FreeScaled() {
    if (scaled_ != nullptr) sdl_.f().FreeSurface(scaled_);
    scaled_ = nullptr;
  }

  // The image at the largest whole scale that fits the window, centred, the rest black. The
  // scaling is done here, pixel by pixel, so that every emulated pixel is a block of exactly
  // scale x scale.
  void Present() {
    if (window_ == nullptr || shown_ == nullptr) return;
    SDL_Surface* target = sdl_.f().GetWindowSurface(window_);
    if (target == nullptr) return;
    const int scale = std::max(1, std::min(target->w / shown_->w, target->h / shown_->h));
    if (scaled_ == nullptr || scaled_->w != shown_->w * scale) {
      FreeScaled();
      scaled_ = sdl_.f().CreateRGBSurfaceWithFormat(0, shown_->w * scale, shown_->h * scale, 24,
                                                    SDL_PIXELFORMAT_RGB24);
      if (scaled_ == nullptr) return;
      for (int y = 0; y < scaled_->h; ++y) {
        const auto* from = static_cast<const std::uint8_t*>(shown_->pixels) +
                           std::ptrdiff_t{y / scale} * shown_->pitch;
        auto* to = static_cast<std::uint8_t*>(scaled_->pixels) + std::ptrdiff_t{y} * scaled_->pitch;
        for (int x = 0; x < scaled_->w; ++x) {
          std::copy_n(from + std::ptrdiff_t{x / scale} * 3, 3, to + std::ptrdiff_t{x} * 3);
        }
      }
    }
    sdl_.f().FillRect(target, nullptr, 0);
    SDL_Rect place{(target->w - scaled_->w) / 2, (target->h - scaled_->h) / 2, scaled_->w,
                   scaled_->h};
    sdl_.f().Blit(scaled_, nullptr, target, &place);
    sdl_.f().UpdateWindowSurface(window_);
  }

  SdlLibrary sdl_;
  SDL_Window* window_ = nullptr;
  SDL_Surface* shown_ = nullptr;   // the image at its own size
  SDL_Surface* scaled_ = nullptr;  // the image as the window shows it
  int shown_width_ = 0;            // the size the window was last fitted to
  int shown_height_ = 0;
  int pending_characters_ = 0;
};

}  // namespace

namespace {

// Standard error goes to /dev/null while it lives: SDL and the display libraries it brings in
// write their own complaints there when a display cannot be used, and the person gets one line
// of ours instead.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_;
};

}  // namespace

WindowOpening Window::OpenIfDisplayReachable() {
  WindowOpening opening;
  const char* x_display = std::getenv("DISPLAY");
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  const bool x = x_display != nullptr && *x_display != '\0';
  const bool wayland = wayland_display != nullptr && *wayland_display != '\0';
  if (!x && !wayland) return opening;
  opening.subject =
      x ? std::string("DISPLAY=") + x_display : std::string("WAYLAND_DISPLAY=") + wayland_display;
  const std::string fallback = "; the screen goes to PNG files (TORVEX01.PNG, ...) instead";
  std::optional<SdlLibrary> sdl = SdlLibrary::Load(kSdlLibraryName);
  if (!sdl) {
    opening.reason = std::string("no window: ") + kSdlLibraryName + " cannot be loaded" + fallback;
    return opening;
  }
  const SdlLibrary::Functions& f = sdl->f();
  f.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only the display systems the environment names are tried: another would complain about the
  // one it looked for, or take over the console.
  f.SetHint(SDL_HINT_VIDEODRIVER, x && wayland ? "wayland,x11" : x ? "x11" : "wayland");
  {
    const QuietStandardError quiet;
    if (f.InitSubSystem(SDL_INIT_VIDEO) != 0) {
      opening.reason = std::string("cannot be reached (") + f.GetError() + ")" + fallback;
      f.Quit();
      return opening;
    }
  }
  // The stand-in drivers reach no person.
  const std::string_view driver = f.GetCurrentVideoDriver();
  if (driver == "dummy" || driver == "offscreen" || driver == "evdev") {
    f.QuitSubSystem(SDL_INIT_VIDEO);
    return opening;
  }
  opening.window = std::make_unique<SdlWindow>(std::move(*sdl));
  return opening;
}

bool WindowsBuiltIn() { return true; }

}  // namespace torvex::display
