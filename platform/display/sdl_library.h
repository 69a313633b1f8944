#pragma once

#include <memory>
#include <optional>

namespace torvex::display {

// The file the SDL2 shared library is known by at run time (its soname).
inline constexpr const char* kSdlLibraryName = "libSDL2-2.0.so.0";

// SDL2, loaded only when a window is first wanted: a run that never shows one (every library
// command, and SHOW without a display) does not pay for the shared libraries SDL brings in.
class SdlLibrary {
 public:
  // The functions the window calls, typed as SDL's headers declare them.
  struct Functions;

  // The library of that file name with every function the window calls, or nothing when it cannot
  // be loaded or lacks one of them (and always nothing in a build without SDL2).
  static std::optional<SdlLibrary> Load(const char* file_name);

  const Functions& f() const { return *functions_; }

 private:
  explicit SdlLibrary(std::shared_ptr<const Functions> functions)
      : functions_(std::move(functions)) {}

  std::shared_ptr<const Functions> functions_;
};

}  // namespace torvex::display
