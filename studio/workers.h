#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace torvex::studio {

// The server's worker threads. A connection is handed to the worker that went idle last, not to
// the one idle longest as the HTTP library's own pool does: a request now and then (a click in
// the page, a script's curl) then runs on a thread whose core still holds the code and the
// buffers of the request before. Handed to each thread in turn, a picture's first answer took
// twice the processor time, and 1.7 times as long to come. Under load every worker is busy and it
// is the same. Connections that find no idle worker wait in order of arrival.
class WarmFirstPool final : public httplib::TaskQueue {
 public:
  explicit WarmFirstPool(std::size_t threads);
  ~WarmFirstPool() override;
  WarmFirstPool(const WarmFirstPool&) = delete;
  WarmFirstPool& operator=(const WarmFirstPool&) = delete;

  void enqueue(std::function<void()> job) override;
  // Runs every job already given, then ends the threads. Jobs given after it are dropped.
  void shutdown() override;

  // How many workers wait for a job now.
  std::size_t IdleWorkers();

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> job;  // handed over by enqueue while the worker is idle
  };
  void Run(Worker& worker);
  void Stop();

  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;  // the last to go idle at the back
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace torvex::studio
