/*
 * Provides the process clock on top of the system and steady clocks, whose sleeps a test divisor
 * can shorten. It also provides a FakeClock whose time moves only when it sleeps or is advanced.
 * All FakeClock state sits behind one mutex, so tests can read the recorded sleeps while other
 * threads sleep.
 */
#include "apps/desktop/core/clock.h"

#include <condition_variable>
#include <cstdlib>
#include <string>

namespace qv {
namespace {

double test_time_scale() {
  double scale = 1.0;
#ifdef QUORVANE_TEST_HOOKS
  if (const char* s = std::getenv("QUORVANE_TEST_TIME_SCALE"); s != nullptr) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // A value that does not parse, or is below 1, keeps the scale at 1, so sleeps are never
    // lengthened.
    if (end != s && v >= 1.0) scale = v;
  }
#endif
  return scale;
}

class SystemClock final : public Clock {
 public:
  SystemClock() : scale_(test_time_scale()) {}
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(Duration d, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    // E.g. a scale of 60 turns a 60 s sleep into 1 s.
    const auto scaled = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(d.count() / scale_));
    std::mutex mu;
    // The stop_token overload of condition_variable_any ends the wait when a stop is requested;
    // the always-false predicate means only the timeout or a stop ends it, and the local mutex is
    // shared with no one.
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, scaled, [] { return false; });
    // A stop during the wait reports false; a full sleep reports true.
    return !stop.stop_requested();
  }

 private:
  double scale_ = 1.0;
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(SystemTime start) : now_(start), mono_(MonoTime{}) {}

SystemTime FakeClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

MonoTime FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

bool FakeClock::sleep_for(Duration d, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::lock_guard lock(mu_);
  sleeps_.push_back(d);
  // now_ and mono_ move together, so both clocks see the same elapsed time.
  now_ += std::chrono::duration_cast<SystemTime::duration>(d);
  mono_ += d;
  return true;
}

void FakeClock::advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += std::chrono::duration_cast<SystemTime::duration>(d);
  mono_ += d;
}

std::vector<Duration> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace qv
