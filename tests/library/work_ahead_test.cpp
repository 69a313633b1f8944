#include "library/work_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace torvex::library {
namespace {

// Every position is consumed once, in order, with its own result, whatever the threads do; a
// worker that fails leaves its position to the calling thread.
TEST(WorkAheadTest, OrderedWorkConsumesEveryPositionInOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool workers_fail : {false, true}) {
    for (const unsigned threads : {1U, 4U}) {
      std::vector<std::size_t> consumed;
      OrderedWork<std::size_t>(
          200, threads,
          [&](std::size_t i) {
            if (workers_fail && i % 3 == 0 && std::this_thread::get_id() != caller) {
              throw std::runtime_error("worker");
            }
            return i * i;
          },
          [&](std::size_t i, std::size_t& result) {
            EXPECT_EQ(result, i * i);
            consumed.push_back(i);
          });
      ASSERT_EQ(consumed.size(), 200U) << threads << " threads";
      for (std::size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], i);
    }
  }
}

// A failure on the calling thread reaches the caller at its position, and nothing after it is
// consumed.
TEST(WorkAheadTest, AFailureOfTheCallersOwnWorkStopsAtItsPosition) {
  std::vector<std::size_t> consumed;
  EXPECT_THROW(OrderedWork<int>(
                   50, 1,
                   [](std::size_t i) {
                     if (i == 7) throw std::runtime_error("seventh");
                     return 0;
                   },
                   [&](std::size_t i, int&) { consumed.push_back(i); }),
               std::runtime_error);
  EXPECT_EQ(consumed.size(), 7U);
}

// A wait for a busy worker breaks off once `stop` says so, and the position is given up.
TEST(WorkAheadTest, AWaitBreaksOffAtAStop) {
  std::atomic<bool> release = false;
  std::atomic<bool> begun = false;
  WorkAhead<int> ahead(1, 1, 1, [&] {
    return [&](std::size_t) -> std::optional<int> {
      begun = true;
      while (!release) std::this_thread::yield();
      return 1;
    };
  });
  while (!begun) std::this_thread::yield();
  EXPECT_FALSE(ahead.Take(0, [] { return true; }));
  release = true;
  EXPECT_FALSE(ahead.Take(0));  // given up: taken once only
}

}  // namespace
}  // namespace torvex::library
