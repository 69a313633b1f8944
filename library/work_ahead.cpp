#include "library/work_ahead.h"

#include <pthread.h>

#include <csignal>
#include <system_error>

namespace torvex::library {

std::vector<std::thread> StartWorkers(unsigned threads, const std::function<void()>& work) {
  std::vector<std::thread> started;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers; the caller does whatever none of them takes
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

}  // namespace torvex::library
