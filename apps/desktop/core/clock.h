#pragma once
// Clocks and sleeps behind one interface so that hours-long waits are tested instantly.
#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

#include "apps/desktop/core/time.h"

namespace qv {

using Duration = std::chrono::nanoseconds;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
  virtual MonoTime monotonic() const = 0;
  // Sleeps `d`; returns false at once when `stop` is requested (before or during the sleep).
  virtual bool sleep_for(Duration d, std::stop_token stop = {}) = 0;
};

// The process clock. With test hooks compiled in, QUORVANE_TEST_TIME_SCALE (a divisor read once)
// shortens every sleep.
Clock& system_clock();

// Virtual time: now() starts at the given instant, each sleep advances it at once and is recorded.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime{std::chrono::seconds(1'800'000'000)});
  SystemTime now() const override;
  MonoTime monotonic() const override;
  bool sleep_for(Duration d, std::stop_token stop = {}) override;
  void advance(Duration d);
  std::vector<Duration> sleeps() const;

 private:
  mutable std::mutex mu_;
  SystemTime now_;
  MonoTime mono_;
  std::vector<Duration> sleeps_;
};

}  // namespace qv
