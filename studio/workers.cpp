/*
 * Runs jobs on a fixed set of threads, each with its own condition variable, so that enqueue can
 * choose which one wakes. A job goes straight to the worker at the back of idle_, or into waiting_
 * when none is idle; one mutex guards both and the hand-over.
 */
#include "studio/workers.h"

#include <utility>

namespace torvex::studio {

WarmFirstPool::WarmFirstPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (const std::unique_ptr<Worker>& worker : workers_) {
    threads_.emplace_back([this, &worker = *worker] { Run(worker); });
  }
}

WarmFirstPool::~WarmFirstPool() { Stop(); }

void WarmFirstPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  if (idle_.empty()) {
    waiting_.push_back(std::move(job));
    return;
  }
  Worker* worker = idle_.back();
  idle_.pop_back();
  // The worker is already off idle_, so no second job can overwrite this one.
  worker->job = std::move(job);
  lock.unlock();
  worker->wake.notify_one();
}

void WarmFirstPool::shutdown() { Stop(); }

void WarmFirstPool::Stop() {
  {
    const std::lock_guard lock(mutex_);
    // A shutdown followed by the destructor comes here twice, and a thread can be joined only
    // once.
    if (stopping_) return;
    stopping_ = true;
  }
  for (const std::unique_ptr<Worker>& worker : workers_) worker->wake.notify_one();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t WarmFirstPool::IdleWorkers() {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

void WarmFirstPool::Run(Worker& worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> job;
    // Looked at before stopping_, so that the queue is emptied before a thread ends.
    if (!waiting_.empty()) {
      job = std::move(waiting_.front());
      waiting_.pop_front();
    } else if (stopping_) {
      return;
    } else {
      idle_.push_back(&worker);
      worker.wake.wait(lock, [&] { return worker.job || stopping_; });
      if (!worker.job) {
        // Woken to stop: jobs that were waiting are run first by whoever is awake.
        std::erase(idle_, &worker);
        continue;
      }
      job = std::move(worker.job);
      worker.job = nullptr;
    }
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace torvex::studio
