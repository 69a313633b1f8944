#include "runtime/stop.h"

#include <signal.h>

#include <cstdio>
#include <new>
#include <string>

#include "library/library.h"
#include "platform/dos/console.h"
#include "platform/dos/file_services.h"

namespace torvex::runtime {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

// The flag keeps the first signal's number, so that a front end can tell a kill from a Ctrl-C.
void OnStopSignal(int signal_number) {
  if (stop_requested == 0) stop_requested = signal_number;
}

// Reading and writing stop watching the flag: a stop that has been taken must not cut the
// write-back short.
void WriteBack(library::LibraryState& library) {
  library.files.WatchInterrupt(nullptr);
  library.console.WatchInterrupt(nullptr);
  library::WriteBackAfterStop(library);
}

}  // namespace

const volatile std::sig_atomic_t* StopFlag() { return &stop_requested; }

int StopSignal() { return stop_requested; }

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

std::optional<dos::Halt> RunToStop(library::LibraryState& library,
                                   const std::function<void()>& work) {
  try {
    try {
      work();
      return std::nullopt;
    } catch (const std::bad_alloc&) {
      throw dos::Halt::RunTimeError(dos::DosError::kOutOfMemory);
    }
  } catch (const dos::Halt& halt) {
    WriteBack(library);
    return halt;
  } catch (...) {
    WriteBack(library);
    throw;
  }
}

std::filesystem::path WorkingDirectory(std::string_view program) {
  std::string reason;
  std::filesystem::path directory = dos::CurrentDirectory(reason);
  if (directory.empty()) {
    const std::string line = dos::Console::Line(program, {}, reason, false);
    std::fputs(line.c_str(), stderr);
  }
  return directory;
}

}  // namespace torvex::runtime
