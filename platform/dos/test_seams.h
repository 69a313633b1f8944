#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_file.h"

namespace torvex::dos {

// What a test makes the file services do that a disk would not, all in one place: a test makes
// one, sets it up, and installs it with FileServices::Install. Services without one do what the
// disk does.
class TestSeams {
 public:
  // Operation number `operation` (counted from 1 over every call of the services and every call
  // on a DosFile) fails with `error`. With `short_write` set and the operation a write, part of
  // the bytes are written before the failure, as on a full disk. An injected kInterrupted stops
  // the run at that operation, as an interrupt from the keyboard would.
  void InjectFault(std::uint64_t operation, DosError error, bool short_write = false) {
    fault_at_ = operation;
    fault_error_ = error;
    fault_short_write_ = short_write;
  }
  // From operation `operation` on the disk is full: a write that would make a file longer fails
  // with a disk write error and writes nothing, while bytes written within a file's length are
  // written as ever (0: never full).
  void FillDiskAt(std::uint64_t operation) { full_from_ = operation; }
  // Every change to the disk is appended to `log` (null: none is kept).
  void RecordChanges(std::vector<DiskChange>* log) { log_ = log; }
  // Links fail as on a file system without them (FAT).
  void RefuseHardLinks() { refuse_links_ = true; }
  // Copies between files go through a buffer, as on a file system that neither copies inside the
  // kernel nor maps files.
  void RefuseFastCopies() { refuse_fast_copies_ = true; }

 private:
  friend class FileServices;
  friend class DosFile;

  std::vector<DiskChange>* log_ = nullptr;
  bool refuse_links_ = false;
  bool refuse_fast_copies_ = false;
  std::uint64_t fault_at_ = 0;
  DosError fault_error_ = DosError::kNone;
  bool fault_short_write_ = false;
  std::uint64_t full_from_ = 0;
};

}  // namespace torvex::dos
