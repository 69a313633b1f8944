#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace torvex::library {

// Starts `threads` threads running `work`, with every signal blocked in them: a stop signal is the
// main thread's, and has to break off what the main thread is waiting for. Fewer start when the
// system has no more to give.
std::vector<std::thread> StartWorkers(unsigned threads, const std::function<void()>& work);

// Worker threads that prepare the positions 0 to count-1 in order, at most `window` ahead of the
// position the calling thread takes next. Workers only compute and read; whatever the user sees is
// the caller's, in order, so it does not depend on the threads. A worker that cannot prepare a
// position gives nothing for it, and the caller does that work itself, where whatever stops it is
// met at the same point as without workers.
template <typename Result>
class WorkAhead {
 public:
  // Prepares one position; nothing when it cannot.
  using Prepare = std::function<std::optional<Result>(std::size_t position)>;

  // Each worker begins with `start_worker()`, on its own thread, for a Prepare of its own (with
  // file services of its own, say).
  WorkAhead(std::size_t count, unsigned threads, std::size_t window,
            const std::function<Prepare()>& start_worker)
      : window_(std::max<std::size_t>(window, 1)), slots_(count) {
    threads_ = StartWorkers(threads, [this, start_worker] { Work(start_worker()); });
  }
  ~WorkAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    window_moved_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkAhead(const WorkAhead&) = delete;
  WorkAhead& operator=(const WorkAhead&) = delete;

  // The result for `position` once it is ready; nothing when no worker could prepare it, when no
  // worker has begun it, or when `stop` (polled while it waits) says so. Every position before it
  // is given up.
  std::optional<Result> Take(std::size_t position, const std::function<bool()>& stop = {}) {
    std::unique_lock lock(mutex_);
    if (position >= slots_.size() || position < taken_) return std::nullopt;
    for (std::size_t i = taken_; i < position; ++i) slots_[i] = Slot{State::kGivenUp, {}};
    taken_ = position + 1;
    // Idle workers are woken once half the window is free again, not at every position: a
    // wake-up costs the calling thread a system call.
    const std::size_t first_free = std::max(next_, taken_);
    if (idle_ > 0 && first_free < slots_.size() && taken_ + window_ - first_free >= window_ / 2) {
      window_moved_.notify_all();
    }
    Slot& slot = slots_[position];
    awaited_ = position;
    if (stop) {
      while (slot.state == State::kWorking && !stop()) {
        ready_.wait_for(lock, std::chrono::milliseconds(5));
      }
    } else {
      ready_.wait(lock, [&] { return slot.state != State::kWorking; });
    }
    awaited_ = kNone;
    std::optional<Result> result;
    if (slot.state == State::kDone) result = std::move(slot.result);
    slot = Slot{State::kGivenUp, {}};
    return result;
  }

 private:
  enum class State : std::uint8_t { kWaiting, kWorking, kDone, kGivenUp };
  struct Slot {
    State state = State::kWaiting;
    std::optional<Result> result;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void Work(const Prepare& prepare) {
    std::unique_lock lock(mutex_);
    for (;;) {
      next_ = std::max(next_, taken_);
      if (stopping_) return;
      if (next_ >= slots_.size() || next_ >= taken_ + window_) {
        ++idle_;
        window_moved_.wait(lock);
        --idle_;
        continue;
      }
      const std::size_t position = next_++;
      slots_[position].state = State::kWorking;
      lock.unlock();
      std::optional<Result> result;
      try {
        result = prepare(position);
      } catch (...) {
        // Whatever stopped it here is met again, and reported, when the caller does the work.
        result.reset();
      }
      lock.lock();
      Slot& slot = slots_[position];
      if (slot.state == State::kWorking) {
        slot.result = std::move(result);
        slot.state = slot.result ? State::kDone : State::kGivenUp;
        if (awaited_ == position) ready_.notify_one();
      }
    }
  }

  const std::size_t window_;
  std::mutex mutex_;
  // Each side is woken only when there is something for it: a worker when the window moves on,
  // the calling thread when the position it waits for is ready.
  std::condition_variable window_moved_;
  std::condition_variable ready_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;   // the first position no worker has taken
  std::size_t taken_ = 0;  // the positions before this one are the caller's
  std::size_t awaited_ = kNone;
  unsigned idle_ = 0;  // workers waiting for the window
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs prepare(i) for i = 0 to count-1, on `threads` worker threads where that is more than one,
// and consume(i, result) on the calling thread, strictly in order, as each result is ready. A
// position no worker has begun, or one whose worker failed, is prepared on the calling thread, so
// an exception from `prepare` reaches the caller there.
template <typename Result, typename PrepareOne, typename Consume>
void OrderedWork(std::size_t count, unsigned threads, PrepareOne prepare, Consume consume) {
  std::optional<WorkAhead<Result>> ahead;
  if (threads > 1 && count > 1) {
    ahead.emplace(count, threads, std::size_t{threads} * 4,
                  [&] { return [&](std::size_t i) { return std::optional<Result>(prepare(i)); }; });
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<Result> result;
    if (ahead) result = ahead->Take(i);
    if (!result) result.emplace(prepare(i));
    consume(i, *result);
  }
}

}  // namespace torvex::library
