#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/dos/dos_file.h"

// What the parts of the file services share below their interface: the system calls' answers as
// DOS codes, locks, identities and the records of changes.
namespace torvex::dos {

// The DOS code for a system call's errno; `fallback` for one without its own.
DosError FromErrno(int err, DosError fallback);
DiskChange Change(DiskChange::Kind kind, std::string name, std::string to, std::uint64_t inode,
                  std::int64_t offset, std::vector<std::uint8_t> bytes);
// Takes a lock without waiting; `taken` says whether it was free.
DosError TryFlock(int fd, LockKind kind, bool& taken);
FileIdentity IdentityOf(const struct stat& st);

}  // namespace torvex::dos
