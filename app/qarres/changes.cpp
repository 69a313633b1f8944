/*
 * Makes one change to one picture of a library and returns what happened as a value. Both changes
 * go through one shared runner, which finds the library, opens and holds it, settles the slot,
 * calls the change and closes the library again. The change fills in the outcome, and a stop at
 * any point in that sequence replaces it. The rename command on top only checks its operands and
 * turns the outcome into a message and an exit code.
 */
#include "app/qarres/changes.h"

#include <algorithm>
#include <functional>

#include "library/commands.h"
#include "library/library.h"
#include "library/names.h"
#include "library/rename.h"
#include "runtime/stop.h"

namespace torvex::qarres {

namespace {

// One run over the library of `place` that changes `picture` through `change`, which is given the
// library held and the picture's slot; a library that is not there is not made.
ChangeResult RunChange(
    const LibraryPlace& place, const PictureAt& picture,
    const volatile std::sig_atomic_t* interrupt,
    const std::function<void(library::LibraryState&, int, ChangeResult&)>& change) {
  ChangeResult result;
  // The early returns below rely on this starting outcome. Past them it is replaced, by the change
  // itself or by the stop handling at the end.
  result.outcome = ChangeOutcome::kNoLibrary;
  result.reason = NotALibraryFile(place);
  // An empty reason means the place can be used.
  if (!result.reason.empty()) return result;
  dos::FileServices files(place.directory);
  files.WatchInterrupt(interrupt);
  std::string on_disk;
  bool exists = false;
  // An empty file name is not searched for. It leaves `exists` false and so ends as a library that
  // is not there.
  const dos::DosError located = place.file_name.empty()
                                    ? dos::DosError::kNone
                                    : files.Locate(place.file_name, on_disk, exists);
  if (located != dos::DosError::kNone) {
    // The search itself failed (an interrupt, a directory that cannot be read): the library may
    // well be there.
    result.outcome = ChangeOutcome::kStopped;
    result.stop = dos::Halt::RunTimeError(located);
    result.reason = dos::DescribeError(located);
    return result;
  }
  // Opening comes only after this test, so a mistyped library name ends here with a reason.
  if (!exists) {
    result.reason = "no such library";
    return result;
  }
  // What the library code prints is collected in this string instead of reaching standard output.
  // It is needed again below, as the only account of an orderly stop.
  std::string lines;
  dos::Console console(&lines, nullptr, kProgramName);
  library::LibraryState library(files, console);
  library.store.SendNoticesTo(&result.notices);
  result.stop = runtime::RunToStop(library, [&] {
    library::OpenLibrary(library, place.file_name);
    // Holding comes before the search for the slot, so that the index searched is the one the
    // change then works on.
    library::HoldLibrary(library);
    int slot = picture.slot;
    // Runs only when the caller gave slot 0. A slot with Clen 0 is empty and is passed over even
    // if a name is left in it, and the first match wins when a name occurs twice. With no match
    // the slot stays 0 and the change is still called, to report the outcome itself.
    for (int at = 1; at <= library::kLastSlot && slot == 0; ++at) {
      const library::IndexEntry& entry = library.index[static_cast<std::size_t>(at)];
      if (entry.Clen != 0 && entry.Name.view() == picture.name) slot = at;
    }
    change(library, slot, result);
    // Closing is part of the guarded run: if it stops, the result becomes kStopped even though the
    // change had already set kDone.
    library::CloseLibrary(library);
  });
  if (result.stop) {
    result.outcome = ChangeOutcome::kStopped;
    // An orderly stop (an index that does not load) has said why on the library's console.
    result.reason = result.stop->is_run_time_error()
                        ? std::string(dos::DescribeError(result.stop->error()))
                        : lines;
    while (!result.reason.empty() && result.reason.back() == '\n') result.reason.pop_back();
    // The reason ends up inside a one-line message, so trailing line ends are dropped and inner
    // ones become spaces: "a\nb\n" turns into "a b".
    std::replace(result.reason.begin(), result.reason.end(), '\n', ' ');
  }
  return result;
}

}  // namespace

ChangeResult RenameInLibrary(const LibraryPlace& place, const PictureAt& picture,
                             std::string_view new_name,
                             const volatile std::sig_atomic_t* interrupt) {
  return RunChange(place, picture, interrupt,
                   [&](library::LibraryState& library, int slot, ChangeResult& result) {
                     const library::RenameResult renamed =
                         library::RenamePicture(library, slot, picture.name, new_name);
                     // Slot and reason are copied for every outcome, since a taken name needs the
                     // slot of the picture that holds it and a refused name needs the reason.
                     result.slot = renamed.slot;
                     result.reason = renamed.reason;
                     // An outcome without a case here would leave the result at kNoLibrary, so a
                     // new RenameOutcome needs its own case.
                     switch (renamed.outcome) {
                       case library::RenameOutcome::kRenamed:
                         result.outcome = ChangeOutcome::kDone;
                         result.name = library::UpperCase(new_name);
                         break;
                       case library::RenameOutcome::kNotThere:
                         result.outcome = ChangeOutcome::kNotThere;
                         break;
                       case library::RenameOutcome::kNameTaken:
                         result.outcome = ChangeOutcome::kNameTaken;
                         break;
                       case library::RenameOutcome::kNameRefused:
                         result.outcome = ChangeOutcome::kNameRefused;
                         break;
                     }
                   });
}

ChangeResult DeleteInLibrary(const LibraryPlace& place, const PictureAt& picture,
                             const volatile std::sig_atomic_t* interrupt) {
  return RunChange(place, picture, interrupt,
                   [&](library::LibraryState& library, int slot, ChangeResult& result) {
                     // The name goes along with the slot, so a slot that meanwhile holds another
                     // picture is reported as kNotThere instead of losing that picture.
                     if (!library::RemovePictureAt(library, slot, picture.name)) {
                       result.outcome = ChangeOutcome::kNotThere;
                       return;
                     }
                     result.outcome = ChangeOutcome::kDone;
                     result.slot = slot;
                     result.name = picture.name;
                   });
}

int RunRename(const Io& io, const Options& options) {
  if (options.operands.size() != 3) {
    io.Error("rename",
             "needs a LIBRARY, the picture's NAME and its NEW name (see qarres rename "
             "--help)");
    return kExitUsage;
  }
  const LibraryPlace place = PlaceOf(options.operands[0]);
  if (place.file_name.empty()) {
    io.Error(place.shown, "not a file name");
    return kExitUsage;
  }
  const std::string& old_name = options.operands[1];
  const std::string& new_name = options.operands[2];
  // Interrupts are caught only once the operands have passed, just before the library is touched.
  // The hook is optional, so a caller may leave it null.
  if (io.catch_interrupts != nullptr) io.catch_interrupts();
  // The picture's name is matched as torvex matches a command word: upper-cased, then exactly.
  const ChangeResult result =
      RenameInLibrary(place, {0, library::UpperCase(old_name)}, new_name, io.interrupt);
  // Notices are printed for every outcome, success included, and before the error line, because a
  // repair or a wait for the lock can precede any result.
  std::fputs(result.notices.c_str(), io.err);
  switch (result.outcome) {
    case ChangeOutcome::kDone: return kExitOk;
    case ChangeOutcome::kNoLibrary: io.Error(place.shown, result.reason); break;
    case ChangeOutcome::kNotThere: io.Error(place.shown, old_name + ": no such picture"); break;
    case ChangeOutcome::kNameTaken:
      io.Error(place.shown, library::UpperCase(new_name) +
                                ": another picture has that name (slot " +
                                std::to_string(result.slot) + "); rename or delete it first");
      break;
    case ChangeOutcome::kNameRefused:
      io.Error(new_name, "the new name " + result.reason + "; nothing renamed");
      break;
    case ChangeOutcome::kStopped:
      io.Error(place.shown, result.reason);
      // The stop can be read without a test, because both places that set kStopped also set it. An
      // interrupt has its own exit code; the other failures leave the switch and share the one
      // below.
      if (result.stop->error() == dos::DosError::kInterrupted) return kExitInterrupted;
      break;
  }
  return kExitRefused;
}

}  // namespace torvex::qarres
