#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "library/library.h"
#include "platform/dos/dos_error.h"

// What every front end does the same way, whatever it speaks: the stop signals, the one way a run
// over an open library ends early, the start in the working directory.
namespace torvex::runtime {

// Set once a stop signal has come; the file services and the console watch it.
const volatile std::sig_atomic_t* StopFlag();
// The number of the first stop signal that came, or 0 while none has.
int StopSignal();

// Ctrl-C, Ctrl-\, a closed terminal, a kill and a reader that went away all set StopFlag instead
// of ending the process, so that the run stops the orderly way and the open library keeps every
// picture. Without SA_RESTART a read or write that is blocked (a palette that is a FIFO with no
// writer) returns, and the stop is taken there instead of the call being resumed. A closed
// standard output (LIST | head -1) is no reason to die on the spot either: the failed write sees
// the flag and the run stops like any other.
void CatchStopSignals();

// Runs `work` over `library`. Every early end of it (an orderly stop, a failed file operation, a
// stop signal, exhausted memory as a run-time error) comes back as the Halt, after the open
// library's index has been written back where that loses nothing and what a removal left half
// done has been cleared away; nothing when `work` ran to its end. Any other exception is let
// through, after the same write-back.
std::optional<dos::Halt> RunToStop(library::LibraryState& library,
                                   const std::function<void()>& work);

// The working directory, or an empty path after the line "PROGRAM: reason" on standard error.
std::filesystem::path WorkingDirectory(std::string_view program);

}  // namespace torvex::runtime
