// Loaded into the built program (LD_PRELOAD) to stop it at one exact system call, or to make a
// call fail as it does on some file systems. Each behaviour is asked for by an environment
// variable naming the file it concerns by the last part of its path:
// - TORVEX_SHIM_NO_LINKS: every hard link fails with EPERM, as on FAT;
// - TORVEX_SHIM_KILL_AT_FSYNC=NAME: the process is killed as it is about to sync the file NAME is;
// - TORVEX_SHIM_KILL_AT_RENAME=NAME: the process is killed as it is about to rename a file to NAME;
// - TORVEX_SHIM_AT_UNLOCK=NAME:FILE: as the lock on the file NAME is is let go, FILE is made, as
//   another run that takes the lock at that moment would make it;
// - TORVEX_SHIM_SIGINT_AT_CLOSE=NAME: an interrupt arrives just as the file NAME is is about to be
//   closed.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool LastPartIs(const char* path, const char* name) {
  if (path == nullptr || name == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash == nullptr ? path : slash + 1, name) == 0;
}

// Whether `fd` is the file that `name` (in the current directory) is now.
bool DescriptorIs(int fd, const char* name) {
  if (name == nullptr) return false;
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::stat(name, &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

template <typename Function>
Function Next(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int link(const char* from, const char* to) {
  if (std::getenv("TORVEX_SHIM_NO_LINKS") != nullptr) {
    errno = EPERM;
    return -1;
  }
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (std::getenv("TORVEX_SHIM_NO_LINKS") != nullptr) {
    errno = EPERM;
    return -1;
  }
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags);
}

int fsync(int fd) {
  if (DescriptorIs(fd, std::getenv("TORVEX_SHIM_KILL_AT_FSYNC"))) ::raise(SIGKILL);
  return Next<int (*)(int)>("fsync")(fd);
}

int rename(const char* from, const char* to) {
  if (LastPartIs(to, std::getenv("TORVEX_SHIM_KILL_AT_RENAME"))) ::raise(SIGKILL);
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int flock(int fd, int operation) {
  const int result = Next<int (*)(int, int)>("flock")(fd, operation);
  if (const char* setting = std::getenv("TORVEX_SHIM_AT_UNLOCK");
      setting != nullptr && (operation & LOCK_UN) != 0) {
    const std::string names(setting);
    const std::size_t colon = names.find(':');
    if (colon != std::string::npos && DescriptorIs(fd, names.substr(0, colon).c_str())) {
      const int made = ::open(names.substr(colon + 1).c_str(), O_WRONLY | O_CREAT, 0644);
      if (made >= 0) Next<int (*)(int)>("close")(made);
    }
  }
  return result;
}

int close(int fd) {
  if (DescriptorIs(fd, std::getenv("TORVEX_SHIM_SIGINT_AT_CLOSE"))) ::raise(SIGINT);
  return Next<int (*)(int)>("close")(fd);
}

}  // extern "C"
