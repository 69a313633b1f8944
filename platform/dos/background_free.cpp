#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/dos/file_services.h"
#include "platform/dos/posix_calls.h"

// The last close of a large file or of a directory watch, left to a short-lived process.
namespace torvex::dos {

namespace {

// A file smaller than this is freed faster than a process is made.
constexpr std::int64_t kFreeInBackgroundFrom = std::int64_t{4} << 20;

// What follows runs in the processes that free a kept file: copies of one thread of a program
// that may have others, and of whatever checking runtime it was built with. So plain system
// calls only.

[[noreturn]] void ExitAtOnce() noexcept {
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// Closes the descriptors from `first` to `last`; `limit` bounds the loop where the kernel cannot
// close a range.
void CloseRange(int first, int last, long limit) noexcept {
  if (first > last) return;
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0U) ==
      0) {
    return;
  }
  for (long fd = first; fd <= last && fd < limit; ++fd) (void)::syscall(SYS_close, fd);
}

// Every descriptor inherited but `kept` and the read end of `gate` goes at once (the locks of
// the library among them). Then it waits until the gate says that every other holder of the
// kept file has let go, so that its own close is the last one, which frees the blocks.
[[noreturn]] void FreeKept(int kept, int gate, long limit) noexcept {
  const int low = std::min(kept, gate);
  const int high = std::max(kept, gate);
  CloseRange(0, low - 1, limit);
  CloseRange(low + 1, high - 1, limit);
  CloseRange(high + 1, std::numeric_limits<int>::max(), limit);
  char byte = 0;
  while (::syscall(SYS_read, gate, &byte, 1) < 0 && errno == EINTR) {
  }
  (void)::syscall(SYS_close, kept);
  ExitAtOnce();
}

}  // namespace

void FileServices::KeepPastLastName(std::string_view name) {
  FreeKeptInBackground();
  // A path descriptor: it holds the file without opening it, whatever its permissions.
  const int fd = ::open(Exact(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  kept_fd_ = fd;
}

namespace {

// Leaves the last close of `fd` to a short-lived process of its own, which closes everything else
// it inherited at once; `fd` is closed here either way.
void CloseLastInBackground(int fd) noexcept {
  struct rlimit files {};
  const long limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;
  // The gate's write end is held here and in the child; it reads as closed once both are gone.
  int gate[2] = {-1, -1};
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  // Two generations, so that the process that makes the last close is nobody's child to wait for.
  const pid_t child = ::_Fork();
  if (child == 0) {
    if (::_Fork() == 0) FreeKept(fd, gate[0], limit);
    // Its copy of the file before its end of the gate, which closes as it exits.
    (void)::syscall(SYS_close, fd);
    ExitAtOnce();
  }
  ::close(fd);
  ::close(gate[1]);
  ::close(gate[0]);
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

void FileServices::FreeKeptInBackground() noexcept {
  const int fd = std::exchange(kept_fd_, -1);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink != 0 ||
      static_cast<std::int64_t>(st.st_blocks) * 512 < kFreeInBackgroundFrom) {
    ::close(fd);
    return;
  }
  CloseLastInBackground(fd);
}

void FileServices::LetGoOfListingsInBackground() noexcept {
  const int queue = listings_.TakeNoticeQueue();
  if (queue >= 0) CloseLastInBackground(queue);
}

}  // namespace torvex::dos
