#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace torvex::qarres {

// Runs prepare(i) for i = 0 .. count-1 on worker threads and consume(i, result) on the calling
// thread, strictly in order, as each result is ready. Workers only compute; every file is read or
// written by the caller, in order, so what the user sees does not depend on the threads. At most
// `window` results wait to be consumed at any time.
template <typename Result, typename Prepare, typename Consume>
void OrderedWork(std::size_t count, Prepare prepare, Consume consume) {
  const std::size_t workers =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      Result result = prepare(i);
      consume(i, result);
    }
    return;
  }
  const std::size_t window = workers * 4;
  std::vector<std::optional<Result>> results(count);
  std::vector<std::exception_ptr> failures(count);
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;
  std::size_t next = 0;
  std::size_t consumed = 0;
  bool stop = false;
  auto work = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
        if (stop || next >= count) return;
        i = next++;
      }
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(prepare(i));
      } catch (...) {
        failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        results[i] = std::move(result);
        failures[i] = failure;
      }
      // Only the calling thread waits for results.
      ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  auto finished = [&](std::size_t i) { return results[i].has_value() || failures[i] != nullptr; };
  for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(work);
  std::exception_ptr stopped;
  for (std::size_t i = 0; i < count && !stopped; ++i) {
    Result result;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return finished(i); });
      if (failures[i] != nullptr) {
        stopped = failures[i];
        break;
      }
      result = std::move(*results[i]);
      results[i].reset();
    }
    try {
      consume(i, result);
    } catch (...) {
      stopped = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      consumed = i + 1;
    }
    // One result taken makes room for one more; waking every worker for it would have them all
    // queue for the lock the calling thread needs next.
    room.notify_one();
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  room.notify_all();
  for (std::thread& thread : threads) thread.join();
  if (stopped) std::rethrow_exception(stopped);
}

}  // namespace torvex::qarres
