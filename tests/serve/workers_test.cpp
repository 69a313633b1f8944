/*
 * Checks a worker pool by giving it jobs that report back through atomics or state under a mutex.
 * Spaced-out jobs must stay on one thread, a full pool must hold back later jobs, and a shutdown
 * must first run what was queued. The waits for a job's signal have a time limit, so a pool that
 * loses a job fails the test instead of hanging it.
 */
#include "studio/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace torvex::studio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kThreads = 8;

// Waits up to two seconds for `done`; false when it never came.
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(WarmFirstPool, AJobNowAndThenRunsOnTheWorkerThatRanTheOneBefore) {
  WarmFirstPool pool(kThreads);
  std::set<std::thread::id> ran_on;
  for (int job = 0; job < 24; ++job) {
    // The worker of the last round may still be busy just after its job set `ran`. Without this
    // wait another thread could rightly take the next job and the set would grow past one.
    ASSERT_TRUE(WaitFor([&] { return pool.IdleWorkers() == kThreads; }));
    std::atomic<bool> ran{false};
    std::thread::id id;
    pool.enqueue([&] {
      // Written before the atomic `ran`, so the test thread may read `id` without a lock once it
      // has seen `ran` true.
      id = std::this_thread::get_id();
      ran = true;
    });
    ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
    ran_on.insert(id);
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

// Every worker takes a job at once; the jobs more wait for a worker to be free, and all run.
TEST(WarmFirstPool, RunsAJobOnEachWorkerAtOnceAndHoldsTheRest) {
  WarmFirstPool pool(kThreads);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  bool release = false;
  std::vector<int> late_order;
  for (std::size_t job = 0; job < kThreads; ++job) {
    pool.enqueue([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      // Waiting gives up the mutex, which lets the other jobs come in and count themselves while
      // this one still occupies its worker.
      changed.wait_for(lock, 5s, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return running == kThreads; }));
  }
  for (int late = 0; late < 5; ++late) {
    pool.enqueue([&, late] {
      const std::lock_guard lock(mutex);
      late_order.push_back(late);
    });
  }
  std::this_thread::sleep_for(20ms);
  {
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(late_order.empty()) << "a job ran while every worker was busy";
  }
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  pool.shutdown();
  EXPECT_EQ(late_order.size(), 5u);
}

TEST(WarmFirstPool, ShutdownRunsEveryJobGivenBeforeIt) {
  std::atomic<int> done{0};
  {
    WarmFirstPool pool(2);
    for (int job = 0; job < 200; ++job) {
      pool.enqueue([&] {
        std::this_thread::sleep_for(10us);
        ++done;
      });
    }
    pool.shutdown();
    EXPECT_EQ(done.load(), 200);
    pool.enqueue([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 200) << "a job given after the shutdown ran";
}

}  // namespace
}  // namespace torvex::studio
