/*
 * Checks the runtime helpers: run_blocking's values and its conversion of exceptions into errors,
 * spawn's handling of many blocked tasks and its report of a task that throws, and sleeps on the
 * fake and system clocks that a stop token ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "apps/desktop/core/clock.h"
#include "apps/desktop/core/runtime.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, BlockingJobReturnsValueOrJoinFailure) {
  EXPECT_EQ(run_blocking([] { return 41 + 1; }).value(), 42);
  // An exception that escapes the job becomes an error, with its what() text after a fixed prefix.
  const auto thrown = run_blocking([]() -> int { throw std::runtime_error("encoder exploded"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text(), "blocking job panicked: encoder exploded");
  // A job that returns nothing gives an empty result that still tests true.
  EXPECT_TRUE(run_blocking([] {}));
}

TEST(RuntimeTest, LongTasksDoNotStarveNewOnes) {
  // Many tasks that block until released must all be running at once.
  constexpr int kLong = 24;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  // Each task copies the shared future; 24 of them block at once, so the quick task finishing
  // shows that new work is not queued behind blocked tasks.
  for (int i = 0; i < kLong; ++i) spawn([&, released] { ++started; released.wait(); });
  std::promise<void> quick;
  spawn([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(120s), std::future_status::ready);  // wide: a busy machine is slow
  release.set_value();
}

TEST(RuntimeTest, PanickingTaskIsReported) {
  std::promise<std::string> seen;
  // The second callback receives what() of the exception that the task threw.
  spawn([] { throw std::runtime_error("conductor fault"); }, [&](const std::string& what) { seen.set_value(what); });
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(f.get(), "conductor fault");
}

TEST(ClockTest, FakeClockMakesLongWaitsInstant) {
  FakeClock clock;
  const auto start = clock.now();
  const auto wall = std::chrono::steady_clock::now();
  // 360 one-minute sleeps move fake time forward by exactly 6 h, are each recorded, and take no
  // real waiting.
  for (int i = 0; i < 6 * 60; ++i) ASSERT_TRUE(clock.sleep_for(1min));
  EXPECT_EQ(clock.now() - start, 6h);
  EXPECT_EQ(clock.sleeps().size(), 360u);
  EXPECT_LT(std::chrono::steady_clock::now() - wall, 30s);  // generous: only guards against real sleeping
  std::stop_source stop;
  stop.request_stop();
  // With a stop already requested, sleep_for returns false and the fake time does not move.
  EXPECT_FALSE(clock.sleep_for(1h, stop.get_token()));
  EXPECT_EQ(clock.now() - start, 6h);
}

TEST(ClockTest, SystemSleepEndsWhenStopped) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The stopper's request after 20 ms ends the hour-long sleep early, and the sleep reports false.
  EXPECT_FALSE(system_clock().sleep_for(1h, stop.get_token()));
  stopper.join();
  EXPECT_TRUE(system_clock().sleep_for(1ms));
}

}  // namespace
}  // namespace qv
